// The shipped program's side of the test controls: nothing planned, scripted or simulated.
#include "platform/windows/ControlHooks.hpp"

namespace win32::detail {

bool CallFails(const char*) { return false; }

bool TestClock(LONGLONG&, LONGLONG&) { return false; }

bool OffscreenDisplay() { return false; }
bool WithoutDisplay() { return false; }

void NoteMessageBox(const MessageBoxRecord&) {}

bool ScriptedAnswer(const MessageBoxRecord&, int&) { return false; }

}  // namespace win32::detail
