// The textures and sampler states a program samples, as the device hands them to the shader engines.
//
// The shader library knows nothing of Direct3D formats: the device keeps, for every mip level it binds, a
// copy of the texels as four floats each, with the channels a format lacks already filled in as Direct3D's
// format table says, and translates its D3DSAMP_* values into a SamplerState. The engines then need only
// one texel layout and one set of rules.
#pragma once

#include <cstdint>

namespace sm3 {

enum class TextureShape : std::uint8_t { Flat, Cube, Volume };  // Flat: 1D and 2D textures

// One mip level (of one cube face): RGBA as four 32-bit floats per texel, x fastest, then y, then z,
// tightly packed (no pitch).
struct TextureLevel {
  const float* texels;
  int width, height, depth;  // depth 1 unless Volume
};

struct Texture {
  TextureShape shape;
  int levelCount;              // levels per face, level 0 the largest
  const TextureLevel* levels;  // Cube: 6 * levelCount, face-major in D3DCUBEMAP_FACES order (+x -x +y -y +z -z)
};

enum class Filter : std::uint8_t { None, Point, Linear, Anisotropic };
enum class Address : std::uint8_t { Wrap, Mirror, Clamp, Border, MirrorOnce };

struct SamplerState {
  Filter mag = Filter::Point, min = Filter::Point, mip = Filter::None;
  Address u = Address::Wrap, v = Address::Wrap, w = Address::Wrap;
  float border[4] = {0, 0, 0, 0};  // RGBA, from D3DSAMP_BORDERCOLOR
  float lodBias = 0;               // D3DSAMP_MIPMAPLODBIAS
  int firstLevel = 0;              // the larger of D3DSAMP_MAXMIPLEVEL and the texture's SetLOD
  int maxAnisotropy = 1;
  bool srgb = false;  // D3DSAMP_SRGBTEXTURE: texels are sRGB, converted to linear when read
};

// What one sampler register reads. A sampler with no texture reads (0, 0, 0, 1), as the runtime does.
struct SamplerBinding {
  const Texture* texture = nullptr;
  SamplerState state;
};

}  // namespace sm3
