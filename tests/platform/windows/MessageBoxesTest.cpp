// Message boxes: modal with the owner disabled, answered by the script or with the first button, every
// box recorded; with no display the box goes to standard error.
#include "platform/windows/Layer.hpp"
#include "tests/platform/windows/LayerTest.hpp"

namespace win32_tests {
namespace {

using MessageBoxesTest = LayerTest;
using win32::test::MessageBoxesShown;

// Checks how MessageBoxA picks its answer, what it records, and what happens to the owner and the
// queue while a box is up. Answers are prepared beforehand, either as a list used up box by box or
// as a callback that runs during the box, and the record is read afterwards. Both belong to the
// layer, so the reset in SetUp gives a test a clean start. ButtonsFor is also called directly,
// because the answer alone does not show a box's button list or key defaults.
TEST_F(MessageBoxesTest, ScriptedAnswersAreGivenInOrderThenTheFirstButton) {
    win32::test::AnswerMessageBoxes({IDNO, IDYES});
    EXPECT_EQ(MessageBoxA(nullptr, "1", "Q", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_EQ(MessageBoxA(nullptr, "2", "Q", MB_YESNO | MB_ICONQUESTION), IDYES);
    // The two scripted answers are used up by now, so this box and the next fall back to their
    // first buttons, IDYES and IDOK.
    EXPECT_EQ(MessageBoxA(nullptr, "3", "Q", MB_YESNO | MB_ICONQUESTION), IDYES);
    EXPECT_EQ(MessageBoxA(nullptr, "4", "E", MB_ICONERROR), IDOK);
    ASSERT_EQ(MessageBoxesShown().size(), 4u);
}

TEST_F(MessageBoxesTest, AnAnswerTheBoxDoesNotOfferGivesItsFirstButton) {
    // IDYES is no button of an OK box and IDCANCEL is none of a Yes and No box, so both calls fall
    // back, to IDOK and IDYES.
    win32::test::AnswerMessageBoxes({IDYES, IDCANCEL});
    EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", MB_OK), IDOK);
    EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", MB_YESNO), IDYES);
}

TEST_F(MessageBoxesTest, EveryBoxIsRecordedAsShown) {
    const HWND owner = OpenDemoWindow();
    ASSERT_NE(owner, nullptr);
    MessageBoxA(owner, "Are you sure you want to quit?", "Exit Program?", MB_YESNO | MB_ICONQUESTION);
    MessageBoxA(nullptr, "Windows failed to get the coordinates of the main window: Invalid window handle.\r\n",
                nullptr, MB_ICONERROR);
    const auto& shown = MessageBoxesShown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].owner, owner);
    EXPECT_EQ(shown[0].text, "Are you sure you want to quit?");
    EXPECT_EQ(shown[0].caption, "Exit Program?");
    EXPECT_FALSE(shown[0].captionWasNull);
    EXPECT_EQ(shown[0].style, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
    EXPECT_TRUE(shown[0].ownerWasDisabled);
    EXPECT_EQ(shown[1].owner, nullptr);
    EXPECT_EQ(shown[1].text, "Windows failed to get the coordinates of the main window: Invalid window handle.\r\n");
    // A null caption is recorded as the default text "Error"; captionWasNull keeps it apart from a
    // caller who passed that very word.
    EXPECT_EQ(shown[1].caption, "Error");
    EXPECT_TRUE(shown[1].captionWasNull);
    EXPECT_EQ(shown[1].style, static_cast<UINT>(MB_ICONERROR));
    EXPECT_FALSE(shown[1].ownerWasDisabled);
}

TEST_F(MessageBoxesTest, TheOwnerIsDisabledWhileTheBoxIsUp) {
    const HWND owner = OpenDemoWindow();
    ASSERT_NE(owner, nullptr);
    // Empties the queue first, so that a message found inside the callback could only come from
    // the key typed there.
    DrainQueue();
    bool enabledDuringBox = true;
    bool inputReachedOwner = false;
    win32::test::OnMessageBox([&](const win32::test::MessageBoxRecord& box) {
        enabledDuringBox = IsWindowEnabled(box.owner) != FALSE;
        // Typed while the owner is disabled. The peek that follows tells whether the key was
        // dropped or merely left waiting.
        win32::test::TypeKey(VK_ESCAPE);
        MSG message{};
        inputReachedOwner = PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) != FALSE;
        return IDNO;
    });
    // Opening the window was recorded as well. Clearing here leaves just what the box sends, which
    // the exact list below depends on.
    Recorder::received.clear();
    EXPECT_EQ(MessageBoxA(owner, "Are you sure you want to quit?", "Exit Program?", MB_YESNO | MB_ICONQUESTION), IDNO);
    EXPECT_FALSE(enabledDuringBox);
    EXPECT_FALSE(inputReachedOwner);
    EXPECT_TRUE(IsWindowEnabled(owner));
    // One message for disabling and one for enabling again, with nothing in between. The list
    // carries no wParam, so the two Saw calls check that both directions occurred.
    EXPECT_EQ(Recorder::MessagesOf(owner), (std::vector<UINT>{WM_ENABLE, WM_ENABLE}));
    EXPECT_TRUE(Recorder::Saw(owner, WM_ENABLE, FALSE));
    EXPECT_TRUE(Recorder::Saw(owner, WM_ENABLE, TRUE));
}

// SIGINT or SIGTERM while a box is up: the owner takes no input then, so the request ends the box without
// an answer, whatever the script would say, and the windows are closed once the box has gone.
TEST_F(MessageBoxesTest, AQuitRequestEndsTheBoxUnansweredAndClosesTheWindowsAfterwards) {
    struct Case {
        const char* name;
        UINT type;
        int answer;
    };
    // An unanswered box gives IDCANCEL where it has that button, IDNO for Yes and No, and IDOK
    // when there is nothing else to give.
    const Case cases[] = {
        {"Yes and No: No", MB_YESNO | MB_ICONQUESTION, IDNO},
        {"Yes, No and Cancel: Cancel", MB_YESNOCANCEL, IDCANCEL},
        {"OK alone: OK", MB_OK | MB_ICONERROR, IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A case closes its window and leaves a callback installed, so the next one needs a fresh
        // layer. The recorder is not part of the layer and is cleared separately.
        win32::test::Reset();
        Recorder::received.clear();
        const HWND owner = OpenDemoWindow();
        ASSERT_NE(owner, nullptr);
        DrainQueue();
        bool ownerLivedThroughTheBox = false;
        win32::test::OnMessageBox([&](const win32::test::MessageBoxRecord&) {
            win32::test::RequestQuit();
            ownerLivedThroughTheBox = IsWindow(owner) != FALSE;
            return IDYES;  // what the script says is overruled
        });
        EXPECT_EQ(MessageBoxA(owner, "text", "caption", c.type), c.answer);
        EXPECT_TRUE(ownerLivedThroughTheBox);
        EXPECT_TRUE(IsWindowEnabled(owner));
        EXPECT_TRUE(IsWindow(owner)) << "closed from inside the box";

        // Until the request has been carried out, it ends every box at once, before anyone could answer.
        int asked = 0;
        win32::test::OnMessageBox([&](const win32::test::MessageBoxRecord&) {
            ++asked;
            return IDYES;
        });
        // No message has been taken since the request, so it is still pending: the box ends
        // without running the callback, and asked stays 0.
        EXPECT_EQ(MessageBoxA(nullptr, "next", "caption", c.type), c.answer);
        EXPECT_EQ(asked, 0);

        // Carries out the request: the owner gets SC_CLOSE, which DefWindowProcA turns into
        // WM_CLOSE and then into the destruction of the window.
        DrainQueue();
        EXPECT_TRUE(Recorder::Saw(owner, WM_SYSCOMMAND, SC_CLOSE));
        EXPECT_FALSE(IsWindow(owner));
        // With the request done, boxes are answered normally again. The callback installed above
        // runs for the first time, so asked goes from 0 to 1.
        EXPECT_EQ(MessageBoxA(nullptr, "after", "caption", MB_YESNO), IDYES);
        EXPECT_EQ(asked, 1);
    }
}

TEST_F(MessageBoxesTest, EachTypeHasItsButtonsAndKeyDefaults) {
    struct Case {
        const char* name;
        UINT type;
        std::vector<int> buttons;
        int returnKey;
        int escapeKey;  // 0: Escape does nothing
    };
    // Escape gives IDCANCEL where that button exists and IDOK in a box with OK alone; in the other
    // boxes it has no effect. MB_DEFBUTTON2 moves the Return key to IDNO, yet the unanswered box
    // still gives IDYES, its first button. A default past the last button falls back to the first.
    const Case cases[] = {
        {"OK", MB_OK | MB_ICONERROR, {IDOK}, IDOK, IDOK},
        {"OK and Cancel", MB_OKCANCEL, {IDOK, IDCANCEL}, IDOK, IDCANCEL},
        {"Yes and No", MB_YESNO | MB_ICONQUESTION, {IDYES, IDNO}, IDYES, 0},
        {"Yes and No, No the default", MB_YESNO | MB_DEFBUTTON2, {IDYES, IDNO}, IDNO, 0},
        {"Yes, No and Cancel", MB_YESNOCANCEL, {IDYES, IDNO, IDCANCEL}, IDYES, IDCANCEL},
        {"Abort, Retry and Ignore", MB_ABORTRETRYIGNORE, {IDABORT, IDRETRY, IDIGNORE}, IDABORT, 0},
        {"Retry and Cancel", MB_RETRYCANCEL, {IDRETRY, IDCANCEL}, IDRETRY, IDCANCEL},
        {"Cancel, Try Again and Continue",
         MB_CANCELTRYCONTINUE,
         {IDCANCEL, IDTRYAGAIN, IDCONTINUE},
         IDCANCEL,
         IDCANCEL},
        {"a default past the last button", MB_OK | MB_DEFBUTTON3, {IDOK}, IDOK, IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<win32::sdl::BoxButton> buttons;
        ASSERT_TRUE(win32::detail::ButtonsFor(c.type, buttons));
        std::vector<int> ids;
        // No button has the id 0, so a key without a default keeps 0, as the table expects.
        int returnKey = 0, escapeKey = 0, returnDefaults = 0;
        for (const auto& button : buttons) {
            ids.push_back(button.id);
            // The count is needed because a second button marked as default would just overwrite
            // the id and go unnoticed.
            if (button.returnKeyDefault) returnKey = button.id, ++returnDefaults;
            if (button.escapeKeyDefault) escapeKey = button.id;
        }
        EXPECT_EQ(ids, c.buttons);
        EXPECT_EQ(returnKey, c.returnKey);
        EXPECT_EQ(returnDefaults, 1);
        EXPECT_EQ(escapeKey, c.escapeKey);
        // Unanswered, a box gives its first button.
        EXPECT_EQ(MessageBoxA(nullptr, "", "", c.type), c.buttons.front());
    }
}

TEST_F(MessageBoxesTest, BadArgumentsShowNoBox) {
    // The button types run from 0 to 6, so 7 names none. The call returns 0, which is no button's
    // id and therefore marks a failure.
    EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", 7), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_MSGBOX_STYLE));
    EXPECT_EQ(MessageBoxA(reinterpret_cast<HWND>(0x4321), "text", "caption", MB_OK), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_WINDOW_HANDLE));
    // The arguments of the next call are valid, so its failure and error code come from this
    // setting alone.
    win32::test::FailCall("MessageBoxA", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(MessageBoxA(nullptr, "text", "caption", MB_OK), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_TRUE(MessageBoxesShown().empty());
}

TEST_F(MessageBoxesTest, WithNoDisplayABoxIsWrittenToStandardErrorAndAnswersItsFirstButton) {
    win32::test::RunWithoutDisplay();
    win32::test::AnswerMessageBoxes({IDNO});
    struct Case {
        const char* text;
        const char* caption;
        UINT type;
        int answer;
        const char* written;
    };
    // The CR LF that ends the first text is written as a single newline, and a text without a line
    // end gets one. A null caption is written as "Error".
    const Case cases[] = {
        {"Windows failed to create the main window: The request is not supported.\r\n", "No Main Window", MB_ICONERROR,
         IDOK, "No Main Window: Windows failed to create the main window: The request is not supported.\n"},
        {"Are you sure you want to quit?", "Exit Program?", MB_YESNO | MB_ICONQUESTION, IDYES,
         "Exit Program?: Are you sure you want to quit?\n"},
        {"no caption", nullptr, MB_ICONWARNING, IDOK, "Error: no caption\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        testing::internal::CaptureStderr();
        EXPECT_EQ(MessageBoxA(nullptr, c.text, c.caption, c.type), c.answer);
        const std::string said = testing::internal::GetCapturedStderr();
        // Searches for the line instead of comparing everything, so other output on standard error
        // does not fail the case.
        EXPECT_NE(said.find(c.written), std::string::npos) << said;
    }
    // Boxes written as text are recorded like shown ones. The layer is not reset between cases, so
    // the records add up to three.
    EXPECT_EQ(MessageBoxesShown().size(), std::size(cases));
}

}  // namespace
}  // namespace win32_tests
