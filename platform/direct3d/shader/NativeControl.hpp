// Switches between the two ways of running programs, for tests and tools: linked into them only, never
// into the program that ships. Process-wide; set them before the programs concerned first run.
//
// A process linked with this starts with compiled code switched off when the environment variable
// KORV_SHADERS is "interpreter", so that a whole test binary or tool run can be repeated through the
// interpreter alone; "avx2" and "sse2" compile for that instruction set instead of the processor's best
// (for timing the code other processors get), and "avx512" (or nothing) for the best. Any other value is
// reported on standard error and runs the best.
//
// Such a process also waits for a program's code wherever the shipped program would run it through the
// interpreter until the compiling thread is done, so that a test runs the code it means to and a tool's
// frames cost what compiled code costs; CompileInBackground(true) does as the shipped program does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sm3 {
class Program;
}

namespace sm3::control {

// true: every program runs through the interpreter. false: compiled code where a program compiles.
void UseInterpreter(bool interpreter);

// true: programs compile for SSE2 even where the processor has AVX2.
void UseBaselineCode(bool baseline);
// true: programs compile for AVX2 even where the processor has AVX-512.
void UseAvx2Code(bool avx2);

// true: as the shipped program, a draw runs a program through the interpreter until its code is ready.
// false (the start): a draw waits for the code.
void CompileInBackground(bool background);
// true: the compiling thread begins no compile (one begun goes on); those queued wait until false.
void HoldCompiles(bool hold);
// Lifts a hold and returns once every queued compile is done.
void FinishCompiles();
// The code of this token stream (end token included) for the chosen instruction set is compiled and
// held by a live program.
bool CodeReady(const std::vector<std::uint32_t>& tokens);
// The next `count` compiles run out of memory, as a compile can (the program then runs through the
// interpreter).
void FailCompiles(int count);
// Compiled forms held by live programs (or queued), over every instruction set.
std::size_t CompiledForms();

// True when the program holds an instruction compiled code approximates within the bounds Native.hpp
// gives (exp, log, pow, lit, sincos): its results are then held to those bounds rather than to the
// interpreter's bits.
bool Approximates(const Program& program);

// Sets both for the life of a scope, then puts back what they were.
class Engine {
 public:
  // baseline: SSE2 code; avx2: AVX2 code where the processor has AVX-512.
  Engine(bool interpreter, bool baseline, bool avx2 = false);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

 private:
  bool interpreter_, baseline_, avx2_;
};

}  // namespace sm3::control
