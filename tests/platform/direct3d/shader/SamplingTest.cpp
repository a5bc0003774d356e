// Texture sampling through texld, texldp, texldb, texldl and texldd: filters, addressing, levels of detail,
// cube faces, volumes, sRGB, unbound samplers. Every expected value is worked out by hand from the
// texel values below, not by the code under test.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/platform/direct3d/shader/ShaderRun.hpp"

namespace sm3::test {
namespace {

// 4x2 texels, each (x, y, 10 + x + 4y, 1).
TestTexture Grid() {
  return TestTexture(TextureShape::Flat, 4, 2, 1, 1, [](int, int, int x, int y, int) {
    return Vec4{float(x), float(y), float(10 + x + 4 * y), 1};
  });
}

// 8x8 with four levels, every texel of level L reading (L, 0, 0, 1): what a sample reads is the level
// blend alone, whatever the filter within a level.
TestTexture Levels() {
  return TestTexture(TextureShape::Flat, 8, 8, 1, 4, [](int, int level, int, int, int) {
    return Vec4{float(level), 0, 0, 1};
  });
}

constexpr const char* kPlain = "ps_3_0\n dcl_texcoord v0\n dcl_2d s0\n texld r0, v0, s0\n mov oC0, r0";

SamplerState State(Filter filter, Address u = Address::Wrap, Address v = Address::Wrap) {
  SamplerState state;
  state.mag = state.min = filter;
  state.u = u;
  state.v = v;
  return state;
}

Vec4 SampleAt(const char* program, const SamplerBinding& binding, const Vec4& coordinates) {
  ShaderRun run(program);
  run.Samplers(&binding, 1).Input(0, coordinates).Run();
  return run.Out(0, 5);
}

TEST(Sampling, FiltersAndAddressModesPerAxis) {
  const TestTexture grid = Grid();
  struct Case {
    const char* what;
    SamplerState state;
    Vec4 at;
    Vec4 expected;
  };
  SamplerState border = State(Filter::Point, Address::Border, Address::Border);
  border.border[0] = 0.25f, border.border[1] = 0.5f, border.border[2] = 0.75f, border.border[3] = 1;
  const Case cases[] = {
      {"point picks the texel the coordinate falls in", State(Filter::Point), {0.375f, 0.75f, 0, 0}, {1, 1, 15, 1}},
      {"linear at a texel centre is that texel", State(Filter::Linear), {0.375f, 0.25f, 0, 0}, {1, 0, 11, 1}},
      {"linear between four texels averages them", State(Filter::Linear), {0.25f, 0.5f, 0, 0}, {0.5f, 0.5f, 12.5f, 1}},
      {"anisotropic filters at least as linear",
       State(Filter::Anisotropic),
       {0.25f, 0.5f, 0, 0},
       {0.5f, 0.5f, 12.5f, 1}},
      {"wrap", State(Filter::Point), {1.125f, 0.25f, 0, 0}, {0, 0, 10, 1}},
      {"wrap below zero", State(Filter::Point), {-0.125f, 0.25f, 0, 0}, {3, 0, 13, 1}},
      {"mirror", State(Filter::Point, Address::Mirror), {1.125f, 0.25f, 0, 0}, {3, 0, 13, 1}},
      {"mirror two periods on", State(Filter::Point, Address::Mirror), {2.375f, 0.25f, 0, 0}, {1, 0, 11, 1}},
      {"clamp above", State(Filter::Point, Address::Clamp), {1.125f, 0.25f, 0, 0}, {3, 0, 13, 1}},
      {"clamp below", State(Filter::Point, Address::Clamp), {-0.5f, 0.25f, 0, 0}, {0, 0, 10, 1}},
      {"border outside", border, {1.125f, 0.25f, 0, 0}, {0.25f, 0.5f, 0.75f, 1}},
      {"border inside", border, {0.875f, 0.75f, 0, 0}, {3, 1, 17, 1}},
      {"mirror once below zero", State(Filter::Point, Address::MirrorOnce), {-0.3f, 0.25f, 0, 0}, {1, 0, 11, 1}},
      {"mirror once far above", State(Filter::Point, Address::MirrorOnce), {1.7f, 0.25f, 0, 0}, {3, 0, 13, 1}},
      {"linear across the wrapped edge", State(Filter::Linear), {0, 0.25f, 0, 0}, {1.5f, 0, 11.5f, 1}},
      {"linear against a clamped edge",
       State(Filter::Linear, Address::Clamp, Address::Clamp),
       {0, 0, 0, 0},
       {0, 0, 10, 1}},
      {"each axis its own mode",
       State(Filter::Point, Address::Clamp, Address::Wrap),
       {1.125f, 1.25f, 0, 0},
       {3, 0, 13, 1}},
      {"NaN coordinates read a texel",
       State(Filter::Linear, Address::Clamp, Address::Clamp),
       {NAN, NAN, 0, 0},
       {0, 0, 10, 1}},
      {"huge coordinates read a texel",
       State(Filter::Linear, Address::Wrap, Address::Mirror),
       {3e38f, -INFINITY, 0, 0},
       {0, 0, 10, 1}},
  };
  for (const Case& c : cases) {
    const SamplerBinding binding{&grid.texture, c.state};
    EXPECT_EQ(SampleAt(kPlain, binding, c.at), c.expected) << c.what;
  }
}

TEST(Sampling, ExplicitLevelsFollowMipFilterFirstLevelAndBias) {
  const TestTexture levels = Levels();
  struct Case {
    Filter mip;
    int firstLevel;
    float bias, lod, expected;
  };
  const Case cases[] = {
      {Filter::Linear, 0, 0, 1.25f, 1.25f}, {Filter::Point, 0, 0, 1.25f, 1},    {Filter::Point, 0, 0, 1.75f, 2},
      {Filter::None, 0, 0, 2, 0},           {Filter::Linear, 0, 0, -1, 0},      {Filter::Linear, 0, 0, 5, 3},
      {Filter::Linear, 2, 0, 0.5f, 2},      {Filter::Linear, 2, 0, 2.5f, 2.5f}, {Filter::Linear, 0, 1, 0.5f, 1.5f},
      {Filter::Linear, 0, -1, 0.5f, 0},     {Filter::Linear, 7, 0, 0, 3},       {Filter::None, 1, 0, -3, 1},
  };
  for (const Case& c : cases) {
    SamplerState state = State(Filter::Linear);
    state.mip = c.mip;
    state.firstLevel = c.firstLevel;
    state.lodBias = c.bias;
    const SamplerBinding binding{&levels.texture, state};
    const Vec4 got = SampleAt("ps_3_0\n dcl_texcoord v0\n dcl_2d s0\n texldl r0, v0, s0\n mov oC0, r0", binding,
                              {0.3f, 0.6f, 0, c.lod});
    EXPECT_EQ(got, (Vec4{c.expected, 0, 0, 1}))
        << "mip " << int(c.mip) << " first " << c.firstLevel << " bias " << c.bias << " lod " << c.lod;
  }
}

// Lane 4q+k is pixel (k & 1, k >> 1) of its quad; coordinates that step `texels` of the 8x8 level per pixel.
void QuadCoordinates(ShaderRun& run, float texels, float w, float scale = 1) {
  for (int lane = 0; lane < kLanes; ++lane) {
    const float x = float(lane & 1) + float(lane / 4), y = float((lane >> 1) & 1);
    run.Input(0, lane, {scale * x * texels / 8, scale * y * texels / 8, 0, w});
  }
}

TEST(Sampling, ImplicitLevelFromTheQuadWithBiasAndProjection) {
  const TestTexture levels = Levels();
  SamplerState state = State(Filter::Linear);
  state.mip = Filter::Linear;
  const SamplerBinding binding{&levels.texture, state};
  struct Case {
    const char* program;
    float texels, w, scale, expected;
  };
  const Case cases[] = {
      {kPlain, 2, 0, 1, 1},
      {kPlain, 4, 0, 1, 2},
      {kPlain, 1, 0, 1, 0},
      {kPlain, 0.5f, 0, 1, 0},  // magnified
      {kPlain, 64, 0, 1, 3},    // beyond the smallest level
      {"ps_3_0\n dcl_texcoord v0\n dcl_2d s0\n texldb r0, v0, s0\n mov oC0, r0", 2, 0.5f, 1, 1.5f},
      {"ps_3_0\n dcl_texcoord v0\n dcl_2d s0\n texldb r0, v0, s0\n mov oC0, r0", 2, -3, 1, 0},
      // texldp divides by w before the quad differences: coordinates twice as large over w = 2.
      {"ps_3_0\n dcl_texcoord v0\n dcl_2d s0\n texldp r0, v0, s0\n mov oC0, r0", 4, 2, 1, 1},
  };
  for (const Case& c : cases) {
    ShaderRun run(c.program);
    run.Samplers(&binding, 1);
    QuadCoordinates(run, c.texels, c.w, c.scale);
    run.Run();
    for (int lane = 0; lane < kLanes; ++lane)
      ASSERT_EQ(run.Out(0, lane), (Vec4{c.expected, 0, 0, 1}))
          << c.program << " texels " << c.texels << " lane " << lane;
  }
}

// Between two levels the quad's footprint blends them by the fraction of its logarithm: log2 of the larger
// length in texels, as close as the level of detail needs it (here each level's texels hold its number).
TEST(Sampling, ImplicitLevelBetweenLevelsBlendsByTheLogarithm) {
  const TestTexture levels = Levels();
  SamplerState state = State(Filter::Linear);
  state.mip = Filter::Linear;
  const SamplerBinding binding{&levels.texture, state};
  for (const float texels : {1.1f, 1.5f, 2.5f, 3.0f, 3.9f, 5.0f, 7.0f}) {
    ShaderRun run(kPlain);
    run.Samplers(&binding, 1);
    QuadCoordinates(run, texels, 0, 1);
    run.Run();
    for (int lane = 0; lane < kLanes; ++lane) {
      ASSERT_NEAR(run.Out(0, lane)[0], std::log2(texels), 1e-5) << "texels " << texels << " lane " << lane;
    }
  }
}

TEST(Sampling, ExplicitGradients) {
  const TestTexture levels = Levels();
  SamplerState state = State(Filter::Point);
  state.mip = Filter::Linear;
  const SamplerBinding binding{&levels.texture, state};
  ShaderRun run(
      "ps_3_0\n dcl_texcoord v0\n dcl_texcoord1 v1\n dcl_texcoord2 v2\n dcl_2d s0\n"
      " texldd r0, v0, s0, v1, v2\n mov oC0, r0");
  // Two texels along x and four along y: the larger, 4 texels, is level 2.
  run.Samplers(&binding, 1).Input(0, {0.5f, 0.5f, 0, 0}).Input(1, {0.25f, 0, 0, 0}).Input(2, {0, 0.5f, 0, 0}).Run();
  EXPECT_EQ(run.Out(0, 3), (Vec4{2, 0, 0, 1}));
}

TEST(Sampling, CubeFacesByTheLargestComponent) {
  // 2x2 faces, each texel (face, x, y, 1).
  const TestTexture cube(TextureShape::Cube, 2, 2, 1, 1, [](int face, int, int x, int y, int) {
    return Vec4{float(face), float(x), float(y), 1};
  });
  const SamplerBinding binding{&cube.texture, State(Filter::Point)};
  struct Case {
    Vec4 direction, expected;
  };
  const Case cases[] = {
      {{1, 0.1f, 0.2f, 0}, {0, 0, 0, 1}},    // +x: s from -z, t from -y
      {{-1, 0.5f, -0.6f, 0}, {1, 0, 0, 1}},  // -x: s from +z
      {{0.2f, 3, 1.5f, 0}, {2, 1, 1, 1}},    // +y: s from +x, t from +z
      {{0.1f, -2, -1, 0}, {3, 1, 1, 1}},     // -y: t from -z
      {{0.5f, 0.5f, 1, 0}, {4, 1, 0, 1}},    // +z: s from +x, t from -y
      {{0.5f, -0.5f, -1, 0}, {5, 0, 1, 1}},  // -z: s from -x
      {{4, -3.9f, 0, 0}, {0, 1, 1, 1}},      // near the edge with -y: still +x
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SampleAt("ps_3_0\n dcl_texcoord v0\n dcl_cube s0\n texld r0, v0, s0\n mov oC0, r0", binding, c.direction),
              c.expected)
        << c.direction[0] << " " << c.direction[1] << " " << c.direction[2];
  }
}

TEST(Sampling, VolumesFilterInThreeAxes) {
  const TestTexture volume(TextureShape::Volume, 2, 2, 2, 1, [](int, int, int x, int y, int z) {
    return Vec4{float(x), float(y), float(z), 1};
  });
  const char* program = "ps_3_0\n dcl_texcoord v0\n dcl_volume s0\n texld r0, v0, s0\n mov oC0, r0";
  EXPECT_EQ(SampleAt(program, SamplerBinding{&volume.texture, State(Filter::Point)}, {0.75f, 0.25f, 0.75f, 0}),
            (Vec4{1, 0, 1, 1}));
  EXPECT_EQ(SampleAt(program, SamplerBinding{&volume.texture, State(Filter::Linear)}, {0.5f, 0.5f, 0.5f, 0}),
            (Vec4{0.5f, 0.5f, 0.5f, 1}));
  SamplerState clampW = State(Filter::Point);
  clampW.w = Address::Clamp;
  EXPECT_EQ(SampleAt(program, SamplerBinding{&volume.texture, clampW}, {0.25f, 0.25f, 1.75f, 0}), (Vec4{0, 0, 1, 1}));
  EXPECT_EQ(SampleAt(program, SamplerBinding{&volume.texture, State(Filter::Point)}, {0.25f, 0.25f, 1.75f, 0}),
            (Vec4{0, 0, 1, 1}));
  EXPECT_EQ(SampleAt(program, SamplerBinding{&volume.texture, State(Filter::Point)}, {0.25f, 0.25f, 1.25f, 0}),
            (Vec4{0, 0, 0, 1}));
}

TEST(Sampling, NoTextureOrAnotherShapeReadsZeroZeroZeroOne) {
  const TestTexture grid = Grid();
  const TestTexture cube(TextureShape::Cube, 1, 1, 1, 1, [](int, int, int, int, int) { return Vec4{1, 1, 1, 1}; });
  const SamplerBinding unbound{};
  EXPECT_EQ(SampleAt(kPlain, unbound, {0.5f, 0.5f, 0, 0}), (Vec4{0, 0, 0, 1}));
  EXPECT_EQ(SampleAt(kPlain, SamplerBinding{&cube.texture, State(Filter::Point)}, {0.5f, 0.5f, 0, 0}),
            (Vec4{0, 0, 0, 1}));
  // s1 lies beyond the one binding the run passes.
  const SamplerBinding bound{&grid.texture, State(Filter::Point)};
  EXPECT_EQ(
      SampleAt("ps_3_0\n dcl_texcoord v0\n dcl_2d s1\n texld r0, v0, s1\n mov oC0, r0", bound, {0.5f, 0.5f, 0, 0}),
      (Vec4{0, 0, 0, 1}));
}

TEST(Sampling, SrgbTexelsBecomeLinearBeforeFiltering) {
  const TestTexture texel(TextureShape::Flat, 1, 1, 1, 1, [](int, int, int, int, int) {
    return Vec4{0.5f, 0.04f, 1, 0.5f};
  });
  SamplerState state = State(Filter::Linear);
  state.srgb = true;
  const Vec4 got = SampleAt(kPlain, SamplerBinding{&texel.texture, state}, {0.5f, 0.5f, 0, 0});
  EXPECT_NEAR(got[0], 0.2140411f, 1e-6f);  // ((0.5 + 0.055) / 1.055) ^ 2.4
  EXPECT_NEAR(got[1], 0.04f / 12.92f, 1e-7f);
  EXPECT_EQ(got[2], 1.0f);
  EXPECT_EQ(got[3], 0.5f);  // alpha is never converted
}

TEST(Sampling, SamplerSwizzleAndWriteMask) {
  const TestTexture grid = Grid();
  const SamplerBinding binding{&grid.texture, State(Filter::Point)};
  ShaderRun run(
      "ps_3_0\n def c0, 7, 8, 9, 6\n dcl_texcoord v0\n dcl_2d s0\n mov r0, c0\n"
      " texld r0.xy, v0, s0.wzyx\n mov oC0, r0");
  run.Samplers(&binding, 1).Input(0, {0.375f, 0.75f, 0, 0}).Run();
  EXPECT_EQ(run.Out(0, 0), (Vec4{1, 15, 9, 6}));
}

TEST(Sampling, VertexProgramsFetchAtAnExplicitLevel) {
  const TestTexture grid = Grid();
  const SamplerBinding binding{&grid.texture, State(Filter::Point)};
  ShaderRun run("vs_3_0\n dcl_texcoord v0\n dcl_texcoord o0\n dcl_2d s0\n texldl r0, v0, s0\n mov o0, r0");
  run.Samplers(&binding, 1);
  // Every vertex its own texel: no lane's sample depends on another's.
  for (int lane = 0; lane < kLanes; ++lane)
    run.Input(0, lane, {(float(lane % 4) + 0.5f) / 4, float(lane / 4 % 2) / 2 + 0.25f, 0, 0});
  run.Lanes(kLanes - 3).Run();
  for (int lane = 0; lane < kLanes - 3; ++lane) {
    const int x = lane % 4, y = lane / 4 % 2;
    EXPECT_EQ(run.Out(0, lane), (Vec4{float(x), float(y), float(10 + x + 4 * y), 1})) << "lane " << lane;
  }
}

TEST(Sampling, InsideDivergentFlowTheQuadStillGivesTheLevel) {
  // Only lanes with v0.w > 0 run the sample, but each sees its whole quad's coordinates.
  const TestTexture levels = Levels();
  SamplerState state = State(Filter::Linear);
  state.mip = Filter::Linear;
  const SamplerBinding binding{&levels.texture, state};
  ShaderRun run(
      "ps_3_0\n def c0, 0, 0, 0, 0\n dcl_texcoord v0\n dcl_2d s0\n mov r0, c0\n"
      " if_gt v0.w, c0.x\n texld r0, v0, s0\n endif\n mov oC0, r0");
  run.Samplers(&binding, 1);
  for (int lane = 0; lane < kLanes; ++lane) {
    const float x = float(lane & 1), y = float((lane >> 1) & 1);
    run.Input(0, lane, {x * 4 / 8, y * 4 / 8, 0, lane % 4 == 3 ? 1.0f : -1.0f});
  }
  run.Run();
  EXPECT_EQ(run.Out(0, 3), (Vec4{2, 0, 0, 1}));
  EXPECT_EQ(run.Out(0, 0), (Vec4{0, 0, 0, 0}));
}

}  // namespace
}  // namespace sm3::test
