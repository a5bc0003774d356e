// Arithmetic instructions: each case runs a small vertex program (or, for the pixel-only instructions, a
// pixel program) on every lane and compares o0 (oC0).
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/platform/direct3d/shader/ShaderRun.hpp"

namespace sm3::test {
namespace {

// Runs short shader programs through ShaderRun and compares the output register with values worked
// out by hand. Most of the coverage is one table of cases: the parameterised test puts the
// declarations for a vertex or pixel program in front of a case's body, loads the same inputs and
// constants, and checks every lane with Near(). The separate tests below cover what a table with
// equal lanes cannot show: lanes with different inputs, a reduced lane count, a limited constant
// count and relative constant addressing.
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
// Expected wherever a program must leave an output component alone, such as w after a .xyz write.
constexpr float kU = ShaderRun::kUnwritten;

// Equal within a few units in the last place; infinities and NaN must match exactly in kind.
::testing::AssertionResult Near(const Vec4& actual, const Vec4& expected) {
  for (int c = 0; c < 4; ++c) {
    const float a = actual[c], e = expected[c];
    // The special values come first because the subtraction cannot judge them: inf - inf is NaN,
    // and comparisons with NaN are false. That same rule makes a NaN result fail against a finite
    // expected value. Infinities must agree in sign. The tolerance is absolute up to magnitude 1
    // and relative above it, so an expected 100 allows a difference of 0.001.
    const bool same = std::isnan(e)   ? std::isnan(a)
                      : std::isinf(e) ? a == e
                                      : std::fabs(a - e) <= 1e-5f * std::fmax(1.0f, std::fabs(e));
    if (!same) {
      return ::testing::AssertionFailure() << "component "
                                           << "xyzw"[c] << " is " << a << ", expected " << e << " (got " << actual[0]
                                           << ", " << actual[1] << ", " << actual[2] << ", " << actual[3] << ")";
    }
  }
  return ::testing::AssertionSuccess();
}

// One row of the table. The name becomes part of the test's name. The flag comes last with a
// default, so that only pixel programs have to give it.
struct Case {
  const char* name;
  const char* body;  // writes o0 (oC0 when pixel) from v0 v1 v2 and c0..c3
  Vec4 v0, v1, v2;
  Vec4 expected;
  bool pixel = false;
};

// c0..c3 hold the rows 1..16, so matrix cases can be checked by hand.
const Vec4 kRows[4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};

// Inputs given as {} are zero vectors. In m4x4 each output component is the dot product of v0 with
// one constant row: (1, 0, 0, 1) with (1, 2, 3, 4) gives 1 + 4 = 5, then 13, 21 and 29. The dp2add
// case is 1 * 5 + 2 * 6 + 100 = 117. In nrm the xyz length is 5, and w is divided by it as well, 2
// / 5 = 0.4. In lit the third component is y to the power w, 0.25 squared = 0.0625, and it is 0
// unless both x and y are positive.
const Case kCases[] = {
    // Operand forms
    {"swizzle_reorders", "mov o0, v0.wzyx", {1, 2, 3, 4}, {}, {}, {4, 3, 2, 1}},
    {"short_swizzle_replicates_its_last_letter", "mov o0, v0.y", {1, 2, 3, 4}, {}, {}, {2, 2, 2, 2}},
    {"negate_and_abs", "add o0, -v0, v1_abs", {1, -2, 3, -4}, {-1, -1, 2, -2}, {}, {0, 3, -1, 6}},
    {"negated_abs", "mov o0, -v0_abs", {1, -2, 3, -4}, {}, {}, {-1, -2, -3, -4}},
    {"saturate_clamps_and_zeroes_nan", "mov_sat o0, v0", {-0.5f, 0.25f, 7, kNaN}, {}, {}, {0, 0.25f, 1, 0}},
    {"write_mask_keeps_the_rest", "mov o0, c0; mov o0.yw, v0", {9, 8, 7, 6}, {}, {}, {1, 8, 3, 6}},
    {"unmasked_components_stay_unwritten", "mov o0.xz, v0", {9, 8, 7, 6}, {}, {}, {9, kU, 7, kU}},
    {"destination_may_be_a_source",
     "mov r0, v0; add r0.xy, r0.yx, r0.xy; mov o0, r0",
     {1, 2, 3, 4},
     {},
     {},
     {3, 3, 3, 4}},
    // Componentwise arithmetic
    {"sub", "sub o0, v0, v1", {5, 5, 5, 5}, {1, 2, 3, 4}, {}, {4, 3, 2, 1}},
    {"mul", "mul o0, v0, v1", {1, 2, 3, 4}, {2, -2, 0.5f, 0}, {}, {2, -4, 1.5f, 0}},
    {"mad", "mad o0, v0, v1, v2", {1, 2, 3, 4}, {2, 2, 2, 2}, {0.5f, -1, 0, 1}, {2.5f, 3, 6, 9}},
    {"min", "min o0, v0, v1", {1, 5, -3, 0}, {2, 4, -4, 0}, {}, {1, 4, -4, 0}},
    {"max", "max o0, v0, v1", {1, 5, -3, 0}, {2, 4, -4, 0}, {}, {2, 5, -3, 0}},
    {"slt_is_strict", "slt o0, v0, v1", {1, 2, 3, 4}, {2, 2, 2, 2}, {}, {1, 0, 0, 0}},
    {"sge_includes_equal", "sge o0, v0, v1", {1, 2, 3, 4}, {2, 2, 2, 2}, {}, {0, 1, 1, 1}},
    {"frc_of_negative_values", "frc o0, v0", {-1.25f, 2.5f, 3, -0.5f}, {}, {}, {0.75f, 0.5f, 0, 0.5f}},
    {"abs", "abs o0, v0", {-1, 2, -0.5f, 0}, {}, {}, {1, 2, 0.5f, 0}},
    {"sgn", "sgn o0, v0", {-3, 0, 2, -0.0f}, {}, {}, {-1, 0, 1, 0}},
    {"sgn_with_scratch_operands", "sgn o0, v0, r0, r1", {-3, 0, 2, 5}, {}, {}, {-1, 0, 1, 1}},
    {"cmp_takes_second_where_not_negative",
     "cmp oC0, v0, v1, v2",
     {0, -0.0f, -1, 1},
     {1, 1, 1, 1},
     {2, 2, 2, 2},
     {1, 1, 2, 1},
     true},
    {"lrp", "lrp o0, v0, v1, v2", {0.25f, 0, 1, 0.5f}, {8, 8, 8, 8}, {4, 4, 4, 4}, {5, 4, 8, 6}},
    // Scalar instructions read one component and write it to every masked component
    {"rcp",
     "rcp o0.x, v0.x; rcp o0.y, v0.y; rcp o0.z, v0.z; rcp o0.w, v0.w",
     {4, -0.5f, 0, 1},
     {},
     {},
     {0.25f, -2, kInf, 1}},
    {"rcp_replicates", "rcp o0, v0.y", {4, 8, 0, 1}, {}, {}, {0.125f, 0.125f, 0.125f, 0.125f}},
    {"rcp_keeps_the_sign_of_zero_and_infinity",
     "rcp o0.x, v0.x; rcp o0.y, v0.y; rcp o0.z, v0.z; rcp o0.w, v0.w",
     {-0.0f, 0, -kInf, kInf},
     {},
     {},
     {-kInf, kInf, -0.0f, 0}},
    {"rsq_of_absolute_value",
     "rsq o0.x, v0.x; rsq o0.y, v0.y; rsq o0.z, v0.z; rsq o0.w, v0.w",
     {4, -4, 0, 0.25f},
     {},
     {},
     {0.5f, 0.5f, kInf, 2}},
    {"exp_and_log",
     "exp o0.x, v0.x; log o0.y, v0.y; log o0.z, v0.z; log o0.w, v0.w",
     {3, 8, 0, -0.25f},
     {},
     {},
     {8, 3, -kInf, -2}},
    {"partial_precision_forms",
     "expp o0.x, v0.x; logp o0.y, v0.y; mov o0.zw, c0",
     {-1, 16, 0, 0},
     {},
     {},
     {0.5f, 4, 3, 4}},
    {"pow_of_absolute_base", "pow o0, v0.x, v0.y", {-2, 3, 0, 0}, {}, {}, {8, 8, 8, 8}},
    {"dot_products",
     "dp3 o0.x, v0, v1; dp4 o0.y, v0, v1; mov o0.zw, c0.x",
     {1, 2, 3, 4},
     {5, 6, 7, 8},
     {},
     {38, 70, 1, 1}},
    {"dp2add", "dp2add oC0, v0, v1, v2.w", {1, 2, 3, 4}, {5, 6, 7, 8}, {0, 0, 0, 100}, {117, 117, 117, 117}, true},
    {"dp4_replicates", "dp4 o0, v0, v1", {1, 1, 1, 1}, {1, 2, 3, 4}, {}, {10, 10, 10, 10}},
    // Vector helpers
    {"nrm_scales_all_four_by_xyz_length", "nrm o0, v0", {3, 4, 0, 2}, {}, {}, {0.6f, 0.8f, 0, 0.4f}},
    {"crs", "mov r0, c0; crs r0.xyz, v0, v1; mov o0, r0", {1, 0, 0, 9}, {0, 1, 0, 9}, {}, {0, 0, 1, 4}},
    {"crs_general", "crs r0.xyz, v0, v1; mov o0.xyz, r0", {1, 2, 3, 0}, {4, 5, 6, 0}, {}, {-3, 6, -3, kU}},
    {"sincos_writes_cos_and_sin",
     "mov r0, c0; sincos r0.xy, v0.x; mov o0, r0",
     {1.0471975512f, 0, 0, 0},
     {},
     {},
     {0.5f, 0.8660254f, 3, 4}},
    {"sincos_leaves_the_unmasked_components",
     "mov r0, c0; sincos r0.y, v0.z; mov o0, r0",
     {0, 0, -1.5707963268f, 0},
     {},
     {},
     {1, -1, 3, 4}},
    {"lit_lit_side", "lit o0, v0", {0.5f, 0.25f, 0, 2}, {}, {}, {1, 0.5f, 0.0625f, 1}},
    {"lit_facing_away", "lit o0, v0", {-1, 0.5f, 0, 2}, {}, {}, {1, 0, 0, 1}},
    {"lit_no_specular_when_y_not_positive", "lit o0, v0", {0.5f, 0, 0, 2}, {}, {}, {1, 0.5f, 0, 1}},
    {"lit_clamps_the_power", "lit o0, v0", {1, 1.01f, 0, 200}, {}, {}, {1, 1, 3.5738418f, 1}},  // 1.01^128,
                                                                                                // not 1.01^200 = 7.3
    {"dst", "dst o0, v0, v1", {9, 2, 3, 9}, {9, 5, 9, 7}, {}, {1, 10, 3, 7}},
    // Matrices: the second source names the first of consecutive registers
    {"m4x4", "m4x4 o0, v0, c0", {1, 0, 0, 1}, {}, {}, {5, 13, 21, 29}},
    {"m4x3_leaves_w", "m4x3 o0.xyz, v0, c0", {1, 0, 0, 1}, {}, {}, {5, 13, 21, kU}},
    {"m3x4_ignores_w", "m3x4 o0, v0, c0", {1, 1, 1, 100}, {}, {}, {6, 18, 30, 42}},
    {"m3x3", "m3x3 o0.xyz, v0, c0", {1, 1, 1, 100}, {}, {}, {6, 18, 30, kU}},
    {"m3x2", "m3x2 o0.xy, v0, c0", {1, 1, 1, 100}, {}, {}, {6, 18, kU, kU}},
    {"matrix_rows_from_temporaries",
     "mov r1, c0; mov r2, c1; mov r3, c2; m3x3 o0.xyz, v0, r1",
     {1, 1, 1, 0},
     {},
     {},
     {6, 18, 30, kU}},
    {"matrix_with_negated_vector", "m4x4 o0, -v0, c0", {1, 0, 0, 0}, {}, {}, {-1, -5, -9, -13}},
    // Constants
    {"def_overrides_the_devices_constant", "def c0, 10, 20, 30, 40; mov o0, c0", {}, {}, {}, {10, 20, 30, 40}},
    {"def_row_inside_a_matrix", "def c1, 0, 0, 0, 0; m4x4 o0, v0, c0", {1, 0, 0, 1}, {}, {}, {5, 0, 21, 29}},
};

// Google Test finds this through the namespace of Case and prints the shader text for a failing
// parameter instead of its raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.body; }

class Arithmetic : public ::testing::TestWithParam<Case> {};

TEST_P(Arithmetic, WritesExpectedOutputInEveryLane) {
  const Case& c = GetParam();
  // Both headers bind v0 to v2 to the same three texcoord semantics, so a body reads its inputs
  // alike in either profile. Only the vertex header declares o0, since pixel bodies write oC0.
  const std::string program =
      std::string(c.pixel ? "ps_3_0; dcl_texcoord v0; dcl_texcoord1 v1; dcl_texcoord2 v2\n"
                          : "vs_3_0; dcl_position o0; dcl_texcoord v0; dcl_texcoord1 v1; dcl_texcoord2 v2\n") +
      c.body;
  ShaderRun run(program);
  // Stops before the run when no program came out of the source text.
  ASSERT_NE(run.program(), nullptr);
  run.Input(0, c.v0).Input(1, c.v1).Input(2, c.v2);
  // Loaded for every case, including the def cases, which must win over these values.
  for (int r = 0; r < 4; ++r) run.Float(r, kRows[r]);
  run.Run();
  for (int lane = 0; lane < kLanes; ++lane) {
    // EXPECT lets the loop go on, so a failure shows whether one lane or all of them are wrong.
    EXPECT_TRUE(Near(run.Out(0, lane), c.expected)) << c.body << " (lane " << lane << ")";
  }
}

// Without this generator the tests would be numbered. Google Test accepts only letters, digits and
// underscores here and rejects duplicates, so a new case needs a unique name in that form.
INSTANTIATE_TEST_SUITE_P(Instructions, Arithmetic, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(ArithmeticLanes, EachLaneComputesFromItsOwnInputs) {
  ShaderRun run("vs_3_0; dcl_position o0; dcl_texcoord v0\n mad o0, v0, v0.y, c0");
  ASSERT_NE(run.program(), nullptr);
  // x and z change with the lane, so a value taken from another lane shows. Lane 3 holds (3, 2,
  // -3, 0.5); times v0.y = 2 plus 1 that is (7, 5, -5, 2).
  for (int lane = 0; lane < kLanes; ++lane) run.Input(0, lane, {float(lane), 2, float(-lane), 0.5f});
  run.Float(0, {1, 1, 1, 1}).Run();
  for (int lane = 0; lane < kLanes; ++lane) {
    EXPECT_TRUE(Near(run.Out(0, lane), {2.0f * lane + 1, 5, -2.0f * lane + 1, 2})) << "lane " << lane;
  }
}

TEST(ArithmeticLanes, LanesBeyondTheCountAreNotWritten) {
  ShaderRun run("vs_3_0; dcl_position o0; dcl_texcoord v0\n mov o0, v0");
  ASSERT_NE(run.program(), nullptr);
  // Five lanes means 0 to 4. The checks look at the last lane inside the count and the first one
  // outside, which catches a limit that is off by one either way.
  run.Input(0, {1, 2, 3, 4}).Lanes(5).Run();
  EXPECT_TRUE(Near(run.Out(0, 4), {1, 2, 3, 4}));
  EXPECT_TRUE(Near(run.Out(0, 5), {kU, kU, kU, kU}));
}

// ---- constants -------------------------------------------------------------------------------------------

TEST(Constants, RegistersBeyondThoseThePassedReadZero) {
  ShaderRun run("vs_3_0; dcl_position o0\n add o0, c1, c5");
  ASSERT_NE(run.program(), nullptr);
  // Only c0 to c3 are passed, although c5 has been given a value. It must read as 0, leaving c1
  // alone in the sum; otherwise x would be 101.
  run.Float(1, {1, 2, 3, 4}).Float(5, {100, 100, 100, 100}).FloatCount(4).Run();
  EXPECT_TRUE(Near(run.Out(0), {1, 2, 3, 4}));
}

// mova rounds to the nearest integer; each lane then reads its own register, and registers outside the
// file read 0 rather than anything beyond it.
TEST(Constants, RelativeReadsThroughA0PerLane) {
  ShaderRun run(
      "vs_3_0; dcl_position o0; dcl_texcoord v0\n"
      "def c7, 70, 71, 72, 73\n"
      "mova a0.y, v0.x\n"
      "mov o0, c[a0.y + 2]");
  ASSERT_NE(run.program(), nullptr);
  // One offset per lane, and the program adds 2 to it after rounding. The zeros at the end only
  // fill up the array and are not checked.
  const float offsets[kLanes] = {0, 1, 2, 3, 4.6f, 5.2f, -2, -3, 253, 254, 300, -1000, 1.5f, 0, 0, 0};
  for (int lane = 0; lane < kLanes; ++lane) run.Input(0, lane, {offsets[lane], 0, 0, 0});
  // x carries the register number, so the output tells which register was read. The 1 in w
  // separates c0 from the all-zero result of a read outside the file.
  for (int reg = 0; reg < 256; ++reg) run.Float(reg, {float(reg), float(reg) + 0.5f, 0, 1});
  run.Run();
  // Register 7 is tested first because the def in the program replaces the value the loop loaded
  // there.
  auto expect = [&](int lane, int reg) {
    const Vec4 value = reg == 7                 ? Vec4{70, 71, 72, 73}
                       : (reg < 0 || reg > 255) ? Vec4{0, 0, 0, 0}
                                                : Vec4{float(reg), float(reg) + 0.5f, 0, 1};
    EXPECT_TRUE(Near(run.Out(0, lane), value)) << "lane " << lane << " should read c" << reg;
  };
  expect(0, 2);
  expect(1, 3);
  expect(2, 4);
  expect(3, 5);
  expect(4, 7);  // 4.6 rounds to 5; the program's def wins
  // 5.2 rounds down to the same 5 that 4.6 rounds up to. Truncation would send lane 4 to c6
  // instead.
  expect(5, 7);
  expect(6, 0);
  expect(7, -1);  // below c0
  // 253 + 2 is the last register, and the next lane is the first one past it.
  expect(8, 255);
  expect(9, 256);  // beyond c255
  // Far outside the file, so that an index merely wrapped to 8 bits is caught: 302 would come back
  // as c46.
  expect(10, 302);
  expect(11, -998);
  // Rounding down would give 1 + 2 and read c3.
  expect(12, 4);  // 1.5 rounds up
}

TEST(Constants, MatrixRowsThroughA0) {
  ShaderRun run(
      "vs_3_0; dcl_position o0; dcl_texcoord v0; dcl_texcoord1 v1\n"
      "mova a0.x, v1.x\n"
      "m4x4 o0, v0, c[a0.x + 1]");
  ASSERT_NE(run.program(), nullptr);
  // The vector is the same for all lanes, but the address differs: lane 0 starts its matrix at c1,
  // lane 1 at 3 + 1 = c4.
  run.Input(0, {1, 0, 0, 0}).Input(1, 0, {0, 0, 0, 0}).Input(1, 1, {3, 0, 0, 0});
  // With v0 = (1, 0, 0, 0) each dot product picks the x of its row, so the output lists the
  // registers used as rows. Lane 1 reaches c7, the last one loaded.
  for (int reg = 0; reg < 8; ++reg) run.Float(reg, {float(reg), 0, 0, 0});
  run.Run();
  EXPECT_TRUE(Near(run.Out(0, 0), {1, 2, 3, 4}));
  EXPECT_TRUE(Near(run.Out(0, 1), {4, 5, 6, 7}));
}

}  // namespace
}  // namespace sm3::test
