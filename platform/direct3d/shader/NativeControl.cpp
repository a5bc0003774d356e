#include "platform/direct3d/shader/NativeControl.hpp"

#include <cstdlib>
#include <cstring>

#include "platform/direct3d/shader/Native.hpp"

namespace sm3::control {

void UseInterpreter(bool interpreter) { detail::nativeDisabled.store(interpreter); }
bool UsingInterpreter() { return detail::nativeDisabled.load(); }
void UseBaselineCode(bool baseline) { detail::nativeBaseline.store(baseline); }

Engine::Engine(bool interpreter, bool baseline)
    : interpreter_(detail::nativeDisabled.load()), baseline_(detail::nativeBaseline.load()) {
  UseInterpreter(interpreter);
  UseBaselineCode(baseline);
}

Engine::~Engine() {
  UseInterpreter(interpreter_);
  UseBaselineCode(baseline_);
}

namespace {
struct FromEnvironment {
  FromEnvironment() {
    const char* engine = std::getenv("KORV_SHADERS");
    if (engine != nullptr && std::strcmp(engine, "interpreter") == 0) UseInterpreter(true);
  }
} fromEnvironment;
}  // namespace

}  // namespace sm3::control
