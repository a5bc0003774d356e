// Pixel programs: quad derivatives, discard, vPos and vFace, colour and depth outputs.
#include <gtest/gtest.h>

#include "tests/platform/direct3d/shader/ShaderRun.hpp"

namespace sm3::test {
namespace {

// Lane 4q+k of a batch is pixel (k & 1, k >> 1) of quad q.
int XOf(int lane) { return lane & 1; }
int YOf(int lane) { return (lane >> 1) & 1; }

TEST(Derivatives, DifferencesInsideEachQuad) {
  // f = x + 2y + 5xy + 100q: along x the change is 1 on the top row and 6 on the bottom one; along y it
  // is 2 in the left column and 7 in the right one; the quad's own offset never leaks across quads.
  ShaderRun run(
      "ps_3_0; dcl_texcoord v0\n"
      "dsx r0, v0\n"
      "dsy r1, v0\n"
      "mov oC0.x, r0.x\n"
      "mov oC0.y, r1.x\n"
      "mov oC0.zw, r0.xxyz");  // swizzles are positional: channel z reads r0.y
  ASSERT_NE(run.program(), nullptr);
  for (int lane = 0; lane < kLanes; ++lane) {
    const float x = float(XOf(lane)), y = float(YOf(lane)), q = float(lane / 4);
    run.Input(0, lane, {x + 2 * y + 5 * x * y + 100 * q, 3 * x * q, -y, 0});
  }
  run.Run();
  for (int lane = 0; lane < kLanes; ++lane) {
    const float q = float(lane / 4);
    const Vec4 expected = {YOf(lane) == 0 ? 1.0f : 6.0f, XOf(lane) == 0 ? 2.0f : 7.0f, 3 * q, 0};
    EXPECT_EQ(run.Out(0, lane), expected) << "lane " << lane;
  }
}

TEST(Discard, TexkillTestsTheMaskedComponents) {
  // Which lanes each program discards, for every lane of the batch.
  struct Case {
    const char* program;
    bool (*discards)(int lane);
  };
  // Lane l has v0 = (l - 4, 8 - l, 1, -1): x negative below lane 4, y negative above lane 8.
  const Case cases[] = {
      {"ps_3_0; dcl_texcoord v0\n texkill v0.xyz\n mov oC0, v0", [](int l) { return l < 4 || l > 8; }},
      {"ps_3_0; dcl_texcoord v0\n texkill v0.x\n mov oC0, v0", [](int l) { return l < 4; }},
      {"ps_3_0; dcl_texcoord v0\n texkill v0\n mov oC0, v0", [](int) { return true; }},
      {"ps_3_0; dcl_texcoord v0\n mov r0, v0\n texkill r0.z\n mov oC0, v0", [](int) { return false; }},
      // Only the lanes running the branch can discard.
      {"ps_3_0; dcl_texcoord v0\n def c0, 6, 0, 0, 0\n if_lt v0.x, c0.x\n texkill v0.y\n endif\n mov oC0, v0",
       [](int l) { return l == 9; }},
      {"ps_3_0; dcl_texcoord v0\n def c0, 0, 0, 0, 0\n if_gt v0.x, c0.x\n texkill v0.y\n endif\n mov oC0, v0",
       [](int l) { return l > 8; }},
      {"ps_3_0; dcl_texcoord v0\n def c0, 0, 0, 0, 0\n setp_gt p0.x, v0.x, c0.x\n (p0.x) texkill v0.y\n mov oC0, v0",
       [](int l) { return l > 8; }},
  };
  for (const Case& c : cases) {
    ShaderRun run(c.program);
    ASSERT_NE(run.program(), nullptr);
    EXPECT_TRUE(run.program()->canDiscard());
    std::uint32_t expected = 0;
    for (int lane = 0; lane < kLanes; ++lane) {
      run.Input(0, lane, {float(lane - 4), float(8 - lane), 1, -1});
      if (c.discards(lane)) expected |= 1u << lane;
    }
    run.Run();
    EXPECT_EQ(run.Discarded(), expected) << c.program;
  }
}

TEST(Discard, DiscardedLanesStillComputeForTheirQuad) {
  // A killed pixel keeps running, so its neighbours' derivatives stay right.
  ShaderRun run("ps_3_0; dcl_texcoord v0\n texkill v0.x\n dsx r0, v0.y\n mov oC0, r0");
  ASSERT_NE(run.program(), nullptr);
  for (int lane = 0; lane < kLanes; ++lane) run.Input(0, lane, {lane == 0 ? -1.0f : 1.0f, 4.0f * XOf(lane), 0, 0});
  run.Run();
  EXPECT_EQ(run.Discarded(), 1u);
  EXPECT_EQ(run.Out(0, 1)[0], 4.0f);
}

TEST(PixelRegisters, PositionAndFace) {
  ShaderRun run(
      "ps_3_0; dcl vPos.xy; dcl vFace\n"
      "def c0, 1, -1, 0, 0\n"
      "mov oC0.xy, vPos\n"
      "cmp oC0.z, vFace, c0.x, c0.y\n"
      "mov oC0.w, vFace");
  ASSERT_NE(run.program(), nullptr);
  EXPECT_TRUE(run.program()->usesPosition());
  EXPECT_TRUE(run.program()->usesFace());
  for (int lane = 0; lane < kLanes; ++lane)
    run.Position(lane, 10.0f + XOf(lane), 20.0f + YOf(lane)).Face(lane, lane < 8 ? 1.0f : -1.0f);
  run.Run();
  for (int lane = 0; lane < kLanes; ++lane) {
    const float face = lane < 8 ? 1.0f : -1.0f;
    EXPECT_EQ(run.Out(0, lane), (Vec4{10.0f + XOf(lane), 20.0f + YOf(lane), face, face})) << "lane " << lane;
  }
}

TEST(PixelRegisters, ColourAndDepthOutputs) {
  ShaderRun run(
      "ps_3_0; dcl_texcoord v0\n"
      "mov oC0, v0\n"
      "mov oC2, v0.wzyx\n"
      "mov_sat oDepth, v0.y");
  ASSERT_NE(run.program(), nullptr);
  EXPECT_EQ(run.program()->colorOutputs(), 0x5u);
  EXPECT_TRUE(run.program()->writesDepth());
  EXPECT_FALSE(run.program()->usesPosition());
  EXPECT_FALSE(run.program()->canDiscard());
  run.Input(0, {0.25f, 1.5f, 3, 4}).Run();
  EXPECT_EQ(run.Out(0), (Vec4{0.25f, 1.5f, 3, 4}));
  EXPECT_EQ(run.Out(2), (Vec4{4, 3, 1.5f, 0.25f}));
  EXPECT_EQ(run.Out(4)[0], 1.0f);
}

TEST(PixelRegisters, PartialBatchRunsWholeQuads) {
  // Five pixels asked for: the second quad runs whole, the rest of the batch is left alone.
  ShaderRun run("ps_3_0; dcl_texcoord v0\n dsx r0, v0\n mov oC0, r0");
  ASSERT_NE(run.program(), nullptr);
  for (int lane = 0; lane < kLanes; ++lane) run.Input(0, lane, {2.0f * XOf(lane), 0, 0, 0});
  run.Lanes(5).Run();
  EXPECT_EQ(run.Out(0, 7)[0], 2.0f);
  EXPECT_EQ(run.Out(0, 8)[0], ShaderRun::kUnwritten);
}

}  // namespace
}  // namespace sm3::test
