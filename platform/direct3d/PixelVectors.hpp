// The vector of pixel lanes the pixel stage works in: four lanes (one 2x2 quad) with SSE2, eight (two
// quads side by side) with AVX2, sixteen (four quads) with AVX-512, chosen by the flags the including file
// is compiled with. Only PixelStage.cpp includes this; everything here has internal linkage, so its builds
// never share a function compiled for another instruction set.
//
// Lanes are in the shader's quad order: quad q's lanes are its top-left, top-right, bottom-left and
// bottom-right pixels. The row loads and stores convert between that order and a vector's pixels on
// the two rows it covers (kWidth / 2 pixels from each).
#pragma once

#include <cstdint>
#include <cstring>

#include "platform/direct3d/shader/VectorIntrinsics.hpp"

namespace {

#if defined(__AVX512F__)

constexpr int kWidth = 16;

// Masks are kept as vectors of all-ones or all-zero lanes, as with the narrower sets, so that the stage
// reads the same for each; AVX-512's mask registers appear only inside these functions.
struct Floats {
    __m512 v;
};
struct Ints {
    __m512i v;
};

inline Floats Load(const float* p) { return {_mm512_loadu_ps(p)}; }
inline void Store(float* p, Floats a) { _mm512_storeu_ps(p, a.v); }
inline Floats Splat(float value) { return {_mm512_set1_ps(value)}; }
inline Floats operator+(Floats a, Floats b) { return {_mm512_add_ps(a.v, b.v)}; }
inline Floats operator-(Floats a, Floats b) { return {_mm512_sub_ps(a.v, b.v)}; }
inline Floats operator*(Floats a, Floats b) { return {_mm512_mul_ps(a.v, b.v)}; }
inline Floats operator/(Floats a, Floats b) { return {_mm512_div_ps(a.v, b.v)}; }
// The second operand when either is NaN, as MINPS and MAXPS do: Max(NaN, 0) is 0.
inline Floats Min(Floats a, Floats b) { return {_mm512_min_ps(a.v, b.v)}; }
inline Floats Max(Floats a, Floats b) { return {_mm512_max_ps(a.v, b.v)}; }
inline Ints Truncate(Floats a) { return {_mm512_cvttps_epi32(a.v)}; }
inline Ints MaskOf(__mmask16 mask) { return {_mm512_movm_epi32(mask)}; }
inline Ints Less(Floats a, Floats b) { return MaskOf(_mm512_cmp_ps_mask(a.v, b.v, _CMP_LT_OQ)); }
inline Ints Equal(Floats a, Floats b) { return MaskOf(_mm512_cmp_ps_mask(a.v, b.v, _CMP_EQ_OQ)); }
inline Ints Greater(Floats a, Floats b) { return MaskOf(_mm512_cmp_ps_mask(a.v, b.v, _CMP_GT_OQ)); }

inline Ints Splat(std::uint32_t value) { return {_mm512_set1_epi32(std::int32_t(value))}; }
inline Ints LoadInts(const std::uint32_t* p) { return {_mm512_loadu_si512(p)}; }
inline Ints operator|(Ints a, Ints b) { return {_mm512_or_si512(a.v, b.v)}; }
inline Ints operator&(Ints a, Ints b) { return {_mm512_and_si512(a.v, b.v)}; }
inline Ints AndNot(Ints a, Ints b) { return {_mm512_andnot_si512(a.v, b.v)}; }  // ~a & b
inline Ints ShiftLeft(Ints a, int bits) { return {_mm512_slli_epi32(a.v, unsigned(bits))}; }
inline Ints Less(Ints a, Ints b) { return MaskOf(_mm512_cmplt_epi32_mask(a.v, b.v)); }
inline Ints Equal(Ints a, Ints b) { return MaskOf(_mm512_cmpeq_epi32_mask(a.v, b.v)); }
inline Ints Greater(Ints a, Ints b) { return MaskOf(_mm512_cmpgt_epi32_mask(a.v, b.v)); }
inline unsigned Bits(Ints mask) { return unsigned(_mm512_movepi32_mask(mask.v)); }
inline Ints Select(Ints mask, Ints yes, Ints no) {
    return {_mm512_mask_blend_epi32(_mm512_movepi32_mask(mask.v), no.v, yes.v)};
}
// The lanes whose bit is set in `bits` (bit 0 = lane 0), as a mask.
inline Ints LaneMask(unsigned bits) { return MaskOf(__mmask16(bits)); }

// 0xAARRGGBB pixels from channels in 0..255, a negative channel taken as 0: saturating packs to 16 and
// then 8 bits put each 128-bit quarter's bytes as four blues, four greens, four reds and four alphas,
// which a shuffle turns into four pixels.
inline Ints PackColors(Ints red, Ints green, Ints blue, Ints alpha) {
    const __m512i bytes = _mm512_packus_epi16(_mm512_packs_epi32(blue.v, green.v), _mm512_packs_epi32(red.v, alpha.v));
    const __m512i order = _mm512_broadcast_i32x4(_mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15));
    return {_mm512_shuffle_epi8(bytes, order)};
}

// 32-bit pixels: eight from each row, as four pairs a row: lanes hold top pair 0, bottom pair 0, top pair 1...
inline Ints LoadRows(const std::uint32_t* top, const std::uint32_t* bottom) {
    const __m512i t = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(top)));
    const __m512i b = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(bottom)));
    return {_mm512_permutex2var_epi64(t, _mm512_set_epi64(11, 3, 10, 2, 9, 1, 8, 0), b)};
}
inline void StoreRows(std::uint32_t* top, std::uint32_t* bottom, Ints pixels) {
    const __m512i rows = _mm512_permutexvar_epi64(_mm512_set_epi64(7, 5, 3, 1, 6, 4, 2, 0), pixels.v);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(top), _mm512_castsi512_si256(rows));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(bottom), _mm512_extracti64x4_epi64(rows, 1));
}

// 16-bit values (depth), widened to and narrowed from 32-bit lanes; stored values are in 0..65535.
inline Ints LoadRows(const std::uint16_t* top, const std::uint16_t* bottom) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom));
    const __m256i pairs = _mm256_set_m128i(_mm_unpackhi_epi32(t, b), _mm_unpacklo_epi32(t, b));
    return {_mm512_cvtepu16_epi32(pairs)};
}
inline void StoreRows(std::uint16_t* top, std::uint16_t* bottom, Ints values) {
    // Pairs in lane order (top 0, bottom 0, top 1, ...), then the four tops first.
    const __m256i pairs = _mm512_cvtepi32_epi16(values.v);
    const __m256i rows = _mm256_permutevar8x32_epi32(pairs, _mm256_set_epi32(7, 5, 3, 1, 6, 4, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(top), _mm256_castsi256_si128(rows));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bottom), _mm256_extracti128_si256(rows, 1));
}

#elif defined(__AVX2__)

constexpr int kWidth = 8;

struct Floats {
    __m256 v;
};
struct Ints {
    __m256i v;
};

inline Floats Load(const float* p) { return {_mm256_loadu_ps(p)}; }
inline void Store(float* p, Floats a) { _mm256_storeu_ps(p, a.v); }
inline Floats Splat(float value) { return {_mm256_set1_ps(value)}; }
inline Floats operator+(Floats a, Floats b) { return {_mm256_add_ps(a.v, b.v)}; }
inline Floats operator-(Floats a, Floats b) { return {_mm256_sub_ps(a.v, b.v)}; }
inline Floats operator*(Floats a, Floats b) { return {_mm256_mul_ps(a.v, b.v)}; }
inline Floats operator/(Floats a, Floats b) { return {_mm256_div_ps(a.v, b.v)}; }
// The second operand when either is NaN, as MINPS and MAXPS do: Max(NaN, 0) is 0.
inline Floats Min(Floats a, Floats b) { return {_mm256_min_ps(a.v, b.v)}; }
inline Floats Max(Floats a, Floats b) { return {_mm256_max_ps(a.v, b.v)}; }
inline Ints Truncate(Floats a) { return {_mm256_cvttps_epi32(a.v)}; }
inline Ints Less(Floats a, Floats b) { return {_mm256_castps_si256(_mm256_cmp_ps(a.v, b.v, _CMP_LT_OQ))}; }
inline Ints Equal(Floats a, Floats b) { return {_mm256_castps_si256(_mm256_cmp_ps(a.v, b.v, _CMP_EQ_OQ))}; }
inline Ints Greater(Floats a, Floats b) { return {_mm256_castps_si256(_mm256_cmp_ps(a.v, b.v, _CMP_GT_OQ))}; }

inline Ints Splat(std::uint32_t value) { return {_mm256_set1_epi32(std::int32_t(value))}; }
inline Ints LoadInts(const std::uint32_t* p) { return {_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))}; }
inline Ints operator|(Ints a, Ints b) { return {_mm256_or_si256(a.v, b.v)}; }
inline Ints operator&(Ints a, Ints b) { return {_mm256_and_si256(a.v, b.v)}; }
inline Ints AndNot(Ints a, Ints b) { return {_mm256_andnot_si256(a.v, b.v)}; }  // ~a & b
inline Ints ShiftLeft(Ints a, int bits) { return {_mm256_slli_epi32(a.v, bits)}; }
inline Ints Less(Ints a, Ints b) { return {_mm256_cmpgt_epi32(b.v, a.v)}; }
inline Ints Equal(Ints a, Ints b) { return {_mm256_cmpeq_epi32(a.v, b.v)}; }
inline Ints Greater(Ints a, Ints b) { return {_mm256_cmpgt_epi32(a.v, b.v)}; }
inline Ints Select(Ints mask, Ints yes, Ints no) { return {_mm256_blendv_epi8(no.v, yes.v, mask.v)}; }
// Bit per lane of a mask whose lanes are all ones or all zeros.
inline unsigned Bits(Ints mask) { return unsigned(_mm256_movemask_ps(_mm256_castsi256_ps(mask.v))); }

// 0xAARRGGBB pixels from channels in 0..255, a negative channel taken as 0: saturating packs to 16 and
// then 8 bits put each 128-bit half's bytes as four blues, four greens, four reds and four alphas, which a
// shuffle turns into four pixels.
inline Ints PackColors(Ints red, Ints green, Ints blue, Ints alpha) {
    const __m256i bytes = _mm256_packus_epi16(_mm256_packs_epi32(blue.v, green.v), _mm256_packs_epi32(red.v, alpha.v));
    const __m256i order = _mm256_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 0, 4, 8, 12, 1, 5, 9,
                                           13, 2, 6, 10, 14, 3, 7, 11, 15);
    return {_mm256_shuffle_epi8(bytes, order)};
}

// 32-bit pixels: four from each row.
inline Ints LoadRows(const std::uint32_t* top, const std::uint32_t* bottom) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(top));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottom));
    return {_mm256_set_m128i(_mm_unpackhi_epi64(t, b), _mm_unpacklo_epi64(t, b))};
}
inline void StoreRows(std::uint32_t* top, std::uint32_t* bottom, Ints pixels) {
    const __m128i low = _mm256_castsi256_si128(pixels.v);        // quad 0: top pair, bottom pair
    const __m128i high = _mm256_extracti128_si256(pixels.v, 1);  // quad 1
    _mm_storeu_si128(reinterpret_cast<__m128i*>(top), _mm_unpacklo_epi64(low, high));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bottom), _mm_unpackhi_epi64(low, high));
}

// 16-bit values (depth), widened to and narrowed from 32-bit lanes; stored values are in 0..65535.
inline Ints LoadRows(const std::uint16_t* top, const std::uint16_t* bottom) {
    const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom));
    return {_mm256_cvtepu16_epi32(_mm_unpacklo_epi32(t, b))};
}
inline void StoreRows(std::uint16_t* top, std::uint16_t* bottom, Ints values) {
    // Pairs in lane order (top 0-1, bottom 0-1, top 2-3, bottom 2-3), then the two tops first.
    const __m128i pairs = _mm_packus_epi32(_mm256_castsi256_si128(values.v), _mm256_extracti128_si256(values.v, 1));
    const __m128i rows = _mm_shuffle_epi32(pairs, _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(top), rows);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bottom), _mm_unpackhi_epi64(rows, rows));
}

#else

constexpr int kWidth = 4;

struct Floats {
    __m128 v;
};
struct Ints {
    __m128i v;
};

inline Floats Load(const float* p) { return {_mm_loadu_ps(p)}; }
inline void Store(float* p, Floats a) { _mm_storeu_ps(p, a.v); }
inline Floats Splat(float value) { return {_mm_set1_ps(value)}; }
inline Floats operator+(Floats a, Floats b) { return {_mm_add_ps(a.v, b.v)}; }
inline Floats operator-(Floats a, Floats b) { return {_mm_sub_ps(a.v, b.v)}; }
inline Floats operator*(Floats a, Floats b) { return {_mm_mul_ps(a.v, b.v)}; }
inline Floats operator/(Floats a, Floats b) { return {_mm_div_ps(a.v, b.v)}; }
inline Floats Min(Floats a, Floats b) { return {_mm_min_ps(a.v, b.v)}; }
inline Floats Max(Floats a, Floats b) { return {_mm_max_ps(a.v, b.v)}; }
inline Ints Truncate(Floats a) { return {_mm_cvttps_epi32(a.v)}; }
inline Ints Less(Floats a, Floats b) { return {_mm_castps_si128(_mm_cmplt_ps(a.v, b.v))}; }
inline Ints Equal(Floats a, Floats b) { return {_mm_castps_si128(_mm_cmpeq_ps(a.v, b.v))}; }
inline Ints Greater(Floats a, Floats b) { return {_mm_castps_si128(_mm_cmpgt_ps(a.v, b.v))}; }

inline Ints Splat(std::uint32_t value) { return {_mm_set1_epi32(std::int32_t(value))}; }
inline Ints LoadInts(const std::uint32_t* p) { return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))}; }
inline Ints operator|(Ints a, Ints b) { return {_mm_or_si128(a.v, b.v)}; }
inline Ints operator&(Ints a, Ints b) { return {_mm_and_si128(a.v, b.v)}; }
inline Ints AndNot(Ints a, Ints b) { return {_mm_andnot_si128(a.v, b.v)}; }
inline Ints ShiftLeft(Ints a, int bits) { return {_mm_slli_epi32(a.v, bits)}; }
inline Ints Less(Ints a, Ints b) { return {_mm_cmplt_epi32(a.v, b.v)}; }
inline Ints Equal(Ints a, Ints b) { return {_mm_cmpeq_epi32(a.v, b.v)}; }
inline Ints Greater(Ints a, Ints b) { return {_mm_cmpgt_epi32(a.v, b.v)}; }
inline Ints Select(Ints mask, Ints yes, Ints no) {
    return {_mm_or_si128(_mm_and_si128(mask.v, yes.v), _mm_andnot_si128(mask.v, no.v))};
}
inline unsigned Bits(Ints mask) { return unsigned(_mm_movemask_ps(_mm_castsi128_ps(mask.v))); }

// 0xAARRGGBB pixels from channels in 0..255, a negative channel taken as 0: packed to 16 bits with signed
// saturation, interleaved blue with green and red with alpha, then pixel by pixel, and packed to bytes
// with unsigned saturation (SSE2 has no byte shuffle).
inline Ints PackColors(Ints red, Ints green, Ints blue, Ints alpha) {
    const __m128i blueRed = _mm_packs_epi32(blue.v, red.v);        // b0-3 r0-3
    const __m128i greenAlpha = _mm_packs_epi32(green.v, alpha.v);  // g0-3 a0-3
    const __m128i low = _mm_unpacklo_epi16(blueRed, greenAlpha);   // b0 g0 b1 g1 ...
    const __m128i high = _mm_unpackhi_epi16(blueRed, greenAlpha);  // r0 a0 r1 a1 ...
    return {_mm_packus_epi16(_mm_unpacklo_epi32(low, high), _mm_unpackhi_epi32(low, high))};
}

// 32-bit pixels: two from each row.
inline Ints LoadRows(const std::uint32_t* top, const std::uint32_t* bottom) {
    const __m128i t = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(top));
    const __m128i b = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bottom));
    return {_mm_unpacklo_epi64(t, b)};
}
inline void StoreRows(std::uint32_t* top, std::uint32_t* bottom, Ints pixels) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(top), pixels.v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(bottom), _mm_unpackhi_epi64(pixels.v, pixels.v));
}

// 16-bit values (depth), widened to and narrowed from 32-bit lanes; stored values are in 0..65535.
inline Ints LoadRows(const std::uint16_t* top, const std::uint16_t* bottom) {
    std::int32_t t, b;
    std::memcpy(&t, top, sizeof t);
    std::memcpy(&b, bottom, sizeof b);
    const __m128i pairs = _mm_unpacklo_epi32(_mm_cvtsi32_si128(t), _mm_cvtsi32_si128(b));
    return {_mm_unpacklo_epi16(pairs, _mm_setzero_si128())};
}
inline void StoreRows(std::uint16_t* top, std::uint16_t* bottom, Ints values) {
    // SSE2 packs with signed saturation only: shifted into the signed range and back.
    const __m128i offset = _mm_set1_epi32(0x8000);
    const __m128i packed = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(values.v, offset), _mm_setzero_si128()),
                                         _mm_set1_epi16(std::int16_t(0x8000)));
    const std::int32_t t = _mm_cvtsi128_si32(packed);
    const std::int32_t b = _mm_cvtsi128_si32(_mm_srli_epi64(packed, 32));
    std::memcpy(top, &t, sizeof t);
    std::memcpy(bottom, &b, sizeof b);
}

inline unsigned QuadInside(const std::int64_t base[3], const std::int64_t (*steps)[4]) {
    __m128i top = _mm_setzero_si128();
    __m128i bottom = _mm_setzero_si128();
    for (int i = 0; i < 3; ++i) {
        const __m128i value = _mm_set1_epi64x(base[i]);
        top = _mm_or_si128(top, _mm_add_epi64(value, _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps[i]))));
        bottom =
            _mm_or_si128(bottom, _mm_add_epi64(value, _mm_loadu_si128(reinterpret_cast<const __m128i*>(steps[i] + 2))));
    }
    const unsigned outside =
        unsigned(_mm_movemask_pd(_mm_castsi128_pd(top))) | unsigned(_mm_movemask_pd(_mm_castsi128_pd(bottom))) << 2;
    return ~outside & 0xFu;
}

#endif

#if defined(__AVX2__)
// Bit per pixel of a quad inside three edges: base[i] is edge i's value at the quad's top-left pixel,
// steps[i] what it adds to reach each of the four pixels. A pixel is outside when any of its three values
// is negative: OR them and look at the sign bits.
inline unsigned QuadInside(const std::int64_t base[3], const std::int64_t (*steps)[4]) {
    __m256i any = _mm256_setzero_si256();
    for (int i = 0; i < 3; ++i) {
        const __m256i step = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps[i]));
        any = _mm256_or_si256(any, _mm256_add_epi64(_mm256_set1_epi64x(base[i]), step));
    }
    return ~unsigned(_mm256_movemask_pd(_mm256_castsi256_pd(any))) & 0xFu;
}

#endif

#if !defined(__AVX512F__)
// The lanes whose bit is set in `bits` (bit 0 = lane 0), as a mask.
inline Ints LaneMask(unsigned bits) {
    alignas(32) static constexpr std::uint32_t kLaneBit[8] = {1, 2, 4, 8, 16, 32, 64, 128};
    const Ints bit = LoadInts(kLaneBit);
    return Equal(Splat(std::uint32_t(bits)) & bit, bit);
}
#endif

}  // namespace
