// Controls for tests and tools: drive the layer as a user, the system and the hardware would, and make
// its services fail on demand. Never used by the system's own code.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/windows/ControlHooks.hpp"
#include "platform/windows/Win32Api.hpp"

namespace win32::test {

// A fresh layer: no classes, windows, queued messages, held keys, pending failures or recorded boxes;
// message boxes answered from the script (none left: the first button); the counter is the test clock
// at 10,000,000 Hz and 0 ticks. The display choice (offscreen, none) stays as it was.
void Reset();

// The nth next call of `service` ("CreateWindowExA", "DestroyWindow", "QueryPerformanceCounter", ...)
// fails with its failure result and leaves `lastError` as the thread's last error. An unknown service
// name ends the test program with a message.
//
// The rule for planned failures, in this layer and in the Direct3D 9 one (d3d9::test::FailCall): a call
// counts only once its own argument and state checks have passed (handles that name nothing, null
// pointers, unknown styles or names, a class already registered...), and before it does anything or
// writes anything out. A call its own checks refuse fails as it always would and leaves the plan for a
// later one, so a planned failure stands for what the real service would report for valid arguments.
void FailCall(std::string_view service, DWORD lastError, int nth = 1);

using win32::MessageBoxRecord;
// Answers for the next boxes, in order (IDOK, IDYES, IDNO...). When none is left, or an answer is not one
// of the box's buttons, the box returns its first button. Once a script or handler is set (and after
// Reset), no real box is shown. With no display (RunWithoutDisplay) a box goes to standard error and
// returns its first button whatever the script says, as it does in a run without a display.
void AnswerMessageBoxes(std::vector<int> answers);
// Decides each answer in code, before the script is consulted; called while the owner is disabled.
void OnMessageBox(std::function<int(const MessageBoxRecord&)> handler);
// Every box shown since Reset, scripted or real.
const std::vector<MessageBoxRecord>& MessageBoxesShown();

// Keys arrive through the input queue as SDL's key events would: to the focused window (the window
// shown last), as WM_KEYDOWN/WM_SYSKEYDOWN/WM_KEYUP; GetAsyncKeyState sees them at once.
void PressKey(int virtualKey);
void ReleaseKey(int virtualKey);
void TypeKey(int virtualKey);  // press, then release

// The close box: SDL's close request for the window, queued as input.
void CloseWindowAsUser(HWND window);
// SIGINT or SIGTERM: SDL's quit request, which closes every top-level window as the user would, through
// the input queue. A message box that is up ends unanswered (what Escape would give, otherwise the last
// button: No of Yes/No), the windows are closed once it is gone, and boxes shown before the main loop
// has taken those close requests end at once the same way.
void RequestQuit();

// The counter: the test clock counts only when told to; frequency 0 makes the counter unusable as the
// timer's start requires.
void UseTestClock(LONGLONG frequency = 10000000);
void SetCounter(LONGLONG ticks);
void AdvanceCounter(LONGLONG ticks);
void UseRealClock();

// The display: SDL's offscreen driver (set before the first window; a box no script answers then goes to
// standard error with its first button, as nobody sees that display), or as if no display could be
// opened.
void UseOffscreenDisplay();
void RunWithoutDisplay();

}  // namespace win32::test
