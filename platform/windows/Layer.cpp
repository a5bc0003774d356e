// The layer's state and its display.
#include "platform/windows/Layer.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "platform/windows/DeviceWindowServices.hpp"
#include "platform/windows/SdlDriver.hpp"

namespace win32::detail {

// The first call builds the layer, so another file's static object can use it before main,
// whatever the initialisation order.
Layer& State() {
    static Layer* layer = new Layer;
    return *layer;
}

void SetError(DWORD error) { ::SetLastError(error); }

// The map keeps ownership: the pointer lasts only until the window's entry is erased, so look the
// handle up again after anything that may destroy it.
Window* LookUpWindow(HWND handle) {
    auto& windows = State().windows;
    auto found = windows.find(handle);
    return found == windows.end() ? nullptr : found->second.get();
}

LRESULT SendToWindow(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* window = LookUpWindow(handle);
    if (!window || !window->procedure) return 0;
    // The procedure may destroy its own window, so `window` is not touched after this call.
    return window->procedure(handle, message, wParam, lParam);
}

bool EnsureDisplay() {
    Layer& layer = State();
    std::string reason;
    // Tested first and without changing `display`, so a later call can still open it.
    if (WithoutDisplay()) {
        reason = "running without a display";
    } else if (layer.display == DisplayState::Open) {
        return true;
    } else if (layer.display == DisplayState::NotOpened) {
        if (sdl::OpenDisplay(OffscreenDisplay(), reason)) {
            layer.display = DisplayState::Open;
            return true;
        }
        // Final here: later calls match neither state above and return false without trying SDL
        // again.
        layer.display = DisplayState::Unavailable;
    }
    if (!layer.noDisplayReported) {
        layer.noDisplayReported = true;
        if (reason.empty()) reason = "SDL's video could not start";
        std::fprintf(stderr,
                     "No display could be opened (%s). Set DISPLAY to the X display to show the window on, "
                     "or use the capture tool (tools/capture) to render frames without a display.\n",
                     reason.c_str());
    }
    return false;
}

}  // namespace win32::detail

namespace win32 {

// Null also while the window is being destroyed, though LookUpWindow still finds it.
SDL_Window* SdlWindowOf(HWND handle) {
    detail::Window* window = detail::LookUpWindow(handle);
    return window && !window->destroying ? window->sdl : nullptr;
}

bool IsLiveWindow(HWND handle) {
    detail::Window* window = detail::LookUpWindow(handle);
    return window && !window->destroying;
}

}  // namespace win32
