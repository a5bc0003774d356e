// DefWindowProcA: it carries out the standard close commands, refuses what the window's style does not
// offer (sizing by dragging, maximising) and allows minimising.
#include "tests/platform/windows/LayerTest.hpp"

namespace win32_tests {
namespace {

using DefaultWindowProcedureTest = LayerTest;

// The index of the first message `message` (with that wParam) the window received, or -1.
int IndexOf(HWND window, UINT message, WPARAM wParam) {
    // The log is in order of arrival, so comparing two results tells which message came first.
    for (std::size_t i = 0; i < Recorder::received.size(); ++i) {
        const Received& r = Recorder::received[i];
        if (r.window == window && r.message == message && r.wParam == wParam) return static_cast<int>(i);
    }
    return -1;
}

TEST_F(DefaultWindowProcedureTest, TheUsersCloseCommandsDestroyTheWindowWithoutAsking) {
    struct Case {
        const char* name;
        std::function<void(HWND)> close;
    };
    const Case cases[] = {
        {"the close box", [](HWND window) { win32::test::CloseWindowAsUser(window); }},
        {"Alt+F4",
         [](HWND) {
             // Alt stays down while F4 is typed. F4 without Alt is an ordinary key, which the
             // default procedure ignores, as KeysAndCharactersAreIgnored checks.
             win32::test::PressKey(VK_MENU);
             win32::test::TypeKey(VK_F4);
             win32::test::ReleaseKey(VK_MENU);
         }},
        {"Close on the system menu", [](HWND window) { PostMessageA(window, WM_SYSCOMMAND, SC_CLOSE, 0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens its own window in a reset layer. The log is emptied as well, so that
        // IndexOf cannot match messages left by an earlier case.
        win32::test::Reset();
        Recorder::received.clear();
        const HWND window = OpenDemoWindow();
        ASSERT_NE(window, nullptr);
        c.close(window);
        // The user's action only queues something. The window has to live until DrainQueue
        // delivers it.
        EXPECT_TRUE(IsWindow(window)) << "closed before the message loop ran";
        DrainQueue();
        EXPECT_FALSE(IsWindow(window));
        const int command = IndexOf(window, WM_SYSCOMMAND, SC_CLOSE);
        const int close = IndexOf(window, WM_CLOSE, 0);
        const int destroy = IndexOf(window, WM_DESTROY, 0);
        const int last = IndexOf(window, WM_NCDESTROY, 0);
        // Ruling out -1 here covers the other three as well. With command at 0 or more, each
        // EXPECT_LT forces the next index above the one before, so a missing later message, at -1,
        // fails its comparison.
        ASSERT_NE(command, -1);
        EXPECT_LT(command, close);
        EXPECT_LT(close, destroy);
        EXPECT_LT(destroy, last);
    }
}

TEST_F(DefaultWindowProcedureTest, AProcedureThatHandlesWmCloseItselfKeepsTheWindow) {
    const HWND window = OpenDemoWindow();
    ASSERT_NE(window, nullptr);
    // The handler answers WM_CLOSE itself, so the message does not reach DefWindowProcA, whose
    // answer to it would be to destroy the window.
    Recorder::handlers[WM_CLOSE] = [](HWND, WPARAM, LPARAM) -> LRESULT { return 0; };
    win32::test::CloseWindowAsUser(window);
    DrainQueue();
    EXPECT_TRUE(IsWindow(window));
    EXPECT_NE(IndexOf(window, WM_CLOSE, 0), -1);
}

TEST_F(DefaultWindowProcedureTest, OnlyTheCommandsTheStyleOffersAreCarriedOut) {
    struct Case {
        const char* name;
        DWORD style;
        WPARAM command;
        bool minimized;
        bool maximized;
    };
    // The last case works because the low four bits are masked off before the command is compared:
    // SC_MINIMIZE is 0xF020, the case sends 0xF022, and 0xF022 & 0xFFF0 is 0xF020 again. The other
    // cases pair a command with a style that does or does not offer it.
    const Case cases[] = {
        {"the demo's window is minimised", kDemoStyle, SC_MINIMIZE, true, false},
        {"the demo's window is not maximised", kDemoStyle, SC_MAXIMIZE, false, false},
        {"the demo's window is not sized by dragging", kDemoStyle, SC_SIZE, false, false},
        {"a window without a minimise box is not minimised", WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, SC_MINIMIZE,
         false, false},
        {"a window with a maximise box is maximised", WS_OVERLAPPEDWINDOW, SC_MAXIMIZE, false, true},
        {"the low four bits of the command are ignored", kDemoStyle, SC_MINIMIZE | 0x2, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        win32::test::Reset();
        Recorder::received.clear();
        ASSERT_NE(RegisterTestClass(), 0);
        const HWND window = CreateTestWindow(c.style);
        ASSERT_NE(window, nullptr);
        ShowWindow(window, SW_SHOW);
        RECT before{}, after{};
        GetWindowRect(window, &before);
        // Creating and showing the window also send messages. They are dropped here so that the
        // WM_SIZE looked for below can come only from the command.
        Recorder::received.clear();
        ASSERT_TRUE(PostMessageA(window, WM_SYSCOMMAND, c.command, 0));
        DrainQueue();
        GetWindowRect(window, &after);
        EXPECT_EQ(IsIconic(window) != FALSE, c.minimized);
        EXPECT_EQ(IsZoomed(window) != FALSE, c.maximized);
        EXPECT_EQ(Recorder::Saw(window, WM_SIZE, SIZE_MINIMIZED), c.minimized);
        // This holds for every case, the minimised and maximised ones included: the state changes
        // while the width of the window rectangle stays as it was.
        EXPECT_EQ(after.right - after.left, before.right - before.left);
        EXPECT_TRUE(IsWindow(window));
    }
}

TEST_F(DefaultWindowProcedureTest, AMinimisedWindowIsRestored) {
    const HWND window = OpenDemoWindow();
    ASSERT_NE(window, nullptr);
    // Calling the procedure directly takes effect at once, so no DrainQueue is needed before the
    // state is checked.
    DefWindowProcA(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    ASSERT_TRUE(IsIconic(window));
    // Leaves only the messages of the restore in the log for the check below.
    Recorder::received.clear();
    DefWindowProcA(window, WM_SYSCOMMAND, SC_RESTORE, 0);
    EXPECT_FALSE(IsIconic(window));
    EXPECT_TRUE(Recorder::Saw(window, WM_SIZE, SIZE_RESTORED));
    // A client rectangle starts at 0, 0, so right and bottom are its width and height.
    RECT client{};
    GetClientRect(window, &client);
    EXPECT_EQ(client.right, 800);
    EXPECT_EQ(client.bottom, 600);
}

TEST_F(DefaultWindowProcedureTest, KeysAndCharactersAreIgnored) {
    const HWND window = OpenDemoWindow();
    ASSERT_NE(window, nullptr);
    struct Case {
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
    };
    // Alt's context bit is bit 29 of lParam. 0x003E0001 has it clear, so F4 must leave the window
    // open even when it arrives as WM_SYSKEYDOWN.
    const Case cases[] = {
        {WM_KEYDOWN, VK_ESCAPE, 0x00010001}, {WM_CHAR, 0x1B, 0x00010001},
        {WM_KEYDOWN, VK_F4, 0x003E0001},     {WM_SYSKEYDOWN, VK_F4, 0x003E0001},  // F4 without Alt's context bit
        {WM_CHAR, 'a', 0x001E0001},          {WM_KEYUP, VK_RETURN, static_cast<LPARAM>(0xC01C0001u)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(DefWindowProcA(window, c.message, c.wParam, c.lParam), 0);
        EXPECT_TRUE(IsWindow(window));
        EXPECT_TRUE(IsWindowVisible(window));
    }
}

}  // namespace
}  // namespace win32_tests
