// Showing a finished frame in a window: the step of Present that hands the back buffer to the window layer.
#pragma once

#include "platform/direct3d/Resources.hpp"

namespace d3d9 {

struct PresentOutcome {
    HRESULT result;
    int refreshRate;  // of the window's display in Hz, 0 when unknown (offscreen, no display)
};

// Shows the back buffer in the window's client area, stretched when the sizes differ.
// A live window without any display presents into memory only (D3D_OK); a window that is not live (never
// made, or destroyed) gives D3DERR_INVALIDCALL and shows nothing.
PresentOutcome PresentToWindow(HWND window, Surface& backBuffer);

}  // namespace d3d9
