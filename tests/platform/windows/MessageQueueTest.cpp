// The message queue: posted messages, then input, then WM_QUIT; PeekMessageA never waits; characters
// from TranslateMessage come first; input to a disabled window is dropped.
#include "tests/platform/windows/LayerTest.hpp"

namespace win32_tests {
namespace {

using MessageQueueTest = LayerTest;

// Puts posted messages, simulated input and quit requests into the queue and checks what
// PeekMessageA hands out, in which order and with which values. Whole sequences are compared in a
// short form without lParam; tests that care about lParam read the MSG itself. Where earlier
// messages would spoil the result, a test drains the queue before the step it checks. The later
// tests follow a message further, through TranslateMessage and DispatchMessageA to the window.
struct Taken {
    HWND window;
    UINT message;
    WPARAM wParam;
    bool operator==(const Taken&) const = default;
};

// Takes messages without translating or dispatching them, so no WM_CHAR is added along the way and
// the window does not react to what is taken. DrainQueue is the one to use when it should.
std::vector<Taken> TakeAll() {
    std::vector<Taken> taken;
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        taken.push_back(Taken{message.hwnd, message.message, message.wParam});
    return taken;
}

TEST_F(MessageQueueTest, PostedMessagesComeFirstThenInputThenOneQuit) {
    const HWND window = OpenDemoWindow();
    ASSERT_NE(window, nullptr);
    // The calls are made out of the expected order on purpose: the key is pressed first but comes
    // third, behind both posted messages.
    win32::test::PressKey(VK_RIGHT);
    ASSERT_TRUE(PostMessageA(window, WM_USER, 1, 0));
    PostQuitMessage(1);
    ASSERT_TRUE(PostMessageA(nullptr, WM_USER, 2, 0));  // posted after the quit, still taken before it
    PostQuitMessage(5);                                 // the calls coalesce; the latest code wins
    EXPECT_EQ(TakeAll(),
              (std::vector<Taken>{
                  {window, WM_USER, 1}, {nullptr, WM_USER, 2}, {window, WM_KEYDOWN, VK_RIGHT}, {nullptr, WM_QUIT, 5}}));
}

TEST_F(MessageQueueTest, AnEmptyQueueAnswersAtOnceAndLeavesTheRecordAlone) {
    MSG message{};
    // Marks the record, so that a write by the failed peek would show. A loop that tests
    // message.message after an empty peek depends on the record staying as it was.
    message.message = WM_USER + 7;
    message.wParam = 42;
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.message, static_cast<UINT>(WM_USER + 7));
    EXPECT_EQ(message.wParam, 42u);
}

TEST_F(MessageQueueTest, PeekingWithoutRemovingLeavesTheMessage) {
    ASSERT_TRUE(PostMessageA(nullptr, WM_USER, 3, 0));
    PostQuitMessage(2);
    MSG message{};
    // Two passes, because a single peek could not tell a message left in place from one taken out.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(message.message, static_cast<UINT>(WM_USER));
    }
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    // WM_QUIT obeys PM_NOREMOVE as well: it is reported twice, and the removing peek below then
    // uses it up.
    for (int pass = 0; pass < 2; ++pass) {
        ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE));
        EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
        EXPECT_EQ(message.wParam, 2u);
        EXPECT_EQ(message.hwnd, nullptr);
    }
    ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
    EXPECT_FALSE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(MessageQueueTest, FiltersSelectByWindowAndRange) {
    const HWND window = OpenDemoWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(PostMessageA(nullptr, WM_USER, 1, 0));
    ASSERT_TRUE(PostMessageA(window, WM_USER + 1, 2, 0));
    ASSERT_TRUE(PostMessageA(window, WM_APP, 3, 0));
    MSG message{};
    // The range includes both ends, so WM_APP to WM_APP selects that one message, ahead of two
    // posted earlier.
    ASSERT_TRUE(PeekMessageA(&message, window, WM_APP, WM_APP, PM_REMOVE));
    EXPECT_EQ(message.wParam, 3u);
    // A range of 0 to 0 means no range. The window filter still passes over the WM_USER posted
    // first, which has no window.
    ASSERT_TRUE(PeekMessageA(&message, window, 0, 0, PM_REMOVE));
    EXPECT_EQ(message.wParam, 2u);
    EXPECT_FALSE(PeekMessageA(&message, window, 0, 0, PM_REMOVE));
    // The handle -1 selects messages that have no window, so this finds the one the window filter
    // left behind.
    ASSERT_TRUE(PeekMessageA(&message, reinterpret_cast<HWND>(-1), 0, 0, PM_REMOVE));
    EXPECT_EQ(message.wParam, 1u);
}

TEST_F(MessageQueueTest, KeyPressesBecomeCharactersAheadOfEverythingPosted) {
    struct Case {
        const char* name;
        std::vector<int> held;
        int key;
        int character;  // -1: none
    };
    // Ctrl with a letter gives the letter's place in the alphabet: D is the fourth, hence 0x04.
    // Shift turns Enter from 0x0D into 0x0A.
    const Case cases[] = {
        {"Escape", {}, VK_ESCAPE, 0x1B},
        {"Enter", {}, VK_RETURN, 0x0D},
        {"Shift+Enter", {VK_SHIFT}, VK_RETURN, 0x0A},
        {"Backspace", {}, VK_BACK, 0x08},
        {"Tab", {}, VK_TAB, 0x09},
        {"Space", {}, VK_SPACE, ' '},
        {"a letter", {}, 'A', 'a'},
        {"a letter with Shift", {VK_SHIFT}, 'A', 'A'},
        {"a letter with Caps Lock", {VK_CAPITAL}, 'W', 'W'},
        {"a letter with Ctrl", {VK_CONTROL}, 'D', 0x04},
        {"a digit", {}, '1', '1'},
        {"a digit with Shift", {VK_RSHIFT}, '1', '!'},
        {"punctuation", {}, VK_OEM_2, '/'},
        {"punctuation with Shift", {VK_SHIFT}, VK_OEM_2, '?'},
        {"a keypad digit", {}, VK_NUMPAD7, '7'},
        {"an arrow", {}, VK_LEFT, -1},
        {"a function key", {}, VK_F1, -1},
        {"Shift alone", {}, VK_SHIFT, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        win32::test::Reset();
        const HWND window = OpenDemoWindow();
        ASSERT_NE(window, nullptr);
        for (int key : c.held) {
            win32::test::PressKey(key);
            // Caps Lock works by its toggle, which the press has set, so it is released again;
            // Shift and Ctrl count only while they stay down.
            if (key == VK_CAPITAL) win32::test::ReleaseKey(key);
        }
        // The keys pressed above left messages of their own, which the peeks below would otherwise
        // find first.
        TakeAll();
        win32::test::PressKey(c.key);
        ASSERT_TRUE(PostMessageA(window, WM_USER, 0, 0));
        MSG keyDown{};
        // The key arrived as input, behind the posted message.
        ASSERT_TRUE(PeekMessageA(&keyDown, nullptr, 0, 0, PM_REMOVE));
        ASSERT_EQ(keyDown.message, static_cast<UINT>(WM_USER));
        ASSERT_TRUE(PeekMessageA(&keyDown, nullptr, 0, 0, PM_REMOVE));
        ASSERT_EQ(keyDown.message, static_cast<UINT>(WM_KEYDOWN));
        // Posted before the translation, so the character can come out next only by going ahead of
        // a message already waiting.
        ASSERT_TRUE(PostMessageA(window, WM_USER, 1, 0));
        EXPECT_TRUE(TranslateMessage(&keyDown));

        MSG next{};
        ASSERT_TRUE(PeekMessageA(&next, nullptr, 0, 0, PM_REMOVE));
        // Without a character, the next message is the WM_USER posted just before the translation,
        // which shows that nothing was put ahead of it.
        if (c.character < 0) {
            EXPECT_EQ(next.message, static_cast<UINT>(WM_USER));
            continue;
        }
        EXPECT_EQ(next.message, static_cast<UINT>(WM_CHAR));
        EXPECT_EQ(next.wParam, static_cast<WPARAM>(c.character));
        // The character carries the lParam of the key press it came from.
        EXPECT_EQ(next.lParam, keyDown.lParam);
        EXPECT_EQ(next.hwnd, window);
    }
}

TEST_F(MessageQueueTest, TranslateMessageAnswersForKeyMessagesOnly) {
    const HWND window = OpenDemoWindow();
    ASSERT_NE(window, nullptr);
    struct Case {
        UINT message;
        WPARAM key;
        bool answer;
    };
    // The answer tells whether the message was a key message, not whether a character came of it:
    // releases and the left arrow give true as well.
    const Case cases[] = {
        {WM_KEYUP, VK_ESCAPE, true}, {WM_SYSKEYUP, VK_F4, true},  {WM_KEYDOWN, VK_LEFT, true},
        {WM_CHAR, 0x1B, false},      {WM_USER, VK_ESCAPE, false}, {WM_SYSCOMMAND, SC_CLOSE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const MSG message{window, c.message, c.key, 0x00010001, 0, {0, 0}};
        EXPECT_EQ(TranslateMessage(&message) != FALSE, c.answer);
        MSG next{};
        // None of the cases may leave a character behind, whatever the answer was; a WM_CHAR in
        // particular is not translated a second time.
        EXPECT_FALSE(PeekMessageA(&next, nullptr, 0, 0, PM_REMOVE)) << "posted " << next.message;
    }
}

TEST_F(MessageQueueTest, KeyMessagesCarryTheKeysDetailsInLParam) {
    struct Case {
        const char* name;
        std::function<void()> input;
        UINT message;
        WPARAM key;
        DWORD lParam;
    };
    // The low word of lParam is the repeat count and bits 16 to 23 are the scan code. Bit 24 marks
    // an extended key, bit 29 Alt held, bit 30 a key that was already down and bit 31 a release.
    // So 0xC01C0001 is count 1, scan code 0x1C, already down, released.
    const Case cases[] = {
        {"first press of Escape", [] { win32::test::PressKey(VK_ESCAPE); }, WM_KEYDOWN, VK_ESCAPE, 0x00010001},
        {"release of Enter", [] { win32::test::ReleaseKey(VK_RETURN); }, WM_KEYUP, VK_RETURN, 0xC01C0001},
        {"an extended key", [] { win32::test::PressKey(VK_RIGHT); }, WM_KEYDOWN, VK_RIGHT, 0x014D0001},
        {"auto-repeat", [] { win32::test::PressKey('A'); }, WM_KEYDOWN, 'A', 0x401E0001},
        {"F4 with Alt held", [] { win32::test::PressKey(VK_F4); }, WM_SYSKEYDOWN, VK_F4, 0x203E0001},
        {"the right Shift key", [] { win32::test::PressKey(VK_RSHIFT); }, WM_KEYDOWN, VK_SHIFT, 0x00360001},
        {"F10 alone", [] { win32::test::PressKey(VK_F10); }, WM_SYSKEYDOWN, VK_F10, 0x00440001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        win32::test::Reset();
        const HWND window = OpenDemoWindow();
        ASSERT_NE(window, nullptr);
        // A repeat needs the key to be down already, so the first press is made here and taken out
        // of the queue before the one under test.
        if (c.key == 'A') win32::test::PressKey('A');
        // F10 also arrives as WM_SYSKEYDOWN but has to be pressed without Alt, so the message
        // alone cannot decide this.
        if (c.message == WM_SYSKEYDOWN && c.key == VK_F4) win32::test::PressKey(VK_MENU);
        TakeAll();
        c.input();
        MSG message{};
        ASSERT_TRUE(PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE));
        EXPECT_EQ(message.message, c.message);
        // The right Shift key reports the generic VK_SHIFT here; its side shows only in the scan
        // code, 0x36.
        EXPECT_EQ(message.wParam, c.key);
        EXPECT_EQ(static_cast<DWORD>(message.lParam), c.lParam);
    }
}

TEST_F(MessageQueueTest, ADisabledWindowGetsNoInputButTheKeyStateStillChanges) {
    const HWND window = OpenDemoWindow();
    ASSERT_NE(window, nullptr);
    TakeAll();
    EnableWindow(window, FALSE);
    win32::test::PressKey(VK_UP);
    win32::test::CloseWindowAsUser(window);
    // Both the key and the close request are dropped, not kept for later: once the window is
    // enabled again, the release is all that arrives.
    EXPECT_TRUE(TakeAll().empty());
    EXPECT_TRUE(GetAsyncKeyState(VK_UP) & 0x8000);
    EnableWindow(window, TRUE);
    win32::test::ReleaseKey(VK_UP);
    EXPECT_EQ(TakeAll(), (std::vector<Taken>{{window, WM_KEYUP, VK_UP}}));
    EXPECT_TRUE(IsWindow(window));
}

TEST_F(MessageQueueTest, DispatchReachesOnlyLiveWindows) {
    const HWND window = OpenDemoWindow();
    ASSERT_NE(window, nullptr);
    // Doubles wParam, so that 42 for 21 shows DispatchMessageA passing on the procedure's own
    // result.
    Recorder::handlers[WM_USER] = [](HWND, WPARAM wParam, LPARAM) -> LRESULT {
        return static_cast<LRESULT>(wParam) * 2;
    };
    const MSG toWindow{window, WM_USER, 21, 0, 0, {0, 0}};
    EXPECT_EQ(DispatchMessageA(&toWindow), 42);

    Recorder::received.clear();
    const MSG quit{nullptr, WM_QUIT, 0, 0, 0, {0, 0}};
    EXPECT_EQ(DispatchMessageA(&quit), 0);
    ASSERT_TRUE(DestroyWindow(window));
    // DestroyWindow sends messages to the procedure too. They are cleared so that the empty record
    // below speaks for the dispatch alone.
    Recorder::received.clear();
    // The message still holds the handle of the destroyed window; dispatching it gives 0 and calls
    // no procedure.
    EXPECT_EQ(DispatchMessageA(&toWindow), 0);
    EXPECT_TRUE(Recorder::received.empty());
}

TEST_F(MessageQueueTest, ClosingTheMainWindowLeavesAPassBeforeTheQuit) {
    // The demo's loop: a frame, then at most one message. The quit posted while the window is destroyed
    // is taken one pass later, so a frame is drawn after the window is gone.
    const HWND window = OpenDemoWindow();
    ASSERT_NE(window, nullptr);
    Recorder::handlers[WM_NCDESTROY] = [](HWND, WPARAM, LPARAM) -> LRESULT {
        PostQuitMessage(0);
        return 0;
    };
    TakeAll();
    win32::test::CloseWindowAsUser(window);
    MSG message{};
    int passesAfterDestruction = 0;
    // The limit of 10 passes turns a quit that never comes into a failed check instead of an
    // endless loop.
    for (int pass = 0; pass < 10 && message.message != WM_QUIT; ++pass) {
        // Counted at the head of the pass, where the demo draws its frame. The pass that
        // dispatches the close still sees the window; the next one counts 1, then takes WM_QUIT
        // and ends the loop.
        if (!IsWindow(window)) ++passesAfterDestruction;
        if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    EXPECT_EQ(message.message, static_cast<UINT>(WM_QUIT));
    EXPECT_EQ(message.wParam, 0u);
    EXPECT_EQ(passesAfterDestruction, 1);
}

}  // namespace
}  // namespace win32_tests
