// The main window on the layer's offscreen display: its class, its 800x600 client, its destruction,
// its window procedure and the failure reports, reached through the layer's test controls.
#include "app/MainWindow.hpp"

#include <SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/windows/DeviceWindowServices.hpp"
#include "platform/windows/TestControls.hpp"

namespace {

using win32::test::FailCall;
using win32::test::MessageBoxesShown;

// Reports are compared with this for equality, so an extra or a missing style flag fails a test as
// well. The quit question has a style of its own.
constexpr UINT kErrorBox = MB_OK | MB_ICONERROR;

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::test::UseOffscreenDisplay();
        win32::test::Reset();
        // A test may end with its window still open, and this global would carry that handle into
        // the next test.
        g_mainWindow = nullptr;
        instance = GetModuleHandleA(nullptr);
    }

    // Up to the point where AppMain hands the window to the graphics.
    HWND OpenAsAppMainDoes() {
        // An ASSERT cannot be used in a function that returns a value, so a failure here only
        // records itself and the tests check the returned handle with ASSERT_NE.
        EXPECT_NE(RegisterWindowClass(instance), 0);
        // OpenMainWindow only returns the handle here; storing it in the global is the caller's
        // part, and CloseMainWindow works from the global.
        g_mainWindow = OpenMainWindow(instance, SW_SHOWDEFAULT);
        return g_mainWindow;
    }

    // Takes every message waiting, as the main loop would without drawing, and tells whether a quit
    // message was among them and with what.
    static bool TakeQuitMessage(WPARAM* exitCode) {
        MSG message = {};
        // The null window takes messages for every window of the thread as well as those for none,
        // such as WM_QUIT. PeekMessageA returns nonzero for WM_QUIT too, unlike GetMessage, so the
        // quit message has to be recognised inside the loop.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
            // exitCode is written only when a quit message is found. Callers start it at 99 so
            // that a value nobody wrote cannot pass for 0 or 1.
            if (message.message == WM_QUIT) {
                *exitCode = message.wParam;
                return true;
            }
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        return false;
    }

    HINSTANCE instance = nullptr;
};

TEST_F(MainWindowTest, OpensShownWithAnExactly800By600ClientAndTheTitle) {
    HWND window = OpenAsAppMainDoes();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(MessageBoxesShown().empty());
    EXPECT_TRUE(IsWindowVisible(window));

    RECT client;
    ASSERT_TRUE(GetClientRect(window, &client));
    EXPECT_EQ(client.left, 0);
    EXPECT_EQ(client.top, 0);
    // A client rectangle starts at 0,0, so right and bottom are the width and height themselves.
    EXPECT_EQ(client.right, 800);
    EXPECT_EQ(client.bottom, 600);

    // What the user sees: the SDL window behind it.
    SDL_Window* shown = win32::SdlWindowOf(window);
    ASSERT_NE(shown, nullptr);
    int width = 0, height = 0;
    SDL_GetWindowSize(shown, &width, &height);
    EXPECT_EQ(width, 800);
    EXPECT_EQ(height, 600);
    EXPECT_STREQ(SDL_GetWindowTitle(shown), "Korv's QLT4851 Game");
}

TEST_F(MainWindowTest, CanBeMinimisedButNotMaximisedOrResized) {
    HWND window = OpenAsAppMainDoes();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(SDL_GetWindowFlags(win32::SdlWindowOf(window)) & SDL_WINDOW_RESIZABLE, 0u);

    // The command goes straight to the default procedure, as if chosen from the window's system
    // menu, without passing through the window's own procedure.
    DefWindowProcA(window, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
    EXPECT_FALSE(IsZoomed(window));
    RECT client;
    ASSERT_TRUE(GetClientRect(window, &client));
    // The size is checked besides the state, since a window could grow without counting as zoomed.
    EXPECT_EQ(client.right, 800);
    EXPECT_EQ(client.bottom, 600);

    DefWindowProcA(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(window));
}

TEST_F(MainWindowTest, ClassIsPerInstanceAndItsFailuresAreReportedWithTheSystemsText) {
    ASSERT_NE(RegisterWindowClass(instance), 0);
    // Zero is the failure value of an atom. The four calls alternate between success and failure,
    // so exactly two boxes are expected: the first from this call, the second from the last
    // unregistration.
    EXPECT_EQ(RegisterWindowClass(instance), 0);
    EXPECT_TRUE(UnregisterWindowClass(instance));
    EXPECT_FALSE(UnregisterWindowClass(instance));

    const std::vector<win32::test::MessageBoxRecord>& boxes = MessageBoxesShown();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "Windows failed to register the main window's class: Class already exists.\r\n");
    EXPECT_EQ(boxes[0].caption, "No Main Window Class");
    EXPECT_EQ(boxes[1].text, "Windows failed to unregister the main window's class: Class does not exist.\r\n");
    EXPECT_EQ(boxes[1].caption, "Couldn't Unregister Main Window Class");
    for (const auto& box : boxes) {
        EXPECT_EQ(box.owner, nullptr);
        EXPECT_FALSE(box.captionWasNull);
        EXPECT_EQ(box.style, kErrorBox);
    }
}

// A sizing step fails: reported without a caption, the half-made window destroyed (so the class can
// go), and the destruction has posted a quit message with 0 although no loop runs yet.
struct SizingFailure {
    // Used both as the name of the call to fail and as the test's name suffix, so it must be
    // letters, digits or underscores and differ from case to case.
    const char* service;
    DWORD lastError;
    // The whole text of the box: the program's sentence, then the system's text for lastError with
    // its line end. ERROR_ACCESS_DENIED, for example, contributes "Access is denied.\r\n".
    const char* text;
};

// GoogleTest finds this by argument lookup and prints the service's name instead of the struct's
// raw bytes.
void PrintTo(const SizingFailure& c, std::ostream* out) { *out << c.service; }

// MainWindowTest is already a Test, so only the parameter interface is added; TestWithParam would
// bring in a second Test base.
class SizingFailureTest : public MainWindowTest, public ::testing::WithParamInterface<SizingFailure> {};

TEST_P(SizingFailureTest, IsReportedAndTakesTheHalfMadeWindowDown) {
    const SizingFailure& failure = GetParam();
    ASSERT_NE(RegisterWindowClass(instance), 0);
    FailCall(failure.service, failure.lastError);
    EXPECT_EQ(OpenMainWindow(instance, SW_SHOWDEFAULT), nullptr);
    // The returned handle is not stored by this test, so this shows that opening leaves nothing in
    // the global by itself.
    EXPECT_EQ(g_mainWindow, nullptr);

    const auto& boxes = MessageBoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, failure.text);
    // A message box with a null caption is titled "Error", so the caption alone could not tell a
    // null from that word passed explicitly.
    EXPECT_TRUE(boxes[0].captionWasNull);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].style, kErrorBox);

    WPARAM exitCode = 99;
    EXPECT_TRUE(TakeQuitMessage(&exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_TRUE(UnregisterWindowClass(instance));  // no window of the class is left
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SizingFailureTest,
    ::testing::Values(
        SizingFailure{"GetWindowRect", ERROR_INVALID_WINDOW_HANDLE,
                      "Windows failed to get the coordinates of the main window: Invalid window handle.\r\n"},
        SizingFailure{"GetClientRect", ERROR_ACCESS_DENIED,
                      "Windows failed to get the dimensions of the main window's client area: Access is denied.\r\n"},
        SizingFailure{"MoveWindow", ERROR_INVALID_PARAMETER,
                      "Windows failed to resize the main window: The parameter is incorrect.\r\n"}),
    [](const auto& info) { return std::string(info.param.service); });

TEST_F(MainWindowTest, CloseDestroysTheWindowWhoseLastMessageEndsTheLoopWithZero) {
    HWND window = OpenAsAppMainDoes();
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(CloseMainWindow());
    EXPECT_EQ(g_mainWindow, nullptr);
    EXPECT_FALSE(IsWindow(window));
    WPARAM exitCode = 99;
    EXPECT_TRUE(TakeQuitMessage(&exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_TRUE(UnregisterWindowClass(instance));
    // Checked last, so that it covers a report from closing and one from unregistering the class.
    EXPECT_TRUE(MessageBoxesShown().empty());
}

TEST_F(MainWindowTest, CloseWithoutAWindowSucceedsWithoutCallingDestroyWindow) {
    HWND window = OpenAsAppMainDoes();
    ASSERT_NE(window, nullptr);
    g_mainWindow = nullptr;  // as once the window's last message has come
    // The planned failure serves as a probe: had CloseMainWindow called DestroyWindow, it would
    // have used the failure up, and the direct call below would succeed.
    FailCall("DestroyWindow", ERROR_ACCESS_DENIED);
    EXPECT_TRUE(CloseMainWindow());
    EXPECT_TRUE(MessageBoxesShown().empty());
    // The planned failure is still waiting for the first DestroyWindow call.
    EXPECT_FALSE(DestroyWindow(window));
    EXPECT_TRUE(IsWindow(window));
}

TEST_F(MainWindowTest, CloseThatCannotDestroyReportsAndKeepsTheHandle) {
    HWND window = OpenAsAppMainDoes();
    ASSERT_NE(window, nullptr);
    FailCall("DestroyWindow", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(CloseMainWindow());
    // If the handle were dropped here, the next CloseMainWindow would find no window and report
    // success while this one still stood.
    EXPECT_EQ(g_mainWindow, window);
    EXPECT_TRUE(IsWindow(window));

    const auto& boxes = MessageBoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Windows failed to destroy the main window: Access is denied.\r\n");
    EXPECT_EQ(boxes[0].caption, "Couldn't Destroy Main Window");
    EXPECT_EQ(boxes[0].owner, nullptr);
    EXPECT_EQ(boxes[0].style, kErrorBox);
}

// Escape, as the character the main loop's TranslateMessage makes of the key.
struct QuitQuestion {
    int answer;
    bool quits;
};

void PrintTo(const QuitQuestion& c, std::ostream* out) { *out << (c.quits ? "Yes" : "No"); }

class QuitQuestionTest : public MainWindowTest, public ::testing::WithParamInterface<QuitQuestion> {};

TEST_P(QuitQuestionTest, EscapeAsksInABoxOwnedByTheWindowAndYesPostsQuitWithOne) {
    HWND window = OpenAsAppMainDoes();
    ASSERT_NE(window, nullptr);
    // Starts as true so that a handler that never ran also fails the check below.
    bool enabledWhileAsked = true;
    win32::test::OnMessageBox([&](const win32::test::MessageBoxRecord&) {
        // Read while the box is up: a modal box disables its owner and enables it again before the
        // call returns.
        enabledWhileAsked = IsWindowEnabled(window);
        return GetParam().answer;
    });
    // 27 is the character code of Escape. SendMessageA runs the window procedure directly, so the
    // question has been asked and answered by the time it returns.
    EXPECT_EQ(SendMessageA(window, WM_CHAR, 27, 0), 0);

    const auto& boxes = MessageBoxesShown();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].owner, window);
    EXPECT_EQ(boxes[0].text, "Are you sure you want to quit?");
    EXPECT_EQ(boxes[0].caption, "Exit Program?");
    EXPECT_EQ(boxes[0].style, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_FALSE(enabledWhileAsked);
    EXPECT_TRUE(IsWindowEnabled(window));

    WPARAM exitCode = 99;
    EXPECT_EQ(TakeQuitMessage(&exitCode), GetParam().quits);
    if (GetParam().quits) {
        // The 1 sets a confirmed quit apart from the 0 that the window's destruction posts.
        EXPECT_EQ(exitCode, 1u);
    }
    EXPECT_TRUE(IsWindow(window));  // asking never closes the window
}

INSTANTIATE_TEST_SUITE_P(Answers, QuitQuestionTest,
                         ::testing::Values(QuitQuestion{IDYES, true}, QuitQuestion{IDNO, false}),
                         [](const auto& info) { return info.param.quits ? "Yes" : "No"; });

TEST_F(MainWindowTest, EveryEscapeAsksAgainAndOtherCharactersAskNothing) {
    HWND window = OpenAsAppMainDoes();
    ASSERT_NE(window, nullptr);
    // One answer for each of the two Escapes. Four characters are sent and two boxes counted, so
    // neither 'q' nor Return asks anything.
    win32::test::AnswerMessageBoxes({IDNO, IDNO});
    SendMessageA(window, WM_CHAR, 'q', 0);
    SendMessageA(window, WM_CHAR, 27, 0);
    SendMessageA(window, WM_CHAR, VK_RETURN, 0);
    SendMessageA(window, WM_CHAR, 27, 0);
    EXPECT_EQ(MessageBoxesShown().size(), 2u);
    WPARAM exitCode = 99;
    EXPECT_FALSE(TakeQuitMessage(&exitCode));
}

TEST_F(MainWindowTest, TheCloseBoxDestroysWithoutAQuestion) {
    HWND window = OpenAsAppMainDoes();
    ASSERT_NE(window, nullptr);
    win32::test::CloseWindowAsUser(window);
    WPARAM exitCode = 99;
    EXPECT_TRUE(TakeQuitMessage(&exitCode));
    EXPECT_EQ(exitCode, 0u);
    EXPECT_EQ(g_mainWindow, nullptr);
    EXPECT_FALSE(IsWindow(window));
    EXPECT_TRUE(MessageBoxesShown().empty());
    // The window is already gone and the global null, so closing again succeeds with nothing to
    // destroy.
    EXPECT_TRUE(CloseMainWindow());
}

struct ErrorText {
    DWORD code;
    const char* text;
};

void PrintTo(const ErrorText& c, std::ostream* out) { *out << c.code; }

class DescribeLastWindowsErrorTest : public MainWindowTest, public ::testing::WithParamInterface<ErrorText> {};

TEST_P(DescribeLastWindowsErrorTest, GivesTheSystemsTextUntrimmed) {
    // Set right before the call under test, because another Windows call in between could replace
    // the thread's last error.
    SetLastError(GetParam().code);
    EXPECT_EQ(DescribeLastWindowsError(), GetParam().text);
}

// 0x2000BEEF has bit 29 set, which Windows reserves for application-defined codes, so the system
// has no text for it and the fallback comes back without a line end. Test names use the decimal
// code: ERROR_SUCCESS becomes Code0.
INSTANTIATE_TEST_SUITE_P(
    Codes, DescribeLastWindowsErrorTest,
    ::testing::Values(
        ErrorText{ERROR_SUCCESS, "The operation completed successfully.\r\n"},
        ErrorText{ERROR_CLASS_HAS_WINDOWS, "Class still has open windows.\r\n"},
        ErrorText{ERROR_NOT_ENOUGH_MEMORY, "Not enough memory resources are available to process this command.\r\n"},
        // Inserts are left as they are, not filled from an argument list the call does not pass.
        ErrorText{ERROR_MR_MID_NOT_FOUND,
                  "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
        ErrorText{0x2000BEEF, "Unknown Windows Error"}),
    [](const auto& info) { return "Code" + std::to_string(info.param.code); });

}  // namespace
