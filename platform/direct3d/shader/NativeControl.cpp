// The switches between compiled code and the interpreter, linked only into tests, tools and benchmarks.
#include "platform/direct3d/shader/NativeControl.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/direct3d/shader/Decoded.hpp"
#include "platform/direct3d/shader/Native.hpp"
#include "platform/direct3d/shader/Program.hpp"
#include "platform/shaderformat/TokenStream.hpp"

namespace sm3::control {

void UseInterpreter(bool interpreter) { detail::nativeDisabled.store(interpreter); }
void UseBaselineCode(bool baseline) { detail::nativeBaseline.store(baseline); }
void UseAvx2Code(bool avx2) { detail::nativeNoAvx512.store(avx2); }

void CompileInBackground(bool background) { detail::nativeWaits.store(!background); }
// The flag is stored before the wake because WakeNative only makes the compiling thread test its
// wait condition again; woken first, it could read the old value and go back to waiting.
void HoldCompiles(bool hold) {
  detail::nativeHeld.store(hold);
  detail::WakeNative();
}
void FinishCompiles() {
  // The hold has to go first. FinishNative waits for an empty queue, and a held compiling thread
  // takes nothing from it, so the wait would not end.
  HoldCompiles(false);
  detail::FinishNative();
}
bool CodeReady(const std::vector<std::uint32_t>& tokens) { return detail::NativeReadyFor(tokens); }
void FailCompiles(int count) { detail::nativePlannedFailures.store(count); }
std::size_t CompiledForms() { return detail::NativeForms(); }

bool Approximates(const Program& program) {
  // Every decoded instruction counts, subroutines included, whether or not a run would reach it,
  // so one exp inside a branch is enough for true.
  for (const detail::Instruction& in : program.code().instructions) {
    switch (in.op) {
      case shaderformat::kExp:
      case shaderformat::kExpP:
      case shaderformat::kLog:
      case shaderformat::kLogP:
      case shaderformat::kPow:
      case shaderformat::kLit:
      case shaderformat::kSinCos: return true;
      default: break;
    }
  }
  return false;
}

// The initializers save the three switches before the body overwrites them. Nested scopes
// therefore unwind correctly as long as they end in reverse order, and nativeWaits and nativeHeld
// are left alone.
Engine::Engine(bool interpreter, bool baseline, bool avx2)
    : interpreter_(detail::nativeDisabled.load()),
      baseline_(detail::nativeBaseline.load()),
      avx2_(detail::nativeNoAvx512.load()) {
  UseInterpreter(interpreter);
  UseBaselineCode(baseline);
  UseAvx2Code(avx2);
}

Engine::~Engine() {
  UseInterpreter(interpreter_);
  UseBaselineCode(baseline_);
  UseAvx2Code(avx2_);
}

namespace {
// The one object of this type is built during static initialization, so the environment's choice
// is in force before main starts. An unset or empty variable leaves only the waiting mode changed.
struct FromEnvironment {
  FromEnvironment() {
    CompileInBackground(false);
    const char* engine = std::getenv("KORV_SHADERS");
    if (engine == nullptr) return;
    if (std::strcmp(engine, "interpreter") == 0) {
      UseInterpreter(true);
    } else if (std::strcmp(engine, "sse2") == 0) {
      UseBaselineCode(true);
    } else if (std::strcmp(engine, "avx2") == 0) {
      UseAvx2Code(true);
    } else if (std::strcmp(engine, "avx512") != 0 && engine[0] != '\0') {
      // A misspelt engine would otherwise time or test the default code under another name.
      std::fprintf(stderr,
                   "KORV_SHADERS=%s is not one of interpreter, avx512, avx2 or sse2: running the best code the "
                   "processor takes\n",
                   engine);
    }
  }
} fromEnvironment;
}  // namespace

}  // namespace sm3::control
