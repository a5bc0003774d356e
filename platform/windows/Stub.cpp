// Placeholder: every service fails cleanly until the layer is in.
#include "platform/windows/Resources.hpp"
#include "platform/windows/SdlWindow.hpp"
#include "platform/windows/TestControls.hpp"

#include <cstdio>
#include <cstdlib>

namespace {
// Each thread has its own copy, starting at 0. In this file only Fail and SetLastError write it,
// so services that return a plain value leave an earlier error in place.
thread_local DWORD lastError = 0;
// Returns FALSE so that a BOOL service can end with it in one expression; services with another
// result type call it for the error code and then return their own null or 0.
BOOL Fail() { lastError = ERROR_CALL_NOT_IMPLEMENTED; return FALSE; }
}

ATOM WINAPI RegisterClassExA(const WNDCLASSEXA*) { Fail(); return 0; }
BOOL WINAPI UnregisterClassA(LPCSTR, HINSTANCE) { return Fail(); }
HICON WINAPI LoadIconA(HINSTANCE, LPCSTR) { Fail(); return nullptr; }
HCURSOR WINAPI LoadCursorA(HINSTANCE, LPCSTR) { Fail(); return nullptr; }
// Succeeds for every module name, null included, with the same non-null value. It is a token to
// pass around, with no object behind it to dereference.
HMODULE WINAPI GetModuleHandleA(LPCSTR) { return reinterpret_cast<HMODULE>(0x400000); }
HWND WINAPI CreateWindowExA(DWORD, LPCSTR, LPCSTR, DWORD, int, int, int, int, HWND, HMENU, HINSTANCE, LPVOID) { Fail(); return nullptr; }
BOOL WINAPI DestroyWindow(HWND) { return Fail(); }
BOOL WINAPI ShowWindow(HWND, int) { return Fail(); }
BOOL WINAPI MoveWindow(HWND, int, int, int, int, BOOL) { return Fail(); }
BOOL WINAPI GetWindowRect(HWND, LPRECT) { return Fail(); }
BOOL WINAPI GetClientRect(HWND, LPRECT) { return Fail(); }
BOOL WINAPI AdjustWindowRectEx(LPRECT, DWORD, BOOL, DWORD) { return Fail(); }
// A plain answer and not a failure, so the last error stays as it was.
BOOL WINAPI IsWindow(HWND) { return FALSE; }
BOOL WINAPI IsWindowVisible(HWND) { return FALSE; }
BOOL WINAPI IsWindowEnabled(HWND) { return FALSE; }
BOOL WINAPI EnableWindow(HWND, BOOL) { return Fail(); }
BOOL WINAPI IsIconic(HWND) { return FALSE; }
BOOL WINAPI IsZoomed(HWND) { return FALSE; }
LRESULT WINAPI DefWindowProcA(HWND, UINT, WPARAM, LPARAM) { return 0; }
LRESULT WINAPI SendMessageA(HWND, UINT, WPARAM, LPARAM) { return 0; }
BOOL WINAPI PostMessageA(HWND, UINT, WPARAM, LPARAM) { return Fail(); }
VOID WINAPI PostQuitMessage(int) {}
// The queue reads as empty on every call, and the caller's MSG is left unwritten.
BOOL WINAPI PeekMessageA(LPMSG, HWND, UINT, UINT, UINT) { return FALSE; }
BOOL WINAPI TranslateMessage(const MSG*) { return FALSE; }
LRESULT WINAPI DispatchMessageA(const MSG*) { return 0; }
// Null strings are replaced because passing null to %s is undefined. The answer is IDOK whatever
// buttons the type asks for.
int WINAPI MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT) { std::fprintf(stderr, "%s: %s\n", caption ? caption : "Error", text ? text : ""); return IDOK; }
SHORT WINAPI GetAsyncKeyState(int) { return 0; }
DWORD WINAPI GetLastError() { return lastError; }
VOID WINAPI SetLastError(DWORD code) { lastError = code; }
DWORD WINAPI FormatMessageA(DWORD, LPCVOID, DWORD, DWORD, LPSTR, DWORD, va_list*) { Fail(); return 0; }
// Takes memory from the malloc family, or null, which free ignores. Null is LocalFree's success
// result.
HLOCAL WINAPI LocalFree(HLOCAL memory) { std::free(memory); return nullptr; }
BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER*) { return Fail(); }
BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER*) { return Fail(); }

namespace win32 {
SDL_Window* SdlWindowOf(HWND) { return nullptr; }
bool IsLiveWindow(HWND) { return false; }
IconRegistration::IconRegistration(std::initializer_list<EmbeddedIcon>) {}
}
namespace win32::test {
void Reset() {}
void FailCall(std::string_view, DWORD, int) {}
void AnswerMessageBoxes(std::vector<int>) {}
void OnMessageBox(std::function<int(const MessageBoxRecord&)>) {}
// The static vector outlives the call, which keeps the returned reference valid.
const std::vector<MessageBoxRecord>& MessageBoxesShown() { static std::vector<MessageBoxRecord> none; return none; }
void PressKey(int) {}
void ReleaseKey(int) {}
void TypeKey(int) {}
void CloseWindowAsUser(HWND) {}
void UseTestClock(LONGLONG) {}
void SetCounter(LONGLONG) {}
void AdvanceCounter(LONGLONG) {}
void UseRealClock() {}
void UseOffscreenDisplay() {}
void RunWithoutDisplay() {}
}
