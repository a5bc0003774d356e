// The sampling rules of Sampling.hpp, lane by lane.
#include "platform/direct3d/shader/Sampling.hpp"

#include "platform/direct3d/shader/VectorIntrinsics.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "platform/direct3d/shader/Native.hpp"

namespace sm3::detail {
namespace {

// The reference's small steps, inlined into the filters that run them for every texel.
#define KORV_INLINE inline __attribute__((always_inline))

// Texel coordinates are held to this range before they become integers, so that no coordinate (huge,
// infinite or NaN) overflows one; wrap and mirror still see a whole number of periods of any size up to it.
constexpr float kIndexLimit = 16777216.0f;  // 2^24

KORV_INLINE int ToIndex(float x) {
  if (!(x >= -kIndexLimit)) return x != x ? 0 : -static_cast<int>(kIndexLimit);
  if (x > kIndexLimit) return static_cast<int>(kIndexLimit);
  // floor, without the library call it is without SSE4.1: the conversion truncates towards 0, exactly here.
  const int whole = static_cast<int>(x);
  return static_cast<float>(whole) > x ? whole - 1 : whole;
}

// A texel index along one axis by the address mode; -1 when it falls on the border. Sizes that are
// powers of two (most textures) wrap and mirror with a mask instead of a division.
KORV_INLINE int Address1(int i, int size, Address mode) {
  const bool power = (size & (size - 1)) == 0;
  switch (mode) {
    case Address::Wrap:
      if (power) return i & (size - 1);
      i %= size;
      return i < 0 ? i + size : i;
    case Address::Mirror: {
      const int period = 2 * size;
      if (power) {
        i &= period - 1;
      } else {
        i %= period;
        if (i < 0) i += period;
      }
      return i >= size ? period - 1 - i : i;
    }
    case Address::Clamp: return std::clamp(i, 0, size - 1);
    case Address::Border: return i >= 0 && i < size ? i : -1;
    case Address::MirrorOnce:
      if (i < 0) i = -i - 1;
      return std::min(i, size - 1);
  }
  return 0;
}

float SrgbToLinear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

struct Axes {
  Address u, v, w;
};

// Where along one axis a filter reads: the texel a point filter takes, or the two a linear one blends
// and the weight of the second.
struct AxisTexels {
  int index[2];
  float weight;
};

KORV_INLINE AxisTexels Along(float at, int size, Address mode, bool linear) {
  const float scaled = at * static_cast<float>(size);
  if (!linear) {
    const int i = Address1(ToIndex(scaled), size, mode);
    return AxisTexels{{i, i}, 0.0f};
  }
  const float f = scaled - 0.5f;
  const int whole = ToIndex(f);
  const float a = f - static_cast<float>(whole);
  // Out of range only where the coordinate was held or NaN.
  return AxisTexels{{Address1(whole, size, mode), Address1(whole + 1, size, mode)}, a >= 0.0f && a <= 1.0f ? a : 0.0f};
}

// A texel's four channels (red, green, blue, alpha) in one register, so that a filter blends all four with
// each operation: the same operations on each channel as one at a time.
KORV_INLINE __m128 Texel(const TextureLevel& level, const SamplerState& state, int x, int y, int z) {
  if ((x | y | z) < 0) return _mm_loadu_ps(state.border);
  const float* texel =
      level.texels + 4 * ((static_cast<long>(z) * level.height + y) * static_cast<long>(level.width) + x);
  if (!state.srgb) return _mm_loadu_ps(texel);
  float out[4];
  for (int c = 0; c < 3; ++c) out[c] = SrgbToLinear(texel[c]);
  out[3] = texel[3];
  return _mm_loadu_ps(out);
}

// a + t (b - a), channel by channel.
KORV_INLINE __m128 Mix(__m128 a, __m128 b, float t) {
  return _mm_add_ps(a, _mm_mul_ps(_mm_set1_ps(t), _mm_sub_ps(b, a)));
}

// One level, filtered point or linear, at normalised coordinates (s, t, r); r only for volumes.
KORV_INLINE __m128 FilterLevel(const TextureLevel& level, const SamplerState& state, const Axes& axes, bool linear,
                               bool volume, float s, float t, float r) {
  const AxisTexels x = Along(s, level.width, axes.u, linear);
  const AxisTexels y = Along(t, level.height, axes.v, linear);
  const AxisTexels z = volume ? Along(r, level.depth, axes.w, linear) : AxisTexels{{0, 0}, 0.0f};
  if (!linear) return Texel(level, state, x.index[0], y.index[0], z.index[0]);
  // Blended as a + t (b - a), axis by axis, so that equal texels give back exactly their value.
  __m128 planes[2];
  for (int k = 0; k < (volume ? 2 : 1); ++k) {
    __m128 rows[2];
    for (int j = 0; j < 2; ++j) {
      rows[j] = Mix(Texel(level, state, x.index[0], y.index[j], z.index[k]),
                    Texel(level, state, x.index[1], y.index[j], z.index[k]), x.weight);
    }
    planes[k] = Mix(rows[0], rows[1], y.weight);
  }
  return volume ? Mix(planes[0], planes[1], z.weight) : planes[0];
}

// A cube-map direction as its face and the coordinates within it, with the projection's derivative so
// that gradients of the direction become gradients on the face.
struct CubeFace {
  int face;
  int sAxis, tAxis, major;
  float sSign, tSign;
};

CubeFace FaceOf(const float d[3]) {
  const float ax = std::fabs(d[0]), ay = std::fabs(d[1]), az = std::fabs(d[2]);
  // The faces' axes as D3DCUBEMAP_FACES lays them out: +x looks down -z with -y up the face, and so on.
  if (ax >= ay && ax >= az) return d[0] >= 0 ? CubeFace{0, 2, 1, 0, -1, -1} : CubeFace{1, 2, 1, 0, 1, -1};
  if (ay >= az) return d[1] >= 0 ? CubeFace{2, 0, 2, 1, 1, 1} : CubeFace{3, 0, 2, 1, 1, -1};
  return d[2] >= 0 ? CubeFace{4, 0, 1, 2, 1, -1} : CubeFace{5, 0, 1, 2, -1, -1};
}

// Face coordinate (0..1) of direction d on face f, and its change for a change dd of the direction.
void FaceCoordinates(const CubeFace& f, const float d[3], const float* dd, float& s, float& t, float* ds, float* dt) {
  const float ma = std::fabs(d[f.major]);
  const float sc = f.sSign * d[f.sAxis], tc = f.tSign * d[f.tAxis];
  const float inverse = ma > 0.0f ? 1.0f / ma : 0.0f;
  s = 0.5f * (sc * inverse + 1.0f);
  t = 0.5f * (tc * inverse + 1.0f);
  if (dd != nullptr) {
    const float dma = (d[f.major] >= 0 ? 1.0f : -1.0f) * dd[f.major];
    const float dsc = f.sSign * dd[f.sAxis], dtc = f.tSign * dd[f.tAxis];
    *ds = 0.5f * (dsc * ma - sc * dma) * inverse * inverse;
    *dt = 0.5f * (dtc * ma - tc * dma) * inverse * inverse;
  }
}

// log2 as the level of detail needs it, within 3e-6 for finite x > 0 (no change at all, 0, gives -127:
// the most magnified; infinity and NaN 128 or more; a power of two its exponent exactly): the exponent, plus
// log2 m for the mantissa m = 1 + t as t q(t), q the polynomial of degree five nearest log2(1 + t) / t over
// [0, 1) (kLog2Polynomial[k] the coefficient of t^k), evaluated in pairs, (q0 + q1 t) + t^2 ((q2 + q3 t) +
// t^2 (q4 + q5 t)), so that the longest chain of dependent operations is short and holds no division. The
// fast path below evaluates the same operations in the same order, so the two agree to the bit.
constexpr float kLog2Polynomial[] = {1.44255316f,  -0.718281865f, 0.45827046f,
                                     -0.27953735f, 0.123450696f,  -0.026457157f};

float Log2(float x) {
  std::uint32_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  const float exponent = static_cast<float>(static_cast<int>((bits >> 23) & 0xFFu) - 127);
  const std::uint32_t mantissaBits = (bits & 0x7FFFFFu) | 0x3F800000u;
  float m;
  std::memcpy(&m, &mantissaBits, sizeof m);
  const float t = m - 1.0f, t2 = t * t;
  const float* q = kLog2Polynomial;
  const float low = q[0] + q[1] * t, middle = q[2] + q[3] * t, high = q[4] + q[5] * t;
  return exponent + t * (low + t2 * (middle + t2 * high));
}

float Lambda(float lengthSquaredX, float lengthSquaredY) {
  const float rho = std::max(lengthSquaredX, lengthSquaredY);
  return 0.5f * Log2(rho);
}

// One lane's sample at its level of detail lambda (bias added), from the texture's levels (of cube face
// `face`), at s, t, r: what every engine does once it knows lambda.
KORV_INLINE __m128 SampleAt(const Texture& texture, const SamplerState& state, const Axes& flatAxes, int face,
                            int first, float lambda, float s, float t, float r) {
  const bool volume = texture.shape == TextureShape::Volume;
  const int last = texture.levelCount - 1;
  const TextureLevel* levels = texture.levels + (texture.shape == TextureShape::Cube ? face * texture.levelCount : 0);
  __m128 result;
  if (!(lambda > 0.0f)) {  // magnified (NaN too: the first level, as for no change at all)
    result = FilterLevel(levels[first], state, flatAxes, state.mag != Filter::Point && state.mag != Filter::None,
                         volume, s, t, r);
  } else {
    const bool linear = state.min != Filter::Point && state.min != Filter::None;
    const float clamped = std::clamp(lambda, static_cast<float>(first), static_cast<float>(last));
    switch (state.mip) {
      case Filter::None: result = FilterLevel(levels[first], state, flatAxes, linear, volume, s, t, r); break;
      case Filter::Point: {
        const int level = std::clamp(ToIndex(clamped + 0.5f), first, last);
        result = FilterLevel(levels[level], state, flatAxes, linear, volume, s, t, r);
        break;
      }
      default: {
        const int lower = ToIndex(clamped);
        const int upper = std::min(lower + 1, last);
        const float blend = clamped - static_cast<float>(lower);
        result = FilterLevel(levels[lower], state, flatAxes, linear, volume, s, t, r);
        if (blend > 0.0f && upper != lower) {
          result = Mix(result, FilterLevel(levels[upper], state, flatAxes, linear, volume, s, t, r), blend);
        }
        break;
      }
    }
  }
  return result;
}

}  // namespace

void SampleLanes(const SampleRequest& q) {
  const Texture* texture = q.binding != nullptr ? q.binding->texture : nullptr;
  const bool usable =
      texture != nullptr && texture->levelCount > 0 && texture->levels != nullptr && texture->shape == q.declared;
  if (!usable) {
    for (int l = 0; l < q.lanes; ++l) {
      q.out[0][l] = q.out[1][l] = q.out[2][l] = 0.0f;
      q.out[3][l] = 1.0f;
    }
    return;
  }
  const SamplerState& state = q.binding->state;
  const bool cube = texture->shape == TextureShape::Cube;
  const bool volume = texture->shape == TextureShape::Volume;
  const int dims = volume || cube ? 3 : 2;
  const int last = texture->levelCount - 1;
  const int first = std::clamp(state.firstLevel, 0, last);
  const TextureLevel& base = texture->levels[0];
  const float size[3] = {static_cast<float>(base.width), static_cast<float>(base.height),
                         static_cast<float>(base.depth)};
  // Cube faces clamp at their edges whatever the sampler says.
  const Axes axes = cube ? Axes{Address::Clamp, Address::Clamp, Address::Clamp} : Axes{state.u, state.v, state.w};
  const Axes flatAxes = volume ? axes : Axes{axes.u, axes.v, Address::Clamp};

  // The coordinates each lane samples at (texldp's divided by w), which its quad differences are taken of.
  constexpr int kMaxLanes = 64;
  float at[3][kMaxLanes];
  const int lanes = std::min(q.lanes, kMaxLanes);
  for (int l = 0; l < lanes; ++l) {
    const float divisor = q.form == SampleForm::Projected ? q.coord[3][l] : 1.0f;
    for (int c = 0; c < 3; ++c) at[c][l] = q.coord[c][l] / divisor;
  }

  for (int l = 0; l < lanes; ++l) {
    const float d[3] = {at[0][l], at[1][l], at[2][l]};
    float gx[3] = {0, 0, 0}, gy[3] = {0, 0, 0};
    const bool fromQuad =
        q.form == SampleForm::Plain || q.form == SampleForm::Projected || q.form == SampleForm::Biased;
    if (fromQuad && (l | 3) < lanes) {
      const int quad = l & ~3, column = l & 1, row = l & 2;
      for (int c = 0; c < 3; ++c) {
        gx[c] = at[c][quad + row + 1] - at[c][quad + row];
        gy[c] = at[c][quad + column + 2] - at[c][quad + column];
      }
    } else if (q.form == SampleForm::Gradients) {
      for (int c = 0; c < 3; ++c) {
        gx[c] = q.ddx[c][l];
        gy[c] = q.ddy[c][l];
      }
    }

    // Where on the texture, and how fast it changes in texels.
    float s = d[0], t = d[1], r = d[2];
    int face = 0;
    float lengthX = 0, lengthY = 0;
    if (cube) {
      const CubeFace f = FaceOf(d);
      face = f.face;
      float dsx, dtx, dsy, dty;
      FaceCoordinates(f, d, gx, s, t, &dsx, &dtx);
      FaceCoordinates(f, d, gy, s, t, &dsy, &dty);
      lengthX = (dsx * dsx + dtx * dtx) * size[0] * size[0];
      lengthY = (dsy * dsy + dty * dty) * size[0] * size[0];
    } else {
      for (int c = 0; c < dims; ++c) {
        lengthX += gx[c] * gx[c] * size[c] * size[c];
        lengthY += gy[c] * gy[c] * size[c] * size[c];
      }
    }

    float lambda = q.form == SampleForm::Level ? q.coord[3][l] : Lambda(lengthX, lengthY);
    if (q.form == SampleForm::Biased) lambda += q.coord[3][l];
    lambda += state.lodBias;

    const __m128 result = SampleAt(*texture, state, flatAxes, face, first, lambda, s, t, r);
    alignas(16) float channels[4];
    _mm_store_ps(channels, result);
    for (int c = 0; c < 4; ++c) q.out[c][l] = channels[c];
  }
}

}  // namespace sm3::detail

namespace sm3::detail {
namespace {

// ---- Four lanes' levels of detail with SSE2 -------------------------------------------------------------
// Compiled code's samples of flat textures of any size and state, for processors without AVX2: the level of
// detail of a quad's four lanes at once, with the operations the reference makes one lane at a time and in
// its order, then each lane's texels as the reference reads them (SampleAt).

__m128 Log2x4(__m128 x) {
  const __m128i bits = _mm_castps_si128(x);
  const __m128 exponent = _mm_cvtepi32_ps(
      _mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(bits, 23), _mm_set1_epi32(0xFF)), _mm_set1_epi32(127)));
  const __m128 m =
      _mm_castsi128_ps(_mm_or_si128(_mm_and_si128(bits, _mm_set1_epi32(0x7FFFFF)), _mm_set1_epi32(0x3F800000)));
  const __m128 t = _mm_sub_ps(m, _mm_set1_ps(1.0f)), t2 = _mm_mul_ps(t, t);
  const __m128 low = _mm_add_ps(_mm_set1_ps(kLog2Polynomial[0]), _mm_mul_ps(_mm_set1_ps(kLog2Polynomial[1]), t));
  const __m128 middle = _mm_add_ps(_mm_set1_ps(kLog2Polynomial[2]), _mm_mul_ps(_mm_set1_ps(kLog2Polynomial[3]), t));
  const __m128 high = _mm_add_ps(_mm_set1_ps(kLog2Polynomial[4]), _mm_mul_ps(_mm_set1_ps(kLog2Polynomial[5]), t));
  return _mm_add_ps(exponent, _mm_mul_ps(t, _mm_add_ps(low, _mm_mul_ps(t2, _mm_add_ps(middle, _mm_mul_ps(t2, high))))));
}

// A coordinate's difference between each lane of a quad and its neighbour along x (kSwap 1) or y (kSwap 2):
// the reference's difference in that row or column, or its negation, which the squares that take it make
// the same to the bit.
template <int kSwap>
__m128 Difference4(__m128 v) {
  constexpr int kOrder = kSwap == 1 ? _MM_SHUFFLE(2, 3, 0, 1) : _MM_SHUFFLE(1, 0, 3, 2);
  return _mm_sub_ps(_mm_shuffle_ps(v, v, kOrder), v);
}

__m128 Term4(__m128 g, __m128 size) { return _mm_mul_ps(_mm_mul_ps(_mm_mul_ps(g, g), size), size); }

// ---- The fast path ------------------------------------------------------------------------------------
// Compiled code's samples of flat textures whose levels are all powers of two, without sRGB, eight lanes
// at a time with AVX2: the level of detail, the level and the texel addresses (one offset from the lowest
// level) as vectors, then each lane's texels (four floats, one load, or a row's two neighbours in one where
// every lane's are side by side) blended four channels at once. Every operation is the reference's, in its
// order (no fused multiply-adds), so the two give the same bits: the randomised check of compiled code
// against the interpreter holds the fast path to the reference.

#define KORV_AVX2 __attribute__((target("avx2")))
#define KORV_AVX2_INLINE inline __attribute__((target("avx2"), always_inline))

constexpr int kFastLevels = 16;

// Filled for the texture's levels only (the rest is never read): no clearing on every call.
struct FastTexture {
  int first, last;
  int widthShift;  // log2 of the first level's width
  alignas(32) int widths[kFastLevels];
  alignas(32) int heights[kFastLevels];
  const float* texels[kFastLevels];
  // The levels' texels as offsets in floats from the lowest of them, so that a lane's level and texel make
  // one 32-bit offset: every level lies within 2^31 bytes of base.
  const float* base;
  alignas(64) int starts[kFastLevels];
  // Each level's width and height as floats and less one (the address masks), and log2 of its rows' stride
  // in floats, for sixteen lanes' levels to look up in one permute each. Entries past the last level repeat it.
  alignas(64) float widthsF[kFastLevels], heightsF[kFastLevels];
  alignas(64) int widthMasks[kFastLevels], heightMasks[kFastLevels], rowShifts[kFastLevels];
};

// Whether the fast path takes the texture, filling t if so.
bool Describe(const Texture& texture, FastTexture& t) {
  for (int i = 0; i < texture.levelCount; ++i) {
    const TextureLevel& level = texture.levels[i];
    const auto power = [](int n) { return n > 0 && (n & (n - 1)) == 0; };
    // Each level halves the one before it, down to 1, so that its size is the first one's shifted.
    const bool halves = level.width == std::max(1, texture.levels[0].width >> i) &&
                        level.height == std::max(1, texture.levels[0].height >> i);
    if (!power(level.width) || !power(level.height) || !halves || level.depth != 1 || level.texels == nullptr)
      return false;
    t.widths[i] = level.width;
    t.heights[i] = level.height;
    t.texels[i] = level.texels;
  }
  t.base = *std::min_element(t.texels, t.texels + texture.levelCount);
  const auto from = reinterpret_cast<std::uintptr_t>(t.base);
  for (int i = 0; i < texture.levelCount; ++i) {
    const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(t.texels[i]) + std::uintptr_t{16} *
                                                                                   static_cast<unsigned>(t.widths[i]) *
                                                                                   static_cast<unsigned>(t.heights[i]);
    if (end - from > std::uintptr_t{0x7FFFFFFF}) return false;
    t.starts[i] = static_cast<int>((reinterpret_cast<std::uintptr_t>(t.texels[i]) - from) / sizeof(float));
  }
  t.widthShift = __builtin_ctz(static_cast<unsigned>(t.widths[0]));
  t.last = texture.levelCount - 1;
  for (int i = 0; i < kFastLevels; ++i) {
    const int at = std::min(i, t.last);
    t.widthsF[i] = static_cast<float>(t.widths[at]);
    t.heightsF[i] = static_cast<float>(t.heights[at]);
    t.widthMasks[i] = t.widths[at] - 1;
    t.heightMasks[i] = t.heights[at] - 1;
    t.rowShifts[i] = __builtin_ctz(static_cast<unsigned>(t.widths[at])) + 2;
  }
  return true;
}

// The description of the texture a thread sampled last, kept with a copy of the levels it was made from:
// compiled code samples the same texture at every texture instruction of every batch of a draw, and
// comparing the levels costs less than checking them again.
struct FastCache {
  int levelCount = 0;
  bool applies = false;
  TextureLevel levels[kFastLevels];
  FastTexture fast;
};

// Whether the first `count` levels of a and b are the same, byte for byte: 32 bytes at a time, with no
// branch on what the comparisons find until the end (cheaper than a call to the library's memcmp here).
KORV_AVX2 bool SameLevels8(const TextureLevel* a, const TextureLevel* b, int count) {
  static_assert(sizeof(TextureLevel) % 8 == 0, "levels compare as whole 8-byte words");
  const auto* x = reinterpret_cast<const long long*>(a);
  const auto* y = reinterpret_cast<const long long*>(b);
  const int words = static_cast<int>(sizeof(TextureLevel) / 8) * count;
  __m256i differ = _mm256_setzero_si256();
  for (int at = 0; at < words; at += 4) {
    const __m256i within = _mm256_cmpgt_epi64(_mm256_set1_epi64x(words - at), _mm256_setr_epi64x(0, 1, 2, 3));
    const __m256i u = _mm256_maskload_epi64(x + at, within), v = _mm256_maskload_epi64(y + at, within);
    differ = _mm256_or_si256(differ, _mm256_xor_si256(u, v));
  }
  return _mm256_testz_si256(differ, differ) != 0;
}

// The fast path's description of the request's texture, or null where the fast path does not apply. kSame
// compares the cached levels with the texture's.
template <bool (*kSame)(const TextureLevel*, const TextureLevel*, int)>
const FastTexture* FastApplies(const SampleRequest& q) {
  const Texture* texture = q.binding != nullptr ? q.binding->texture : nullptr;
  if (texture == nullptr || texture->shape != TextureShape::Flat || q.declared != TextureShape::Flat ||
      texture->levels == nullptr || texture->levelCount < 1 || texture->levelCount > kFastLevels ||
      q.binding->state.srgb || q.lanes % 8 != 0)
    return nullptr;
  thread_local FastCache cache;
  if (cache.levelCount != texture->levelCount || !kSame(cache.levels, texture->levels, texture->levelCount)) {
    cache.levelCount = texture->levelCount;
    std::memcpy(cache.levels, texture->levels, sizeof(TextureLevel) * static_cast<std::size_t>(texture->levelCount));
    cache.applies = Describe(*texture, cache.fast);
  }
  if (!cache.applies) return nullptr;
  cache.fast.first = std::clamp(q.binding->state.firstLevel, 0, cache.fast.last);
  return &cache.fast;
}

// ---- Four lanes' addresses with SSE2 ------------------------------------------------------------------
// SampleFast4's lanes under linear filters and mipmaps on wrapping axes of a texture the fast path takes:
// the levels, texel indices and weights of four lanes as vectors, with the reference's operations, then each
// lane's texels blended as FilterLevel blends them.

bool SameLevelBytes(const TextureLevel* a, const TextureLevel* b, int count) {
  return std::memcmp(a, b, sizeof(TextureLevel) * static_cast<std::size_t>(count)) == 0;
}

// ToIndex for four lanes on a wrapping axis: truncation, one less where it went up (a negative fraction).
// NaN is held at -2^24 (maxps gives its second operand), which wraps to the reference's 0 and 1.
inline __m128i ToIndex4(__m128 x) {
  const __m128 held = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-kIndexLimit)), _mm_set1_ps(kIndexLimit));
  const __m128i whole = _mm_cvttps_epi32(held);
  return _mm_add_epi32(whole, _mm_castps_si128(_mm_cmpgt_ps(_mm_cvtepi32_ps(whole), held)));
}

// Along, linear and wrapping, for four lanes of sizes `size` (floats) and `mask` (the sizes less one).
struct Along4 {
  alignas(16) int first[4], second[4];
  alignas(16) float weight[4];
};

inline void Along4x(__m128 at, __m128 size, __m128i mask, Along4& out) {
  const __m128 f = _mm_sub_ps(_mm_mul_ps(at, size), _mm_set1_ps(0.5f));
  const __m128i whole = ToIndex4(f);
  const __m128 a = _mm_sub_ps(f, _mm_cvtepi32_ps(whole));
  const __m128 inRange = _mm_and_ps(_mm_cmpge_ps(a, _mm_setzero_ps()), _mm_cmple_ps(a, _mm_set1_ps(1.0f)));
  _mm_store_si128(reinterpret_cast<__m128i*>(out.first), _mm_and_si128(whole, mask));
  _mm_store_si128(reinterpret_cast<__m128i*>(out.second), _mm_and_si128(_mm_add_epi32(whole, _mm_set1_epi32(1)), mask));
  _mm_store_ps(out.weight, _mm_and_ps(inRange, a));
}

// Each lane's x and y at the levels in `levels`: a level's sizes are the first's halved `level` times, down
// to 1 (FastTexture), exactly so in floats.
inline void AlongAt4(const FastTexture& t, __m128i levels, __m128 s, __m128 tc, Along4& x, Along4& y) {
  const __m128 halving = _mm_castsi128_ps(_mm_slli_epi32(_mm_sub_epi32(_mm_set1_epi32(127), levels), 23));
  const __m128 one = _mm_set1_ps(1.0f);
  const __m128 width = _mm_max_ps(_mm_mul_ps(_mm_set1_ps(t.widthsF[0]), halving), one);
  const __m128 height = _mm_max_ps(_mm_mul_ps(_mm_set1_ps(t.heightsF[0]), halving), one);
  Along4x(s, width, _mm_sub_epi32(_mm_cvttps_epi32(width), _mm_set1_epi32(1)), x);
  Along4x(tc, height, _mm_sub_epi32(_mm_cvttps_epi32(height), _mm_set1_epi32(1)), y);
}

// FilterLevel's linear blend of lane l's four texels at `level`.
inline __m128 Bilinear(const FastTexture& t, int level, const Along4& x, const Along4& y, int l) {
  const float* texels = t.texels[level];
  const long width = t.widths[level];
  __m128 rows[2];
  for (int j = 0; j < 2; ++j) {
    const long row = (j == 0 ? y.first[l] : y.second[l]) * width;
    rows[j] =
        Mix(_mm_loadu_ps(texels + 4 * (row + x.first[l])), _mm_loadu_ps(texels + 4 * (row + x.second[l])), x.weight[l]);
  }
  return Mix(rows[0], rows[1], y.weight[l]);
}

// Four lanes' samples at their levels of detail lambda, as SampleAt gives them under linear filters.
void Trilinear4(const SampleRequest& q, const FastTexture& t, int o, __m128 s, __m128 tc, __m128 lambda) {
  const __m128 minify = _mm_cmpgt_ps(lambda, _mm_setzero_ps());
  const __m128 clamped =
      _mm_min_ps(_mm_max_ps(lambda, _mm_set1_ps(static_cast<float>(t.first))), _mm_set1_ps(static_cast<float>(t.last)));
  // Where minified, clamped lies within [first, last], where truncation is the floor.
  const __m128i lower = _mm_cvttps_epi32(clamped);
  const __m128i next = _mm_add_epi32(lower, _mm_set1_epi32(1)), last = _mm_set1_epi32(t.last);
  const __m128i past = _mm_cmpgt_epi32(next, last);
  const __m128i upper = _mm_or_si128(_mm_and_si128(past, last), _mm_andnot_si128(past, next));
  const __m128 blend = _mm_sub_ps(clamped, _mm_cvtepi32_ps(lower));
  const __m128 blends = _mm_and_ps(_mm_and_ps(minify, _mm_cmpgt_ps(blend, _mm_setzero_ps())),
                                   _mm_castsi128_ps(_mm_xor_si128(_mm_cmpeq_epi32(upper, lower), _mm_set1_epi32(-1))));
  // Magnified lanes (and NaN) read the first level.
  const __m128i minified = _mm_castps_si128(minify);
  const __m128i first =
      _mm_or_si128(_mm_and_si128(minified, lower), _mm_andnot_si128(minified, _mm_set1_epi32(t.first)));
  alignas(16) int lowers[4], uppers[4];
  alignas(16) float blendOf[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lowers), first);
  _mm_store_si128(reinterpret_cast<__m128i*>(uppers), upper);
  _mm_store_ps(blendOf, blend);
  const int blending = _mm_movemask_ps(blends);
  Along4 x[2], y[2];
  AlongAt4(t, first, s, tc, x[0], y[0]);
  if (blending != 0) AlongAt4(t, upper, s, tc, x[1], y[1]);
  __m128 lanes[4];
  for (int l = 0; l < 4; ++l) {
    lanes[l] = Bilinear(t, lowers[l], x[0], y[0], l);
    if ((blending >> l) & 1) lanes[l] = Mix(lanes[l], Bilinear(t, uppers[l], x[1], y[1], l), blendOf[l]);
  }
  // Four lanes' RGBA become the four channels' lanes.
  _MM_TRANSPOSE4_PS(lanes[0], lanes[1], lanes[2], lanes[3]);
  for (int c = 0; c < 4; ++c) _mm_storeu_ps(q.out[c] + o, lanes[c]);
}

// The fast path where it applies: false leaves the request to the reference.
bool SampleFast4(const SampleRequest& q) {
  const Texture* texture = q.binding != nullptr ? q.binding->texture : nullptr;
  if (texture == nullptr || texture->shape != TextureShape::Flat || q.declared != TextureShape::Flat ||
      texture->levels == nullptr || texture->levelCount < 1 || q.lanes % 4 != 0)
    return false;
  const SamplerState& state = q.binding->state;
  const int first = std::clamp(state.firstLevel, 0, texture->levelCount - 1);
  const Axes flatAxes{state.u, state.v, Address::Clamp};
  const __m128 width0 = _mm_set1_ps(static_cast<float>(texture->levels[0].width));
  const __m128 height0 = _mm_set1_ps(static_cast<float>(texture->levels[0].height));
  // Linear filters at and between levels on both wrapping axes (the usual state) address four lanes at once.
  const bool everyLinear = state.mag != Filter::Point && state.mag != Filter::None && state.min != Filter::Point &&
                           state.min != Filter::None && state.mip != Filter::Point && state.mip != Filter::None;
  const FastTexture* bilinear =
      everyLinear && state.u == Address::Wrap && state.v == Address::Wrap ? FastApplies<SameLevelBytes>(q) : nullptr;
  for (int o = 0; o < q.lanes; o += 4) {
    __m128 s = _mm_loadu_ps(q.coord[0] + o), tc = _mm_loadu_ps(q.coord[1] + o);
    const __m128 w = _mm_loadu_ps(q.coord[3] + o);
    if (q.form == SampleForm::Projected) {
      s = _mm_div_ps(s, w);
      tc = _mm_div_ps(tc, w);
    }
    __m128 lambda = w;
    if (q.form != SampleForm::Level) {
      __m128 gxs, gxt, gys, gyt;
      if (q.form == SampleForm::Gradients) {
        gxs = _mm_loadu_ps(q.ddx[0] + o), gxt = _mm_loadu_ps(q.ddx[1] + o);
        gys = _mm_loadu_ps(q.ddy[0] + o), gyt = _mm_loadu_ps(q.ddy[1] + o);
      } else {
        gxs = Difference4<1>(s), gxt = Difference4<1>(tc);
        gys = Difference4<2>(s), gyt = Difference4<2>(tc);
      }
      const __m128 lengthX = _mm_add_ps(Term4(gxs, width0), Term4(gxt, height0));
      const __m128 lengthY = _mm_add_ps(Term4(gys, width0), Term4(gyt, height0));
      lambda = _mm_mul_ps(_mm_set1_ps(0.5f), Log2x4(_mm_max_ps(lengthY, lengthX)));
      if (q.form == SampleForm::Biased) lambda = _mm_add_ps(lambda, w);
    }
    lambda = _mm_add_ps(lambda, _mm_set1_ps(state.lodBias));
    if (bilinear != nullptr) {
      Trilinear4(q, *bilinear, o, s, tc, lambda);
      continue;
    }
    alignas(16) float lambdas[4], ss[4], ts[4];
    _mm_store_ps(lambdas, lambda);
    _mm_store_ps(ss, s);
    _mm_store_ps(ts, tc);
    for (int l = 0; l < 4; ++l) {
      alignas(16) float channels[4];
      _mm_store_ps(channels, SampleAt(*texture, state, flatAxes, 0, first, lambdas[l], ss[l], ts[l], 0.0f));
      for (int c = 0; c < 4; ++c) q.out[c][o + l] = channels[c];
    }
  }
  return true;
}

KORV_AVX2_INLINE __m256 Log2x8(__m256 x) {
  const __m256i bits = _mm256_castps_si256(x);
  const __m256 exponent = _mm256_cvtepi32_ps(
      _mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(bits, 23), _mm256_set1_epi32(0xFF)), _mm256_set1_epi32(127)));
  const __m256 m = _mm256_castsi256_ps(
      _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi32(0x7FFFFF)), _mm256_set1_epi32(0x3F800000)));
  const __m256 t = _mm256_sub_ps(m, _mm256_set1_ps(1.0f)), t2 = _mm256_mul_ps(t, t);
  const __m256 low =
      _mm256_add_ps(_mm256_set1_ps(kLog2Polynomial[0]), _mm256_mul_ps(_mm256_set1_ps(kLog2Polynomial[1]), t));
  const __m256 middle =
      _mm256_add_ps(_mm256_set1_ps(kLog2Polynomial[2]), _mm256_mul_ps(_mm256_set1_ps(kLog2Polynomial[3]), t));
  const __m256 high =
      _mm256_add_ps(_mm256_set1_ps(kLog2Polynomial[4]), _mm256_mul_ps(_mm256_set1_ps(kLog2Polynomial[5]), t));
  return _mm256_add_ps(
      exponent,
      _mm256_mul_ps(t, _mm256_add_ps(low, _mm256_mul_ps(t2, _mm256_add_ps(middle, _mm256_mul_ps(t2, high))))));
}

KORV_AVX2_INLINE __m256i ToIndex8(__m256 x) {
  const __m256 nan = _mm256_cmp_ps(x, x, _CMP_UNORD_Q);
  const __m256 held = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-kIndexLimit)), _mm256_set1_ps(kIndexLimit));
  return _mm256_cvttps_epi32(_mm256_andnot_ps(nan, _mm256_floor_ps(held)));
}

// Address1 for sizes that are powers of two, -1 on the border.
KORV_AVX2_INLINE __m256i Address8(__m256i i, __m256i size, Address mode) {
  const __m256i mask = _mm256_sub_epi32(size, _mm256_set1_epi32(1));
  switch (mode) {
    case Address::Wrap: return _mm256_and_si256(i, mask);
    case Address::Mirror: {
      const __m256i last = _mm256_sub_epi32(_mm256_slli_epi32(size, 1), _mm256_set1_epi32(1));
      const __m256i in = _mm256_and_si256(i, last);
      return _mm256_blendv_epi8(in, _mm256_sub_epi32(last, in), _mm256_cmpgt_epi32(in, mask));
    }
    case Address::Clamp: return _mm256_min_epi32(_mm256_max_epi32(i, _mm256_setzero_si256()), mask);
    case Address::Border: {
      const __m256i inside =
          _mm256_and_si256(_mm256_cmpgt_epi32(i, _mm256_set1_epi32(-1)), _mm256_cmpgt_epi32(size, i));
      return _mm256_blendv_epi8(_mm256_set1_epi32(-1), i, inside);
    }
    case Address::MirrorOnce: {
      const __m256i negative = _mm256_cmpgt_epi32(_mm256_setzero_si256(), i);
      const __m256i folded = _mm256_sub_epi32(_mm256_set1_epi32(-1), i);
      return _mm256_min_epi32(_mm256_blendv_epi8(i, folded, negative), mask);
    }
  }
  return i;
}

// Along for eight lanes: point or linear per lane.
struct Along8 {
  __m256i first, second;  // point filters: the same texel twice
  __m256 weight;
};

// kLinear: Every lane filters linearly, None: none does, Some: the lanes of `linear`.
enum class Lanes : std::uint8_t { None, Some, Every };

template <Lanes kLinear>
KORV_AVX2_INLINE Along8 Along8x(__m256 at, __m256i size, Address mode, __m256i linear) {
  const __m256 scaled = _mm256_mul_ps(at, _mm256_cvtepi32_ps(size));
  if (kLinear == Lanes::None) {
    const __m256i point = Address8(ToIndex8(scaled), size, mode);
    return Along8{point, point, _mm256_setzero_ps()};
  }
  const __m256 f = _mm256_sub_ps(scaled, _mm256_set1_ps(0.5f));
  const __m256i whole = ToIndex8(f);
  const __m256 a = _mm256_sub_ps(f, _mm256_cvtepi32_ps(whole));
  const __m256 inRange = _mm256_and_ps(_mm256_cmp_ps(a, _mm256_setzero_ps(), _CMP_GE_OQ),
                                       _mm256_cmp_ps(a, _mm256_set1_ps(1.0f), _CMP_LE_OQ));
  const __m256i first = Address8(whole, size, mode);
  const __m256i second = Address8(_mm256_add_epi32(whole, _mm256_set1_epi32(1)), size, mode);
  if (kLinear == Lanes::Every) return Along8{first, second, _mm256_and_ps(inRange, a)};
  const __m256i point = Address8(ToIndex8(scaled), size, mode);
  return Along8{_mm256_blendv_epi8(point, first, linear), _mm256_blendv_epi8(point, second, linear),
                _mm256_and_ps(_mm256_castsi256_ps(linear), _mm256_and_ps(inRange, a))};
}

// Where each lane's four texels of one level start, in floats from FastTexture::base: (x0, y0), (x1, y0),
// (x0, y1), (x1, y1); -1 for a texel on the border.
struct Corners8 {
  alignas(32) int offset[4][8];
  alignas(32) float wx[8], wy[8];
};

// The lanes' level starts: FastTexture::starts at each lane's level (0 to 15) from two eight-entry tables.
KORV_AVX2_INLINE __m256i StartsOf(const FastTexture& t, __m256i level) {
  const __m256i low = _mm256_permutevar8x32_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(t.starts)), level);
  const __m256i high =
      _mm256_permutevar8x32_epi32(_mm256_load_si256(reinterpret_cast<const __m256i*>(t.starts + 8)), level);
  return _mm256_blendv_epi8(low, high, _mm256_cmpgt_epi32(level, _mm256_set1_epi32(7)));
}

// What CornersOf8 found: whether any lane has a texel on the border, and the lanes whose two texels along x
// are not neighbours in memory (bit l for lane l).
struct CornerFacts {
  bool border;
  int apart;
};

// kBorder: an axis addresses by the border, the only mode that leaves the texture.
// start: each lane's level's first texel; widthShift: log2 of each lane's level width, its rows' stride.
template <bool kBorder>
KORV_AVX2_INLINE CornerFacts CornersOf8(const Along8& x, const Along8& y, __m256i start, __m256i widthShift,
                                        Corners8& out) {
  const __m256i xs[2] = {x.first, x.second}, ys[2] = {y.first, y.second};
  const __m256i columns[2] = {_mm256_slli_epi32(x.first, 2), _mm256_slli_epi32(x.second, 2)};
  const __m256i rowShift = _mm256_add_epi32(widthShift, _mm256_set1_epi32(2));
  for (int j = 0; j < 2; ++j) {
    const __m256i row = _mm256_add_epi32(start, _mm256_sllv_epi32(ys[j], rowShift));
    for (int i = 0; i < 2; ++i) {
      __m256i at = _mm256_add_epi32(row, columns[i]);
      if (kBorder) {
        at = _mm256_or_si256(at, _mm256_cmpgt_epi32(_mm256_setzero_si256(), _mm256_or_si256(xs[i], ys[j])));
      }
      _mm256_store_si256(reinterpret_cast<__m256i*>(out.offset[2 * j + i]), at);
    }
  }
  _mm256_store_ps(out.wx, x.weight);
  _mm256_store_ps(out.wy, y.weight);
  bool border = false;
  if (kBorder) {
    const __m256i any = _mm256_or_si256(_mm256_or_si256(xs[0], xs[1]), _mm256_or_si256(ys[0], ys[1]));
    border = _mm256_movemask_ps(_mm256_castsi256_ps(any)) != 0;
  }
  const __m256i next = _mm256_cmpeq_epi32(x.second, _mm256_add_epi32(x.first, _mm256_set1_epi32(1)));
  return CornerFacts{border, _mm256_movemask_ps(_mm256_castsi256_ps(next)) ^ 0xFF};
}

template <bool kBorder>
KORV_AVX2_INLINE __m128 TexelAt(const float* texels, int offset, __m128 border) {
  if (!kBorder) return _mm_loadu_ps(texels + offset);
  return offset < 0 ? border : _mm_loadu_ps(texels + offset);
}

// Two lanes at once, four channels each: lane l in the low half of a register, lane l + 4 in the high.
template <bool kBorder>
KORV_AVX2_INLINE __m256 PairAt(const float* base, const int offsets[8], int l, __m128 border) {
  return _mm256_insertf128_ps(_mm256_castps128_ps256(TexelAt<kBorder>(base, offsets[l], border)),
                              TexelAt<kBorder>(base, offsets[l + 4], border), 1);
}

// Lane l's value of v in the low half, lane l + 4's in the high.
KORV_AVX2_INLINE __m256 PairOf(__m256 v, int l) {
  // Lanes l and l + 4 sit at the same place in the two halves: a shuffle within each half takes them.
  switch (l) {
    case 0: return _mm256_permute_ps(v, _MM_SHUFFLE(0, 0, 0, 0));
    case 1: return _mm256_permute_ps(v, _MM_SHUFFLE(1, 1, 1, 1));
    case 2: return _mm256_permute_ps(v, _MM_SHUFFLE(2, 2, 2, 2));
    default: return _mm256_permute_ps(v, _MM_SHUFFLE(3, 3, 3, 3));
  }
}

// kBorder: some lane of the eight has a texel on the border (else no offset is checked). kLinear: which
// lanes filter linearly; a point lane keeps its first texel as it is (its blend would turn -0 into +0 and
// an infinity into NaN), reading the other three (the same texel) only beside a linear lane. kMayAdjoin:
// where both lanes' two texels along x are neighbours (apart: the lanes whose are not), each row's pair
// comes in one load.
template <bool kBorder, Lanes kLinear, bool kMayAdjoin>
KORV_AVX2_INLINE __m256 FilteredPair(const float* base, const Corners8& c, int apart, int l, __m256 linear,
                                     __m128 border) {
  __m256 t00, t10, t01, t11;
  if (kMayAdjoin && ((apart >> l) & 0x11) == 0) {
    const __m256 a0 = _mm256_loadu_ps(base + c.offset[0][l]), b0 = _mm256_loadu_ps(base + c.offset[0][l + 4]);
    const __m256 a1 = _mm256_loadu_ps(base + c.offset[2][l]), b1 = _mm256_loadu_ps(base + c.offset[2][l + 4]);
    t00 = _mm256_permute2f128_ps(a0, b0, 0x20), t10 = _mm256_permute2f128_ps(a0, b0, 0x31);
    t01 = _mm256_permute2f128_ps(a1, b1, 0x20), t11 = _mm256_permute2f128_ps(a1, b1, 0x31);
  } else {
    t00 = PairAt<kBorder>(base, c.offset[0], l, border);
    if (kLinear == Lanes::None) return t00;
    t10 = PairAt<kBorder>(base, c.offset[1], l, border);
    t01 = PairAt<kBorder>(base, c.offset[2], l, border);
    t11 = PairAt<kBorder>(base, c.offset[3], l, border);
  }
  const __m256 wx = PairOf(_mm256_load_ps(c.wx), l), wy = PairOf(_mm256_load_ps(c.wy), l);
  const __m256 row0 = _mm256_add_ps(t00, _mm256_mul_ps(wx, _mm256_sub_ps(t10, t00)));
  const __m256 row1 = _mm256_add_ps(t01, _mm256_mul_ps(wx, _mm256_sub_ps(t11, t01)));
  const __m256 out = _mm256_add_ps(row0, _mm256_mul_ps(wy, _mm256_sub_ps(row1, row0)));
  return kLinear == Lanes::Every ? out : _mm256_blendv_ps(t00, out, PairOf(linear, l));
}

// Each lane's sample from its texels: the first level's, blended towards the second's where the lane
// blends (`blends`, by `blendOf`). With any lane blending, every lane reads both levels and keeps the blend
// only where it blends, which costs fewer mispredicted branches than it reads. pair[l]: lanes l and l + 4.
template <bool kBorder, Lanes kLinear, bool kMayAdjoin>
KORV_AVX2_INLINE void Blend8(const FastTexture& t, const Corners8 corners[2], const int apart[2], __m256 blendOf,
                             __m256 blends, __m256 linear, __m128 border, __m256 pair[4]) {
  const int blending = _mm256_movemask_ps(blends);
  const bool blended = blending != 0, everyBlends = blending == 0xFF;
#pragma GCC unroll 4
  for (int l = 0; l < 4; ++l) {
    pair[l] = FilteredPair<kBorder, kLinear, kMayAdjoin>(t.base, corners[0], apart[0], l, linear, border);
    if (blended) {
      const __m256 next = FilteredPair<kBorder, kLinear, kMayAdjoin>(t.base, corners[1], apart[1], l, linear, border);
      const __m256 mixed = _mm256_add_ps(pair[l], _mm256_mul_ps(PairOf(blendOf, l), _mm256_sub_ps(next, pair[l])));
      // Between two levels every lane blends but where lambda is whole or the last level is reached.
      pair[l] = everyBlends ? mixed : _mm256_blendv_ps(pair[l], mixed, PairOf(blends, l));
    }
  }
}

// One level's corners for each of eight lanes (its level in slot).
// kWrap: both axes wrap (the usual state), with the address modes' choice made once for the call.
template <Lanes kLinear, bool kWrap>
KORV_AVX2_INLINE CornerFacts CornersAt8(const SamplerState& state, const FastTexture& t, __m256 s, __m256 tc,
                                        __m256i slot, __m256i linear, Corners8& out) {
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i width = _mm256_max_epi32(_mm256_srlv_epi32(_mm256_set1_epi32(t.widths[0]), slot), one);
  const __m256i height = _mm256_max_epi32(_mm256_srlv_epi32(_mm256_set1_epi32(t.heights[0]), slot), one);
  const __m256i widthShift =
      _mm256_max_epi32(_mm256_sub_epi32(_mm256_set1_epi32(t.widthShift), slot), _mm256_setzero_si256());
  const Along8 x = Along8x<kLinear>(s, width, kWrap ? Address::Wrap : state.u, linear);
  const Along8 y = Along8x<kLinear>(tc, height, kWrap ? Address::Wrap : state.v, linear);
  if (!kWrap && (state.u == Address::Border || state.v == Address::Border)) {
    return CornersOf8<true>(x, y, StartsOf(t, slot), widthShift, out);
  }
  return CornersOf8<false>(x, y, StartsOf(t, slot), widthShift, out);
}

// The texel half of SampleFast, for the lanes' mix of filters: the level's corners, their blend, and the
// lanes' RGBA turned into the channels' lanes.
template <Lanes kLinear>
KORV_AVX2_INLINE void Finish8(const SampleRequest& q, const FastTexture& t, int o, __m256 s, __m256 tc,
                              const __m256i slots[2], __m256 blend, __m256 blends, __m256i linear) {
  const SamplerState& state = q.binding->state;
  Corners8 corners[2];
  const bool wrap = state.u == Address::Wrap && state.v == Address::Wrap;
  const bool blended = _mm256_movemask_ps(blends) != 0;
  CornerFacts facts{}, next{false, 0};
  if (wrap) {
    facts = CornersAt8<kLinear, true>(state, t, s, tc, slots[0], linear, corners[0]);
    if (blended) next = CornersAt8<kLinear, true>(state, t, s, tc, slots[1], linear, corners[1]);
  } else {
    facts = CornersAt8<kLinear, false>(state, t, s, tc, slots[0], linear, corners[0]);
    if (blended) next = CornersAt8<kLinear, false>(state, t, s, tc, slots[1], linear, corners[1]);
  }
  const bool border = facts.border || next.border;
  const int apart[2] = {facts.apart, next.apart};
  const __m256 blendOf = _mm256_and_ps(blends, blend);
  const __m128 borderColor = _mm_loadu_ps(state.border);
  const __m256 linearMask = _mm256_castsi256_ps(linear);
  __m256 pair[4];
  if (border) {
    Blend8<true, kLinear, false>(t, corners, apart, blendOf, blends, linearMask, borderColor, pair);
  } else if (kLinear == Lanes::Every) {
    Blend8<false, kLinear, true>(t, corners, apart, blendOf, blends, linearMask, borderColor, pair);
  } else {
    Blend8<false, kLinear, false>(t, corners, apart, blendOf, blends, linearMask, borderColor, pair);
  }
  // pair[l] holds lanes l and l + 4: one transpose of four channels within each half gives lanes 0-7.
  const __m256 rg01 = _mm256_unpacklo_ps(pair[0], pair[1]), rg23 = _mm256_unpacklo_ps(pair[2], pair[3]);
  const __m256 ba01 = _mm256_unpackhi_ps(pair[0], pair[1]), ba23 = _mm256_unpackhi_ps(pair[2], pair[3]);
  _mm256_storeu_ps(q.out[0] + o, _mm256_shuffle_ps(rg01, rg23, _MM_SHUFFLE(1, 0, 1, 0)));
  _mm256_storeu_ps(q.out[1] + o, _mm256_shuffle_ps(rg01, rg23, _MM_SHUFFLE(3, 2, 3, 2)));
  _mm256_storeu_ps(q.out[2] + o, _mm256_shuffle_ps(ba01, ba23, _MM_SHUFFLE(1, 0, 1, 0)));
  _mm256_storeu_ps(q.out[3] + o, _mm256_shuffle_ps(ba01, ba23, _MM_SHUFFLE(3, 2, 3, 2)));
}

// A coordinate's difference between each lane of a quad and its neighbour along x (kSwap 1) or y (kSwap 2):
// the reference's difference in that row or column, or its negation, which the squares that take it make
// the same to the bit.
template <int kSwap>
KORV_AVX2_INLINE __m256 Difference(__m256 v) {
  constexpr int kOrder = kSwap == 1 ? _MM_SHUFFLE(2, 3, 0, 1) : _MM_SHUFFLE(1, 0, 3, 2);
  return _mm256_sub_ps(_mm256_permute_ps(v, kOrder), v);
}

// One axis's share of a squared texel-space length: (g * g * size) * size, as the reference has it.
KORV_AVX2_INLINE __m256 Term(__m256 g, __m256 size) {
  return _mm256_mul_ps(_mm256_mul_ps(_mm256_mul_ps(g, g), size), size);
}

// What eight lanes' texels are found from: their coordinates, levels (lower, upper), blends and filters.
struct Lod8 {
  __m256 s, tc, blend, blends;
  __m256i slots[2], linear;
};

KORV_AVX2_INLINE Lod8 LodOf8(const SampleRequest& q, const FastTexture& t, int o) {
  const SamplerState& state = q.binding->state;
  __m256 s = _mm256_loadu_ps(q.coord[0] + o), tc = _mm256_loadu_ps(q.coord[1] + o);
  const __m256 w = _mm256_loadu_ps(q.coord[3] + o);
  if (q.form == SampleForm::Projected) {
    s = _mm256_div_ps(s, w);
    tc = _mm256_div_ps(tc, w);
  }
  __m256 lambda = w;
  if (q.form != SampleForm::Level) {
    __m256 gxs, gxt, gys, gyt;
    if (q.form == SampleForm::Gradients) {
      gxs = _mm256_loadu_ps(q.ddx[0] + o), gxt = _mm256_loadu_ps(q.ddx[1] + o);
      gys = _mm256_loadu_ps(q.ddy[0] + o), gyt = _mm256_loadu_ps(q.ddy[1] + o);
    } else {
      // Lane 4q+k of a quad: along x the difference in its row, along y in its column.
      gxs = Difference<1>(s), gxt = Difference<1>(tc);
      gys = Difference<2>(s), gyt = Difference<2>(tc);
    }
    const __m256 width0 = _mm256_set1_ps(static_cast<float>(t.widths[0]));
    const __m256 height0 = _mm256_set1_ps(static_cast<float>(t.heights[0]));
    const __m256 lengthX = _mm256_add_ps(Term(gxs, width0), Term(gxt, height0));
    const __m256 lengthY = _mm256_add_ps(Term(gys, width0), Term(gyt, height0));
    lambda = _mm256_mul_ps(_mm256_set1_ps(0.5f), Log2x8(_mm256_max_ps(lengthY, lengthX)));
    if (q.form == SampleForm::Biased) lambda = _mm256_add_ps(lambda, w);
  }
  lambda = _mm256_add_ps(lambda, _mm256_set1_ps(state.lodBias));

  const __m256 minify = _mm256_cmp_ps(lambda, _mm256_setzero_ps(), _CMP_GT_OQ);
  const __m256 first = _mm256_set1_ps(static_cast<float>(t.first)), last = _mm256_set1_ps(static_cast<float>(t.last));
  // The reference's clamp where it is read, on the minified lanes (lambda > 0, no NaN).
  const __m256 clamped = _mm256_min_ps(_mm256_max_ps(lambda, first), last);
  const __m256i firstLevel = _mm256_set1_epi32(t.first), lastLevel = _mm256_set1_epi32(t.last);
  __m256i lower = firstLevel, upper = firstLevel;
  __m256 blend = _mm256_setzero_ps();
  if (state.mip == Filter::Point) {
    const __m256i nearest = _mm256_cvttps_epi32(_mm256_floor_ps(_mm256_add_ps(clamped, _mm256_set1_ps(0.5f))));
    lower = _mm256_min_epi32(_mm256_max_epi32(nearest, firstLevel), lastLevel);
  } else if (state.mip != Filter::None) {
    lower = _mm256_cvttps_epi32(_mm256_floor_ps(clamped));
    upper = _mm256_min_epi32(_mm256_add_epi32(lower, _mm256_set1_epi32(1)), lastLevel);
    blend = _mm256_sub_ps(clamped, _mm256_cvtepi32_ps(lower));
  }
  // Magnified lanes read the first level with the magnification filter, and blend nothing.
  const __m256i minified = _mm256_castps_si256(minify);
  lower = _mm256_blendv_epi8(firstLevel, lower, minified);
  upper = _mm256_blendv_epi8(firstLevel, upper, minified);
  const bool magLinear = state.mag != Filter::Point && state.mag != Filter::None;
  const bool minLinear = state.min != Filter::Point && state.min != Filter::None;
  const __m256i linear =
      _mm256_blendv_epi8(_mm256_set1_epi32(magLinear ? -1 : 0), _mm256_set1_epi32(minLinear ? -1 : 0), minified);
  const __m256 blends =
      _mm256_and_ps(_mm256_and_ps(minify, _mm256_cmp_ps(blend, _mm256_setzero_ps(), _CMP_GT_OQ)),
                    _mm256_castsi256_ps(_mm256_xor_si256(_mm256_cmpeq_epi32(upper, lower), _mm256_set1_epi32(-1))));
  return Lod8{s, tc, blend, blends, {lower, upper}, linear};
}

// ---- Sixteen lanes at a time with AVX-512 ------------------------------------------------------------------
// The same operations on sixteen lanes at once, in the same order: the levels of detail, the addressing
// and the texel offsets as sixteen-lane vectors, then four lanes' texels (four channels each) per register.
// Where every lane of a level filters linearly inside the texture and its two texels along x are
// neighbours in memory (all but the last column of a wrapping texture), each row's pair comes in one load.

#define KORV_AVX512 __attribute__((target("avx512f,avx512dq,avx2")))
#define KORV_AVX512_INLINE inline __attribute__((target("avx512f,avx512dq,avx2"), always_inline))

// SameLevels8 64 bytes at a time, with no branch on what the comparisons find until the end (an exit
// after each cost more than the comparisons).
KORV_AVX512 bool SameLevels16(const TextureLevel* a, const TextureLevel* b, int count) {
  static_assert(sizeof(TextureLevel) % 8 == 0, "levels compare as whole 8-byte words");
  constexpr int kChunks = (sizeof(TextureLevel) * kFastLevels + 63) / 64;
  static_assert(kChunks * 8 <= 64, "one bit per word of the largest description");
  const auto* x = reinterpret_cast<const char*>(a);
  const auto* y = reinterpret_cast<const char*>(b);
  const unsigned words = static_cast<unsigned>(sizeof(TextureLevel) / 8) * static_cast<unsigned>(count);
  const std::uint64_t within = words >= 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << words) - 1;
  __mmask8 differ = 0;
#pragma GCC unroll 8
  for (int k = 0; k < kChunks; ++k) {
    const auto mask = static_cast<__mmask8>(within >> (8 * k));
    const __m512i u = _mm512_maskz_loadu_epi64(mask, x + 64 * k), v = _mm512_maskz_loadu_epi64(mask, y + 64 * k);
    differ |= _mm512_mask_cmpneq_epi64_mask(mask, u, v);
  }
  return differ == 0;
}

KORV_AVX512_INLINE __m512 Log2x16(__m512 x) {
  const __m512i bits = _mm512_castps_si512(x);
  const __m512 exponent = _mm512_cvtepi32_ps(
      _mm512_sub_epi32(_mm512_and_si512(_mm512_srli_epi32(bits, 23), _mm512_set1_epi32(0xFF)), _mm512_set1_epi32(127)));
  const __m512 m = _mm512_castsi512_ps(
      _mm512_or_si512(_mm512_and_si512(bits, _mm512_set1_epi32(0x7FFFFF)), _mm512_set1_epi32(0x3F800000)));
  const __m512 t = _mm512_sub_ps(m, _mm512_set1_ps(1.0f)), t2 = _mm512_mul_ps(t, t);
  const __m512 low =
      _mm512_add_ps(_mm512_set1_ps(kLog2Polynomial[0]), _mm512_mul_ps(_mm512_set1_ps(kLog2Polynomial[1]), t));
  const __m512 middle =
      _mm512_add_ps(_mm512_set1_ps(kLog2Polynomial[2]), _mm512_mul_ps(_mm512_set1_ps(kLog2Polynomial[3]), t));
  const __m512 high =
      _mm512_add_ps(_mm512_set1_ps(kLog2Polynomial[4]), _mm512_mul_ps(_mm512_set1_ps(kLog2Polynomial[5]), t));
  return _mm512_add_ps(
      exponent,
      _mm512_mul_ps(t, _mm512_add_ps(low, _mm512_mul_ps(t2, _mm512_add_ps(middle, _mm512_mul_ps(t2, high))))));
}

template <int kSwap>
KORV_AVX512_INLINE __m512 Difference16(__m512 v) {
  constexpr int kOrder = kSwap == 1 ? _MM_SHUFFLE(2, 3, 0, 1) : _MM_SHUFFLE(1, 0, 3, 2);
  return _mm512_sub_ps(_mm512_permute_ps(v, kOrder), v);
}

KORV_AVX512_INLINE __m512 Term16(__m512 g, __m512 size) {
  return _mm512_mul_ps(_mm512_mul_ps(_mm512_mul_ps(g, g), size), size);
}

KORV_AVX512_INLINE __m512 Floor16(__m512 x) {
  return _mm512_roundscale_ps(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

// What sixteen lanes' texels are found from: their coordinates, levels (lower, upper), blends and filters.
struct Lod16 {
  __m512 s, tc, blend;
  __m512i slots[2];
  __mmask16 blends, linear;
};

KORV_AVX512_INLINE Lod16 LodOf16(const SampleRequest& q, const FastTexture& t, int o) {
  const SamplerState& state = q.binding->state;
  __m512 s = _mm512_loadu_ps(q.coord[0] + o), tc = _mm512_loadu_ps(q.coord[1] + o);
  const __m512 w = _mm512_loadu_ps(q.coord[3] + o);
  if (q.form == SampleForm::Projected) {
    s = _mm512_div_ps(s, w);
    tc = _mm512_div_ps(tc, w);
  }
  __m512 lambda = w;
  if (q.form != SampleForm::Level) {
    __m512 gxs, gxt, gys, gyt;
    if (q.form == SampleForm::Gradients) {
      gxs = _mm512_loadu_ps(q.ddx[0] + o), gxt = _mm512_loadu_ps(q.ddx[1] + o);
      gys = _mm512_loadu_ps(q.ddy[0] + o), gyt = _mm512_loadu_ps(q.ddy[1] + o);
    } else {
      gxs = Difference16<1>(s), gxt = Difference16<1>(tc);
      gys = Difference16<2>(s), gyt = Difference16<2>(tc);
    }
    const __m512 width0 = _mm512_set1_ps(static_cast<float>(t.widths[0]));
    const __m512 height0 = _mm512_set1_ps(static_cast<float>(t.heights[0]));
    const __m512 lengthX = _mm512_add_ps(Term16(gxs, width0), Term16(gxt, height0));
    const __m512 lengthY = _mm512_add_ps(Term16(gys, width0), Term16(gyt, height0));
    lambda = _mm512_mul_ps(_mm512_set1_ps(0.5f), Log2x16(_mm512_max_ps(lengthY, lengthX)));
    if (q.form == SampleForm::Biased) lambda = _mm512_add_ps(lambda, w);
  }
  lambda = _mm512_add_ps(lambda, _mm512_set1_ps(state.lodBias));

  const __mmask16 minify = _mm512_cmp_ps_mask(lambda, _mm512_setzero_ps(), _CMP_GT_OQ);
  const __m512 first = _mm512_set1_ps(static_cast<float>(t.first)), last = _mm512_set1_ps(static_cast<float>(t.last));
  // The reference's clamp where it is read, on the minified lanes (lambda > 0, no NaN).
  const __m512 clamped = _mm512_min_ps(_mm512_max_ps(lambda, first), last);
  const __m512i firstLevel = _mm512_set1_epi32(t.first), lastLevel = _mm512_set1_epi32(t.last);
  __m512i lower = firstLevel, upper = firstLevel;
  __m512 blend = _mm512_setzero_ps();
  if (state.mip == Filter::Point) {
    const __m512i nearest = _mm512_cvttps_epi32(Floor16(_mm512_add_ps(clamped, _mm512_set1_ps(0.5f))));
    lower = _mm512_min_epi32(_mm512_max_epi32(nearest, firstLevel), lastLevel);
  } else if (state.mip != Filter::None) {
    lower = _mm512_cvttps_epi32(Floor16(clamped));
    upper = _mm512_min_epi32(_mm512_add_epi32(lower, _mm512_set1_epi32(1)), lastLevel);
    blend = _mm512_sub_ps(clamped, _mm512_cvtepi32_ps(lower));
  }
  // Magnified lanes read the first level with the magnification filter, and blend nothing.
  lower = _mm512_mask_blend_epi32(minify, firstLevel, lower);
  upper = _mm512_mask_blend_epi32(minify, firstLevel, upper);
  const bool magLinear = state.mag != Filter::Point && state.mag != Filter::None;
  const bool minLinear = state.min != Filter::Point && state.min != Filter::None;
  const __mmask16 linear = static_cast<__mmask16>((minLinear ? minify : 0) | (magLinear ? ~minify : 0));
  const __mmask16 blends =
      minify & _mm512_cmp_ps_mask(blend, _mm512_setzero_ps(), _CMP_GT_OQ) & _mm512_cmpneq_epi32_mask(upper, lower);
  return Lod16{s, tc, blend, {lower, upper}, blends, linear};
}

KORV_AVX512_INLINE __m512i ToIndex16(__m512 x) {
  const __mmask16 number = _mm512_cmp_ps_mask(x, x, _CMP_ORD_Q);
  const __m512 held = _mm512_min_ps(_mm512_max_ps(x, _mm512_set1_ps(-kIndexLimit)), _mm512_set1_ps(kIndexLimit));
  return _mm512_maskz_cvt_roundps_epi32(number, held, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
}

// Address1 for sizes that are powers of two (mask: the size less one), -1 on the border.
KORV_AVX512_INLINE __m512i Address16(__m512i i, __m512i mask, Address mode) {
  switch (mode) {
    case Address::Wrap: return _mm512_and_si512(i, mask);
    case Address::Mirror: {
      const __m512i last = _mm512_or_si512(_mm512_slli_epi32(mask, 1), _mm512_set1_epi32(1));
      const __m512i in = _mm512_and_si512(i, last);
      return _mm512_mask_blend_epi32(_mm512_cmpgt_epi32_mask(in, mask), in, _mm512_sub_epi32(last, in));
    }
    case Address::Clamp: return _mm512_min_epi32(_mm512_max_epi32(i, _mm512_setzero_si512()), mask);
    case Address::Border: {
      const __mmask16 inside = _mm512_cmpgt_epi32_mask(i, _mm512_set1_epi32(-1)) & _mm512_cmple_epi32_mask(i, mask);
      return _mm512_mask_blend_epi32(inside, _mm512_set1_epi32(-1), i);
    }
    case Address::MirrorOnce: {
      const __mmask16 negative = _mm512_cmpgt_epi32_mask(_mm512_setzero_si512(), i);
      return _mm512_min_epi32(_mm512_mask_sub_epi32(i, negative, _mm512_set1_epi32(-1), i), mask);
    }
  }
  return i;
}

struct Along16 {
  __m512i first, second;  // point filters: the same texel twice
  __m512 weight;
};

// size: each lane's level's size along the axis; mask: that less one.
template <Lanes kLinear>
KORV_AVX512_INLINE Along16 Along16x(__m512 at, __m512 size, __m512i mask, Address mode, __mmask16 linear) {
  const __m512 scaled = _mm512_mul_ps(at, size);
  if (kLinear == Lanes::None) {
    const __m512i point = Address16(ToIndex16(scaled), mask, mode);
    return Along16{point, point, _mm512_setzero_ps()};
  }
  const __m512 f = _mm512_sub_ps(scaled, _mm512_set1_ps(0.5f));
  const __m512i whole = ToIndex16(f);
  const __m512 a = _mm512_sub_ps(f, _mm512_cvtepi32_ps(whole));
  const __mmask16 inRange =
      _mm512_cmp_ps_mask(a, _mm512_setzero_ps(), _CMP_GE_OQ) & _mm512_cmp_ps_mask(a, _mm512_set1_ps(1.0f), _CMP_LE_OQ);
  const __m512i first = Address16(whole, mask, mode);
  const __m512i second = Address16(_mm512_add_epi32(whole, _mm512_set1_epi32(1)), mask, mode);
  if (kLinear == Lanes::Every) return Along16{first, second, _mm512_maskz_mov_ps(inRange, a)};
  const __m512i point = Address16(ToIndex16(scaled), mask, mode);
  return Along16{_mm512_mask_blend_epi32(linear, point, first), _mm512_mask_blend_epi32(linear, point, second),
                 _mm512_maskz_mov_ps(linear & inRange, a)};
}

// Where each lane's four texels of one level start, in floats from FastTexture::base: (x0, y0), (x1, y0),
// (x0, y1), (x1, y1). A texel on the border reads from the level's first texel and is then replaced.
struct Corners16 {
  alignas(64) int offset[4][16];
  __mmask16 border[4];  // the lanes whose texel is on the border
  __mmask16 apart;      // the lanes whose two texels along x are not neighbours in memory
  __m512 wx, wy;
};

// kBorder: an axis addresses by the border, the only mode that leaves the texture.
// rowShift: log2 of each lane's level's row stride in floats.
template <bool kBorder>
KORV_AVX512_INLINE void CornersOf16(const Along16& x, const Along16& y, __m512i start, __m512i rowShift,
                                    Corners16& out) {
  const __m512i xs[2] = {x.first, x.second}, ys[2] = {y.first, y.second};
  const __m512i columns[2] = {_mm512_slli_epi32(x.first, 2), _mm512_slli_epi32(x.second, 2)};
  for (int j = 0; j < 2; ++j) {
    const __m512i row = _mm512_add_epi32(start, _mm512_sllv_epi32(ys[j], rowShift));
    for (int i = 0; i < 2; ++i) {
      const __m512i at = _mm512_add_epi32(row, columns[i]);
      if (kBorder) {
        const __mmask16 border = _mm512_cmpgt_epi32_mask(_mm512_setzero_si512(), _mm512_or_si512(xs[i], ys[j]));
        _mm512_store_si512(out.offset[2 * j + i], _mm512_mask_mov_epi32(at, border, start));
        out.border[2 * j + i] = border;
      } else {
        _mm512_store_si512(out.offset[2 * j + i], at);
        out.border[2 * j + i] = 0;
      }
    }
  }
  out.apart = _mm512_cmpneq_epi32_mask(x.second, _mm512_add_epi32(x.first, _mm512_set1_epi32(1)));
  out.wx = x.weight;
  out.wy = y.weight;
}

// The four bits of lanes 4g to 4g + 3 of a lane mask, each spread over its lane's four channels.
KORV_AVX512_INLINE __mmask16 Channels(__mmask16 lanes, int g) {
  static constexpr std::uint16_t kSpread[16] = {0x0000, 0x000F, 0x00F0, 0x00FF, 0x0F00, 0x0F0F, 0x0FF0, 0x0FFF,
                                                0xF000, 0xF00F, 0xF0F0, 0xF0FF, 0xFF00, 0xFF0F, 0xFFF0, 0xFFFF};
  return kSpread[(lanes >> (4 * g)) & 0xFu];
}

// Lanes 4g to 4g + 3 of v, each repeated over its four channels.
KORV_AVX512_INLINE __m512 Spread(__m512 v, int g) {
  const __m512i lane = _mm512_set1_epi32(4 * g);
  const __m512i within = _mm512_setr_epi32(0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3);
  return _mm512_permutexvar_ps(_mm512_add_epi32(lane, within), v);
}

// Four lanes' texels (lanes 4g to 4g + 3) at one corner.
template <bool kBorder>
KORV_AVX512_INLINE __m512 Quad(const float* base, const Corners16& c, int corner, int g, __m512 border) {
  const int* at = c.offset[corner] + 4 * g;
  __m512 v = _mm512_castps128_ps512(_mm_loadu_ps(base + at[0]));
  v = _mm512_insertf32x4(v, _mm_loadu_ps(base + at[1]), 1);
  v = _mm512_insertf32x4(v, _mm_loadu_ps(base + at[2]), 2);
  v = _mm512_insertf32x4(v, _mm_loadu_ps(base + at[3]), 3);
  return kBorder ? _mm512_mask_blend_ps(Channels(c.border[corner], g), v, border) : v;
}

// Lanes 4g to 4g + 3 of one level, filtered: kAdjacent loads each row's two texels together.
template <bool kBorder, Lanes kLinear, bool kAdjacent>
KORV_AVX512_INLINE __m512 Filtered16(const float* base, const Corners16& c, int g, __mmask16 linear, __m512 border) {
  __m512 t00, t10, t01, t11;
  if (kAdjacent) {
    __m512 rows[2][2];
#pragma GCC unroll 2
    for (int j = 0; j < 2; ++j) {
      const int* at = c.offset[2 * j] + 4 * g;
      const __m512 a =
          _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(base + at[0])), _mm256_loadu_ps(base + at[1]), 1);
      const __m512 b =
          _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(base + at[2])), _mm256_loadu_ps(base + at[3]), 1);
      rows[j][0] = _mm512_shuffle_f32x4(a, b, _MM_SHUFFLE(2, 0, 2, 0));
      rows[j][1] = _mm512_shuffle_f32x4(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    }
    t00 = rows[0][0], t10 = rows[0][1], t01 = rows[1][0], t11 = rows[1][1];
  } else {
    t00 = Quad<kBorder>(base, c, 0, g, border);
    if (kLinear == Lanes::None) return t00;
    t10 = Quad<kBorder>(base, c, 1, g, border);
    t01 = Quad<kBorder>(base, c, 2, g, border);
    t11 = Quad<kBorder>(base, c, 3, g, border);
  }
  const __m512 wx = Spread(c.wx, g), wy = Spread(c.wy, g);
  const __m512 row0 = _mm512_add_ps(t00, _mm512_mul_ps(wx, _mm512_sub_ps(t10, t00)));
  const __m512 row1 = _mm512_add_ps(t01, _mm512_mul_ps(wx, _mm512_sub_ps(t11, t01)));
  const __m512 out = _mm512_add_ps(row0, _mm512_mul_ps(wy, _mm512_sub_ps(row1, row0)));
  return kLinear == Lanes::Every ? out : _mm512_mask_blend_ps(Channels(linear, g), t00, out);
}

// Lanes 4g to 4g + 3 of one level, filtered; kMayAdjoin: each row's two texels come in one load where
// those four lanes' are neighbours (a wrapping texture's last column is not: one lane there in sixteen
// would otherwise send all sixteen the slower way).
template <bool kBorder, Lanes kLinear, bool kMayAdjoin>
KORV_AVX512_INLINE __m512 Group16(const float* base, const Corners16& c, int g, __mmask16 linear, __m512 border) {
  if (kMayAdjoin && ((c.apart >> (4 * g)) & 0xFu) == 0)
    return Filtered16<kBorder, kLinear, true>(base, c, g, linear, border);
  return Filtered16<kBorder, kLinear, false>(base, c, g, linear, border);
}

// The sixteen lanes' samples from their levels' corners, as four channels of sixteen lanes.
template <bool kBorder, Lanes kLinear, bool kMayAdjoin>
KORV_AVX512_INLINE void Blend16(const SampleRequest& q, const FastTexture& t, int o, const Corners16 corners[2],
                                const Lod16& lod) {
  const __m512 border = _mm512_broadcast_f32x4(_mm_loadu_ps(q.binding->state.border));
  __m512 quads[4];
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g) {
    quads[g] = Group16<kBorder, kLinear, kMayAdjoin>(t.base, corners[0], g, lod.linear, border);
    if (lod.blends != 0) {
      const __m512 next = Group16<kBorder, kLinear, kMayAdjoin>(t.base, corners[1], g, lod.linear, border);
      const __m512 mixed = _mm512_add_ps(quads[g], _mm512_mul_ps(Spread(lod.blend, g), _mm512_sub_ps(next, quads[g])));
      // Between two levels every lane blends but where lambda is whole or the last level is reached.
      quads[g] = lod.blends == 0xFFFF ? mixed : _mm512_mask_blend_ps(Channels(lod.blends, g), quads[g], mixed);
    }
  }
  // quads[g] holds lanes 4g to 4g + 3, four channels each: two rounds of two-register permutes give the
  // channels' sixteen lanes.
  const __m512i firstPairs = _mm512_setr_epi32(0, 4, 8, 12, 16, 20, 24, 28, 1, 5, 9, 13, 17, 21, 25, 29);
  const __m512i secondPairs = _mm512_setr_epi32(2, 6, 10, 14, 18, 22, 26, 30, 3, 7, 11, 15, 19, 23, 27, 31);
  const __m512 rg01 = _mm512_permutex2var_ps(quads[0], firstPairs, quads[1]);
  const __m512 ba01 = _mm512_permutex2var_ps(quads[0], secondPairs, quads[1]);
  const __m512 rg23 = _mm512_permutex2var_ps(quads[2], firstPairs, quads[3]);
  const __m512 ba23 = _mm512_permutex2var_ps(quads[2], secondPairs, quads[3]);
  const __m512i lows = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 16, 17, 18, 19, 20, 21, 22, 23);
  const __m512i highs = _mm512_setr_epi32(8, 9, 10, 11, 12, 13, 14, 15, 24, 25, 26, 27, 28, 29, 30, 31);
  _mm512_storeu_ps(q.out[0] + o, _mm512_permutex2var_ps(rg01, lows, rg23));
  _mm512_storeu_ps(q.out[1] + o, _mm512_permutex2var_ps(rg01, highs, rg23));
  _mm512_storeu_ps(q.out[2] + o, _mm512_permutex2var_ps(ba01, lows, ba23));
  _mm512_storeu_ps(q.out[3] + o, _mm512_permutex2var_ps(ba01, highs, ba23));
}

// One level's corners for each lane (its level in slot).
// kWrap: both axes wrap (the usual state), with the address modes' choice made once for the call.
template <Lanes kLinear, bool kWrap>
KORV_AVX512_INLINE void CornersAt16(const SamplerState& state, const FastTexture& t, const Lod16& lod, __m512i slot,
                                    __m512i starts, Corners16& out) {
  const __m512 width = _mm512_permutexvar_ps(slot, _mm512_load_ps(t.widthsF));
  const __m512 height = _mm512_permutexvar_ps(slot, _mm512_load_ps(t.heightsF));
  const __m512i widthMask = _mm512_permutexvar_epi32(slot, _mm512_load_si512(t.widthMasks));
  const __m512i heightMask = _mm512_permutexvar_epi32(slot, _mm512_load_si512(t.heightMasks));
  const __m512i rowShift = _mm512_permutexvar_epi32(slot, _mm512_load_si512(t.rowShifts));
  const Along16 x = Along16x<kLinear>(lod.s, width, widthMask, kWrap ? Address::Wrap : state.u, lod.linear);
  const Along16 y = Along16x<kLinear>(lod.tc, height, heightMask, kWrap ? Address::Wrap : state.v, lod.linear);
  const __m512i start = _mm512_permutexvar_epi32(slot, starts);
  if (!kWrap && (state.u == Address::Border || state.v == Address::Border)) {
    CornersOf16<true>(x, y, start, rowShift, out);
  } else {
    CornersOf16<false>(x, y, start, rowShift, out);
  }
}

template <Lanes kLinear>
KORV_AVX512_INLINE void Finish16(const SampleRequest& q, const FastTexture& t, int o, const Lod16& lod) {
  const SamplerState& state = q.binding->state;
  Corners16 corners[2];
  __mmask16 border = 0;
  const __m512i starts = _mm512_load_si512(t.starts);
  if (state.u == Address::Wrap && state.v == Address::Wrap) {
    CornersAt16<kLinear, true>(state, t, lod, lod.slots[0], starts, corners[0]);
    if (lod.blends != 0) CornersAt16<kLinear, true>(state, t, lod, lod.slots[1], starts, corners[1]);
  } else {
    CornersAt16<kLinear, false>(state, t, lod, lod.slots[0], starts, corners[0]);
    if (lod.blends != 0) CornersAt16<kLinear, false>(state, t, lod, lod.slots[1], starts, corners[1]);
  }
  for (int k = 0; k < (lod.blends != 0 ? 2 : 1); ++k) {
    border |= corners[k].border[0] | corners[k].border[1] | corners[k].border[2] | corners[k].border[3];
  }
  if (border != 0) {
    Blend16<true, kLinear, false>(q, t, o, corners, lod);
  } else if (kLinear == Lanes::Every) {
    Blend16<false, kLinear, true>(q, t, o, corners, lod);
  } else {
    Blend16<false, kLinear, false>(q, t, o, corners, lod);
  }
}

KORV_AVX512_INLINE void Texels16(const SampleRequest& q, const FastTexture& t, int o, const Lod16& lod) {
  switch (lod.linear) {
    case 0: Finish16<Lanes::None>(q, t, o, lod); break;
    case 0xFFFF: Finish16<Lanes::Every>(q, t, o, lod); break;
    default: Finish16<Lanes::Some>(q, t, o, lod); break;
  }
}

KORV_AVX2_INLINE void Texels8(const SampleRequest& q, const FastTexture& t, int o, const Lod8& d) {
  switch (_mm256_movemask_ps(_mm256_castsi256_ps(d.linear))) {
    case 0: Finish8<Lanes::None>(q, t, o, d.s, d.tc, d.slots, d.blend, d.blends, d.linear); break;
    case 0xFF: Finish8<Lanes::Every>(q, t, o, d.s, d.tc, d.slots, d.blend, d.blends, d.linear); break;
    default: Finish8<Lanes::Some>(q, t, o, d.s, d.tc, d.slots, d.blend, d.blends, d.linear); break;
  }
}

// The fast path where it applies: false leaves the request to the reference.
KORV_AVX2 bool SampleFast(const SampleRequest& q) {
  const FastTexture* fast = FastApplies<SameLevels8>(q);
  if (fast == nullptr) return false;
  const FastTexture& t = *fast;
  // The levels of detail of several groups of eight first, then their texels: each group's level of detail
  // is a long chain of dependent operations, which overlap only when nothing else stands between them.
  constexpr int kGroups = 8;
  for (int o = 0; o < q.lanes; o += 8 * kGroups) {
    const int groups = std::min(kGroups, (q.lanes - o) / 8);
    Lod8 lod[kGroups];
    for (int g = 0; g < groups; ++g) lod[g] = LodOf8(q, t, o + 8 * g);
    for (int g = 0; g < groups; ++g) Texels8(q, t, o + 8 * g, lod[g]);
  }
  return true;
}

// SampleFast sixteen lanes at a time.
KORV_AVX512 bool SampleFast16(const SampleRequest& q) {
  const FastTexture* fast = q.lanes % 16 == 0 ? FastApplies<SameLevels16>(q) : nullptr;
  if (fast == nullptr) return false;
  const FastTexture& t = *fast;
  constexpr int kGroups = 4;
  for (int o = 0; o < q.lanes; o += 16 * kGroups) {
    const int groups = std::min(kGroups, (q.lanes - o) / 16);
    Lod16 lod[kGroups];
    for (int g = 0; g < groups; ++g) lod[g] = LodOf16(q, t, o + 16 * g);
    for (int g = 0; g < groups; ++g) Texels16(q, t, o + 16 * g, lod[g]);
  }
  return true;
}

}  // namespace

std::uint32_t SampleWhat(std::uint8_t sampler, std::uint8_t form, std::uint8_t textureType) {
  return sampler | (std::uint32_t{form} << 8) | (std::uint32_t{textureType} << 16);
}

namespace {
SampleRequest RequestOf(const NativeArgs* args, std::uint32_t what, float* block, int width) {
  const int sampler = static_cast<int>(what & 0xFFu);
  SampleRequest request;  // every member set below: no clearing first
  request.binding = sampler < args->samplerCount ? &args->samplers[sampler] : nullptr;
  request.form = static_cast<SampleForm>((what >> 8) & 0xFFu);
  request.declared = ShapeOf(static_cast<std::uint8_t>(what >> 16));
  request.lanes = width;
  for (int c = 0; c < 4; ++c) {
    request.coord[c] = block + c * width;
    request.ddx[c] = block + (4 + c) * width;
    request.ddy[c] = block + (8 + c) * width;
    request.out[c] = block + (12 + c) * width;
  }
  return request;
}
}  // namespace

void SampleChunk(const NativeArgs* args, std::uint32_t what, float* block, int width) {
  const SampleRequest request = RequestOf(args, what, block, width);
  if (!SampleFast4(request)) SampleLanes(request);
}

KORV_AVX2 void SampleChunkAvx(const NativeArgs* args, std::uint32_t what, float* block, int width) {
  _mm256_zeroupper();
  const SampleRequest request = RequestOf(args, what, block, width);
  if (!SampleFast(request) && !SampleFast4(request)) SampleLanes(request);
}

KORV_AVX512 void SampleChunkAvx512(const NativeArgs* args, std::uint32_t what, float* block, int width) {
  _mm256_zeroupper();
  const SampleRequest request = RequestOf(args, what, block, width);
  if (!SampleFast16(request) && !SampleFast(request) && !SampleFast4(request)) SampleLanes(request);
}

}  // namespace sm3::detail
