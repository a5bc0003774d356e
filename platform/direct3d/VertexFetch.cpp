// Element sizes and the widening of each vertex element type to four floats.
#include "platform/direct3d/VertexFetch.hpp"

#include <cmath>
#include <cstring>

namespace d3d9::raster {

namespace {

// Turns the raw bytes of one vertex element into shader register floats, and tells how many bytes
// each element type takes. The expansion switches on the type, pulls each component out through
// the unaligned loader, and converts it by plain widening, by dividing by the type's largest
// value, or through the half-float and signed bit-field helpers. Nothing is kept between calls.
// The size table and the expansion switch describe the same layouts, so a type added to one needs
// a matching case in the other.
template <class T>
T Load(const std::uint8_t* bytes, int index) {
    T value;
    // Copied rather than read through a cast pointer, since an element may start at an address not
    // aligned for T; index counts in units of T, not bytes.
    std::memcpy(&value, bytes + index * sizeof(T), sizeof(T));
    return value;
}

// IEEE half precision: 1 sign bit, 5 exponent bits (bias 15), 10 mantissa bits.
float HalfToFloat(std::uint16_t half) {
    const int sign = (half >> 15) ? -1 : 1;
    const int exponent = (half >> 10) & 0x1F;
    const int mantissa = half & 0x3FF;
    if (exponent == 0) {
        // The mantissa has no implied leading bit here and counts steps of 2^-24. A zero mantissa
        // keeps its sign, so 0x8000 gives -0.
        return sign * std::ldexp(float(mantissa), -24);  // zero and subnormals
    }
    if (exponent == 31) {
        return mantissa == 0 ? sign * INFINITY : NAN;
    }
    // OR-ing in 0x400 restores the implied leading bit; 25 is the bias 15 plus the 10 mantissa
    // bits. 0xC000 has exponent 16 and mantissa 0: -(1024 * 2^-9) = -2.
    return sign * std::ldexp(float(mantissa | 0x400), exponent - 25);
}

// The low `bits` bits of `word` from bit `shift`, as a two's-complement signed value.
int SignedField(std::uint32_t word, int shift, int bits) {
    const std::uint32_t field = (word >> shift) & ((1u << bits) - 1);
    // A set top bit means negative, so 2^bits is taken off: with 10 bits, 0x1FF stays 511, 0x200
    // becomes -512 and 0x3FF becomes -1.
    return (field & (1u << (bits - 1))) ? int(field) - (1 << bits) : int(field);
}

}  // namespace

int ElementSize(D3DDECLTYPE type) {
    switch (type) {
        case D3DDECLTYPE_FLOAT1: return 4;
        case D3DDECLTYPE_FLOAT2: return 8;
        case D3DDECLTYPE_FLOAT3: return 12;
        case D3DDECLTYPE_FLOAT4: return 16;
        case D3DDECLTYPE_D3DCOLOR: return 4;
        case D3DDECLTYPE_UBYTE4: return 4;
        case D3DDECLTYPE_SHORT2: return 4;
        case D3DDECLTYPE_SHORT4: return 8;
        case D3DDECLTYPE_UBYTE4N: return 4;
        case D3DDECLTYPE_SHORT2N: return 4;
        case D3DDECLTYPE_SHORT4N: return 8;
        case D3DDECLTYPE_USHORT2N: return 4;
        case D3DDECLTYPE_USHORT4N: return 8;
        case D3DDECLTYPE_UDEC3: return 4;
        case D3DDECLTYPE_DEC3N: return 4;
        case D3DDECLTYPE_FLOAT16_2: return 4;
        case D3DDECLTYPE_FLOAT16_4: return 8;
        default: return 0;
    }
}

void ExpandElement(D3DDECLTYPE type, const std::uint8_t* bytes, float out[4]) {
    switch (type) {
        // Wider types enter higher up and fall through to the components they share with narrower
        // ones; FLOAT2 enters at out[1] and never touches out[2] or out[3].
        case D3DDECLTYPE_FLOAT4: out[3] = Load<float>(bytes, 3); [[fallthrough]];
        case D3DDECLTYPE_FLOAT3: out[2] = Load<float>(bytes, 2); [[fallthrough]];
        case D3DDECLTYPE_FLOAT2: out[1] = Load<float>(bytes, 1); [[fallthrough]];
        case D3DDECLTYPE_FLOAT1: out[0] = Load<float>(bytes, 0); return;
        case D3DDECLTYPE_D3DCOLOR:
            // 0xAARRGGBB stored little-endian: bytes B, G, R, A.
            out[0] = bytes[2] / 255.0f;
            out[1] = bytes[1] / 255.0f;
            out[2] = bytes[0] / 255.0f;
            out[3] = bytes[3] / 255.0f;
            return;
        case D3DDECLTYPE_UBYTE4:
            for (int i = 0; i < 4; ++i) out[i] = float(bytes[i]);
            return;
        case D3DDECLTYPE_UBYTE4N:
            for (int i = 0; i < 4; ++i) out[i] = bytes[i] / 255.0f;
            return;
        case D3DDECLTYPE_SHORT4:
            out[2] = Load<std::int16_t>(bytes, 2);
            out[3] = Load<std::int16_t>(bytes, 3);
            [[fallthrough]];
        case D3DDECLTYPE_SHORT2:
            out[0] = Load<std::int16_t>(bytes, 0);
            out[1] = Load<std::int16_t>(bytes, 1);
            return;
        case D3DDECLTYPE_SHORT4N:
            // Not clamped: 32767 gives exactly 1, while -32768 gives slightly less than -1.
            out[2] = Load<std::int16_t>(bytes, 2) / 32767.0f;
            out[3] = Load<std::int16_t>(bytes, 3) / 32767.0f;
            [[fallthrough]];
        case D3DDECLTYPE_SHORT2N:
            out[0] = Load<std::int16_t>(bytes, 0) / 32767.0f;
            out[1] = Load<std::int16_t>(bytes, 1) / 32767.0f;
            return;
        case D3DDECLTYPE_USHORT4N:
            out[2] = Load<std::uint16_t>(bytes, 2) / 65535.0f;
            out[3] = Load<std::uint16_t>(bytes, 3) / 65535.0f;
            [[fallthrough]];
        case D3DDECLTYPE_USHORT2N:
            out[0] = Load<std::uint16_t>(bytes, 0) / 65535.0f;
            out[1] = Load<std::uint16_t>(bytes, 1) / 65535.0f;
            return;
        case D3DDECLTYPE_UDEC3: {
            // Three 10-bit fields from bit 0 up; the top two bits are unused.
            const auto word = Load<std::uint32_t>(bytes, 0);
            // Not normalised: each field arrives as a whole number from 0 to 1023.
            out[0] = float(word & 0x3FF);
            out[1] = float((word >> 10) & 0x3FF);
            out[2] = float((word >> 20) & 0x3FF);
            // Written outright, so w is 1 whatever the register held before.
            out[3] = 1.0f;
            return;
        }
        case D3DDECLTYPE_DEC3N: {
            const auto word = Load<std::uint32_t>(bytes, 0);
            // Fields run from -512 to 511, so the lowest gives about -1.002.
            out[0] = SignedField(word, 0, 10) / 511.0f;
            out[1] = SignedField(word, 10, 10) / 511.0f;
            out[2] = SignedField(word, 20, 10) / 511.0f;
            out[3] = 1.0f;
            return;
        }
        case D3DDECLTYPE_FLOAT16_4:
            out[2] = HalfToFloat(Load<std::uint16_t>(bytes, 2));
            out[3] = HalfToFloat(Load<std::uint16_t>(bytes, 3));
            [[fallthrough]];
        case D3DDECLTYPE_FLOAT16_2:
            out[0] = HalfToFloat(Load<std::uint16_t>(bytes, 0));
            out[1] = HalfToFloat(Load<std::uint16_t>(bytes, 1));
            return;
        // An unknown type reads no bytes and leaves out as it was, in keeping with its size of 0.
        default: return;
    }
}

}  // namespace d3d9::raster
