// The fixture of the layer's tests: SDL's offscreen display, a fresh layer for every test, and a window
// procedure that records what it receives.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <vector>

#include "platform/windows/TestControls.hpp"
#include "platform/windows/Win32Api.hpp"

namespace win32_tests {

struct Received {
    HWND window;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
};

// Records every message, then answers with the test's handler for that message or with DefWindowProcA.
struct Recorder {
    static inline std::vector<Received> received;
    static inline std::map<UINT, std::function<LRESULT(HWND, WPARAM, LPARAM)>> handlers;
    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    static std::vector<UINT> MessagesOf(HWND window);
    static bool Saw(HWND window, UINT message, WPARAM wParam);
};

class LayerTest : public ::testing::Test {
protected:
    static constexpr DWORD kDemoStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    static constexpr DWORD kDemoExStyle = WS_EX_OVERLAPPEDWINDOW;
    static constexpr const char* kClassName = "Layer Test Class";

    void SetUp() override;
    static HINSTANCE Instance() { return GetModuleHandleA(nullptr); }
    static ATOM RegisterTestClass(const char* name = kClassName, HINSTANCE instance = Instance(), HICON icon = nullptr,
                                  HICON smallIcon = nullptr);
    static HWND CreateTestWindow(DWORD style = kDemoStyle, DWORD exStyle = kDemoExStyle);
    // Created hidden, sized as the demo sizes its window (client 800x600), then shown.
    static HWND OpenDemoWindow();
    // Runs the demo's loop body until nothing is waiting; returns the WM_QUIT code if one was taken, else -1.
    static int DrainQueue();
};

}  // namespace win32_tests
