// A small program on the layer's main(), run by MainTest: it reports how WinMain was called; given
// "window", it tries to open a window as the demo does and reports a failure in a message box; given
// "signal", it opens a window, interrupts itself and runs the demo's loop until WM_QUIT.
#include <csignal>
#include <cstdio>
#include <string>

#include "platform/windows/Win32Api.hpp"

namespace {

struct SaysGoodbyeAtExit {
    ~SaysGoodbyeAtExit() { std::printf("static objects destroyed\n"); }
} goodbye;

LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == SC_CLOSE) std::printf("close command\n");
    if (message == WM_CLOSE) std::printf("close\n");
    if (message == WM_NCDESTROY) {
        std::printf("destroyed\n");
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

ATOM RegisterProbeClass(HINSTANCE instance) {
    WNDCLASSEXA windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = Procedure;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "Probe Class";
    return RegisterClassExA(&windowClass);
}

int InterruptAndRun(HINSTANCE instance) {
    // As started from a terminal, whatever ignored signals the test runner passed on.
    std::signal(SIGINT, SIG_DFL);
    if (!RegisterProbeClass(instance)) return 2;
    const HWND window = CreateWindowExA(0, "Probe Class", "Probe", WS_OVERLAPPED | WS_CAPTION, 0, 0, 200, 100, nullptr,
                                        nullptr, instance, nullptr);
    if (!window) return 3;
    ShowWindow(window, SW_SHOWDEFAULT);
    std::raise(SIGINT);
    MSG message{};
    for (long pass = 0; pass < 1000000 && message.message != WM_QUIT; ++pass) {
        if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    return message.message == WM_QUIT ? static_cast<int>(message.wParam) : 9;
}

int OpenWindow(HINSTANCE instance) {
    if (!RegisterProbeClass(instance)) return 2;
    const HWND window =
        CreateWindowExA(WS_EX_OVERLAPPEDWINDOW, "Probe Class", "Probe", WS_OVERLAPPED | WS_CAPTION, CW_USEDEFAULT,
                        CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    if (window) {
        DestroyWindow(window);
        return 3;
    }
    char* text = nullptr;
    FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                   GetLastError(), 0, reinterpret_cast<LPSTR>(&text), 1, nullptr);
    const std::string report = std::string("Windows failed to create the main window: ") + (text ? text : "");
    LocalFree(text);
    MessageBoxA(nullptr, report.c_str(), "No Main Window", MB_ICONERROR);
    return 0;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showCommand) {
    if (std::string(commandLine) == "window") return OpenWindow(instance);
    if (std::string(commandLine) == "signal") return InterruptAndRun(instance);
    std::printf("instance %s, previous %s, command line [%s], show %d\n",
                instance == GetModuleHandleA(nullptr) ? "of the module" : "other", previousInstance ? "set" : "null",
                commandLine, showCommand);
    return 7;
}
