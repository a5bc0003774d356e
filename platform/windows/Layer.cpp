// The layer's state, its failure injection and its display.
#include "platform/windows/Layer.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "platform/windows/SdlDriver.hpp"
#include "platform/windows/SdlWindow.hpp"

namespace win32::detail {

namespace {

// Every service whose failure the test controls can inject.
constexpr std::string_view kFailingServices[] = {
    "RegisterClassExA", "UnregisterClassA", "LoadIconA",       "LoadCursorA",
    "CreateWindowExA",  "DestroyWindow",    "ShowWindow",      "MoveWindow",
    "GetWindowRect",    "GetClientRect",    "PostMessageA",    "MessageBoxA",
    "FormatMessageA",   "LocalFree",        "QueryPerformanceFrequency", "QueryPerformanceCounter",
    "GetFileAttributesExA",
};

}  // namespace

Layer& State() {
    static Layer* layer = new Layer;
    return *layer;
}

void SetError(DWORD error) { ::SetLastError(error); }

bool IsKnownService(std::string_view service) {
    return std::find(std::begin(kFailingServices), std::end(kFailingServices), service) !=
           std::end(kFailingServices);
}

bool CallFails(const char* service) {
    auto& failures = State().failures;
    bool fails = false;
    for (auto it = failures.begin(); it != failures.end();) {
        if (it->service != service) {
            ++it;
            continue;
        }
        if (it->callsToSkip == 0) {
            if (!fails) {
                SetError(it->lastError);
                fails = true;
            }
            it = failures.erase(it);
            continue;
        }
        --it->callsToSkip;
        ++it;
    }
    return fails;
}

Window* LookUpWindow(HWND handle) {
    auto& windows = State().windows;
    auto found = windows.find(handle);
    return found == windows.end() ? nullptr : found->second.get();
}

LRESULT SendToWindow(HWND handle, UINT message, WPARAM wParam, LPARAM lParam) {
    Window* window = LookUpWindow(handle);
    if (!window || !window->procedure) return 0;
    return window->procedure(handle, message, wParam, lParam);
}

bool EnsureDisplay() {
    Layer& layer = State();
    std::string reason;
    if (layer.withoutDisplay) {
        reason = "running without a display";
    } else if (layer.display == DisplayState::Open) {
        return true;
    } else if (layer.display == DisplayState::NotOpened) {
        if (sdl::OpenDisplay(layer.offscreenDisplay, reason)) {
            layer.display = DisplayState::Open;
            return true;
        }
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

SDL_Window* SdlWindowOf(HWND handle) {
    detail::Window* window = detail::LookUpWindow(handle);
    return window && !window->destroying ? window->sdl : nullptr;
}

bool IsLiveWindow(HWND handle) {
    detail::Window* window = detail::LookUpWindow(handle);
    return window && !window->destroying;
}

}  // namespace win32
