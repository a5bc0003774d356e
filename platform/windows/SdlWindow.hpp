// What the render device needs from the window layer: the SDL window behind a window handle.
#pragma once

#include "platform/windows/Types.hpp"

struct SDL_Window;

namespace win32 {

// The SDL window that shows the client area of `window`; its drawable size is the client size.
// Null when the handle is not a live window or when there is no display.
SDL_Window* SdlWindowOf(HWND window);

// True from the return of CreateWindowExA until DestroyWindow begins to tear the window down.
bool IsLiveWindow(HWND window);

}  // namespace win32
