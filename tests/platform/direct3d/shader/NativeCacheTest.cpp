// Where compiled code is kept: shared by programs with the same tokens, released with the last of them,
// compiled on the compiling thread while draws run the interpreter.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/direct3d/shader/Batch.hpp"
#include "platform/direct3d/shader/Execute.hpp"
#include "platform/direct3d/shader/Native.hpp"
#include "platform/direct3d/shader/NativeControl.hpp"
#include "platform/direct3d/shader/Program.hpp"
#include "testing/Assemble.hpp"

namespace sm3::test {
namespace {

// A program of its own for each `edit`, as a user's saved version is.
std::vector<std::uint32_t> Edit(int edit) {
  return Assemble("ps_3_0\n dcl_texcoord0 v0\n def c1, " + std::to_string(edit) +
                  ", 0.5, 2, 1\n mad r0, v0, c1.y, c1.x\n frc r1, r0\n mul oC0, r1, c1.z");
}

std::unique_ptr<Program> Decode(const std::vector<std::uint32_t>& tokens) {
  std::string error;
  auto program = Program::Decode(tokens.data(), tokens.size(), error);
  EXPECT_NE(program, nullptr) << error;
  return program;
}

// As the shipped program runs: compiles on the compiling thread, which starts held.
class Background {
 public:
  Background() {
    control::CompileInBackground(true);
    control::HoldCompiles(true);
  }
  ~Background() {
    control::FinishCompiles();
    control::CompileInBackground(false);
  }
};

struct Registers {
  float f[4][4] = {};
  int i[16][4] = {};
  int b[16] = {};
  Constants constants{f, 4, i, b};
};

std::unique_ptr<Batch> Inputs() {
  auto batch = std::make_unique<Batch>();
  batch->count = kLanes;
  for (int c = 0; c < 4; ++c) {
    for (int l = 0; l < kLanes; ++l) batch->in[0][c][l] = float(l * 4 + c) * 0.37f - 9.0f;
  }
  return batch;
}

TEST(NativeCache, CodeIsSharedByTokensAndGoesWithTheLastProgram) {
  const std::size_t before = control::CompiledForms();
  const std::vector<std::uint32_t> tokens = Edit(1);
  auto first = Decode(tokens);
  auto second = Decode(tokens);
  const detail::NativeFunction run = detail::NativeFor(first->code()).run;
  ASSERT_NE(run, nullptr);
  EXPECT_EQ(detail::NativeFor(second->code()).run, run);
  EXPECT_EQ(control::CompiledForms(), before + 1);
  EXPECT_TRUE(control::CodeReady(tokens));

  // The code stays for the program still alive, and still runs.
  first.reset();
  EXPECT_EQ(control::CompiledForms(), before + 1);
  Registers registers;
  auto compiled = Inputs();
  auto interpreted = Inputs();
  Execute(*second, registers.constants, *compiled);
  {
    const control::Engine interpreter(true, false);
    Execute(*second, registers.constants, *interpreted);
  }
  EXPECT_EQ(std::memcmp(compiled->out[0], interpreted->out[0], sizeof compiled->out[0]), 0);

  second.reset();
  EXPECT_EQ(control::CompiledForms(), before);
  EXPECT_FALSE(control::CodeReady(tokens));
}

TEST(NativeCache, AThousandEditsHoldOnlyTheLiveProgramsCode) {
  const std::size_t before = control::CompiledForms();
  std::unique_ptr<Program> live;
  for (int edit = 0; edit < 1000; ++edit) {
    auto next = Decode(Edit(100 + edit));
    ASSERT_NE(detail::NativeFor(next->code()).run, nullptr);
    live = std::move(next);
    ASSERT_EQ(control::CompiledForms(), before + 1) << "edit " << edit;
  }
  live.reset();
  EXPECT_EQ(control::CompiledForms(), before);
}

TEST(NativeCache, DrawsRunTheInterpreterUntilTheCodeIsReadyThenTheCode) {
  const Background background;
  const std::vector<std::uint32_t> tokens = Edit(2);
  auto program = Decode(tokens);
  Prepare(*program);
  Registers registers;
  auto early = Inputs();
  {
    const Runner runner(*program, registers.constants);
    runner.Run(*early);
  }
  EXPECT_EQ(detail::NativeIfReady(program->code()).run, nullptr);
  EXPECT_FALSE(control::CodeReady(tokens));  // the draw did not wait for it

  control::FinishCompiles();
  EXPECT_TRUE(control::CodeReady(tokens));
  EXPECT_NE(detail::NativeIfReady(program->code()).run, nullptr);
  auto late = Inputs();
  {
    const Runner runner(*program, registers.constants);
    runner.Run(*late);
  }
  EXPECT_EQ(std::memcmp(early->out[0], late->out[0], sizeof early->out[0]), 0);
}

// A draw begun before its code came in takes the code for its later batches. Four threads share one
// runner, as a draw's pixel threads do, while the code comes in between their batches: every batch gives
// the interpreter's bits (the program approximates nothing), and the runner ends on the code. A compile
// that fails instead leaves the runner on the interpreter for good.
TEST(NativeCache, ARunnerTakesTheCodeThatComesInWhileItRuns) {
  for (const bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "the compile fails" : "the compile succeeds");
    const std::vector<std::uint32_t> tokens = Edit(fails ? 9 : 8);
    auto program = Decode(tokens);
    Registers registers;
    auto expected = Inputs();
    {
      const control::Engine interpreter(true, false);
      Execute(*program, registers.constants, *expected);
    }
    const Background background;
    if (fails) control::FailCompiles(1);
    Prepare(*program);
    const Runner runner(*program, registers.constants);
    EXPECT_FALSE(runner.RunsCode());
    std::atomic<int> batches{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> differs{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&] {
        while (!stop.load()) {
          auto batch = Inputs();
          runner.Run(*batch);
          if (std::memcmp(batch->out[0], expected->out[0], sizeof batch->out[0]) != 0) differs.store(true);
          ++batches;
        }
      });
    }
    while (batches.load() < 100) std::this_thread::yield();
    control::FinishCompiles();  // the code is in (or will not come) from here on
    const int before = batches.load();
    while (batches.load() < before + 400) std::this_thread::yield();
    stop.store(true);
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(differs.load());
    EXPECT_EQ(runner.RunsCode(), !fails);
    EXPECT_EQ(control::CodeReady(tokens), !fails);
    control::FailCompiles(0);
  }
}

TEST(NativeCache, AProgramGoneBeforeItsCompileLeavesNothing) {
  const std::size_t before = control::CompiledForms();
  {
    const Background background;
    const std::vector<std::uint32_t> tokens = Edit(3);
    auto program = Decode(tokens);
    Prepare(*program);
    EXPECT_EQ(control::CompiledForms(), before + 1);  // queued
    program.reset();
  }
  EXPECT_EQ(control::CompiledForms(), before);
  EXPECT_FALSE(control::CodeReady(Edit(3)));
}

TEST(NativeCache, AskingForTheCodeWhileItIsQueuedCompilesItOnce) {
  const Background background;
  const std::vector<std::uint32_t> tokens = Edit(4);
  auto program = Decode(tokens);
  Prepare(*program);
  // Held, the compiling thread has not begun it: this thread compiles it, and the queued compile finds
  // it done.
  const detail::NativeFunction run = detail::NativeFor(program->code()).run;
  ASSERT_NE(run, nullptr);
  control::FinishCompiles();
  EXPECT_EQ(detail::NativeIfReady(program->code()).run, run);
}

// A compile that runs out of memory, on the compiling thread or the one asking, leaves the program to the
// interpreter: its draws give the same pixels, and nothing waits for code that will not come.
TEST(NativeCache, ACompileThatRunsOutOfMemoryLeavesTheProgramToTheInterpreter) {
  Registers registers;
  auto expected = Inputs();
  auto first = Decode(Edit(7));
  {
    const control::Engine interpreter(true, false);
    Execute(*first, registers.constants, *expected);
  }
  for (const bool background : {false, true}) {
    SCOPED_TRACE(background ? "on the compiling thread" : "on the thread asking");
    const std::vector<std::uint32_t> tokens = Edit(7);
    auto program = Decode(tokens);
    control::FailCompiles(1);
    if (background) {
      const Background compiling;
      Prepare(*program);
      control::FinishCompiles();
    }
    EXPECT_EQ(detail::NativeFor(program->code()).run, nullptr);
    EXPECT_FALSE(control::CodeReady(tokens));
    auto got = Inputs();
    Execute(*program, registers.constants, *got);
    EXPECT_EQ(std::memcmp(got->out[0], expected->out[0], sizeof got->out[0]), 0);
  }
  control::FailCompiles(0);
}

// A child has only the thread that forked: what its parent had queued is compiled by a thread of its own.
TEST(NativeCache, AForkedChildCompilesWhatItsParentHadQueued) {
  const Background background;
  // The compiling thread started and idle before the fork, so that the fork does not meet it half-way
  // through its start (in the C library's or a sanitizer's allocator).
  {
    auto earlier = Decode(Edit(8));
    Prepare(*earlier);
    control::FinishCompiles();
    control::HoldCompiles(true);
  }
  const std::vector<std::uint32_t> tokens = Edit(5);
  auto program = Decode(tokens);
  Prepare(*program);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    alarm(60);  // a child that hangs ends by a signal, which the parent sees
    control::FinishCompiles();
    _exit(control::CodeReady(tokens) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

// A signal sent to the process must reach a thread that handles or waits for it: the compiling thread,
// named sm3-compile, blocks SIGINT and SIGTERM (and every other it can).
TEST(NativeCache, TheCompilingThreadTakesNoSignal) {
  {
    const Background background;
    auto program = Decode(Edit(6));
    Prepare(*program);  // the compiling thread runs from here on
  }
  bool found = false;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name != "sm3-compile") continue;
    found = true;
    std::ifstream status(task.path() / "status");
    std::string line;
    unsigned long long blocked = 0;
    while (std::getline(status, line)) {
      if (line.rfind("SigBlk:", 0) == 0) blocked = std::stoull(line.substr(7), nullptr, 16);
    }
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) {
      EXPECT_TRUE(blocked & (1ull << (signal - 1))) << "signal " << signal << " is not blocked";
    }
  }
  EXPECT_TRUE(found) << "no thread named sm3-compile";
}

}  // namespace
}  // namespace sm3::test
