// Windows: created hidden with their creation messages, sized through one table of frame metrics so
// that the demo's arithmetic gives an 800x600 client (the SDL window's drawable size), shown, and
// destroyed with WM_DESTROY and WM_NCDESTROY before DestroyWindow returns.
#include <SDL.h>

#include "platform/windows/DeviceWindowServices.hpp"
#include "tests/platform/windows/LayerTest.hpp"

namespace win32_tests {
namespace {

using WindowsTest = LayerTest;

// The right and bottom edges of a RECT lie just outside it, so the plain difference is the size.
// MoveWindow and CreateWindowExA want sizes, while GetWindowRect and AdjustWindowRectEx deal in
// edges.
LONG Width(const RECT& r) { return r.right - r.left; }
LONG Height(const RECT& r) { return r.bottom - r.top; }

TEST_F(WindowsTest, CreationSendsTheCreationMessagesAndLeavesTheWindowHidden) {
    ASSERT_NE(RegisterTestClass(), 0);
    int parameter = 0;
    CREATESTRUCTA seen{};
    Recorder::handlers[WM_CREATE] = [&](HWND, WPARAM, LPARAM lParam) -> LRESULT {
        // Copied while the message is being handled, because lParam points to a record that is
        // good only for that time.
        seen = *reinterpret_cast<CREATESTRUCTA*>(lParam);
        return 0;
    };
    const HWND window = CreateWindowExA(kDemoExStyle, kClassName, "Title", kDemoStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                                        CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, Instance(), &parameter);
    ASSERT_NE(window, nullptr);
    // WM_GETMINMAXINFO comes before WM_NCCREATE, so a procedure must cope with a message ahead of
    // its creation messages. No WM_SIZE or WM_SHOWWINDOW appears: those wait for the first
    // ShowWindow.
    EXPECT_EQ(Recorder::MessagesOf(window),
              (std::vector<UINT>{WM_GETMINMAXINFO, WM_NCCREATE, WM_NCCALCSIZE, WM_CREATE}));
    EXPECT_EQ(seen.lpCreateParams, &parameter);
    EXPECT_STREQ(seen.lpszName, "Title");
    EXPECT_STREQ(seen.lpszClass, kClassName);
    EXPECT_EQ(static_cast<DWORD>(seen.style), kDemoStyle);
    EXPECT_EQ(seen.dwExStyle, kDemoExStyle);
    EXPECT_EQ(seen.hInstance, Instance());

    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(win32::IsLiveWindow(window));
    EXPECT_FALSE(IsWindowVisible(window));
    SDL_Window* sdlWindow = win32::SdlWindowOf(window);
    ASSERT_NE(sdlWindow, nullptr);
    EXPECT_FALSE(SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_SHOWN);
    // The demo's style has no WS_THICKFRAME, so the SDL window must not be resizable either.
    EXPECT_FALSE(SDL_GetWindowFlags(sdlWindow) & SDL_WINDOW_RESIZABLE);
}

// Refuses creation at each of the two points where a procedure may do so and checks which messages
// follow, that the handle is dead, and that a failure planned for DestroyWindow is still waiting
// afterwards.
TEST_F(WindowsTest, AProcedureThatRefusesCreationGetsTheDestructionMessages) {
    struct Case {
        const char* name;
        UINT refusingMessage;
        LRESULT refusal;
        std::vector<UINT> messagesAfterRefusal;
    };
    // A window refused at WM_NCCREATE gets WM_NCDESTROY alone. One refused at WM_CREATE had come
    // further, so it gets WM_DESTROY first.
    const Case cases[] = {
        {"WM_NCCREATE returns FALSE", WM_NCCREATE, FALSE, {WM_NCDESTROY}},
        {"WM_CREATE returns -1", WM_CREATE, -1, {WM_DESTROY, WM_NCDESTROY}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the class and the windows of the row before, so that the class can be registered
        // again. The recorder's lists are static and are cleared separately.
        win32::test::Reset();
        Recorder::received.clear();
        Recorder::handlers.clear();
        ASSERT_NE(RegisterTestClass(), 0);
        // Holds the row by reference, which is sound because the handlers are cleared before the
        // row ends.
        Recorder::handlers[c.refusingMessage] = [&](HWND, WPARAM, LPARAM) { return c.refusal; };
        // Planned for the program's next DestroyWindow: the layer's own clearing-up must not meet it.
        win32::test::FailCall("DestroyWindow", ERROR_ACCESS_DENIED);
        EXPECT_EQ(CreateTestWindow(), nullptr);
        ASSERT_FALSE(Recorder::received.empty());
        // CreateWindowExA returned null, so the handle has to come from the first message
        // recorded.
        const HWND refused = Recorder::received.front().window;
        const std::vector<UINT> all = Recorder::MessagesOf(refused);
        const auto refusal = std::find(all.begin(), all.end(), c.refusingMessage);
        ASSERT_NE(refusal, all.end());
        // Starts one past the refusal, so the comparison covers everything sent after it and
        // nothing before.
        EXPECT_EQ(std::vector<UINT>(refusal + 1, all.end()), c.messagesAfterRefusal);
        EXPECT_FALSE(IsWindow(refused));
        // Nothing is left of it: the class has no windows.
        EXPECT_TRUE(UnregisterClassA(kClassName, Instance()));

        ASSERT_NE(RegisterTestClass(), 0);
        // Otherwise the next window would be refused by the same handler.
        Recorder::handlers.clear();
        const HWND next = CreateTestWindow();
        ASSERT_NE(next, nullptr);
        EXPECT_FALSE(DestroyWindow(next)) << "the planned failure was spent inside CreateWindowExA";
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    }
}

// Follows the demo's way to its size: measure the outer and client rectangles, take the difference
// as the frame, and move the window to 800x600 plus that frame.
TEST_F(WindowsTest, TheDemoSizingGivesAnExact800By600Client) {
    ASSERT_NE(RegisterTestClass(), 0);
    const HWND window = CreateTestWindow();
    ASSERT_NE(window, nullptr);
    RECT outer{}, client{};
    ASSERT_TRUE(GetWindowRect(window, &outer));
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.left, 0);
    EXPECT_EQ(client.top, 0);
    // The default size is not what the demo wants, so its own sizing has work to do.
    EXPECT_FALSE(client.right == 800 && client.bottom == 600);

    Recorder::received.clear();
    // Outer minus client leaves the frame, 10 wide and 33 high, whatever the default size was.
    // Adding the wanted client gives 810x633.
    ASSERT_TRUE(MoveWindow(window, outer.left, outer.top, Width(outer) - client.right + 800,
                           Height(outer) - client.bottom + 600, TRUE));
    RECT movedOuter{}, movedClient{};
    ASSERT_TRUE(GetWindowRect(window, &movedOuter));
    ASSERT_TRUE(GetClientRect(window, &movedClient));
    EXPECT_EQ(movedClient.right, 800);
    EXPECT_EQ(movedClient.bottom, 600);
    EXPECT_EQ(movedOuter.left, outer.left);
    EXPECT_EQ(movedOuter.top, outer.top);
    EXPECT_EQ(Width(movedOuter), 810);   // 5 on either side
    EXPECT_EQ(Height(movedOuter), 633);  // 28 above, 5 below
    EXPECT_TRUE(Recorder::Saw(window, WM_SIZE, SIZE_RESTORED));
    // Checks each WM_SIZE the move caused. The Saw above makes sure that there is at least one, as
    // the loop would pass with none. The width is in the low word of lParam and the height in the
    // high word.
    for (const Received& r : Recorder::received) {
        if (r.message == WM_SIZE) {
            EXPECT_EQ(r.lParam, (600 << 16) | 800);
        }
    }

    int width = 0, height = 0;
    // The SDL window is the client area without the frame, so its size in pixels must be the
    // client's.
    SDL_GetWindowSizeInPixels(win32::SdlWindowOf(window), &width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
}

// Takes a client rectangle out to a window rectangle with AdjustWindowRectEx and back through
// CreateWindowExA. The client must come out unchanged, which holds only if both use the same
// frame.
TEST_F(WindowsTest, EveryCallUsesTheSameFrameMetrics) {
    struct Case {
        const char* name;
        DWORD style;
        DWORD exStyle;
        // Four thicknesses stored in a RECT, not the corners of a rectangle.
        RECT frame;  // what the frame adds on the left, top, right and bottom
    };
    // A client edge adds 2 on every side: the fixed frame goes from 3 to 5 and the sizing frame
    // from 8 to 10. The caption adds 23 at the top, so 3 becomes 26 and 8 becomes 31.
    // WS_EX_OVERLAPPEDWINDOW includes the client edge.
    const Case cases[] = {
        {"the demo's fixed frame with client edge", kDemoStyle, kDemoExStyle, {5, 28, 5, 5}},
        {"fixed frame", kDemoStyle, 0, {3, 26, 3, 3}},
        {"sizing frame", WS_OVERLAPPEDWINDOW, 0, {8, 31, 8, 8}},
        {"sizing frame with client edge", WS_OVERLAPPEDWINDOW, WS_EX_CLIENTEDGE, {10, 33, 10, 10}},
        {"bordered pop-up", WS_POPUP | WS_BORDER, 0, {1, 1, 1, 1}},
        {"bare pop-up", WS_POPUP, 0, {0, 0, 0, 0}},
    };
    ASSERT_NE(RegisterTestClass(), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A client of 200x100 at (100, 100). With the demo's frame it grows to left 95, top 72,
        // right 305 and bottom 205, a window of 210x133.
        RECT adjusted{100, 100, 300, 200};
        ASSERT_TRUE(AdjustWindowRectEx(&adjusted, c.style, FALSE, c.exStyle));
        EXPECT_EQ(adjusted.left, 100 - c.frame.left);
        EXPECT_EQ(adjusted.top, 100 - c.frame.top);
        EXPECT_EQ(adjusted.right, 300 + c.frame.right);
        EXPECT_EQ(adjusted.bottom, 200 + c.frame.bottom);

        const HWND window = CreateWindowExA(c.exStyle, kClassName, "", c.style, adjusted.left, adjusted.top,
                                            Width(adjusted), Height(adjusted), nullptr, nullptr, Instance(), nullptr);
        ASSERT_NE(window, nullptr);
        RECT client{};
        ASSERT_TRUE(GetClientRect(window, &client));
        EXPECT_EQ(client.right, 200);
        EXPECT_EQ(client.bottom, 100);
        int x = 0, y = 0, width = 0, height = 0;
        // SDL's position is the corner of the client area, so it must be 100, 100 and not the
        // adjusted corner given to CreateWindowExA.
        SDL_GetWindowPosition(win32::SdlWindowOf(window), &x, &y);
        SDL_GetWindowSizeInPixels(win32::SdlWindowOf(window), &width, &height);
        EXPECT_EQ(x, 100);
        EXPECT_EQ(y, 100);
        EXPECT_EQ(width, 200);
        EXPECT_EQ(height, 100);
        DestroyWindow(window);
    }
}

// Two windows placed by default must differ in both left and top but have the same size. The check
// that the width is positive keeps two empty rectangles from passing as equal.
TEST_F(WindowsTest, DefaultPlacementCascades) {
    ASSERT_NE(RegisterTestClass(), 0);
    const HWND first = CreateTestWindow();
    const HWND second = CreateTestWindow();
    RECT a{}, b{};
    ASSERT_TRUE(GetWindowRect(first, &a));
    ASSERT_TRUE(GetWindowRect(second, &b));
    EXPECT_NE(a.left, b.left);
    EXPECT_NE(a.top, b.top);
    EXPECT_GT(Width(a), 0);
    EXPECT_EQ(Width(a), Width(b));
    EXPECT_EQ(Height(a), Height(b));
}

TEST_F(WindowsTest, ShowingTellsTheWindowItsSizeOnceAndShowsTheSdlWindow) {
    ASSERT_NE(RegisterTestClass(), 0);
    const HWND window = CreateTestWindow();
    ASSERT_NE(window, nullptr);
    Recorder::received.clear();
    // ShowWindow returns whether the window was visible before, so FALSE here is no failure.
    EXPECT_FALSE(ShowWindow(window, SW_SHOWDEFAULT));  // it was hidden
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_TRUE(SDL_GetWindowFlags(win32::SdlWindowOf(window)) & SDL_WINDOW_SHOWN);
    // Read without running the queue: the messages must have reached the procedure by the time
    // ShowWindow returned. Their presence is checked, not their order.
    const std::vector<UINT> firstShow = Recorder::MessagesOf(window);
    for (UINT expected : {WM_SHOWWINDOW, WM_ACTIVATE, WM_SETFOCUS, WM_SIZE, WM_MOVE})
        EXPECT_NE(std::find(firstShow.begin(), firstShow.end(), expected), firstShow.end()) << expected;
    EXPECT_TRUE(Recorder::Saw(window, WM_SHOWWINDOW, TRUE));

    // The first show has told the size already, so a second one must not repeat WM_SIZE.
    Recorder::received.clear();
    EXPECT_TRUE(ShowWindow(window, SW_SHOW));  // it was visible
    EXPECT_FALSE(Recorder::Saw(window, WM_SIZE, SIZE_RESTORED));

    EXPECT_TRUE(ShowWindow(window, SW_HIDE));
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_TRUE(Recorder::Saw(window, WM_SHOWWINDOW, FALSE));
    EXPECT_FALSE(SDL_GetWindowFlags(win32::SdlWindowOf(window)) & SDL_WINDOW_SHOWN);

    // The window is hidden at this point, so FALSE would also be the normal answer; the error code
    // is what shows the refusal.
    EXPECT_FALSE(ShowWindow(window, 12));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_SHOWWIN_COMMAND));
}

TEST_F(WindowsTest, DestructionIsOverWhenDestroyWindowReturns) {
    const HWND window = OpenDemoWindow();
    ASSERT_NE(window, nullptr);
    // Left waiting in the queue on purpose, so that the peek after the destruction can show it was
    // removed with its window.
    ASSERT_TRUE(PostMessageA(window, WM_USER, 1, 2));
    Recorder::received.clear();
    bool liveDuringDestroy = false;
    Recorder::handlers[WM_DESTROY] = [&](HWND w, WPARAM, LPARAM) -> LRESULT {
        // Asked from inside the handler: the handle must still be good during WM_DESTROY, so that
        // a procedure can use its window to clean up.
        liveDuringDestroy = IsWindow(w) != FALSE;
        return 0;
    };

    ASSERT_TRUE(DestroyWindow(window));
    const std::vector<UINT> messages = Recorder::MessagesOf(window);
    // Stops the test before size() - 2 could wrap round on a shorter list.
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2], static_cast<UINT>(WM_DESTROY));
    EXPECT_EQ(messages.back(), static_cast<UINT>(WM_NCDESTROY));
    EXPECT_TRUE(liveDuringDestroy);

    EXPECT_FALSE(IsWindow(window));
    EXPECT_FALSE(win32::IsLiveWindow(window));
    EXPECT_EQ(win32::SdlWindowOf(window), nullptr);
    MSG message{};
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));  // its posted message went with it

    RECT rect{};
    struct Call {
        const char* name;
        std::function<BOOL()> call;
    };
    // Services that take a window, each given the handle of the one just destroyed. They must
    // report it as invalid.
    const Call calls[] = {
        {"DestroyWindow", [&] { return DestroyWindow(window); }},
        {"ShowWindow", [&] { return ShowWindow(window, SW_SHOW); }},
        {"MoveWindow", [&] { return MoveWindow(window, 0, 0, 10, 10, TRUE); }},
        {"GetWindowRect", [&] { return GetWindowRect(window, &rect); }},
        {"GetClientRect", [&] { return GetClientRect(window, &rect); }},
        {"PostMessageA", [&] { return PostMessageA(window, WM_USER, 0, 0); }},
    };
    for (const Call& c : calls) {
        SCOPED_TRACE(c.name);
        // Every row expects the same code, so without this the first row's error would satisfy the
        // rest.
        SetLastError(0);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    }
}

TEST_F(WindowsTest, DestroyingAnOwnerDestroysTheWindowsItOwns) {
    ASSERT_NE(RegisterTestClass(), 0);
    const HWND owner = CreateTestWindow();
    // A WS_POPUP window given another window in the parent argument is owned by it and is not its
    // child. The test destroys only the owner.
    const HWND owned =
        CreateWindowExA(0, kClassName, "Owned", WS_POPUP, 0, 0, 50, 50, owner, nullptr, Instance(), nullptr);
    ASSERT_NE(owned, nullptr);
    ASSERT_TRUE(DestroyWindow(owner));
    EXPECT_FALSE(IsWindow(owned));
    // The recorder keeps its messages by handle value, so they can be looked up after the window
    // is gone.
    EXPECT_EQ(Recorder::MessagesOf(owned).back(), static_cast<UINT>(WM_NCDESTROY));
}

// Plans a failure for each service in turn. The call must report it and change nothing, and the
// window must still be usable for the next row.
TEST_F(WindowsTest, InjectedFailuresLeaveTheWindowAsItWas) {
    ASSERT_NE(RegisterTestClass(), 0);
    const HWND window = CreateTestWindow();
    ASSERT_NE(window, nullptr);
    RECT before{};
    ASSERT_TRUE(GetWindowRect(window, &before));
    RECT rect{};
    struct Case {
        const char* service;
        std::function<bool()> failed;  // made the call and saw its failure result
    };
    // ShowWindow also returns FALSE for a window that was hidden before, so its row checks that
    // the window is still invisible. The DestroyWindow row checks that the window still exists.
    const Case cases[] = {
        {"CreateWindowExA", [&] { return CreateTestWindow() == nullptr; }},
        {"GetWindowRect", [&] { return !GetWindowRect(window, &rect); }},
        {"GetClientRect", [&] { return !GetClientRect(window, &rect); }},
        {"MoveWindow", [&] { return !MoveWindow(window, 1, 2, 300, 200, TRUE); }},
        {"ShowWindow", [&] { return !ShowWindow(window, SW_SHOW) && !IsWindowVisible(window); }},
        {"DestroyWindow", [&] { return !DestroyWindow(window) && IsWindow(window); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.service);
        win32::test::FailCall(c.service, ERROR_NOT_ENOUGH_MEMORY);
        SetLastError(0);
        EXPECT_TRUE(c.failed());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
        RECT after{};
        // Works even after the GetWindowRect row, because that row's call has used up the plan.
        // Left and right together would betray the move to 1 and the width of 300 in the
        // MoveWindow row.
        ASSERT_TRUE(GetWindowRect(window, &after));
        EXPECT_EQ(after.left, before.left);
        EXPECT_EQ(after.right, before.right);
    }
    EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(WindowsTest, HandlesThatAreNotWindowsAreRefused) {
    const HWND bogus = reinterpret_cast<HWND>(0x1234);
    EXPECT_FALSE(IsWindow(bogus));
    EXPECT_FALSE(win32::IsLiveWindow(bogus));
    EXPECT_EQ(win32::SdlWindowOf(bogus), nullptr);
    EXPECT_EQ(win32::SdlWindowOf(nullptr), nullptr);
    // WM_CLOSE by default destroys the window, so this is the message where acting on a bad handle
    // would matter. Zero is an ordinary result too, so for SendMessageA the last error shows the
    // refusal.
    EXPECT_EQ(DefWindowProcA(bogus, WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(SendMessageA(bogus, WM_CLOSE, 0, 0), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
}

TEST_F(WindowsTest, WithNoDisplayWindowsAreNotSupportedAndTheUserIsToldOnce) {
    // Comes before the first window is created. Registering a class must still work without a
    // display.
    win32::test::RunWithoutDisplay();
    ASSERT_NE(RegisterTestClass(), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(CreateTestWindow(), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    // A second attempt, so that the search below can show that the explanation is not repeated.
    EXPECT_EQ(CreateTestWindow(), nullptr);
    const std::string said = testing::internal::GetCapturedStderr();
    const std::string opening = "No display could be opened (";
    // Must stop the test when nothing is found, because the next line searches on from one past
    // this position.
    ASSERT_NE(said.find(opening), std::string::npos) << said;
    EXPECT_EQ(said.find(opening, said.find(opening) + 1), std::string::npos) << "said more than once: " << said;
    EXPECT_NE(said.find("DISPLAY"), std::string::npos);
    EXPECT_NE(said.find("capture tool"), std::string::npos);
}

}  // namespace
}  // namespace win32_tests
