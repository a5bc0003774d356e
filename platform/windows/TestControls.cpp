// The test controls: they act on the layer the way SDL's events, the user and the hardware would.
#include "platform/windows/TestControls.hpp"

#include <cstdio>
#include <cstdlib>

#include "platform/windows/Layer.hpp"
#include "platform/windows/SdlDriver.hpp"

namespace win32::test {

using namespace win32::detail;

namespace {

[[noreturn]] void Misuse(const char* what) {
    std::fprintf(stderr, "win32 test controls: %s\n", what);
    std::abort();
}

}  // namespace

void Reset() {
    Layer& layer = State();
    for (auto& [handle, window] : layer.windows) {
        (void)handle;
        sdl::DestroyWindow(window->sdl);
    }
    if (layer.display == DisplayState::Open) sdl::DiscardEvents();
    for (void* memory : layer.localAllocations) std::free(memory);

    // Handle values and atoms keep counting, so that a handle of an earlier test is never live again.
    const ATOM nextAtom = layer.nextAtom;
    const std::uintptr_t nextWindowNumber = layer.nextWindowNumber;
    const DisplayState display = layer.display;
    const bool offscreen = layer.offscreenDisplay;
    const bool withoutDisplay = layer.withoutDisplay;
    layer = Layer{};
    layer.nextAtom = nextAtom;
    layer.nextWindowNumber = nextWindowNumber;
    layer.display = display;
    layer.offscreenDisplay = offscreen;
    layer.withoutDisplay = withoutDisplay;
    layer.scriptedBoxes = true;
    layer.testClock = true;
    ResetIcons();
    SetLastError(ERROR_SUCCESS);
}

void FailCall(std::string_view service, DWORD lastError, int nth) {
    if (!IsKnownService(service)) Misuse("FailCall names a service that cannot be made to fail");
    if (nth < 1) Misuse("FailCall counts calls from 1");
    State().failures.push_back(PendingFailure{std::string(service), lastError, nth - 1});
}

void AnswerMessageBoxes(std::vector<int> answers) {
    Layer& layer = State();
    layer.scriptedBoxes = true;
    layer.boxAnswers.assign(answers.begin(), answers.end());
}

void OnMessageBox(std::function<int(const MessageBoxRecord&)> handler) {
    Layer& layer = State();
    layer.scriptedBoxes = true;
    layer.boxHandler = std::move(handler);
}

const std::vector<MessageBoxRecord>& MessageBoxesShown() { return State().boxesShown; }

void PressKey(int virtualKey) {
    if (virtualKey <= 0 || virtualKey > 0xFE) Misuse("PressKey takes a virtual-key code from 1 to 254");
    ArriveKey(KeyEvent{virtualKey, true, State().keyDown[virtualKey], nullptr});
}

void ReleaseKey(int virtualKey) {
    if (virtualKey <= 0 || virtualKey > 0xFE) Misuse("ReleaseKey takes a virtual-key code from 1 to 254");
    ArriveKey(KeyEvent{virtualKey, false, false, nullptr});
}

void TypeKey(int virtualKey) {
    PressKey(virtualKey);
    ReleaseKey(virtualKey);
}

void CloseWindowAsUser(HWND window) { ArriveCloseRequest(window); }

void RequestQuit() { ArriveQuitRequest(); }

void UseTestClock(LONGLONG frequency) {
    Layer& layer = State();
    layer.testClock = true;
    layer.clockFrequency = frequency;
}

void SetCounter(LONGLONG ticks) { State().clockTicks = ticks; }

void AdvanceCounter(LONGLONG ticks) { State().clockTicks += ticks; }

void UseRealClock() { State().testClock = false; }

void UseOffscreenDisplay() {
    Layer& layer = State();
    layer.withoutDisplay = false;
    if (layer.offscreenDisplay && layer.display != DisplayState::Unavailable) return;
    if (!layer.windows.empty()) Misuse("UseOffscreenDisplay comes before the first window");
    if (layer.display == DisplayState::Open) sdl::CloseDisplay();
    layer.offscreenDisplay = true;
    layer.display = DisplayState::NotOpened;
}

void RunWithoutDisplay() { State().withoutDisplay = true; }

}  // namespace win32::test
