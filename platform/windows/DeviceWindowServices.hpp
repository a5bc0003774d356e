// What the render device needs from the window layer: whether a handle is a live window, the SDL window
// behind it (for tests that look at SDL's side), the desktop's mode, and showing a finished frame in a
// window's client area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/windows/Types.hpp"

struct SDL_Window;

namespace win32 {

// A 32-bit image of width x height pixels, each 0xAARRGGBB (alpha false: 0x--RRGGBB), that the window
// layer has written where it wants it: copyTo(to, pitch) writes every row there, top down, rows `pitch`
// bytes apart. (The device keeps part of a frame as a clear's value rather than in its memory, and so
// writes it straight into the window's own surface.)
struct FrameImage {
    int width;
    int height;
    bool alpha;
    std::function<void(std::uint8_t* to, std::size_t pitch)> copyTo;
};

enum class PresentResult {
    Shown,      // the image is in the window
    NoDisplay,  // the window lives without any display: there is nothing to show it on
    Failed,     // the display refused the image
};

// The size and refresh rate (0 when unknown) of the first display's desktop; false while no display is open.
bool DesktopDisplayMode(int& width, int& height, int& refreshRate);

// Shows `image` in the client area of a live window, stretched when the sizes differ. refreshRate gets
// the rate of the window's display in Hz, 0 when unknown.
PresentResult PresentToClientArea(HWND window, const FrameImage& image, int& refreshRate);

// The SDL window that shows the client area of `window`; its drawable size is the client size.
// Null when the handle is not a live window or when there is no display.
SDL_Window* SdlWindowOf(HWND window);

// True from the return of CreateWindowExA until DestroyWindow begins to tear the window down.
bool IsLiveWindow(HWND window);

}  // namespace win32
