// Texel formats: layouts, and the conversions to and from four floats per texel. The compressed formats go
// through libsquish one 4x4 block at a time, so images whose sides are not multiples of four (the small
// levels of a mip chain) need no padding of their own.
#include "platform/direct3d/Formats.hpp"

#include <squish.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace d3d9 {

// Maps each texture format to its memory layout, converts images between those layouts and tightly
// packed RGBA floats, and scales images in float form. LayoutOf steers the conversions: a block
// size of 1 takes DecodeImage and EncodeImage texel by texel through DecodeTexel and EncodeTexel,
// and a block size of 4 takes them through squish with the flags from SquishFlags. HalveImage and
// ResizeImage know nothing of formats, so their input must be decoded first and their output
// encoded afterwards. No state is kept between calls, and the caller owns all image buffers. A new
// uncompressed format needs its entry in LayoutOf and a case in both texel switches.
FormatLayout LayoutOf(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_A8:
        case D3DFMT_L8: return {1, 1};
        case D3DFMT_R5G6B5:
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5:
        case D3DFMT_A4R4G4B4:
        case D3DFMT_A8L8:
        case D3DFMT_L16:
        case D3DFMT_R16F: return {2, 1};
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
        case D3DFMT_A8B8G8R8:
        case D3DFMT_G16R16:
        case D3DFMT_G16R16F:
        case D3DFMT_R32F: return {4, 1};
        case D3DFMT_A16B16G16R16:
        case D3DFMT_A16B16G16R16F:
        case D3DFMT_G32R32F: return {8, 1};
        case D3DFMT_A32B32G32R32F: return {16, 1};
        case D3DFMT_DXT1: return {8, 4};
        case D3DFMT_DXT2:
        case D3DFMT_DXT3:
        case D3DFMT_DXT4:
        case D3DFMT_DXT5: return {16, 4};
        default: return {};
    }
}

// Halves the largest side, rounding down, until it reaches 1, and counts the steps plus the top
// level: 5x3x1 goes 5, 2, 1 and has 3 levels. The rounding matches the level sizes HalveImage
// makes.
UINT FullChainLength(UINT width, UINT height, UINT depth) {
    UINT largest = std::max({width, height, depth});
    UINT levels = 1;
    while (largest > 1) {
        largest /= 2;
        ++levels;
    }
    return levels;
}

// Rounds the width up to whole blocks: a DXT1 row 5 texels wide is (5 + 3) / 4 = 2 blocks, 16
// bytes. For an unknown format the default block size of 1 keeps the division valid and the result
// is 0.
std::size_t RowPitchOf(D3DFORMAT format, UINT width) {
    const FormatLayout layout = LayoutOf(format);
    return std::size_t((width + layout.blockSize - 1) / layout.blockSize) * layout.blockBytes;
}

// For compressed formats this counts rows of blocks, so a height of 6 gives 2; DecodeImage and
// EncodeImage advance by one pitch per such row.
UINT RowCountOf(D3DFORMAT format, UINT height) {
    const FormatLayout layout = LayoutOf(format);
    return (height + layout.blockSize - 1) / layout.blockSize;
}

// Rebuilds the float's bit pattern from the half's three fields; every half has an exact float, so
// nothing is rounded here.
float HalfToFloat(std::uint16_t half) {
    const std::uint32_t sign = std::uint32_t(half & 0x8000) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1F;
    const std::uint32_t mantissa = half & 0x3FF;
    std::uint32_t bits;
    if (exponent == 0) {
        // Zero or subnormal: the value is mantissa * 2^-24, exact in a float.
        const float value = float(mantissa) * (1.0f / 16777216.0f);
        std::memcpy(&bits, &value, sizeof bits);
        // The sign goes in as a bit after the conversion, so that 0x8000 becomes -0.0 and not
        // plain zero.
        bits |= sign;
    } else if (exponent == 31) {
        // An all-ones exponent stays all ones: a zero mantissa is infinity, and any other is a NaN
        // whose payload bits are kept.
        bits = sign | 0x7F800000u | (mantissa << 13);
    } else {
        // The exponent bias is 15 in a half and 127 in a float, hence 112. For 0x3C00 the exponent
        // 15 becomes 127, which is 1.0.
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    }
    float result;
    std::memcpy(&result, &bits, sizeof result);
    return result;
}

// Splits off the sign and sorts the magnitude by its bit pattern, which for non-negative floats
// orders as the values do. The NaN test has to come first, as NaN patterns lie above infinity and
// would otherwise be caught by the overflow test.
std::uint16_t FloatToHalf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint16_t sign = std::uint16_t((bits >> 16) & 0x8000);
    const std::uint32_t magnitude = bits & 0x7FFFFFFFu;
    if (magnitude > 0x7F800000u) {
        return std::uint16_t(sign | 0x7E00);  // NaN stays NaN
    }
    // 0x477FF000 is 65520, midway between the largest half, 65504, and 65536. A tie goes to the
    // even neighbour, so the midpoint itself already becomes infinity.
    if (magnitude >= 0x477FF000u) {
        return std::uint16_t(sign | 0x7C00);  // rounds beyond the largest half: infinity
    }
    if (magnitude < 0x38800000u) {
        // Below the smallest normal half: a multiple of 2^-24, rounded to nearest even by the float unit.
        float absolute;
        std::memcpy(&absolute, &magnitude, sizeof absolute);
        // Relies on the default rounding mode. A value just below 2^-14 may round up to 1024,
        // which is 0x400, the pattern of the smallest normal half, so that carry needs no special
        // case.
        return std::uint16_t(sign | std::uint16_t(std::nearbyint(absolute * 16777216.0f)));
    }
    // Normal: drop 13 mantissa bits, rounding to nearest even; a carry into the exponent is right.
    const std::uint32_t rebased = magnitude - (112u << 23);
    // Adding 0xFFF plus the lowest kept bit carries on an exact half only if that bit is odd:
    // 0x3F801000 ties down to 0x3C00, while 0x3F803000 ties up to 0x3C02.
    const std::uint32_t rounded = rebased + 0xFFF + ((rebased >> 13) & 1);
    return std::uint16_t(sign | (rounded >> 13));
}

namespace {

float Unorm(std::uint32_t value, std::uint32_t max) { return float(value) / float(max); }

// Clamps before converting, because casting a negative, infinite or otherwise out-of-range float
// to an integer is undefined. In between it rounds to nearest: 0.5 with a maximum of 255 gives
// 127.5 + 0.5 = 128.
std::uint32_t ToUnorm(float value, std::uint32_t max) {
    if (!(value > 0.0f)) {
        return 0;  // NaN too
    }
    if (value >= 1.0f) {
        return max;
    }
    return std::uint32_t(value * float(max) + 0.5f);
}

// Copies bytes instead of casting the pointer, since a texel's address need not be aligned for T.
template <class T>
T Load(const std::uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// T decides how many bytes are written, and it is deduced from the argument. EncodeTexel therefore
// casts packed values to 16 bits; without the cast four bytes would be written, running over the
// next texel.
template <class T>
void Store(std::uint8_t* at, T value) {
    std::memcpy(at, &value, sizeof value);
}

void DecodeTexel(D3DFORMAT format, const std::uint8_t* at, float* out) {
    // Channels that a case leaves alone keep this 1, which is how missing channels get their
    // defined value.
    float r = 1, g = 1, b = 1, a = 1;
    switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
            // These formats are named from the highest bits down but stored lowest byte first, so
            // blue comes at byte 0.
            b = Unorm(at[0], 255), g = Unorm(at[1], 255), r = Unorm(at[2], 255);
            a = format == D3DFMT_A8R8G8B8 ? Unorm(at[3], 255) : 1.0f;
            break;
        case D3DFMT_A8B8G8R8:
            r = Unorm(at[0], 255), g = Unorm(at[1], 255), b = Unorm(at[2], 255), a = Unorm(at[3], 255);
            break;
        case D3DFMT_R5G6B5: {
            const auto v = Load<std::uint16_t>(at);
            // Each field is divided by its own maximum, so a full field reads exactly 1 whatever
            // its width: 0xF800 gives red 31 / 31 and zero for the rest.
            r = Unorm(v >> 11, 31), g = Unorm((v >> 5) & 63, 63), b = Unorm(v & 31, 31);
            break;
        }
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5: {
            const auto v = Load<std::uint16_t>(at);
            r = Unorm((v >> 10) & 31, 31), g = Unorm((v >> 5) & 31, 31), b = Unorm(v & 31, 31);
            // The single alpha bit is already 0 or 1 and needs no scaling.
            a = format == D3DFMT_A1R5G5B5 ? float(v >> 15) : 1.0f;
            break;
        }
        case D3DFMT_A4R4G4B4: {
            const auto v = Load<std::uint16_t>(at);
            a = Unorm(v >> 12, 15), r = Unorm((v >> 8) & 15, 15), g = Unorm((v >> 4) & 15, 15), b = Unorm(v & 15, 15);
            break;
        }
        case D3DFMT_A8: r = g = b = 0, a = Unorm(at[0], 255); break;
        case D3DFMT_L8: r = g = b = Unorm(at[0], 255); break;
        case D3DFMT_A8L8: r = g = b = Unorm(at[0], 255), a = Unorm(at[1], 255); break;
        case D3DFMT_L16: r = g = b = Unorm(Load<std::uint16_t>(at), 65535); break;
        case D3DFMT_G16R16:
            r = Unorm(Load<std::uint16_t>(at), 65535), g = Unorm(Load<std::uint16_t>(at + 2), 65535);
            break;
        case D3DFMT_A16B16G16R16:
            r = Unorm(Load<std::uint16_t>(at), 65535), g = Unorm(Load<std::uint16_t>(at + 2), 65535);
            b = Unorm(Load<std::uint16_t>(at + 4), 65535), a = Unorm(Load<std::uint16_t>(at + 6), 65535);
            break;
        case D3DFMT_R16F: r = HalfToFloat(Load<std::uint16_t>(at)); break;
        case D3DFMT_G16R16F:
            r = HalfToFloat(Load<std::uint16_t>(at)), g = HalfToFloat(Load<std::uint16_t>(at + 2));
            break;
        case D3DFMT_A16B16G16R16F:
            r = HalfToFloat(Load<std::uint16_t>(at)), g = HalfToFloat(Load<std::uint16_t>(at + 2));
            b = HalfToFloat(Load<std::uint16_t>(at + 4)), a = HalfToFloat(Load<std::uint16_t>(at + 6));
            break;
        case D3DFMT_R32F: r = Load<float>(at); break;
        case D3DFMT_G32R32F: r = Load<float>(at), g = Load<float>(at + 4); break;
        case D3DFMT_A32B32G32R32F:
            r = Load<float>(at), g = Load<float>(at + 4), b = Load<float>(at + 8), a = Load<float>(at + 12);
            break;
        default: break;
    }
    out[0] = r, out[1] = g, out[2] = b, out[3] = a;
}

// The inverse of DecodeTexel, with the same byte and bit order; a channel the format lacks is
// dropped.
void EncodeTexel(D3DFORMAT format, const float* in, std::uint8_t* at) {
    const float r = in[0], g = in[1], b = in[2], a = in[3];
    // Luminance is stored from the red channel, as the image's own grey when it came from one.
    switch (format) {
        case D3DFMT_A8R8G8B8:
        case D3DFMT_X8R8G8B8:
            at[0] = std::uint8_t(ToUnorm(b, 255)), at[1] = std::uint8_t(ToUnorm(g, 255));
            at[2] = std::uint8_t(ToUnorm(r, 255));
            // The unused byte is filled with 0xFF, so the same bytes read as A8R8G8B8 are opaque.
            at[3] = format == D3DFMT_A8R8G8B8 ? std::uint8_t(ToUnorm(a, 255)) : 0xFF;
            break;
        case D3DFMT_A8B8G8R8:
            at[0] = std::uint8_t(ToUnorm(r, 255)), at[1] = std::uint8_t(ToUnorm(g, 255));
            at[2] = std::uint8_t(ToUnorm(b, 255)), at[3] = std::uint8_t(ToUnorm(a, 255));
            break;
        case D3DFMT_R5G6B5:
            // ToUnorm never exceeds the maximum it is given, so the fields cannot overlap and need
            // no masks. Red 1, green 0.5 and blue 0 pack as 31 << 11 | 32 << 5 = 0xFC00.
            Store(at, std::uint16_t(ToUnorm(r, 31) << 11 | ToUnorm(g, 63) << 5 | ToUnorm(b, 31)));
            break;
        case D3DFMT_X1R5G5B5:
        case D3DFMT_A1R5G5B5: {
            // One bit of alpha makes rounding a threshold: 0.5 is stored as 1, and 0.4 as 0.
            const std::uint32_t alpha = format == D3DFMT_A1R5G5B5 ? ToUnorm(a, 1) : 1;
            Store(at, std::uint16_t(alpha << 15 | ToUnorm(r, 31) << 10 | ToUnorm(g, 31) << 5 | ToUnorm(b, 31)));
            break;
        }
        case D3DFMT_A4R4G4B4:
            Store(at, std::uint16_t(ToUnorm(a, 15) << 12 | ToUnorm(r, 15) << 8 | ToUnorm(g, 15) << 4 | ToUnorm(b, 15)));
            break;
        case D3DFMT_A8: at[0] = std::uint8_t(ToUnorm(a, 255)); break;
        case D3DFMT_L8: at[0] = std::uint8_t(ToUnorm(r, 255)); break;
        case D3DFMT_A8L8: at[0] = std::uint8_t(ToUnorm(r, 255)), at[1] = std::uint8_t(ToUnorm(a, 255)); break;
        case D3DFMT_L16: Store(at, std::uint16_t(ToUnorm(r, 65535))); break;
        case D3DFMT_G16R16:
            Store(at, std::uint16_t(ToUnorm(r, 65535))), Store(at + 2, std::uint16_t(ToUnorm(g, 65535)));
            break;
        case D3DFMT_A16B16G16R16:
            Store(at, std::uint16_t(ToUnorm(r, 65535))), Store(at + 2, std::uint16_t(ToUnorm(g, 65535)));
            Store(at + 4, std::uint16_t(ToUnorm(b, 65535))), Store(at + 6, std::uint16_t(ToUnorm(a, 65535)));
            break;
        // The float formats skip ToUnorm, so negative values and values above 1 survive.
        case D3DFMT_R16F: Store(at, FloatToHalf(r)); break;
        case D3DFMT_G16R16F: Store(at, FloatToHalf(r)), Store(at + 2, FloatToHalf(g)); break;
        case D3DFMT_A16B16G16R16F:
            Store(at, FloatToHalf(r)), Store(at + 2, FloatToHalf(g));
            Store(at + 4, FloatToHalf(b)), Store(at + 6, FloatToHalf(a));
            break;
        case D3DFMT_R32F: Store(at, r); break;
        case D3DFMT_G32R32F: Store(at, r), Store(at + 4, g); break;
        case D3DFMT_A32B32G32R32F: Store(at, r), Store(at + 4, g), Store(at + 8, b), Store(at + 12, a); break;
        default: break;
    }
}

// Everything not named falls to DXT5, so this may be asked only about compressed formats; both
// callers have dealt with block size 1 before they get here.
int SquishFlags(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_DXT1: return squish::kDxt1;
        case D3DFMT_DXT2:
        case D3DFMT_DXT3: return squish::kDxt3;
        default: return squish::kDxt5;
    }
}

}  // namespace

// Rows are found through the pitch, so padding after a row is skipped, while the output has none
// and needs width * height * 4 floats.
void DecodeImage(D3DFORMAT format, const std::uint8_t* bits, std::size_t pitch, int width, int height, float* rgba) {
    const FormatLayout layout = LayoutOf(format);
    if (layout.blockSize == 1) {
        for (int y = 0; y < height; ++y) {
            const std::uint8_t* row = bits + std::size_t(y) * pitch;
            float* out = rgba + std::size_t(y) * width * 4;
            for (int x = 0; x < width; ++x) {
                DecodeTexel(format, row + std::size_t(x) * layout.blockBytes, out + std::size_t(x) * 4);
            }
        }
        return;
    }
    // Premultiplied DXT2 and DXT4 are stored as DXT3 and DXT5; the sampler returns what is stored.
    const int flags = SquishFlags(format);
    // One decompressed block: 16 texels, row by row, with four bytes of RGBA each.
    std::uint8_t block[64];
    for (int by = 0; by < height; by += 4) {
        const std::uint8_t* row = bits + std::size_t(by / 4) * pitch;
        for (int bx = 0; bx < width; bx += 4) {
            squish::Decompress(block, row + std::size_t(bx / 4) * layout.blockBytes, flags);
            // A block always decompresses whole, and these bounds drop what lies outside the
            // image: at a width of 6 the second block supplies only columns 4 and 5.
            for (int y = 0; y < 4 && by + y < height; ++y) {
                for (int x = 0; x < 4 && bx + x < width; ++x) {
                    const std::uint8_t* texel = block + (y * 4 + x) * 4;
                    // The cast makes the index arithmetic run in size_t, so that a large image
                    // does not overflow int.
                    float* out = rgba + (std::size_t(by + y) * width + bx + x) * 4;
                    for (int c = 0; c < 4; ++c) {
                        out[c] = Unorm(texel[c], 255);
                    }
                }
            }
        }
    }
}

void EncodeImage(D3DFORMAT format, const float* rgba, int width, int height, std::uint8_t* bits, std::size_t pitch) {
    const FormatLayout layout = LayoutOf(format);
    if (layout.blockSize == 1) {
        for (int y = 0; y < height; ++y) {
            std::uint8_t* row = bits + std::size_t(y) * pitch;
            const float* in = rgba + std::size_t(y) * width * 4;
            for (int x = 0; x < width; ++x) {
                EncodeTexel(format, in + std::size_t(x) * 4, row + std::size_t(x) * layout.blockBytes);
            }
        }
        return;
    }
    const int flags = SquishFlags(format);
    std::uint8_t block[64];
    for (int by = 0; by < height; by += 4) {
        std::uint8_t* row = bits + std::size_t(by / 4) * pitch;
        for (int bx = 0; bx < width; bx += 4) {
            // Texels beyond the image's edge are left out of the fit through the mask.
            int mask = 0;
            std::memset(block, 0, sizeof block);
            for (int y = 0; y < 4 && by + y < height; ++y) {
                for (int x = 0; x < 4 && bx + x < width; ++x) {
                    // Bit n stands for texel n of the block, counted row by row. A 2x2 image sets
                    // bits 0, 1, 4 and 5, a mask of 0x33.
                    mask |= 1 << (y * 4 + x);
                    const float* in = rgba + (std::size_t(by + y) * width + bx + x) * 4;
                    for (int c = 0; c < 4; ++c) {
                        // The compressor takes bytes, so values outside 0 to 1 are clamped here.
                        block[(y * 4 + x) * 4 + c] = std::uint8_t(ToUnorm(in[c], 255));
                    }
                }
            }
            squish::CompressMasked(block, mask, row + std::size_t(bx / 4) * layout.blockBytes, flags);
        }
    }
}

// Flat images pass a depth of 1. The target must have room for the halved size, in which no side
// falls below 1.
void HalveImage(const float* source, int width, int height, int depth, float* target, bool pick) {
    const int toWidth = std::max(1, width / 2), toHeight = std::max(1, height / 2), toDepth = std::max(1, depth / 2);
    // A side of length 1 has no second texel to average with, so its span is 1. The weight follows
    // from the spans: a 4x4x1 image averages 2 * 2 * 1 = 4 texels at 0.25 each, and with `pick`
    // the one texel at twice the coordinates has weight 1.
    const int spanX = pick || width == 1 ? 1 : 2;
    const int spanY = pick || height == 1 ? 1 : 2;
    const int spanZ = pick || depth == 1 ? 1 : 2;
    const float weight = 1.0f / float(spanX * spanY * spanZ);
    for (int z = 0; z < toDepth; ++z) {
        for (int y = 0; y < toHeight; ++y) {
            for (int x = 0; x < toWidth; ++x) {
                float sum[4] = {0, 0, 0, 0};
                for (int dz = 0; dz < spanZ; ++dz) {
                    for (int dy = 0; dy < spanY; ++dy) {
                        for (int dx = 0; dx < spanX; ++dx) {
                            const int sx = std::min(width - 1, 2 * x + dx);
                            const int sy = std::min(height - 1, 2 * y + dy);
                            const int sz = std::min(depth - 1, 2 * z + dz);
                            const float* texel = source + ((std::size_t(sz) * height + sy) * width + sx) * 4;
                            for (int c = 0; c < 4; ++c) {
                                sum[c] += texel[c];
                            }
                        }
                    }
                }
                float* out = target + ((std::size_t(z) * toHeight + y) * toWidth + x) * 4;
                for (int c = 0; c < 4; ++c) {
                    out[c] = sum[c] * weight;
                }
            }
        }
    }
}

namespace {

// Where the centre of target texel i falls among `from` source texels, in source texels.
float SourcePlace(int i, int to, int from) { return (float(i) + 0.5f) * float(from) / float(to) - 0.5f; }

}  // namespace

// Works out each target texel on its own by mapping its centre back into the source. Linear reads
// at most two texels along an axis even when shrinking: from 8 to 1 the centre falls at 3.5, and
// only texels 3 and 4 count.
void ResizeImage(const float* source, int width, int height, int depth, float* target, int targetWidth,
                 int targetHeight, int targetDepth, Resize kind) {
    // Clamping repeats the edge texels, since the places and neighbours computed below can lie
    // outside the source.
    const auto at = [&](int x, int y, int z) {
        x = std::clamp(x, 0, width - 1), y = std::clamp(y, 0, height - 1), z = std::clamp(z, 0, depth - 1);
        return source + ((std::size_t(z) * height + y) * width + x) * 4;
    };
    for (int z = 0; z < targetDepth; ++z) {
        for (int y = 0; y < targetHeight; ++y) {
            for (int x = 0; x < targetWidth; ++x) {
                float* out = target + ((std::size_t(z) * targetHeight + y) * targetWidth + x) * 4;
                if (kind == Resize::None) {
                    // The two images are aligned at their first texel, not centred.
                    const bool inside = x < width && y < height && z < depth;
                    for (int c = 0; c < 4; ++c) {
                        out[c] = inside ? at(x, y, z)[c] : 0.0f;
                    }
                    continue;
                }
                const float fx = SourcePlace(x, targetWidth, width);
                const float fy = SourcePlace(y, targetHeight, height);
                const float fz = SourcePlace(z, targetDepth, depth);
                if (kind == Resize::Point) {
                    // lround takes halves away from zero: going from 4 texels to 2, the places 0.5
                    // and 2.5 pick texels 1 and 3, whereas HalveImage with `pick` takes 0 and 2.
                    const float* texel = at(int(std::lround(fx)), int(std::lround(fy)), int(std::lround(fz)));
                    std::memcpy(out, texel, 4 * sizeof(float));
                    continue;
                }
                // The floor matters below zero. Going from 2 texels to 4, the first place is
                // -0.25, which must give texel -1 with a fraction of 0.75; truncation would give
                // texel 0 and a negative weight.
                const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy)), z0 = int(std::floor(fz));
                const float wx = fx - float(x0), wy = fy - float(y0), wz = fz - float(z0);
                for (int c = 0; c < 4; ++c) {
                    float value = 0;
                    // The bits of the corner number choose the lower or upper neighbour along x, y
                    // and z, and the eight weights add up to 1.
                    for (int corner = 0; corner < 8; ++corner) {
                        const int dx = corner & 1, dy = (corner >> 1) & 1, dz = corner >> 2;
                        const float weight = (dx ? wx : 1 - wx) * (dy ? wy : 1 - wy) * (dz ? wz : 1 - wz);
                        // With a depth of 1 on both sides wz is 0, so four corners drop out.
                        // Skipping them also keeps an infinity in an unweighted neighbour from
                        // turning the sum into NaN, as 0 times infinity would.
                        if (weight != 0.0f) {
                            value += weight * at(x0 + dx, y0 + dy, z0 + dz)[c];
                        }
                    }
                    out[c] = value;
                }
            }
        }
    }
}

}  // namespace d3d9
