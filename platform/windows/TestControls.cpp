// The test controls: they act on the layer the way SDL's events, the user and the hardware would, and
// answer the layer's questions of ControlHooks.hpp from their own state. Linked into tests and tools only.
#include "platform/windows/TestControls.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>

#include "platform/windows/Layer.hpp"
#include "platform/windows/SdlDriver.hpp"

namespace win32 {

namespace {

// One planned failure. Each plan keeps its own countdown, so several for the same service can wait
// side by side: with nth 1 and nth 3 planned together, the first and third calls fail and the
// second goes through.
struct PendingFailure {
    std::string service;
    DWORD lastError;
    int callsToSkip;
};

// Until the first Reset, a test program's layer is the real one: real boxes and the real clock.
struct ControlState {
    std::vector<PendingFailure> failures;

    bool scriptedBoxes = false;
    std::deque<int> boxAnswers;
    std::function<int(const MessageBoxRecord&)> boxHandler;
    std::vector<MessageBoxRecord> boxesShown;

    bool testClock = false;
    LONGLONG clockFrequency = 10000000;
    LONGLONG clockTicks = 0;

    bool offscreenDisplay = false;
    bool withoutDisplay = false;
};

// Never destroyed, like the layer it controls: windows closed at exit still show boxes and read the clock.
ControlState& Controls() {
    static ControlState* state = new ControlState;
    return *state;
}

// Every service whose failure the test controls can inject.
constexpr std::string_view kFailingServices[] = {
    "RegisterClassExA",
    "UnregisterClassA",
    "LoadIconA",
    "LoadCursorA",
    "CreateWindowExA",
    "DestroyWindow",
    "ShowWindow",
    "MoveWindow",
    "GetWindowRect",
    "GetClientRect",
    "PostMessageA",
    "MessageBoxA",
    "FormatMessageA",
    "LocalFree",
    "QueryPerformanceFrequency",
    "QueryPerformanceCounter",
    "GetFileAttributesExA",
    "CreateFileA",
    "GetFileSizeEx",
    "ReadFile",
};

bool IsKnownService(std::string_view service) {
    return std::find(std::begin(kFailingServices), std::end(kFailingServices), service) != std::end(kFailingServices);
}

// Ends the program in every build, unlike an assert, which NDEBUG would remove.
[[noreturn]] void Misuse(const char* what) {
    std::fprintf(stderr, "win32 test controls: %s\n", what);
    std::abort();
}

}  // namespace

namespace detail {

// Counts this call against every plan for the service, not just the first, since each nth runs
// from the moment its plan was made. When two plans fall due on the same call, the earlier one
// sets the last error and both are used up.
bool CallFails(const char* service) {
    auto& failures = Controls().failures;
    bool fails = false;
    for (auto it = failures.begin(); it != failures.end();) {
        if (it->service != service) {
            ++it;
            continue;
        }
        if (it->callsToSkip == 0) {
            if (!fails) {
                SetError(it->lastError);
                fails = true;
            }
            // erase already gives the next element; advancing here as well would skip a plan and
            // leave its countdown one call behind.
            it = failures.erase(it);
            continue;
        }
        --it->callsToSkip;
        ++it;
    }
    return fails;
}

// On false neither output is written, and the test clock has no say in the reading.
bool TestClock(LONGLONG& frequency, LONGLONG& ticks) {
    const ControlState& controls = Controls();
    if (!controls.testClock) return false;
    frequency = controls.clockFrequency;
    ticks = controls.clockTicks;
    return true;
}

bool OffscreenDisplay() { return Controls().offscreenDisplay; }
bool WithoutDisplay() { return Controls().withoutDisplay; }

void NoteMessageBox(const MessageBoxRecord& box) { Controls().boxesShown.push_back(box); }

// False means that boxes are not scripted. True with `answer` untouched means that the script had
// nothing to say, so the caller must set a fallback beforehand. While a handler is set, the queued
// answers are not consumed.
bool ScriptedAnswer(const MessageBoxRecord& box, int& answer) {
    ControlState& controls = Controls();
    if (!controls.scriptedBoxes) return false;
    if (controls.boxHandler) {
        answer = controls.boxHandler(box);
    } else if (!controls.boxAnswers.empty()) {
        answer = controls.boxAnswers.front();
        controls.boxAnswers.pop_front();
    }
    return true;
}

}  // namespace detail

namespace test {

using namespace win32::detail;

void Reset() {
    Layer& layer = State();
    for (auto& [handle, window] : layer.windows) {
        (void)handle;
        // Goes straight to the driver rather than through the DestroyWindow service, so planned
        // failures cannot get in the way. It must come before the layer is replaced, which drops
        // the list of windows; the same holds for the allocations below.
        sdl::DestroyWindow(window->sdl);
    }
    if (layer.display == DisplayState::Open) sdl::DiscardEvents();
    for (void* memory : layer.localAllocations) std::free(memory);

    // Handle values and atoms keep counting, so that a handle of an earlier test is never live again.
    const ATOM nextAtom = layer.nextAtom;
    const std::uintptr_t nextWindowNumber = layer.nextWindowNumber;
    const DisplayState display = layer.display;
    layer = Layer{};
    layer.nextAtom = nextAtom;
    layer.nextWindowNumber = nextWindowNumber;
    // SDL's video stays open across a reset, so the layer must keep knowing that it is.
    layer.display = display;
    ControlState& controls = Controls();
    const bool offscreen = controls.offscreenDisplay;
    const bool withoutDisplay = controls.withoutDisplay;
    // A default state means real boxes and the real clock, so both switches are turned on again
    // below.
    controls = ControlState{};
    controls.offscreenDisplay = offscreen;
    controls.withoutDisplay = withoutDisplay;
    controls.scriptedBoxes = true;
    controls.testClock = true;
    ResetIcons();
    SetLastError(ERROR_SUCCESS);
}

void FailCall(std::string_view service, DWORD lastError, int nth) {
    // A misspelt name would match no call, and the test would pass without its failure ever
    // happening.
    if (!IsKnownService(service)) Misuse("FailCall names a service that cannot be made to fail");
    if (nth < 1) Misuse("FailCall counts calls from 1");
    Controls().failures.push_back(PendingFailure{std::string(service), lastError, nth - 1});
}

// Replaces whatever answers were left. A handler set earlier stays and still goes first.
void AnswerMessageBoxes(std::vector<int> answers) {
    ControlState& controls = Controls();
    controls.scriptedBoxes = true;
    controls.boxAnswers.assign(answers.begin(), answers.end());
}

// An empty handler removes the current one: answers come from the queue again, and boxes stay
// scripted.
void OnMessageBox(std::function<int(const MessageBoxRecord&)> handler) {
    ControlState& controls = Controls();
    controls.scriptedBoxes = true;
    controls.boxHandler = std::move(handler);
}

// Refers to the live list: later boxes are added to it and Reset empties it, so copy it to keep
// it.
const std::vector<MessageBoxRecord>& MessageBoxesShown() { return Controls().boxesShown; }

void PressKey(int virtualKey) {
    // The range is checked first because the code indexes keyDown below. Passing the held state
    // lets a second press without a release arrive as a repeat.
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

// Leaves the tick count as it was; only the frequency changes.
void UseTestClock(LONGLONG frequency) {
    ControlState& controls = Controls();
    controls.testClock = true;
    controls.clockFrequency = frequency;
}

void SetCounter(LONGLONG ticks) { Controls().clockTicks = ticks; }

void AdvanceCounter(LONGLONG ticks) { Controls().clockTicks += ticks; }

// The test clock's ticks and frequency are kept for a later return to it.
void UseRealClock() { Controls().testClock = false; }

void UseOffscreenDisplay() {
    Layer& layer = State();
    ControlState& controls = Controls();
    controls.withoutDisplay = false;
    // Already offscreen, so there is nothing to switch and open windows do no harm. After a failed
    // opening it goes on, so that the display is tried again.
    if (controls.offscreenDisplay && layer.display != DisplayState::Unavailable) return;
    if (!layer.windows.empty()) Misuse("UseOffscreenDisplay comes before the first window");
    // SDL's driver is chosen when its video starts, so an open display has to be closed before the
    // next opening can pick the offscreen one.
    if (layer.display == DisplayState::Open) sdl::CloseDisplay();
    controls.offscreenDisplay = true;
    layer.display = DisplayState::NotOpened;
}

// Lasts through Reset, until UseOffscreenDisplay clears it.
void RunWithoutDisplay() { Controls().withoutDisplay = true; }

}  // namespace test
}  // namespace win32
