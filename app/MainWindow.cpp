// The main window's class, creation, destruction and window procedure.
#include "app/MainWindow.hpp"

HWND g_mainWindow = nullptr;

namespace {

// One name for registering, creating and unregistering, so the three can never disagree.
constexpr const char* kClassName = "Korv's Main Window Class";
constexpr const char* kTitle = "Korv's QLT4851 Game";
constexpr int kClientWidth = 800;
constexpr int kClientHeight = 600;

// A fixed-size window: no sizing border and no maximise box, but it can be minimised.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// The character code of Escape as WM_CHAR carries it; not a virtual-key code, though the values agree.
constexpr WPARAM kEscapeCharacter = 27;

constexpr WORD kIconId = 107;
constexpr WORD kSmallIconId = 108;

// A null caption makes Windows show its default title, as the reports of the sizing steps do.
void ReportWindowsFailure(const char* prefix, const char* caption) {
    const std::string text = prefix + DescribeLastWindowsError();
    MessageBoxA(nullptr, text.c_str(), caption, MB_OK | MB_ICONERROR);
}

// The outer size is the client size plus whatever the frame takes, measured on the window itself
// rather than assumed, so the client comes out exact under any visual style.
bool SizeClientArea(HWND window) {
    RECT outer;
    if (GetWindowRect(window, &outer) == 0) {
        ReportWindowsFailure("Windows failed to get the coordinates of the main window: ", nullptr);
        return false;
    }
    RECT client;
    if (GetClientRect(window, &client) == 0) {
        ReportWindowsFailure("Windows failed to get the dimensions of the main window's client area: ", nullptr);
        return false;
    }
    const int width = (outer.right - outer.left) - client.right + kClientWidth;
    const int height = (outer.bottom - outer.top) - client.bottom + kClientHeight;
    if (MoveWindow(window, outer.left, outer.top, width, height, TRUE) == 0) {
        ReportWindowsFailure("Windows failed to resize the main window: ", nullptr);
        return false;
    }
    return true;
}

}  // namespace

ATOM RegisterWindowClass(HINSTANCE instance) {
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof(WNDCLASSEXA);
    windowClass.style = 0;
    windowClass.lpfnWndProc = MainWindowProc;
    windowClass.cbClsExtra = 0;
    windowClass.cbWndExtra = 0;
    windowClass.hInstance = instance;
    windowClass.hIcon = LoadIconA(instance, MAKEINTRESOURCEA(kIconId));
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BACKGROUND + 1));
    windowClass.lpszMenuName = nullptr;
    windowClass.lpszClassName = kClassName;
    windowClass.hIconSm = LoadIconA(instance, MAKEINTRESOURCEA(kSmallIconId));

    const ATOM atom = RegisterClassExA(&windowClass);
    if (atom == 0) {
        ReportWindowsFailure("Windows failed to register the main window's class: ", "No Main Window Class");
    }
    return atom;
}

HWND OpenMainWindow(HINSTANCE instance, int showMode) {
    HWND window = CreateWindowExA(WS_EX_OVERLAPPEDWINDOW, kClassName, kTitle, kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                  CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
    if (window == nullptr) {
        ReportWindowsFailure("Windows failed to create the main window: ", "No Main Window");
        return nullptr;
    }
    if (SizeClientArea(window)) {
        ShowWindow(window, showMode);
        return window;
    }
    if (DestroyWindow(window) == 0) {
        ReportWindowsFailure("Windows failed to destroy the main window after an error in creation: ", nullptr);
    }
    return nullptr;
}

bool CloseMainWindow() {
    if (g_mainWindow == nullptr) return true;
    if (DestroyWindow(g_mainWindow) == 0) {
        ReportWindowsFailure("Windows failed to destroy the main window: ", "Couldn't Destroy Main Window");
        return false;
    }
    // The window procedure has cleared the handle already, on WM_NCDESTROY; this keeps it null even if
    // the window's last message never reached it.
    g_mainWindow = nullptr;
    return true;
}

bool UnregisterWindowClass(HINSTANCE instance) {
    if (UnregisterClassA(kClassName, instance) == 0) {
        ReportWindowsFailure("Windows failed to unregister the main window's class: ",
                             "Couldn't Unregister Main Window Class");
        return false;
    }
    return true;
}

LRESULT CALLBACK MainWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_NCDESTROY:
            // The window's very last message, however it was destroyed: the main loop ends with 0.
            g_mainWindow = nullptr;
            PostQuitMessage(0);
            return 0;
        case WM_CHAR:
            if (wParam == kEscapeCharacter) {
                const int answer = MessageBoxA(g_mainWindow, "Are you sure you want to quit?", "Exit Program?",
                                               MB_YESNO | MB_ICONQUESTION);
                if (answer == IDYES) {
                    PostQuitMessage(1);
                    return 0;
                }
            }
            break;
        default: break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

std::string DescribeLastWindowsError() {
    const DWORD code = GetLastError();
    LPSTR buffer = nullptr;
    // With ALLOCATE_BUFFER the buffer argument is where Windows stores the address of the text it
    // allocates, hence the pointer to the pointer.
    const DWORD length =
        FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<LPSTR>(&buffer), 1, nullptr);
    std::string description = length != 0 ? std::string(buffer) : std::string("Unknown Windows Error");
    LocalFree(buffer);
    return description;
}
