// The offscreen window and device parameters that tests, tools and benchmarks share.
#include "testing/OffscreenWindow.hpp"

#include "platform/windows/TestControls.hpp"

namespace d3d9::test {

namespace {

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

HWND OpenOffscreenWindow(const char* title, int width, int height, DWORD style) {
    // Chosen before the class is registered or the window made, so that the window opens on that
    // display.
    win32::test::UseOffscreenDisplay();
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kOffscreenWindowClass;
    RegisterClassExA(&windowClass);  // fails harmlessly when an earlier window registered it
    // The result of the registration is not looked at: were the class missing, this call would
    // fail and the caller would get null.
    HWND window = CreateWindowExA(0, kOffscreenWindowClass, title, style, 0, 0, width, height, nullptr, nullptr,
                                  instance, nullptr);
    if (window != nullptr) {
        ShowWindow(window, SW_SHOW);
    }
    return window;
}

D3DPRESENT_PARAMETERS WindowedParameters(HWND window, UINT width, UINT height, bool depth) {
    // Zeroed first, as Direct3D 9 requires a full-screen refresh rate of zero in windowed mode;
    // that field is not set below.
    D3DPRESENT_PARAMETERS parameters{};
    parameters.BackBufferWidth = width;
    parameters.BackBufferHeight = height;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.BackBufferCount = 1;
    parameters.MultiSampleType = D3DMULTISAMPLE_NONE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.hDeviceWindow = window;
    parameters.Windowed = TRUE;
    parameters.EnableAutoDepthStencil = depth ? TRUE : FALSE;
    // The format counts only when the automatic depth buffer is enabled, so without one
    // D3DFMT_UNKNOWN merely fills the field.
    parameters.AutoDepthStencilFormat = depth ? D3DFMT_D16 : D3DFMT_UNKNOWN;
    parameters.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;
    return parameters;
}

}  // namespace d3d9::test
