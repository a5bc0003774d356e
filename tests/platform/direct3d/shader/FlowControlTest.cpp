// Flow control: uniform branches on b#, divergent branches per lane, loops, breaks, subroutines and
// predication. Divergent cases give lanes different inputs and check each lane's path.
#include <gtest/gtest.h>

#include <string>

#include "tests/platform/direct3d/shader/ShaderRun.hpp"

namespace sm3::test {
namespace {

// Runs small vs_3_0 programs through ShaderRun and compares output registers, lane by lane, with
// values worked out by hand. A test assembles its program in the constructor, asserts that
// program() is not null, sets constants and inputs, calls Run and then reads the outputs. Programs
// often let each component record one path, so a wrong result points at the branch, pass or call
// that went astray. Many of them read c0 without setting it and count on it being zero, both as
// the start of r0 and as the number compared against.
void ExpectOut(const ShaderRun& run, int lane, const Vec4& expected, int reg = 0) {
  const Vec4 actual = run.Out(reg, lane);
  // The comparison is exact, with no tolerance: the programs work on small whole numbers, which
  // floats hold exactly.
  EXPECT_EQ(actual, expected) << "lane " << lane << ": got " << actual[0] << ", " << actual[1] << ", " << actual[2]
                              << ", " << actual[3];
}

// ---- if on boolean constants -------------------------------------------------------------------------

struct BoolCase {
  // Pasted into the program right after "if", so it can carry the "!" that inverts the constant.
  const char* condition;
  bool b0;
  // The outcome after any "!" is applied: true means the if side runs and o0 receives c0.
  bool takesIf;
};

class UniformIf : public ::testing::TestWithParam<BoolCase> {};

// Both sides write o0 from different constants, 1s from c0 and 2s from c1, so a lane that took the
// wrong side, or no side, cannot pass.
TEST_P(UniformIf, TakesOneBranchForEveryLane) {
  const BoolCase& c = GetParam();
  ShaderRun run(std::string("vs_3_0; dcl_position o0\n if ") + c.condition +
                "\n mov o0, c0\n else\n mov o0, c1\n endif");
  ASSERT_NE(run.program(), nullptr);
  run.Float(0, {1, 1, 1, 1}).Float(1, {2, 2, 2, 2}).Bool(0, c.b0).Run();
  for (int lane = 0; lane < kLanes; ++lane) ExpectOut(run, lane, c.takesIf ? Vec4{1, 1, 1, 1} : Vec4{2, 2, 2, 2});
}

// Covers both values of b0 with and without "!". For "!b0" with b0 true the condition is false, so
// the else side must give 2s.
INSTANTIATE_TEST_SUITE_P(Conditions, UniformIf,
                         ::testing::Values(BoolCase{"b0", true, true}, BoolCase{"b0", false, false},
                                           BoolCase{"!b0", true, false}, BoolCase{"!b0", false, true}));

// The device sets b3 to false and the program defines it as true. o0 is first filled with 2s, so
// it ends as 1s only if the defb value decides the branch.
TEST(UniformIf, DefbOverridesTheDevicesBoolean) {
  ShaderRun run("vs_3_0; dcl_position o0\n defb b3, true\n mov o0, c1\n if b3\n mov o0, c0\n endif");
  ASSERT_NE(run.program(), nullptr);
  run.Float(0, {1, 1, 1, 1}).Float(1, {2, 2, 2, 2}).Bool(3, false).Run();
  ExpectOut(run, 0, {1, 1, 1, 1});
}

// ---- divergent if --------------------------------------------------------------------------------------

// Lane l has v0 = (x, y): x negative for lanes 0-7, y positive for even lanes.
Vec4 SignsOfLane(int lane) { return {lane < 8 ? -1.0f - lane : float(lane), lane % 2 == 0 ? 1.0f : -1.0f, 0, 0}; }

// Component x marks the outer if, w its else, and y and z the two sides of the inner if. c0
// supplies the zeros of r0 and the threshold of both comparisons.
TEST(DivergentIf, NestedBranchesFollowEachLanesCondition) {
  ShaderRun run(
      "vs_3_0; dcl_position o0; dcl_texcoord v0\n"
      "mov r0, c0\n"
      "if_lt v0.x, c0.x\n"
      "  mov r0.x, c1.x\n"
      "  if_gt v0.y, c0.x\n"
      "    mov r0.y, c1.x\n"
      "  else\n"
      "    mov r0.z, c1.x\n"
      "  endif\n"
      "else\n"
      "  mov r0.w, c1.x\n"
      "endif\n"
      "mov o0, r0");
  ASSERT_NE(run.program(), nullptr);
  for (int lane = 0; lane < kLanes; ++lane) run.Input(0, lane, SignsOfLane(lane));
  run.Float(1, {1, 1, 1, 1}).Run();
  for (int lane = 0; lane < kLanes; ++lane) {
    // Lane 2 has v0 = (-3, 1), takes both ifs and ends as (1, 1, 0, 0). Lane 3 has (-4, -1) and
    // takes the inner else, which gives (1, 0, 1, 0). Lanes from 8 up run only the outer else.
    const Vec4 expected = lane >= 8 ? Vec4{0, 0, 0, 1} : lane % 2 == 0 ? Vec4{1, 1, 0, 0} : Vec4{1, 0, 1, 0};
    ExpectOut(run, lane, expected);
  }
}

// The if side would leave 100s in o0, while the else side doubles c0 to (2, 4, 6, 8). A write
// leaking from the untaken side, or an else skipped along with it, changes the result.
TEST(DivergentIf, BranchNoLaneTakesIsSkippedWithoutSideEffects) {
  ShaderRun run(
      "vs_3_0; dcl_position o0; dcl_texcoord v0\n"
      "mov o0, c0\n"
      "if_gt v0.x, c1.x\n"  // no lane is above 100
      "  mov o0, c1\n"
      "else\n"
      "  add o0, c0, c0\n"
      "endif");
  ASSERT_NE(run.program(), nullptr);
  for (int lane = 0; lane < kLanes; ++lane) run.Input(0, lane, {float(lane), 0, 0, 0});
  run.Float(0, {1, 2, 3, 4}).Float(1, {100, 100, 100, 100}).Run();
  for (int lane = 0; lane < kLanes; ++lane) ExpectOut(run, lane, {2, 4, 6, 8});
}

TEST(DivergentIf, ComparisonTable) {
  struct Case {
    const char* op;
    float a, b;
    bool holds;
  };
  // Every operator gets one pair that holds and one that does not. The equal pairs matter most: 1
  // against 1 is what separates gt from ge and lt from le.
  const Case cases[] = {{"gt", 2, 1, true}, {"gt", 1, 1, false}, {"ge", 1, 1, true}, {"ge", 0, 1, false},
                        {"lt", 0, 1, true}, {"lt", 1, 1, false}, {"le", 1, 1, true}, {"le", 2, 1, false},
                        {"eq", 1, 1, true}, {"eq", 1, 2, false}, {"ne", 1, 2, true}, {"ne", 1, 1, false}};
  for (const Case& c : cases) {
    ShaderRun run(std::string("vs_3_0; dcl_position o0; dcl_texcoord v0\n mov o0, c0\n if_") + c.op +
                  " v0.x, v0.y\n mov o0, c1\n endif");
    ASSERT_NE(run.program(), nullptr);
    run.Input(0, {c.a, c.b, 0, 0}).Float(0, {0, 0, 0, 0}).Float(1, {1, 1, 1, 1}).Run();
    EXPECT_EQ(run.Out(0)[0], c.holds ? 1.0f : 0.0f) << c.a << " " << c.op << " " << c.b;
  }
}

// ---- loops ---------------------------------------------------------------------------------------------

TEST(Loop, CountsAlFromStartInSteps) {
  // i0 = (4 iterations, aL from 2, step 3): reads c2, c5, c8, c11.
  ShaderRun run(
      "vs_3_0; dcl_position o0\n"
      "mov r0, c0.w\n"
      "loop aL, i0\n"
      "  add r0, r0, c[aL]\n"
      "endloop\n"
      "mov o0, r0");
  ASSERT_NE(run.program(), nullptr);
  // Register n holds (n, 1, 0, 0), so the x sum tells which registers were read and the y sum how
  // many passes ran: 26 and 4 here.
  for (int reg = 0; reg < 16; ++reg) run.Float(reg, {float(reg), 1, 0, 0});
  run.Int(0, 4, 2, 3).Run();
  ExpectOut(run, 0, {2 + 5 + 8 + 11, 4, 0, 0});
}

// aL takes the values 2, 7 and 12 and is added as an operand instead of an index. It has a single
// value, so all four components reach 21.
TEST(Loop, AlReadAsAValue) {
  ShaderRun run(
      "vs_3_0; dcl_position o0\n defi i0, 3, 2, 5, 0\n mov r0, c0\n loop aL, i0\n add r0, r0, aL\n endloop\n mov o0, "
      "r0");
  ASSERT_NE(run.program(), nullptr);
  run.Run();
  ExpectOut(run, 0, {2 + 7 + 12, 21, 21, 21});
}

// The device asks for 50 passes and the program defines 3. Each pass adds 1, so a result of 50
// would mean that the device's integer won.
TEST(Loop, DefiOverridesTheDevicesInteger) {
  ShaderRun run(
      "vs_3_0; dcl_position o0\n defi i0, 3, 0, 1, 0\n mov r0, c0\n loop aL, i0\n add r0, r0, c1\n endloop\n mov o0, "
      "r0");
  ASSERT_NE(run.program(), nullptr);
  run.Float(1, {1, 1, 1, 1}).Int(0, 50, 0, 1).Run();
  ExpectOut(run, 0, {3, 3, 3, 3});
}

TEST(Loop, RepeatCounts) {
  struct Case {
    int count;
    float expected;
  };
  // A count of zero skips the body; counts beyond the register's range of 255 are held to it, so no
  // constant can make a program run without end.
  const Case cases[] = {{0, 0}, {1, 1}, {7, 7}, {255, 255}, {100000, 255}, {-5, 0}};
  for (const Case& c : cases) {
    ShaderRun run("vs_3_0; dcl_position o0\n mov r0, c0\n rep i2\n add r0, r0, c1\n endrep\n mov o0, r0");
    ASSERT_NE(run.program(), nullptr);
    // rep has no aL, so the count is the only field given. r0 grows by 1 a pass, which makes r0.x
    // the number of passes made.
    run.Float(1, {1, 1, 1, 1}).Int(2, c.count).Run();
    EXPECT_EQ(run.Out(0)[0], c.expected) << "rep count " << c.count;
  }
}

TEST(Loop, FieldsAreHeldToTheirRanges) {
  // Start 1000 becomes 255 and step 1000 becomes 127: the loop reads c255, then c382 and c509, which
  // lie beyond the file and read 0.
  ShaderRun run("vs_3_0; dcl_position o0\n mov r0, c0\n loop aL, i0\n add r0, r0, c[aL]\n endloop\n mov o0, r0");
  ASSERT_NE(run.program(), nullptr);
  // c254 holds 100s as a trap: a start held one too low would read it first. With the right limits
  // the passes read c255, c382 and c509, and only the first adds anything.
  run.Float(254, {100, 100, 100, 100}).Float(255, {1, 2, 3, 4}).Int(0, 3, 1000, 1000).Run();
  ExpectOut(run, 0, {1, 2, 3, 4});
}

TEST(Loop, RunawayNestingEndsWithinTheBudget) {
  // 255^4 iterations would take hours; the run stops after about a million executed instructions.
  ShaderRun run(
      "vs_3_0; dcl_position o0\n defi i0, 255, 0, 1, 0\n mov r0, c0\n"
      "rep i0\n rep i0\n rep i0\n rep i0\n add r0, r0, c1\n endrep\n endrep\n endrep\n endrep\n mov o0, r0");
  ASSERT_NE(run.program(), nullptr);
  run.Float(0, {0, 0, 0, 0}).Float(1, {1, 1, 1, 1}).Run();
  // The final mov never ran, so o0 keeps its marker; what matters is that Run returned.
  EXPECT_EQ(run.Out(0)[0], ShaderRun::kUnwritten);
}

// x sums c0, c1 and c2 in both outer passes, 2 * 3 = 6. y adds c[aL] after each inner loop, c0 and
// then c10, which gives 10 only if the inner loop's counter no longer applies there.
TEST(Loop, NestedLoopsRestoreTheOuterCounter) {
  // Outer aL = 0, 10; inner aL = 0, 1, 2 each time; after the inner loop c[aL] is the outer's again.
  ShaderRun run(
      "vs_3_0; dcl_position o0\n"
      "defi i0, 2, 0, 10, 0\n"
      "defi i1, 3, 0, 1, 0\n"
      "mov r0, c15\n"
      "loop aL, i0\n"
      "  loop aL, i1\n"
      "    add r0.x, r0.x, c[aL].x\n"
      "  endloop\n"
      "  add r0.y, r0.y, c[aL].x\n"
      "endloop\n"
      "mov o0, r0");
  ASSERT_NE(run.program(), nullptr);
  // Stops before c15, which must stay zero because the program starts r0 from it.
  for (int reg = 0; reg < 15; ++reg) run.Float(reg, {float(reg), 0, 0, 0});
  run.Float(15, {0, 0, 0, 0}).Run();
  ExpectOut(run, 0, {6, 10, 0, 0});
}

// Pass n computes o[n + 1] = v[n] + c[n + 4], so one counter indexes three register files at once.
// The second pass gives o2 = 2 + 20 = 22. Distinct tens and units show which input or constant was
// picked wrongly.
TEST(Loop, OutputsAndInputsIndexedByAl) {
  ShaderRun run(
      "vs_3_0; dcl_position o0; dcl_texcoord o1; dcl_texcoord1 o2; dcl_texcoord2 o3\n"
      "dcl_texcoord v0; dcl_texcoord1 v1; dcl_texcoord2 v2\n"
      "defi i0, 3, 0, 1, 0\n"
      "mov o0, c0\n"
      "loop aL, i0\n"
      "  add o[aL + 1], v[aL], c[aL + 4]\n"
      "endloop");
  ASSERT_NE(run.program(), nullptr);
  run.Input(0, {1, 0, 0, 0}).Input(1, {2, 0, 0, 0}).Input(2, {3, 0, 0, 0});
  run.Float(4, {10, 0, 0, 0}).Float(5, {20, 0, 0, 0}).Float(6, {30, 0, 0, 0}).Run();
  ExpectOut(run, 0, {11, 0, 0, 0}, 1);
  ExpectOut(run, 0, {22, 0, 0, 0}, 2);
  ExpectOut(run, 0, {33, 0, 0, 0}, 3);
}

// ---- break ---------------------------------------------------------------------------------------------

// Each program counts iterations until r0.x reaches v0.x, the lane number; the loop allows ten.
const char* const kBreakForms[] = {
    "  break_ge r0.x, v0.x\n",
    "  setp_ge p0.x, r0.x, v0.x\n  break p0.x\n",
    "  setp_lt p0.x, r0.x, v0.x\n  break !p0.x\n",
    "  if_ge r0.x, v0.x\n    break\n  endif\n",
    "  setp_ge p0.x, r0.x, v0.x\n  if p0.x\n    break\n  else\n    nop\n  endif\n",
};

// The parameter is the text of one break form, pasted in as the first thing in the loop body.
class DivergentBreak : public ::testing::TestWithParam<const char*> {};

// The break is tested before r0.x is raised, so lane 0 leaves in the first pass with 0 and lane 3
// in the fourth with 3. All forms must agree, whether the break has its own comparison, reads a
// predicate or sits inside an if.
TEST_P(DivergentBreak, EachLaneLeavesAtItsOwnIteration) {
  ShaderRun run(
      std::string("vs_3_0; dcl_position o0; dcl_texcoord v0\n defi i0, 10, 0, 1, 0\n mov r0, c0\n loop aL, i0\n") +
      GetParam() + "  add r0.x, r0.x, c1.x\nendloop\nmov o0, r0.x");
  ASSERT_NE(run.program(), nullptr);
  for (int lane = 0; lane < kLanes; ++lane) run.Input(0, lane, {float(lane), 0, 0, 0});
  run.Float(1, {1, 1, 1, 1}).Run();
  for (int lane = 0; lane < kLanes; ++lane) {
    // Lanes from 10 up never meet their condition and stop when the loop's ten passes are used up.
    const float iterations = lane < 10 ? float(lane) : 10.0f;
    ExpectOut(run, lane, {iterations, iterations, iterations, iterations});
  }
}

INSTANTIATE_TEST_SUITE_P(Forms, DivergentBreak, ::testing::ValuesIn(kBreakForms));

// Lanes 0 to 7 break in the first pass, inside the if. The add to r0.z comes after the endif,
// where lanes that merely sat out a branch resume; lanes that broke must not, so their z stays 0.
TEST(Break, LanesThatBrokeStayOutAfterTheEnclosingEndif) {
  ShaderRun run(
      "vs_3_0; dcl_position o0; dcl_texcoord v0\n"
      "defi i0, 4, 0, 1, 0\n"
      "mov r0, c0\n"
      "loop aL, i0\n"
      "  if_lt v0.x, c0.x\n"
      "    add r0.y, r0.y, c1.x\n"
      "    break\n"
      "  else\n"
      "    add r0.x, r0.x, c1.x\n"
      "  endif\n"
      "  add r0.z, r0.z, c1.x\n"
      "endloop\n"
      "mov o0, r0");
  ASSERT_NE(run.program(), nullptr);
  for (int lane = 0; lane < kLanes; ++lane) run.Input(0, lane, SignsOfLane(lane));
  run.Float(1, {1, 1, 1, 1}).Run();
  // Lanes below 8 count y once and are gone. The others take the else side in all four passes, so
  // x and z both reach 4.
  for (int lane = 0; lane < kLanes; ++lane) ExpectOut(run, lane, lane < 8 ? Vec4{0, 1, 0, 0} : Vec4{4, 0, 4, 0});
}

// A break applies to the innermost loop only. Lanes 0 to 7 leave the inner rep at once, yet must
// be active again after its endrep to count y in each of the three outer passes.
TEST(Break, BreakingTheInnerLoopKeepsTheOuterOneRunning) {
  ShaderRun run(
      "vs_3_0; dcl_position o0; dcl_texcoord v0\n"
      "defi i0, 3, 0, 1, 0\n"
      "mov r0, c0\n"
      "rep i0\n"
      "  rep i0\n"
      "    break_lt v0.x, c0.x\n"
      "    add r0.x, r0.x, c1.x\n"
      "  endrep\n"
      "  add r0.y, r0.y, c1.x\n"
      "endrep\n"
      "mov o0, r0");
  ASSERT_NE(run.program(), nullptr);
  for (int lane = 0; lane < kLanes; ++lane) run.Input(0, lane, SignsOfLane(lane));
  run.Float(1, {1, 1, 1, 1}).Run();
  // Lanes that never break add to x in 3 * 3 = 9 inner passes; the broken ones keep x at 0, and y
  // is 3 for both groups.
  for (int lane = 0; lane < kLanes; ++lane) ExpectOut(run, lane, lane < 8 ? Vec4{0, 3, 0, 0} : Vec4{9, 3, 0, 0});
}

// ---- subroutines ---------------------------------------------------------------------------------------

struct CallCase {
  // b0 decides the call that raises y, and b1, inverted in the program, the one that raises w.
  bool b0, b1;
  Vec4 expected;
};

class Calls : public ::testing::TestWithParam<CallCase> {};

// Each subroutine raises its own component. l1 is called unconditionally and itself calls l3, so x
// and z are 1 in every case; a nested return that lost its way would skip or repeat one of the
// adds.
TEST_P(Calls, CallAndCallnzOnBooleans) {
  const CallCase& c = GetParam();
  ShaderRun run(
      "vs_3_0; dcl_position o0\n"
      "mov r0, c0\n"
      "call l1\n"
      "callnz l2, b0\n"
      "callnz l4, !b1\n"
      "mov o0, r0\n"
      "ret\n"
      "label l1\n"
      "  add r0.x, r0.x, c1.x\n"
      "  call l3\n"
      "  ret\n"
      "label l2\n"
      "  add r0.y, r0.y, c1.x\n"
      "  ret\n"
      "label l3\n"
      "  add r0.z, r0.z, c1.x\n"
      "  ret\n"
      "label l4\n"
      "  add r0.w, r0.w, c1.x\n"
      "  ret");
  ASSERT_NE(run.program(), nullptr);
  run.Float(1, {1, 1, 1, 1}).Bool(0, c.b0).Bool(1, c.b1).Run();
  ExpectOut(run, 0, c.expected);
}

// With b0 and b1 both false only l4 is called on top of l1 and l3, which gives (1, 0, 1, 1).
INSTANTIATE_TEST_SUITE_P(Booleans, Calls,
                         ::testing::Values(CallCase{false, true, {1, 0, 1, 0}}, CallCase{true, true, {1, 1, 1, 0}},
                                           CallCase{false, false, {1, 0, 1, 1}}, CallCase{true, false, {1, 1, 1, 1}}));

// Only lanes 0 to 7 enter l1, because callnz tests p0.x per lane. There the even lanes return
// before r0.y is written, while the odd ones carry on to the end.
TEST(Subroutine, CalledOnPredicateAndReturningEarlyPerLane) {
  ShaderRun run(
      "vs_3_0; dcl_position o0; dcl_texcoord v0\n"
      "mov r0, c0\n"
      "setp_lt p0.x, v0.x, c0.x\n"
      "callnz l1, p0.x\n"
      "mov r0.z, c1.x\n"
      "mov o0, r0\n"
      "ret\n"
      "label l1\n"
      "  mov r0.x, c1.x\n"
      "  if_gt v0.y, c0.x\n"
      "    ret\n"
      "  endif\n"
      "  mov r0.y, c1.x\n"
      "  ret");
  ASSERT_NE(run.program(), nullptr);
  for (int lane = 0; lane < kLanes; ++lane) run.Input(0, lane, SignsOfLane(lane));
  run.Float(1, {1, 1, 1, 1}).Run();
  for (int lane = 0; lane < kLanes; ++lane) {
    // z is written after the call and must be 1 for all lanes: those that never entered, those
    // that returned early and those that reached the last ret.
    const Vec4 expected = lane >= 8 ? Vec4{0, 0, 1, 0} : lane % 2 == 0 ? Vec4{1, 0, 1, 0} : Vec4{1, 1, 1, 0};
    ExpectOut(run, lane, expected);
  }
}

// A ret inside a rep inside an if has to take its lane out of all three at once, yet let it resume
// after the call, where r0.y is raised.
TEST(Subroutine, ReturnFromInsideALoopPerLane) {
  // The subroutine counts up to ten but each lane returns once it reaches its own v0.x.
  ShaderRun run(
      "vs_3_0; dcl_position o0; dcl_texcoord v0\n"
      "defi i0, 10, 0, 1, 0\n"
      "mov r0, c0\n"
      "call l0\n"
      "add r0.y, r0.y, c1.x\n"
      "mov o0, r0\n"
      "ret\n"
      "label l0\n"
      "  rep i0\n"
      "    if_ge r0.x, v0.x\n"
      "      ret\n"
      "    endif\n"
      "    add r0.x, r0.x, c1.x\n"
      "  endrep\n"
      "  mov r0.z, c1.x\n"  // only lanes that ran all ten iterations get here
      "  ret");
  ASSERT_NE(run.program(), nullptr);
  for (int lane = 0; lane < kLanes; ++lane) run.Input(0, lane, {float(lane), 0, 0, 0});
  run.Float(1, {1, 1, 1, 1}).Run();
  for (int lane = 0; lane < kLanes; ++lane) {
    // Lane 4 returns in its fifth pass with x at 4. Lanes from 10 up leave the rep normally with x
    // at 10 and go on to set z.
    ExpectOut(run, lane, lane < 10 ? Vec4{float(lane), 1, 0, 0} : Vec4{10, 1, 1, 0});
  }
}

TEST(Subroutine, SubroutineUsesTheCallersLoopCounter) {
  ShaderRun run(
      "vs_3_0; dcl_position o0\n"
      "defi i0, 3, 1, 1, 0\n"
      "mov r0, c0\n"
      "loop aL, i0\n"
      "  call l0\n"
      "endloop\n"
      "mov o0, r0\n"
      "ret\n"
      "label l0\n"
      "  add r0, r0, c[aL]\n"
      "  ret");
  ASSERT_NE(run.program(), nullptr);
  // aL runs over 1, 2 and 3, so x, y and z each get a 1. c4 would put a 1 in w and reveal a
  // counter that is one too high or a pass too many.
  run.Float(1, {1, 0, 0, 0}).Float(2, {0, 1, 0, 0}).Float(3, {0, 0, 1, 0}).Float(4, {0, 0, 0, 1}).Run();
  ExpectOut(run, 0, {1, 1, 1, 0});
}

// In the main program ret ends the lane itself. Lanes 0 to 7 must keep the 1s from c1, because the
// last mov would otherwise overwrite them with 2s.
TEST(MainProgram, ReturnInsideABranchEndsThoseLanesOnly) {
  ShaderRun run(
      "vs_3_0; dcl_position o0; dcl_texcoord v0\n"
      "mov o0, c0\n"
      "if_lt v0.x, c0.x\n"
      "  mov o0, c1\n"
      "  ret\n"
      "endif\n"
      "mov o0, c2");
  ASSERT_NE(run.program(), nullptr);
  for (int lane = 0; lane < kLanes; ++lane) run.Input(0, lane, SignsOfLane(lane));
  run.Float(1, {1, 1, 1, 1}).Float(2, {2, 2, 2, 2}).Run();
  for (int lane = 0; lane < kLanes; ++lane) ExpectOut(run, lane, lane < 8 ? Vec4{1, 1, 1, 1} : Vec4{2, 2, 2, 2});
}

// ---- predication ---------------------------------------------------------------------------------------

TEST(Predication, WritesOnlyComponentsAndLanesWhosePredicateHolds) {
  ShaderRun run(
      "vs_3_0; dcl_position o0; dcl_texcoord v0; dcl_texcoord1 o1; dcl_texcoord2 o2\n"
      "mov o0, c0; mov o1, c0; mov o2, c0\n"
      "setp_gt p0, v0, c0\n"
      "(p0) mov o0, c1\n"
      "(!p0) mov o1, c1\n"
      "(p0.x) mov o2, c1");
  ASSERT_NE(run.program(), nullptr);
  // The two lanes have opposite signs in each component, so p0 is (true, false, true, false) in
  // lane 0 and the reverse in lane 1.
  run.Input(0, 0, {1, -1, 1, -1}).Input(0, 1, {-1, 1, -1, 1});
  run.Float(1, {5, 6, 7, 8}).Run();
  ExpectOut(run, 0, {5, 0, 7, 0}, 0);
  ExpectOut(run, 0, {0, 6, 0, 8}, 1);
  // (p0.x) spreads one predicate component over the whole write: lane 0 gets all of c1 in o2 and
  // lane 1 gets nothing, whatever their y, z and w predicates are.
  ExpectOut(run, 0, {5, 6, 7, 8}, 2);
  ExpectOut(run, 1, {0, 6, 0, 8}, 0);
  ExpectOut(run, 1, {5, 0, 7, 0}, 1);
  ExpectOut(run, 1, {0, 0, 0, 0}, 2);
}

// p0 holds in all lanes, so the branch alone must keep lanes from 8 up out. A predicated write
// that looked at p0 and ignored the active lanes would put 1s there.
TEST(Predication, InactiveLanesStayUntouchedInsideABranch) {
  ShaderRun run(
      "vs_3_0; dcl_position o0; dcl_texcoord v0\n"
      "mov o0, c0\n"
      "setp_ge p0, c1, c0\n"  // true everywhere
      "if_lt v0.x, c0.x\n"
      "  (p0) mov o0, c1\n"
      "endif");
  ASSERT_NE(run.program(), nullptr);
  for (int lane = 0; lane < kLanes; ++lane) run.Input(0, lane, SignsOfLane(lane));
  run.Float(1, {1, 1, 1, 1}).Run();
  for (int lane = 0; lane < kLanes; ++lane) ExpectOut(run, lane, lane < 8 ? Vec4{1, 1, 1, 1} : Vec4{0, 0, 0, 0});
}

}  // namespace
}  // namespace sm3::test
