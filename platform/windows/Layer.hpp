// The layer's own state and the helpers its services share. The portable front (one file per service)
// checks handles and arguments, keeps this state and only then calls the SDL-side hooks of SdlDriver.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/windows/ControlHooks.hpp"
#include "platform/windows/SdlDriver.hpp"
#include "platform/windows/Win32Api.hpp"

struct SDL_Window;

namespace win32::detail {

struct WindowClass {
    std::string name;
    HINSTANCE instance;
    ATOM atom;
    UINT style;
    WNDPROC procedure;
    HICON icon;
    HICON smallIcon;
    HCURSOR cursor;
    HBRUSH background;
    int liveWindows = 0;
};

struct Window {
    HWND handle;
    WindowClass* windowClass;  // classes with live windows cannot be unregistered, so this stays valid
    WNDPROC procedure;
    std::string title;
    DWORD style;
    DWORD exStyle;
    HINSTANCE instance;
    HWND owner = nullptr;  // a top-level window's parent argument: destroyed along with it
    RECT outer;            // frame included, screen coordinates
    bool visible = false;
    bool enabled = true;
    bool minimized = false;
    bool maximized = false;
    bool shownBefore = false;
    bool destroying = false;
    SDL_Window* sdl = nullptr;
    HICON iconShown = nullptr;
};

// What a window's frame adds to its client area on each side: one table for every call that converts
// between outer and client rectangles.
struct FrameMetrics {
    LONG left, top, right, bottom;
};
FrameMetrics FrameFor(DWORD style, DWORD exStyle);
RECT ClientRectOnScreen(const Window& window);
// WM_SIZE with the window's state (restored, minimised, maximised) and client size.
void SendSize(HWND window);

// The state of the modifier keys as seen by the message that carried them.
struct Modifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool capsLock = false;
};

struct InputMessage {
    MSG message;
    Modifiers modifiers;
    bool fromQuitRequest = false;  // a close request of SIGINT or SIGTERM
};

enum class DisplayState { NotOpened, Open, Unavailable };

struct Layer {
    std::vector<std::unique_ptr<WindowClass>> classes;
    ATOM nextAtom = 0xC000;

    std::map<HWND, std::unique_ptr<Window>> windows;
    std::uintptr_t nextWindowNumber = 1;
    int windowsCreated = 0;  // for the cascade of CW_USEDEFAULT positions
    HWND focus = nullptr;

    std::deque<MSG> posted;
    std::deque<InputMessage> input;
    bool quitPosted = false;
    int quitCode = 0;
    Modifiers retrievedModifiers;  // of the input message taken last, for TranslateMessage

    std::array<bool, 256> keyDown{};
    std::array<bool, 256> keyPressedSinceRead{};
    bool capsLock = false;

    int boxesUp = 0;             // message boxes shown that have not returned yet
    bool quitDuringBox = false;  // a quit request came while a box was up: it ends the box

    DisplayState display = DisplayState::NotOpened;
    bool noDisplayReported = false;

    std::unordered_set<void*> localAllocations;
};

// The one layer of the process. Never destroyed, so that windows and handles stay valid while the
// program's own static objects are destroyed at exit.
Layer& State();

// Makes `error` the thread's last error.
void SetError(DWORD error);

Window* LookUpWindow(HWND handle);  // null for a handle that is not a live window

// Calls the window procedure of a live window; 0 when the window is gone.
LRESULT SendToWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Opens SDL's video the first time a window or a box needs it; false, after saying so once on standard
// error, when there is no display.
bool EnsureDisplay();

// Input as it arrives from SDL or from the test controls.
struct KeyEvent {
    int virtualKey;  // the sided codes (VK_LSHIFT...) for modifier keys that say which side
    bool down;
    bool repeat;
    HWND target;        // null: the focused window
    int capsLock = -1;  // the Caps Lock state after this key when the source knows it, else -1
};
void ArriveKey(const KeyEvent& event);
void ArriveCloseRequest(HWND window);
// SIGINT or SIGTERM, as SDL reports them. While a message box is up its owner takes no input, so the
// request ends the box instead, and is carried out once the box is gone.
void ArriveQuitRequest();
// True while the close requests of a quit request wait in the input queue: a box shown meanwhile ends at
// once, as Windows' boxes do while a quit message waits.
bool QuitRequestWaiting();
void ArriveFocus(HWND window);
void ArriveSystemCommand(HWND window, WPARAM command);
void ArriveRestored(HWND window);

// Removes every queued message of a window that is being destroyed.
void FlushMessagesOf(HWND window);

// The keyboard (Keyboard.cpp), for input arrival and translation. UpdateKeyState takes a key event
// (valid virtual key) into the held and pressed state and Caps Lock; MessageKeyOf gives the key a message
// carries, the generic code for the sided modifier keys.
void UpdateKeyState(const KeyEvent& event);
int MessageKeyOf(int virtualKey);
Modifiers CurrentModifiers();
int ScanCodeOf(int virtualKey, bool* extended);
int CharacterFor(int virtualKey, const Modifiers& modifiers);

HWND WindowOfSdl(SDL_Window* sdlWindow);  // null when no live window is shown by it

// The buttons of a message box of the given type, first button first; false for an unknown type.
bool ButtonsFor(UINT type, std::vector<sdl::BoxButton>& buttons);

// Gives a new window its class icon as the SDL window icon.
void ShowClassIcon(Window& window);
void ResetIcons();

}  // namespace win32::detail
