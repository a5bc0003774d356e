// The texel formats of textures: how a level is laid out in memory, and the one conversion between each
// format and four floats per texel (red, green, blue, alpha) that the samplers, the generated mip levels
// and D3DX's loading and saving share.
//
// The channels a format lacks read as Direct3D 9 defines them: a missing alpha, a missing green or blue
// of the float and 16-bit two-channel formats, and a missing luminance read 1; the colour of D3DFMT_A8
// reads 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/direct3d/Direct3D9Api.hpp"

namespace d3d9 {

struct FormatLayout {
    int blockBytes = 0;  // bytes of one texel, or of one 4x4 block of a compressed format; 0: not a texture format
    int blockSize = 1;   // 1, or 4 for the compressed formats
};

FormatLayout LayoutOf(D3DFORMAT format);
inline bool IsTextureFormat(D3DFORMAT format) { return LayoutOf(format).blockBytes != 0; }
inline bool IsCompressedFormat(D3DFORMAT format) { return LayoutOf(format).blockSize == 4; }

// Levels of a full mip chain: down to 1 in every dimension.
UINT FullChainLength(UINT width, UINT height, UINT depth);

// Bytes of one row of texels (of blocks, when compressed), and the number of such rows, of an image.
std::size_t RowPitchOf(D3DFORMAT format, UINT width);
UINT RowCountOf(D3DFORMAT format, UINT height);

// The image of width x height texels at `bits` (rows `pitch` bytes apart) as RGBA floats, tightly packed.
void DecodeImage(D3DFORMAT format, const std::uint8_t* bits, std::size_t pitch, int width, int height, float* rgba);
// The other way: floats are clamped to the format's range and rounded to its nearest value.
void EncodeImage(D3DFORMAT format, const float* rgba, int width, int height, std::uint8_t* bits, std::size_t pitch);

// The next level of a mip chain from the one above it (each side halved, down to 1): every texel the
// average of the 2x2 (2x2x2 for volumes) above it, an odd edge's last texel counting twice, or with
// `pick` the first of them. Generated levels and D3DX's mip filters share it.
void HalveImage(const float* source, int width, int height, int depth, float* target, bool pick);

// The image resized to another size, for an image file loaded into a texture of another size. Point
// takes the nearest texel, linear blends the four (eight) around each target texel's centre, clamped at
// the edges; none copies what overlaps and leaves the rest transparent black.
enum class Resize { None, Point, Linear };
void ResizeImage(const float* source, int width, int height, int depth, float* target, int targetWidth,
                 int targetHeight, int targetDepth, Resize kind);

// IEEE half-precision floats, rounding to nearest even.
float HalfToFloat(std::uint16_t half);
std::uint16_t FloatToHalf(float value);

}  // namespace d3d9
