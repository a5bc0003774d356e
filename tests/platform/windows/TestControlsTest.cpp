// Planned failures follow one rule in every service of the layer: a call its own checks refuse fails as
// it always would and leaves the plan for the next call that passes them.
#include <functional>

#include "tests/platform/windows/LayerTest.hpp"

namespace win32_tests {
namespace {

using PlannedFailureTest = LayerTest;

// No row below has this code as its own error, so seeing it means that the planned failure was
// taken.
constexpr DWORD kPlanned = ERROR_NOT_ENOUGH_MEMORY;

// Each row plans one failure, makes a call that the service refuses by itself, then makes a valid
// call twice. The plan must survive the first call, strike the second and be gone by the third.
// The rows share the window, the buffers and the registered classes set up here.
TEST_F(PlannedFailureTest, ACallItsOwnChecksRefuseLeavesThePlanForTheNextValidOne) {
    ASSERT_NE(RegisterTestClass(), 0);
    const HWND window = CreateTestWindow();
    ASSERT_NE(window, nullptr);
    // A value that names no window, for the rows that need a bad handle.
    const HWND notAWindow = reinterpret_cast<HWND>(0x7777);
    LPSTR allocated = nullptr;
    // With ALLOCATE_BUFFER the function stores a pointer to new memory, hence the cast of the
    // pointer's address. The LocalFree row releases it: its first valid call fails as planned, and
    // its second frees the text.
    ASSERT_NE(FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0,
                             reinterpret_cast<LPSTR>(&allocated), 0, nullptr),
              0u);
    char buffer[256];
    // Too short for the system's text, while the 256 bytes of buffer hold it.
    char tooSmall[4];
    WIN32_FILE_ATTRIBUTE_DATA attributes;
    LARGE_INTEGER counter;
    RECT rect;
    // The size and the procedure are filled in, but the class name stays null, and for that the
    // registration is refused.
    WNDCLASSEXA unnamed{};
    unnamed.cbSize = sizeof unnamed;
    unnamed.lpfnWndProc = Recorder::Procedure;

    struct Case {
        const char* service;
        // Each lambda compares with its service's own failure value, which may be zero, null or,
        // for LocalFree, a pointer that is not null.
        std::function<bool()> refused;  // true when it failed
        DWORD ownError;
        // Returns nothing, so the result of the lambda is dropped and the last error alone
        // decides. It runs twice in each row and must be repeatable after a planned failure.
        std::function<void()> valid;
    };
    // The order matters. The first two rows really register "Planned" and "Planned too" on their
    // second valid call, and the next two unregister them. The class of the shared window must
    // stay, since its refusal is that it still has windows.
    const Case cases[] = {
        {"RegisterClassExA", [&] { return RegisterClassExA(&unnamed) == 0; }, ERROR_INVALID_PARAMETER,
         [&] { return RegisterTestClass("Planned") == 0; }},
        {"RegisterClassExA", [&] { return RegisterTestClass() == 0; }, ERROR_CLASS_ALREADY_EXISTS,
         [&] { return RegisterTestClass("Planned too") == 0; }},
        {"UnregisterClassA", [&] { return !UnregisterClassA("No such class", Instance()); }, ERROR_CLASS_DOES_NOT_EXIST,
         [&] { return !UnregisterClassA("Planned", Instance()); }},
        {"UnregisterClassA", [&] { return !UnregisterClassA(kClassName, Instance()); }, ERROR_CLASS_HAS_WINDOWS,
         [&] { return !UnregisterClassA("Planned too", Instance()); }},
        {"CreateWindowExA",
         [&] {
             // The class name is the one thing wrong here; the valid call uses the registered
             // class.
             return CreateWindowExA(0, "No such class", "", kDemoStyle, 0, 0, 10, 10, nullptr, nullptr, Instance(),
                                    nullptr) == nullptr;
         },
         ERROR_CANNOT_FIND_WND_CLASS, [&] { return CreateTestWindow() == nullptr; }},
        {"CreateWindowExA",
         [&] {
             // Here the class exists and the owner is the bad handle.
             return CreateWindowExA(0, kClassName, "", kDemoStyle, 0, 0, 10, 10, notAWindow, nullptr, Instance(),
                                    nullptr) == nullptr;
         },
         ERROR_INVALID_WINDOW_HANDLE, [&] { return CreateTestWindow() == nullptr; }},
        {"ShowWindow", [&] { return !ShowWindow(window, 99); }, ERROR_INVALID_SHOWWIN_COMMAND,
         [&] { return ShowWindow(window, SW_SHOW); }},
        {"DestroyWindow", [&] { return !DestroyWindow(notAWindow); }, ERROR_INVALID_WINDOW_HANDLE,
         [&] { return !DestroyWindow(CreateTestWindow()); }},
        {"MoveWindow", [&] { return !MoveWindow(notAWindow, 0, 0, 10, 10, TRUE); }, ERROR_INVALID_WINDOW_HANDLE,
         [&] { return !MoveWindow(window, 0, 0, 10, 10, TRUE); }},
        {"GetWindowRect", [&] { return !GetWindowRect(window, nullptr); }, ERROR_INVALID_PARAMETER,
         [&] { return !GetWindowRect(window, &rect); }},
        {"GetClientRect", [&] { return !GetClientRect(notAWindow, &rect); }, ERROR_INVALID_WINDOW_HANDLE,
         [&] { return !GetClientRect(window, &rect); }},
        {"PostMessageA", [&] { return !PostMessageA(notAWindow, WM_USER, 0, 0); }, ERROR_INVALID_WINDOW_HANDLE,
         [&] { return !PostMessageA(window, WM_USER, 0, 0); }},
        {"MessageBoxA", [&] { return MessageBoxA(window, "text", "caption", 0xF) == 0; }, ERROR_INVALID_MSGBOX_STYLE,
         [&] { return MessageBoxA(window, "text", "caption", MB_OK) == 0; }},
        {"MessageBoxA", [&] { return MessageBoxA(notAWindow, "text", "caption", MB_OK) == 0; },
         ERROR_INVALID_WINDOW_HANDLE, [&] { return MessageBoxA(nullptr, "text", "caption", MB_OK) == 0; }},
        {"FormatMessageA",
         [&] {
             // The message exists, so the refusal is about the room for it.
             return FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, tooSmall, sizeof tooSmall, nullptr) == 0;
         },
         ERROR_INSUFFICIENT_BUFFER,
         [&] {
             return FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, buffer, sizeof buffer, nullptr) == 0;
         }},
        {"FormatMessageA",
         [&] {
             // The buffer is large enough this time, but the system has no message with this
             // number.
             return FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 99999, 0, buffer, sizeof buffer, nullptr) == 0;
         },
         ERROR_MR_MID_NOT_FOUND,
         [&] {
             return FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, buffer, sizeof buffer, nullptr) == 0;
         }},
        {"LocalFree", [&] { return LocalFree(buffer) != nullptr; }, ERROR_INVALID_HANDLE,
         [&] { return LocalFree(allocated) != nullptr; }},
        {"LoadIconA", [&] { return LoadIconA(nullptr, MAKEINTRESOURCEA(1)) == nullptr; }, ERROR_RESOURCE_NAME_NOT_FOUND,
         [&] { return LoadIconA(nullptr, IDI_APPLICATION) == nullptr; }},
        {"LoadCursorA", [&] { return LoadCursorA(Instance(), IDC_ARROW) == nullptr; }, ERROR_RESOURCE_NAME_NOT_FOUND,
         [&] { return LoadCursorA(nullptr, IDC_ARROW) == nullptr; }},
        {"QueryPerformanceCounter", [&] { return !QueryPerformanceCounter(nullptr); }, ERROR_INVALID_PARAMETER,
         [&] { return !QueryPerformanceCounter(&counter); }},
        {"QueryPerformanceFrequency", [&] { return !QueryPerformanceFrequency(nullptr); }, ERROR_INVALID_PARAMETER,
         [&] { return !QueryPerformanceFrequency(&counter); }},
        {"GetFileAttributesExA", [&] { return !GetFileAttributesExA(nullptr, GetFileExInfoStandard, &attributes); },
         ERROR_INVALID_PARAMETER, [&] { return !GetFileAttributesExA(".", GetFileExInfoStandard, &attributes); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        // Planned before the refused call, so that call has the chance to take it wrongly.
        win32::test::FailCall(c.service, kPlanned);
        SetLastError(0);
        EXPECT_TRUE(c.refused());
        EXPECT_EQ(GetLastError(), c.ownError) << "a refused call must not take the planned failure";
        // Clears the service's own error, so that the planned code must come from the valid call.
        SetLastError(0);
        c.valid();
        EXPECT_EQ(GetLastError(), kPlanned) << "the plan must wait for the first call that passes its checks";
        // Without this the planned code would still be standing, and the last check would fail
        // even after a success.
        SetLastError(0);
        c.valid();
        // Compared with the planned code and not with zero, because a successful call need not
        // leave the last error untouched.
        EXPECT_NE(GetLastError(), kPlanned) << "one plan, one failure";
    }
}

}  // namespace
}  // namespace win32_tests
