// A Runner binds constants once for many batches; it must give what Execute gives, from any thread.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/direct3d/shader/Execute.hpp"
#include "platform/direct3d/shader/NativeControl.hpp"
#include "platform/direct3d/shader/Program.hpp"
#include "testing/Assemble.hpp"

namespace sm3::test {
namespace {

// Uses temporaries, a loop, relative reads and a divergent branch, so per-thread scratch matters.
constexpr const char* kProgram =
    "vs_3_0\n dcl_position v0\n dcl_position o0\n defi i0, 4, 0, 1, 0\n"
    "mov r0, c10\n loop aL, i0\n mad r0, v0, c[aL], r0\n endloop\n"
    "if_lt v0.x, c10.x\n mul r0, r0, c11\n endif\n mov o0, r0";

struct Registers {
  float f[16][4] = {};
  int i[16][4] = {};
  int b[16] = {};
  Constants constants{f, 16, i, b};
  Registers() {
    for (int r = 0; r < 16; ++r) {
      for (int c = 0; c < 4; ++c) f[r][c] = float(r * 4 + c) * 0.25f;
    }
  }
};

void FillInputs(Batch& batch, int seed) {
  batch.count = kLanes;
  for (int c = 0; c < 4; ++c) {
    for (int l = 0; l < kLanes; ++l) batch.in[0][c][l] = float((seed * 7 + l * 3 + c) % 11) - 5.0f;
  }
}

TEST(Runner, MatchesExecuteOnEveryBatch) {
  std::string error;
  const auto program = AssembleProgram(kProgram, error);
  ASSERT_NE(program, nullptr) << error;
  Registers registers;
  const Runner runner(*program, registers.constants);
  auto viaExecute = std::make_unique<Batch>();
  auto viaRunner = std::make_unique<Batch>();
  for (int seed = 0; seed < 8; ++seed) {
    FillInputs(*viaExecute, seed);
    FillInputs(*viaRunner, seed);
    Execute(*program, registers.constants, *viaExecute);
    runner.Run(*viaRunner);
    for (int c = 0; c < 4; ++c) {
      for (int l = 0; l < kLanes; ++l) ASSERT_EQ(viaRunner->out[0][c][l], viaExecute->out[0][c][l]) << "seed " << seed;
    }
  }
}

// Execute keeps each thread's spread constants from call to call and refreshes only those whose value
// changed; changing a register in place, or switching between programs that read different registers,
// must still be seen at once.
TEST(Execute, SeesConstantsChangedBetweenCalls) {
  const auto a = AssembleProgram("vs_3_0\n dcl_position o0\n add o0, c0, c1");
  const auto b = AssembleProgram("vs_3_0\n dcl_position o0\n def c2, 100, 100, 100, 100\n add o0, c2, c0");
  Registers registers;
  auto batch = std::make_unique<Batch>();
  batch->count = kLanes;
  auto x = [&](const Program& program) {
    Execute(program, registers.constants, *batch);
    return batch->out[0][0][kLanes - 1];
  };
  registers.f[0][0] = 1;
  registers.f[1][0] = 2;
  EXPECT_EQ(x(*a), 3.0f);
  registers.f[1][0] = 5;
  EXPECT_EQ(x(*a), 6.0f);
  EXPECT_EQ(x(*b), 101.0f);  // b's first slot is its own def, where a's was c0
  registers.f[0][0] = -1;
  EXPECT_EQ(x(*a), 4.0f);
  EXPECT_EQ(x(*b), 99.0f);
}

// Runners share the lanes spread for equal constant values, whichever program they were made for: each
// must still see exactly the values it was made with, while others made with other values are alive, with
// more sets of values than are kept, and for values that compare equal as floats but differ in their bits.
TEST(Runner, SeesItsOwnConstantsWhileOthersShareSpreads) {
  const auto a = AssembleProgram("vs_3_0\n dcl_position o0\n add o0, c0, c1");
  const auto b = AssembleProgram("vs_3_0\n dcl_position o0\n def c2, 100, 100, 100, 100\n add o0, c2, c0");
  auto batch = std::make_unique<Batch>();
  batch->count = kLanes;
  const auto x = [&](const Runner& runner) {
    runner.Run(*batch);
    return batch->out[0][0][kLanes - 1];
  };
  struct Made {
    std::unique_ptr<Registers> registers = std::make_unique<Registers>();
    std::unique_ptr<Runner> runner;
    float expected;
  };
  std::vector<Made> made;
  const auto make = [&](const Program& program, float c0, float c1, float expected) {
    Made m;
    m.registers->f[0][0] = c0;
    m.registers->f[1][0] = c1;
    m.runner = std::make_unique<Runner>(program, m.registers->constants);
    m.expected = expected;
    made.push_back(std::move(m));
  };
  make(*a, 1, 2, 3);
  make(*a, 1, 5, 6);
  make(*b, 1, 5, 101);    // b's slots are (100, c0): other values in the places of a's
  make(*a, 100, 1, 101);  // and a's the same values as b's, in the same order
  for (int n = 0; n < 40; ++n) make(*a, 1, float(n), 1.0f + float(n));  // more than any cache keeps
  for (std::size_t m = 0; m < made.size(); ++m) EXPECT_EQ(x(*made[m].runner), made[m].expected) << "runner " << m;

  // -0 + -0 is -0 and 0 + -0 is 0: equal floats, lanes that must not be shared.
  make(*a, -0.0f, -0.0f, 0);
  make(*a, 0.0f, -0.0f, 0);
  EXPECT_TRUE(std::signbit(x(*made[made.size() - 2].runner)));
  EXPECT_FALSE(std::signbit(x(*made.back().runner)));
}

TEST(Runner, ThreadsSharingOneRunnerGetTheSingleThreadedResults) {
  std::string error;
  const auto program = AssembleProgram(kProgram, error);
  ASSERT_NE(program, nullptr) << error;
  Registers registers;
  const Runner runner(*program, registers.constants);

  constexpr int kThreads = 4, kBatches = 200;
  std::vector<std::vector<float>> expected(kThreads), actual(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    auto batch = std::make_unique<Batch>();
    for (int n = 0; n < kBatches; ++n) {
      FillInputs(*batch, t * kBatches + n);
      runner.Run(*batch);
      expected[t].insert(expected[t].end(), &batch->out[0][0][0], &batch->out[0][0][0] + 4 * kLanes);
    }
  }
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      auto batch = std::make_unique<Batch>();
      for (int n = 0; n < kBatches; ++n) {
        FillInputs(*batch, t * kBatches + n);
        runner.Run(*batch);
        actual[t].insert(actual[t].end(), &batch->out[0][0][0], &batch->out[0][0][0] + 4 * kLanes);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(actual[t], expected[t]) << "thread " << t;
}

}  // namespace
}  // namespace sm3::test

namespace sm3::test {
namespace {

// A program that leaves 9 in every component of every temporary and of a0, through every engine on this
// thread.
void LeaveNinesInEveryTemporary(const Constants& constants) {
  std::string text = "vs_3_0\n dcl_position o0\n def c0, 9, 9, 9, 9\n mova a0, c0\n";
  for (int r = 0; r < 32; ++r) text += " mov r" + std::to_string(r) + ", c0\n";
  text += " mov o0, r31";
  std::string error;
  const auto program = AssembleProgram(text, error);
  ASSERT_NE(program, nullptr) << error;
  auto batch = std::make_unique<Batch>();
  batch->count = kLanes;
  Execute(*program, constants, *batch);
  Runner(*program, constants).Run(*batch);
  batch->count = 5;
  Runner(*program, constants).Run(*batch);
}

// Temporaries a program reads before writing hold 0, whatever another program left in them on the same
// thread: in compiled code through Execute and a Runner, and in the interpreter through both, for whole and
// partial batches.
TEST(Temporaries, ReadBeforeWrittenHoldZeroWhateverRanBefore) {
  struct Case {
    const char* name;
    const char* program;  // writes o0 (vs) or oC0 (ps); c1 = (1, 2, 3, 4)
    std::array<float, 4> expected;
  };
  const Case cases[] = {
      {"never_written", "vs_3_0\n dcl_position o0\n mov o0, r3", {0, 0, 0, 0}},
      {"one_component_written", "vs_3_0\n dcl_position o0\n mov r3.x, c1.y\n mov o0, r3", {2, 0, 0, 0}},
      {"dot_product_over_a_partly_written_register",
       "vs_3_0\n dcl_position o0\n mov r3.yw, c1\n dp4 o0, r3, c1",
       {20, 20, 20, 20}},
      {"matrix_rows_in_temporaries", "vs_3_0\n dcl_position o0\n mov r5, c1\n m4x4 o0, c1, r4", {0, 30, 0, 0}},
      {"accumulated_in_a_loop",
       "vs_3_0\n dcl_position o0\n defi i0, 3, 0, 1, 0\n rep i0\n add r3.y, r3.y, c1.x\n endrep\n mov o0, r3",
       {0, 3, 0, 0}},
      {"predicated_write_not_taken",
       "vs_3_0\n dcl_position o0\n setp_gt p0, c0, c1\n (p0) mov r3, c1\n mov o0, r3",
       {0, 0, 0, 0}},
      {"pixel_program", "ps_3_0\n add oC0, r7, c1", {1, 2, 3, 4}},
      {"pixel_branch", "ps_3_0\n if_lt c0.x, c1.x\n mov r2.z, c1.w\n endif\n mov oC0, r2", {0, 0, 4, 0}},
      // a0 left at 9 would reach past the two registers and read 0.
      {"indexed_through_an_unwritten_a0", "vs_3_0\n dcl_position o0\n mov o0, c[a0.x + 1]", {1, 2, 3, 4}},
  };
  float floats[2][4] = {{0, 0, 0, 0}, {1, 2, 3, 4}};
  int ints[16][4] = {};
  int bools[16] = {};
  const Constants constants{floats, 2, ints, bools};
  for (const Case& c : cases) {
    std::string error;
    const auto program = AssembleProgram(c.program, error);
    ASSERT_NE(program, nullptr) << c.name << ": " << error;
    for (const int lanes : {kLanes, 6}) {
      auto check = [&](const char* engine, const std::function<void(Batch&)>& run) {
        LeaveNinesInEveryTemporary(constants);
        auto batch = std::make_unique<Batch>();
        batch->count = lanes;
        run(*batch);
        for (int l = 0; l < lanes; ++l) {
          for (int k = 0; k < 4; ++k) {
            ASSERT_EQ(batch->out[0][k][l], c.expected[k])
                << c.name << " through " << engine << ", " << lanes << " lanes: lane " << l << " component "
                << "xyzw"[k];
          }
        }
      };
      check("Execute", [&](Batch& batch) { Execute(*program, constants, batch); });
      check("a Runner", [&](Batch& batch) { Runner(*program, constants).Run(batch); });
      const control::Engine interpreter(true, false);
      check("the interpreter", [&](Batch& batch) { Execute(*program, constants, batch); });
      check("a Runner through the interpreter", [&](Batch& batch) { Runner(*program, constants).Run(batch); });
    }
  }
}

}  // namespace
}  // namespace sm3::test
