// SDL's own events, as the offscreen driver delivers them, become the layer's input: key events with
// virtual-key codes, the close request, and the quit request that SDL makes of SIGINT and SIGTERM.
#include <SDL.h>

#include "platform/windows/DeviceWindowServices.hpp"
#include "tests/platform/windows/LayerTest.hpp"

namespace win32_tests {
namespace {

using SdlEventsTest = LayerTest;

// Queues a key event as SDL would, addressed by the window's SDL ID; the layer meets it when the
// test next peeks or drains. The state is derived from the type so that the two agree.
// SDL_PushEvent returns 1 when the event was queued, and 0 when a filter dropped it. A failed
// ASSERT leaves this helper but not the test that called it.
void PushKey(HWND window, Uint32 type, SDL_Keycode key, SDL_Scancode scancode, Uint16 modifiers = 0) {
    SDL_Event event{};
    event.type = type;
    event.key.windowID = SDL_GetWindowID(win32::SdlWindowOf(window));
    event.key.state = type == SDL_KEYDOWN ? SDL_PRESSED : SDL_RELEASED;
    event.key.keysym.sym = key;
    event.key.keysym.scancode = scancode;
    event.key.keysym.mod = modifiers;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

// Queues the notification alone: SDL's window is not itself closed, maximised or minimised by it,
// so what the tests see is the layer's answer to the event.
void PushWindowEvent(HWND window, Uint8 what) {
    SDL_Event event{};
    event.type = SDL_WINDOWEVENT;
    event.window.windowID = SDL_GetWindowID(win32::SdlWindowOf(window));
    event.window.event = what;
    ASSERT_EQ(SDL_PushEvent(&event), 1) << SDL_GetError();
}

TEST_F(SdlEventsTest, KeyEventsArriveAsKeyMessagesWithVirtualKeyCodes) {
    struct Case {
        const char* name;
        SDL_Keycode key;
        SDL_Scancode scancode;
        int virtualKey;
    };
    // Letters and digits have their upper-case ASCII code as virtual key, so SDL's 'w' becomes
    // 'W'. The Z row pairs the key Z with the place of Y, as on a German keyboard, and the key
    // must win. Left and right modifiers share one code, while keypad 5 stays apart from the digit
    // 5.
    const Case cases[] = {
        {"Escape", SDLK_ESCAPE, SDL_SCANCODE_ESCAPE, VK_ESCAPE},
        {"Enter", SDLK_RETURN, SDL_SCANCODE_RETURN, VK_RETURN},
        {"Right arrow", SDLK_RIGHT, SDL_SCANCODE_RIGHT, VK_RIGHT},
        {"Up arrow", SDLK_UP, SDL_SCANCODE_UP, VK_UP},
        {"W", SDLK_w, SDL_SCANCODE_W, 'W'},
        {"a letter by the layout, not the place", SDLK_z, SDL_SCANCODE_Y, 'Z'},
        {"a digit", SDLK_4, SDL_SCANCODE_4, '4'},
        {"punctuation", SDLK_SLASH, SDL_SCANCODE_SLASH, VK_OEM_2},
        {"F4", SDLK_F4, SDL_SCANCODE_F4, VK_F4},
        {"left Shift", SDLK_LSHIFT, SDL_SCANCODE_LSHIFT, VK_SHIFT},
        {"right Ctrl", SDLK_RCTRL, SDL_SCANCODE_RCTRL, VK_CONTROL},
        {"keypad 5", SDLK_KP_5, SDL_SCANCODE_KP_5, VK_NUMPAD5},
    };
    const HWND window = OpenDemoWindow();
    ASSERT_NE(window, nullptr);
    MSG message{};
    // Takes the messages left from opening the window; otherwise the first peek in the loop below
    // could return one of them instead of the key.
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PushKey(window, SDL_KEYDOWN, c.key, c.scancode);
        // One peek must both fetch the SDL event and return its message. The message is not passed
        // to TranslateMessage, so no WM_CHAR gets in before the WM_KEYUP.
        ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(message.hwnd, window);
        EXPECT_EQ(message.message, static_cast<UINT>(WM_KEYDOWN));
        EXPECT_EQ(message.wParam, static_cast<WPARAM>(c.virtualKey));
        // The top bit, 0x8000, means that the key is down now. It is tested after the peek, when
        // the event has been taken in.
        EXPECT_TRUE(GetAsyncKeyState(c.virtualKey) & 0x8000);

        PushKey(window, SDL_KEYUP, c.key, c.scancode);
        ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(message.message, static_cast<UINT>(WM_KEYUP));
        EXPECT_EQ(message.wParam, static_cast<WPARAM>(c.virtualKey));
        EXPECT_FALSE(GetAsyncKeyState(c.virtualKey) & 0x8000);
    }
}

// No Caps Lock key is pressed here: the state comes solely with the modifiers of the Q event, and
// must still turn q into 'Q'.
TEST_F(SdlEventsTest, CapsLockComesFromSdlsModifierState) {
    const HWND window = OpenDemoWindow();
    ASSERT_NE(window, nullptr);
    DrainQueue();
    PushKey(window, SDL_KEYDOWN, SDLK_q, SDL_SCANCODE_Q, KMOD_CAPS);
    MSG message{};
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    // Posts the WM_CHAR that the second peek picks up.
    TranslateMessage(&message);
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_CHAR));
    EXPECT_EQ(message.wParam, static_cast<WPARAM>('Q'));
}

TEST_F(SdlEventsTest, SdlsCloseRequestClosesTheWindowTheStandardWay) {
    const HWND window = OpenDemoWindow();
    ASSERT_NE(window, nullptr);
    DrainQueue();
    // Forgets the messages of opening, so that the ones found below come from the close request.
    Recorder::received.clear();
    PushWindowEvent(window, SDL_WINDOWEVENT_CLOSE);
    DrainQueue();
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(Recorder::Saw(window, WM_SYSCOMMAND, SC_CLOSE));
    EXPECT_TRUE(Recorder::Saw(window, WM_CLOSE, 0));
}

TEST_F(SdlEventsTest, AltF4FromSdlClosesTheWindow) {
    const HWND window = OpenDemoWindow();
    ASSERT_NE(window, nullptr);
    DrainQueue();
    Recorder::received.clear();
    // Alt goes down first and F4 carries it as a modifier, so both arrive as WM_SYSKEYDOWN.
    // Neither key is released: the press alone has to close the window.
    PushKey(window, SDL_KEYDOWN, SDLK_LALT, SDL_SCANCODE_LALT, KMOD_LALT);
    PushKey(window, SDL_KEYDOWN, SDLK_F4, SDL_SCANCODE_F4, KMOD_LALT);
    DrainQueue();
    EXPECT_TRUE(Recorder::Saw(window, WM_SYSKEYDOWN, VK_MENU));
    EXPECT_TRUE(Recorder::Saw(window, WM_SYSKEYDOWN, VK_F4));
    EXPECT_TRUE(Recorder::Saw(window, WM_SYSCOMMAND, SC_CLOSE));
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(SdlEventsTest, SdlsQuitRequestClosesEveryTopLevelWindow) {
    const HWND first = OpenDemoWindow();
    const HWND second = CreateTestWindow();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    int quitCode = -1;
    // Each window posts the same code as it goes, so the result does not depend on which one is
    // destroyed last.
    Recorder::handlers[WM_NCDESTROY] = [](HWND, WPARAM, LPARAM) -> LRESULT {
        PostQuitMessage(0);
        return 0;
    };
    DrainQueue();
    // A quit event carries no window ID, so it cannot single out one of the two windows.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);
    // DrainQueue returns -1 when it takes no WM_QUIT, so 0 shows that one arrived.
    quitCode = DrainQueue();
    EXPECT_FALSE(IsWindow(first));
    EXPECT_FALSE(IsWindow(second));
    EXPECT_EQ(quitCode, 0);
}

// kDemoStyle has WS_MINIMIZEBOX but no WS_MAXIMIZEBOX, which is why the two events are answered
// differently.
TEST_F(SdlEventsTest, TheWindowManagersMaximiseIsRefusedAndItsMinimiseAllowed) {
    const HWND window = OpenDemoWindow();
    ASSERT_NE(window, nullptr);
    DrainQueue();
    PushWindowEvent(window, SDL_WINDOWEVENT_MAXIMIZED);
    DrainQueue();
    EXPECT_FALSE(IsZoomed(window));
    PushWindowEvent(window, SDL_WINDOWEVENT_MINIMIZED);
    DrainQueue();
    EXPECT_TRUE(IsIconic(window));
    PushWindowEvent(window, SDL_WINDOWEVENT_RESTORED);
    DrainQueue();
    EXPECT_FALSE(IsIconic(window));
}

TEST_F(SdlEventsTest, EventsOfWindowsFromBeforeResetAreDropped) {
    const HWND window = OpenDemoWindow();
    ASSERT_NE(window, nullptr);
    PushKey(window, SDL_KEYDOWN, SDLK_ESCAPE, SDL_SCANCODE_ESCAPE);
    // Comes before the first peek, while the key is still in SDL's queue. Its window ID then
    // belongs to no window, and neither a message nor a pressed key may come of it.
    win32::test::Reset();
    MSG message{};
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(GetAsyncKeyState(VK_ESCAPE) & 0x8000);
}

}  // namespace
}  // namespace win32_tests
