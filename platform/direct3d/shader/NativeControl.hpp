// Switches between the two ways of running programs, for tests and tools: linked into them only, never
// into the program that ships. Process-wide; set them before the programs concerned first run.
//
// A process linked with this starts with compiled code switched off when the environment variable
// KORV_SHADERS is "interpreter", so that a whole test binary or tool run can be repeated through the
// interpreter alone; "avx2" and "sse2" compile for that instruction set instead of the processor's best
// (for timing the code other processors get).
#pragma once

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
