// A window and device parameters for running the device without a display: the tests, the shader test
// runner, the benchmarks and the headless demo all open their windows here, so they open them alike.
#pragma once

#include "platform/Direct3D.hpp"
#include "platform/Windows.hpp"

namespace d3d9::test {

// The class every offscreen window belongs to; registered on first use.
inline constexpr const char* kOffscreenWindowClass = "Korv Offscreen Window";

// A shown window of the layer on SDL's offscreen display, `width` by `height` including its frame, with
// the default window procedure. Null when it cannot be made.
HWND OpenOffscreenWindow(const char* title, int width, int height, DWORD style = WS_OVERLAPPED | WS_CAPTION);

// Windowed presentation on `window`: one X8R8G8B8 back buffer of `width` by `height`, discarded on
// present, and with `depth` a 16-bit automatic depth buffer.
D3DPRESENT_PARAMETERS WindowedParameters(HWND window, UINT width, UINT height, bool depth);

}  // namespace d3d9::test
