// The window layer tests' fixture: offscreen display, a fresh layer, a recording window procedure.
#include "tests/platform/windows/LayerTest.hpp"

namespace win32_tests {

// Gives the window tests their common ground: a reset layer, a window whose procedure is the
// recorder, and a pump that moves waiting messages through it. The record and the handlers are
// static and outlive both window and test, so SetUp empties them. A message is recorded before its
// handler is looked up, so it is on record even when a handler answers in place of DefWindowProcA.
LRESULT CALLBACK Recorder::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    received.push_back(Received{window, message, wParam, lParam});
    if (auto handler = handlers.find(message); handler != handlers.end())
        return handler->second(window, wParam, lParam);
    return DefWindowProcA(window, message, wParam, lParam);
}

std::vector<UINT> Recorder::MessagesOf(HWND window) {
    std::vector<UINT> messages;
    for (const Received& r : received)
        if (r.window == window) messages.push_back(r.message);
    return messages;
}

// Compares wParam as well, which is what tells WM_ENABLE with TRUE from WM_ENABLE with FALSE.
bool Recorder::Saw(HWND window, UINT message, WPARAM wParam) {
    for (const Received& r : received)
        if (r.window == window && r.message == message && r.wParam == wParam) return true;
    return false;
}

void LayerTest::SetUp() {
    win32::test::UseOffscreenDisplay();
    win32::test::Reset();
    Recorder::received.clear();
    Recorder::handlers.clear();
}

ATOM LayerTest::RegisterTestClass(const char* name, HINSTANCE instance, HICON icon, HICON smallIcon) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof(WNDCLASSEXA);
    windowClass.lpfnWndProc = Recorder::Procedure;
    windowClass.hInstance = instance;
    windowClass.hIcon = icon;
    windowClass.hIconSm = smallIcon;
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // A class takes a system colour index plus one in place of a brush handle, so that index 0
    // does not read as null.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BACKGROUND + 1);
    windowClass.lpszClassName = name;
    return RegisterClassExA(&windowClass);
}

HWND LayerTest::CreateTestWindow(DWORD style, DWORD exStyle) {
    return CreateWindowExA(exStyle, kClassName, "Layer Test Window", style, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT,
                           CW_USEDEFAULT, nullptr, nullptr, Instance(), nullptr);
}

HWND LayerTest::OpenDemoWindow() {
    if (!RegisterTestClass()) return nullptr;
    const HWND window = CreateTestWindow();
    RECT outer{}, client{};
    if (!window || !GetWindowRect(window, &outer) || !GetClientRect(window, &client)) return nullptr;
    // MoveWindow takes the outer size, so the frame is worked out as outer minus client and added
    // to the wanted client size. An outer width of 800 with a client width of 784 has 16 of frame,
    // which gives 816.
    if (!MoveWindow(window, outer.left, outer.top, (outer.right - outer.left) - client.right + 800,
                    (outer.bottom - outer.top) - client.bottom + 600, TRUE))
        return nullptr;
    ShowWindow(window, SW_SHOWDEFAULT);
    return window;
}

int LayerTest::DrainQueue() {
    MSG message{};
    int quitCode = -1;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&message);
        DispatchMessageA(&message);
        // WM_QUIT does not end the loop: what still waits is drained too, and a later quit would
        // replace the code.
        if (message.message == WM_QUIT) quitCode = static_cast<int>(message.wParam);
    }
    return quitCode;
}

}  // namespace win32_tests
