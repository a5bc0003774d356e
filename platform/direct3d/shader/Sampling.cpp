// The sampling rules of Sampling.hpp, lane by lane.
#include "platform/direct3d/shader/Sampling.hpp"

#include <immintrin.h>

#include <algorithm>
#include <cmath>

#include "platform/direct3d/shader/Native.hpp"

namespace sm3::detail {
namespace {

// Texel coordinates are held to this range before they become integers, so that no coordinate (huge,
// infinite or NaN) overflows one; wrap and mirror still see a whole number of periods of any size up to it.
constexpr float kIndexLimit = 16777216.0f;  // 2^24

int ToIndex(float x) {
  if (!(x >= -kIndexLimit)) return x != x ? 0 : -static_cast<int>(kIndexLimit);
  if (x > kIndexLimit) return static_cast<int>(kIndexLimit);
  return static_cast<int>(std::floor(x));
}

// A texel index along one axis by the address mode; false when it falls on the border.
bool Address1(int& i, int size, Address mode) {
  switch (mode) {
    case Address::Wrap:
      i %= size;
      if (i < 0) i += size;
      return true;
    case Address::Mirror: {
      const int period = 2 * size;
      i %= period;
      if (i < 0) i += period;
      if (i >= size) i = period - 1 - i;
      return true;
    }
    case Address::Clamp: i = std::clamp(i, 0, size - 1); return true;
    case Address::Border: return i >= 0 && i < size;
    case Address::MirrorOnce:
      if (i < 0) i = -i - 1;
      i = std::min(i, size - 1);
      return true;
  }
  return true;
}

float SrgbToLinear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }

struct Axes {
  Address u, v, w;
};

void Texel(const TextureLevel& level, const SamplerState& state, const Axes& axes, int x, int y, int z, float out[4]) {
  if (!Address1(x, level.width, axes.u) || !Address1(y, level.height, axes.v) || !Address1(z, level.depth, axes.w)) {
    for (int c = 0; c < 4; ++c) out[c] = state.border[c];
    return;
  }
  const float* texel =
      level.texels + 4 * ((static_cast<long>(z) * level.height + y) * static_cast<long>(level.width) + x);
  for (int c = 0; c < 4; ++c) out[c] = texel[c];
  if (state.srgb) {
    for (int c = 0; c < 3; ++c) out[c] = SrgbToLinear(out[c]);
  }
}

// One level, filtered point or linear, at normalised coordinates (s, t, r); r only for volumes.
void FilterLevel(const TextureLevel& level, const SamplerState& state, const Axes& axes, bool linear, bool volume,
                 float s, float t, float r, float out[4]) {
  const float x = s * static_cast<float>(level.width), y = t * static_cast<float>(level.height);
  const float z = volume ? r * static_cast<float>(level.depth) : 0.0f;
  if (!linear) {
    Texel(level, state, axes, ToIndex(x), ToIndex(y), volume ? ToIndex(z) : 0, out);
    return;
  }
  const float fx = x - 0.5f, fy = y - 0.5f, fz = z - 0.5f;
  const int x0 = ToIndex(fx), y0 = ToIndex(fy), z0 = volume ? ToIndex(fz) : 0;
  auto fraction = [](float f, int whole) {
    const float a = f - static_cast<float>(whole);
    return a >= 0.0f && a <= 1.0f ? a : 0.0f;  // out of range only where the coordinate was held or NaN
  };
  const float ax = fraction(fx, x0), ay = fraction(fy, y0), az = volume ? fraction(fz, z0) : 0.0f;
  // Blended as a + t (b - a), axis by axis, so that equal texels give back exactly their value.
  float planes[2][4];
  for (int k = 0; k < (volume ? 2 : 1); ++k) {
    float rows[2][4];
    for (int j = 0; j < 2; ++j) {
      float left[4], right[4];
      Texel(level, state, axes, x0, y0 + j, z0 + k, left);
      Texel(level, state, axes, x0 + 1, y0 + j, z0 + k, right);
      for (int c = 0; c < 4; ++c) rows[j][c] = left[c] + ax * (right[c] - left[c]);
    }
    for (int c = 0; c < 4; ++c) planes[k][c] = rows[0][c] + ay * (rows[1][c] - rows[0][c]);
  }
  for (int c = 0; c < 4; ++c) out[c] = volume ? planes[0][c] + az * (planes[1][c] - planes[0][c]) : planes[0][c];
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

float Lambda(float lengthSquaredX, float lengthSquaredY) {
  const float rho = std::max(lengthSquaredX, lengthSquaredY);
  return 0.5f * std::log2(rho);  // -inf for no change: the most magnified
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

    const TextureLevel* levels = texture->levels + (cube ? face * texture->levelCount : 0);
    float result[4];
    if (!(lambda > 0.0f)) {  // magnified (NaN too: the first level, as for no change at all)
      FilterLevel(levels[first], state, flatAxes, state.mag != Filter::Point && state.mag != Filter::None, volume, s, t,
                  r, result);
    } else {
      const bool linear = state.min != Filter::Point && state.min != Filter::None;
      const float clamped = std::clamp(lambda, static_cast<float>(first), static_cast<float>(last));
      switch (state.mip) {
        case Filter::None: FilterLevel(levels[first], state, flatAxes, linear, volume, s, t, r, result); break;
        case Filter::Point: {
          const int level = std::clamp(static_cast<int>(std::floor(clamped + 0.5f)), first, last);
          FilterLevel(levels[level], state, flatAxes, linear, volume, s, t, r, result);
          break;
        }
        default: {
          const int lower = static_cast<int>(std::floor(clamped));
          const int upper = std::min(lower + 1, last);
          const float blend = clamped - static_cast<float>(lower);
          FilterLevel(levels[lower], state, flatAxes, linear, volume, s, t, r, result);
          if (blend > 0.0f && upper != lower) {
            float next[4];
            FilterLevel(levels[upper], state, flatAxes, linear, volume, s, t, r, next);
            for (int c = 0; c < 4; ++c) result[c] += blend * (next[c] - result[c]);
          }
          break;
        }
      }
    }
    for (int c = 0; c < 4; ++c) q.out[c][l] = result[c];
  }
}

}  // namespace sm3::detail

namespace sm3::detail {

std::uint32_t SampleWhat(std::uint8_t sampler, std::uint8_t form, std::uint8_t textureType) {
  return sampler | (std::uint32_t{form} << 8) | (std::uint32_t{textureType} << 16);
}

void SampleChunk(const NativeArgs* args, std::uint32_t what, float* block, int width) {
  const int sampler = static_cast<int>(what & 0xFFu);
  SampleRequest request{};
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
  SampleLanes(request);
}

__attribute__((target("avx"))) void SampleChunkAvx(const NativeArgs* args, std::uint32_t what, float* block,
                                                   int width) {
  _mm256_zeroupper();
  SampleChunk(args, what, block, width);
}

}  // namespace sm3::detail
