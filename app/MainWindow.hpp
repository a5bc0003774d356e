// The process's one top-level window: its class, its creation at an 800x600 client area, its
// destruction, and its window procedure. Every failed Windows call is reported at once in a message
// box with no owner, whose text ends with the system's description of the error; callers only look at
// the result.
#pragma once

#include <string>

#include "platform/Windows.hpp"

// Null whenever there is no main window. AppMain stores what OpenMainWindow gives; CloseMainWindow and
// the window procedure (on WM_NCDESTROY) clear it. OpenMainWindow never writes it, so it is still null
// while the window is being made and while a half-made window is taken down.
extern HWND g_mainWindow;

// Registers "Korv's Main Window Class" for `instance`, with icons 107 and 108 and the arrow cursor.
// The class atom, or 0 after the failure has been reported.
ATOM RegisterWindowClass(HINSTANCE instance);

// Creates the window hidden, sizes it so that its client area is 800 by 600 whatever the frame, and
// shows it with `showMode`. Null after the failure has been reported and any half-made window has
// been destroyed (which posts a quit message with 0, as every destruction does).
HWND OpenMainWindow(HINSTANCE instance, int showMode);

// Destroys the main window if there is one. True when no main window remains, also when there was
// none to begin with; false after the failure has been reported, the handle left as it was.
bool CloseMainWindow();

// Unregisters the class; a class that still has a window cannot be. False after the failure has
// been reported.
bool UnregisterWindowClass(HINSTANCE instance);

// Escape typed asks whether to quit, in a box owned by the main window, and Yes posts a quit message
// with 1; the window's final message clears the main window handle and posts a quit message with 0.
// Everything else, the close commands included, gets the default handling.
LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// The system's text for the thread's last error, exactly as Windows gives it (its line break at the
// end included), or "Unknown Windows Error" when it has none. Must be the first call after the call
// that failed, since anything else may change the last error.
std::string DescribeLastWindowsError();
