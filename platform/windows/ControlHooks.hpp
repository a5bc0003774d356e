// The layer's side of its test controls: what a service asks them. Tests and tools link the controls
// themselves (TestControls.cpp, the test clock, scripted boxes and planned failures); the shipped program
// links NoTestControls.cpp instead, in which no call is planned to fail, the counter is the real clock,
// the display is the one SDL finds and every box is a real one.
#pragma once

#include <string>

#include "platform/windows/Win32Api.hpp"

namespace win32 {

// A message box as the layer shows it.
struct MessageBoxRecord {
    HWND owner;
    std::string text;
    std::string caption;  // what the box shows: "Error" when the caller passed none
    bool captionWasNull;
    UINT style;
    bool ownerWasDisabled;  // the owner was disabled while the box was up
};

}  // namespace win32

namespace win32::detail {

// True when a failure is planned for this call of `service`: the last error is then already set. Each
// service asks once its own checks have passed, by the rule at win32::test::FailCall.
bool CallFails(const char* service);

// True when the counter is the test clock, with its frequency and its count.
bool TestClock(LONGLONG& frequency, LONGLONG& ticks);

// The display chosen for the process: SDL's offscreen driver, which nobody sees; or none at all, as if
// no display could be opened.
bool OffscreenDisplay();
bool WithoutDisplay();

// Every box, as it goes up with its owner disabled.
void NoteMessageBox(const MessageBoxRecord& box);
// True when boxes are answered by the test controls rather than shown; `answer` is then the script's
// answer, or left as it was when the script has none.
bool ScriptedAnswer(const MessageBoxRecord& box, int& answer);

}  // namespace win32::detail
