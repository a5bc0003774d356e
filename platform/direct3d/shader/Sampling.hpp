// The rules of texture sampling, as Direct3D 9 defines them, in one place: the interpreter runs them
// directly and compiled code calls them over its chunk of lanes, so both engines give the same texels.
//
//   level of detail  lambda = log2 of the larger texel-space length of the coordinates' change along x
//                    and along y in the pixel's 2x2 quad (texldd: of the gradients given), plus the
//                    sampler's MIPMAPLODBIAS; texldb adds coordinate w; texldl takes w itself.
//   filter           lambda <= 0 magnifies (MAGFILTER) at the first level; above it minifies (MINFILTER)
//                    at the level MIPFILTER picks: none the first level, point the nearest one, linear
//                    the two around lambda, blended. The first level is the sampler's firstLevel
//                    (MAXMIPLEVEL or SetLOD); the last, the texture's smallest. Anisotropic filters as
//                    linear.
//   addressing       per axis on whole texels: wrap, mirror, clamp, border (BORDERCOLOR), mirror once.
//   cube maps        the face of the coordinate's largest component, as D3DCUBEMAP_FACES orders them;
//                    within a face, addressing clamps.
//   sRGB             SRGBTEXTURE converts red, green and blue of each texel to linear before filtering.
//   no texture       a sampler without one (or with one of another shape than it declares) reads
//                    (0, 0, 0, 1).
#pragma once

#include <cstdint>

#include "platform/direct3d/shader/Texture.hpp"
#include "platform/shaderformat/TokenStream.hpp"

namespace sm3::detail {

// The texture instructions, by how they find their level of detail.
enum class SampleForm : std::uint8_t {
  Plain,      // texld: from the quad
  Projected,  // texldp: coordinates divided by w first, then as texld
  Biased,     // texldb: texld's, plus w
  Level,      // texldl: w
  Gradients,  // texldd: from the gradients given
};

struct SampleRequest {
  const SamplerBinding* binding;  // null: no texture
  TextureShape declared;          // what dcl_2d / dcl_cube / dcl_volume said
  SampleForm form;
  int lanes;              // Plain, Projected and Biased: whole quads (lane 4q+0 (x,y), +1 (x+1,y), +2 (x,y+1), +3)
  const float* coord[4];  // lanes floats per component
  const float* ddx[4];    // Gradients only: the coordinates' change along x and along y
  const float* ddy[4];
  float* out[4];  // lanes floats per component: red, green, blue, alpha
};

void SampleLanes(const SampleRequest& request);

// The shape of texture a dcl'd texture type (shaderformat::TextureType) samples.
inline TextureShape ShapeOf(std::uint8_t textureType) {
  return textureType == shaderformat::kTextureCube     ? TextureShape::Cube
         : textureType == shaderformat::kTextureVolume ? TextureShape::Volume
                                                       : TextureShape::Flat;
}

}  // namespace sm3::detail
