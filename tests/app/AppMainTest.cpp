// The whole program, from AppMain to the exit status, each run in a child process on the layer's
// offscreen display and software device. The user is played through the layer's test controls: keys,
// the close box, answers to message boxes, and Windows calls that fail.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/windows/TestControls.hpp"
#include "tests/app/ProgramRun.hpp"

namespace {

using app_test::Box;
using app_test::Outcome;
using app_test::PlannedFailure;
using app_test::RunProgram;
using app_test::Scenario;

constexpr UINT kErrorBox = MB_OK | MB_ICONERROR;
constexpr UINT kQuestionBox = MB_YESNO | MB_ICONQUESTION;

struct ExpectedBox {
    std::string text;
    std::string caption;  // as shown: "Error" when none was passed
    bool captionWasNull;
    UINT style;
    std::string owner;
};

std::ostream& operator<<(std::ostream& out, const ExpectedBox& box) {
    return out << "[" << box.caption << (box.captionWasNull ? " (none passed)" : "") << "] " << box.text << " style "
               << box.style << " owner " << box.owner;
}

std::vector<ExpectedBox> Shown(const std::vector<Box>& boxes) {
    std::vector<ExpectedBox> shown;
    for (const Box& box : boxes) shown.push_back({box.text, box.caption, box.captionWasNull, box.style, box.owner});
    return shown;
}

bool operator==(const ExpectedBox& a, const ExpectedBox& b) {
    return a.text == b.text && a.caption == b.caption && a.captionWasNull == b.captionWasNull && a.style == b.style &&
           a.owner == b.owner;
}

ExpectedBox WindowsReport(const std::string& text, const char* caption) {
    return {text, caption ? caption : "Error", caption == nullptr, kErrorBox, "none"};
}

// StartGraphics given no window: no device can be made, and the box has no owner either.
const ExpectedBox kNoDeviceReport{"DirectX failed to create a Direct3D9 device", "No D3D9 Device", false, kErrorBox,
                                  "none"};
const ExpectedBox kQuitQuestion{"Are you sure you want to quit?", "Exit Program?", false, kQuestionBox, "main"};

// The boxes of the application shell. The graphics start-up reports its own troubles with the
// material file, shaders and meshes over the main window before the first frame; those are its
// tests' business.
std::vector<Box> ShellBoxes(const std::vector<Box>& boxes) {
    std::vector<Box> shell;
    for (const Box& box : boxes) {
        const bool graphicsStartUp = box.framesBefore == 0 && box.owner == "main" && box.style != kQuestionBox &&
                                     box.text.rfind("Windows failed to", 0) != 0;
        if (!graphicsStartUp) shell.push_back(box);
    }
    return shell;
}

// ---------------------------------------------------------------------------------------------------
// How a run ends.

enum class Act { TypeEscape, CloseBox, AltF4 };

void Perform(Act act) {
    switch (act) {
        case Act::TypeEscape: win32::test::TypeKey(VK_ESCAPE); break;
        case Act::CloseBox: win32::test::CloseWindowAsUser(app_test::MainWindowOfRun()); break;
        case Act::AltF4:
            win32::test::PressKey(VK_MENU);
            win32::test::TypeKey(VK_F4);
            win32::test::ReleaseKey(VK_MENU);
            break;
    }
}

std::function<void(int)> ActAt(std::map<int, Act> acts) {
    return [acts](int frame) {
        const auto act = acts.find(frame);
        if (act != acts.end()) Perform(act->second);
    };
}

struct Ending {
    const char* name;
    std::map<int, Act> acts;  // at which frame the user does what
    std::vector<int> answers;
    int status;
    int questions;
    bool windowClosedByUser;
};

void PrintTo(const Ending& c, std::ostream* out) { *out << c.name; }

class EndingTest : public ::testing::TestWithParam<Ending> {};

TEST_P(EndingTest, GivesTheStatusOfTheQuitMessageAndShutsDownCleanly) {
    const Ending& ending = GetParam();
    Scenario scenario;
    scenario.answers = ending.answers;
    scenario.atFrame = ActAt(ending.acts);
    const Outcome outcome = RunProgram(scenario);

    ASSERT_TRUE(outcome.exited) << "ended by signal " << outcome.signal;
    EXPECT_EQ(outcome.status, ending.status);
    ASSERT_TRUE(outcome.appMainReturned);
    EXPECT_TRUE(outcome.graphicsStopped);
    EXPECT_FALSE(outcome.windowLeft);

    const std::vector<Box> boxes = ShellBoxes(outcome.boxes);
    EXPECT_EQ(Shown(boxes), std::vector<ExpectedBox>(ending.questions, kQuitQuestion));
    for (const Box& box : boxes) EXPECT_FALSE(box.ownerEnabled) << "the question is modal to the window";
    // No leaves the run going: frames are drawn after the question.
    for (std::size_t i = 0; i < boxes.size() && i < ending.answers.size(); ++i) {
        if (ending.answers[i] == IDNO) {
            EXPECT_GT(outcome.presents, boxes[i].framesBefore + 1);
        }
    }
    // Closing posts the quit message while the window is destroyed, within a pass; the frames of the
    // passes until it is taken find no window to present into. After Yes the window lives on until
    // shut-down, so every frame presents.
    EXPECT_EQ(outcome.frameAfterLastPresent, ending.windowClosedByUser);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, EndingTest,
    ::testing::Values(
        Ending{"EscapeYes", {{2, Act::TypeEscape}}, {IDYES}, 1, 1, false},
        Ending{"EscapeNoThenEscapeYes", {{2, Act::TypeEscape}, {6, Act::TypeEscape}}, {IDNO, IDYES}, 1, 2, false},
        Ending{"EscapeNoThenCloseBox", {{2, Act::TypeEscape}, {6, Act::CloseBox}}, {IDNO}, 0, 1, true},
        // Ctrl+C in the terminal while the question is up: the question goes unanswered and the window
        // is closed the standard way.
        Ending{"QuitRequestWhileAsked", {{2, Act::TypeEscape}}, {app_test::kQuitRequestWhileAsked}, 0, 1, true},
        Ending{"CloseBox", {{3, Act::CloseBox}}, {}, 0, 0, true}, Ending{"AltF4", {{3, Act::AltF4}}, {}, 0, 0, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Three Escapes typed at once queue three key-down, character and key-up messages; the loop takes one
// a pass, drawing a frame before each, so each question comes frames after the one before.
TEST(AppMainTest, AQueuedBurstOfInputIsWorkedOffOneMessageAFrame) {
    Scenario scenario;
    scenario.answers = {IDNO, IDNO, IDYES};
    scenario.atFrame = [](int frame) {
        if (frame != 2) return;
        for (int i = 0; i < 3; ++i) win32::test::TypeKey(VK_ESCAPE);
    };
    const Outcome outcome = RunProgram(scenario);

    ASSERT_TRUE(outcome.exited) << "ended by signal " << outcome.signal;
    EXPECT_EQ(outcome.status, 1);
    const std::vector<Box> questions = ShellBoxes(outcome.boxes);
    ASSERT_EQ(Shown(questions), std::vector<ExpectedBox>(3, kQuitQuestion));
    EXPECT_GE(questions[0].framesBefore, 2);
    EXPECT_GT(questions[1].framesBefore, questions[0].framesBefore);
    EXPECT_GT(questions[2].framesBefore, questions[1].framesBefore);
}

// ---------------------------------------------------------------------------------------------------
// Start-up failures of Windows: each reported as it happens, then the graphics cannot start without a
// window, and the process ends at once with 0.

struct StartUpFailure {
    const char* name;
    std::vector<PlannedFailure> failures;
    std::vector<ExpectedBox> windowsReports;
    bool windowLeft;  // a half-made window that could not be destroyed
};

void PrintTo(const StartUpFailure& c, std::ostream* out) { *out << c.name; }

class StartUpFailureTest : public ::testing::TestWithParam<StartUpFailure> {};

TEST_P(StartUpFailureTest, IsReportedThenTheDeviceReportEndsTheRunWithZero) {
    const StartUpFailure& failure = GetParam();
    Scenario scenario;
    scenario.windowsFailures = failure.failures;
    const Outcome outcome = RunProgram(scenario);

    ASSERT_TRUE(outcome.exited) << "ended by signal " << outcome.signal;
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(outcome.appMainReturned) << "ends through exit, before the main loop";
    EXPECT_EQ(outcome.presents, 0);
    std::vector<ExpectedBox> expected = failure.windowsReports;
    expected.push_back(kNoDeviceReport);
    EXPECT_EQ(Shown(outcome.boxes), expected);
    EXPECT_EQ(outcome.windowLeftAtExit, failure.windowLeft);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, StartUpFailureTest,
    ::testing::Values(
        StartUpFailure{"RegisterClassExA",
                       {{"RegisterClassExA", ERROR_CLASS_ALREADY_EXISTS}},
                       {WindowsReport("Windows failed to register the main window's class: Class already exists.\r\n",
                                      "No Main Window Class")},
                       false},
        StartUpFailure{"RegisterClassExAWithAnErrorWindowsHasNoTextFor",
                       {{"RegisterClassExA", 0x2000BEEF}},
                       {WindowsReport("Windows failed to register the main window's class: Unknown Windows Error",
                                      "No Main Window Class")},
                       false},
        StartUpFailure{"CreateWindowExA",
                       {{"CreateWindowExA", ERROR_NOT_ENOUGH_MEMORY}},
                       {WindowsReport("Windows failed to create the main window: Not enough memory resources are "
                                      "available to process this command.\r\n",
                                      "No Main Window")},
                       false},
        StartUpFailure{"CreateWindowExAThenUnregisterClassA",
                       {{"CreateWindowExA", ERROR_NOT_SUPPORTED}, {"UnregisterClassA", ERROR_ACCESS_DENIED}},
                       {WindowsReport("Windows failed to create the main window: The request is not supported.\r\n",
                                      "No Main Window"),
                        WindowsReport("Windows failed to unregister the main window's class: Access is denied.\r\n",
                                      "Couldn't Unregister Main Window Class")},
                       false},
        StartUpFailure{"GetWindowRect",
                       {{"GetWindowRect", ERROR_INVALID_WINDOW_HANDLE}},
                       {WindowsReport("Windows failed to get the coordinates of the main window: Invalid window "
                                      "handle.\r\n",
                                      nullptr)},
                       false},
        StartUpFailure{"GetClientRect",
                       {{"GetClientRect", ERROR_ACCESS_DENIED}},
                       {WindowsReport("Windows failed to get the dimensions of the main window's client area: Access "
                                      "is denied.\r\n",
                                      nullptr)},
                       false},
        StartUpFailure{
            "MoveWindow",
            {{"MoveWindow", ERROR_INVALID_PARAMETER}},
            {WindowsReport("Windows failed to resize the main window: The parameter is incorrect.\r\n", nullptr)},
            false},
        // The window outlives its failed destruction, so its class cannot be unregistered either.
        StartUpFailure{
            "MoveWindowThenDestroyWindow",
            {{"MoveWindow", ERROR_INVALID_PARAMETER}, {"DestroyWindow", ERROR_ACCESS_DENIED}},
            {WindowsReport("Windows failed to resize the main window: The parameter is incorrect.\r\n", nullptr),
             WindowsReport("Windows failed to destroy the main window after an error in creation: Access "
                           "is denied.\r\n",
                           nullptr),
             WindowsReport("Windows failed to unregister the main window's class: Class still has open "
                           "windows.\r\n",
                           "Couldn't Unregister Main Window Class")},
            true}),
    [](const auto& info) { return std::string(info.param.name); });

// The graphics fail with a window in place: the process ends through exit without any step of the
// shut-down, leaving the window and its class for the end of the process to reclaim.
TEST(AppMainTest, GraphicsThatCannotStartEndTheProcessWithZeroAndNoShutDown) {
    Scenario scenario;
    scenario.failDirect3DCreate = true;
    const Outcome outcome = RunProgram(scenario);

    ASSERT_TRUE(outcome.exited) << "ended by signal " << outcome.signal;
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(outcome.appMainReturned);
    EXPECT_EQ(outcome.presents, 0);
    EXPECT_EQ(Shown(outcome.boxes), std::vector<ExpectedBox>({{"DirectX failed to create a Direct3D9 interface",
                                                               "No D3D9 Interface", false, kErrorBox, "main"}}));
    EXPECT_TRUE(outcome.windowLeftAtExit);
}

// ---------------------------------------------------------------------------------------------------
// Shut-down failures: both steps are tried and reported, the graphics are left to the end of the
// process, and the status is the quit message's.

struct ShutDownFailure {
    const char* name;
    PlannedFailure failure;
    Act ending;
    std::vector<ExpectedBox> reports;
    int status;
    bool windowLeft;
};

void PrintTo(const ShutDownFailure& c, std::ostream* out) { *out << c.name; }

class ShutDownFailureTest : public ::testing::TestWithParam<ShutDownFailure> {};

TEST_P(ShutDownFailureTest, ReportsBothStepsSkipsStopGraphicsAndKeepsTheStatus) {
    const ShutDownFailure& failure = GetParam();
    Scenario scenario;
    scenario.windowsFailures = {failure.failure};
    scenario.answers = {IDYES};
    scenario.atFrame = ActAt({{2, failure.ending}});
    const Outcome outcome = RunProgram(scenario);

    ASSERT_TRUE(outcome.exited) << "ended by signal " << outcome.signal;
    EXPECT_EQ(outcome.status, failure.status);
    ASSERT_TRUE(outcome.appMainReturned);
    EXPECT_TRUE(outcome.graphicsKept) << "StopGraphics must not run";
    EXPECT_EQ(outcome.windowLeft, failure.windowLeft);

    std::vector<ExpectedBox> expected;
    if (failure.ending == Act::TypeEscape) expected.push_back(kQuitQuestion);
    expected.insert(expected.end(), failure.reports.begin(), failure.reports.end());
    EXPECT_EQ(Shown(ShellBoxes(outcome.boxes)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, ShutDownFailureTest,
    ::testing::Values(
        // A class that still has its window cannot be unregistered.
        ShutDownFailure{"DestroyWindowAfterEscapeYes",
                        {"DestroyWindow", ERROR_ACCESS_DENIED},
                        Act::TypeEscape,
                        {WindowsReport("Windows failed to destroy the main window: Access is denied.\r\n",
                                       "Couldn't Destroy Main Window"),
                         WindowsReport("Windows failed to unregister the main window's class: Class still has open "
                                       "windows.\r\n",
                                       "Couldn't Unregister Main Window Class")},
                        1,
                        true},
        ShutDownFailure{"UnregisterClassAAfterEscapeYes",
                        {"UnregisterClassA", ERROR_CLASS_DOES_NOT_EXIST},
                        Act::TypeEscape,
                        {WindowsReport("Windows failed to unregister the main window's class: Class does not "
                                       "exist.\r\n",
                                       "Couldn't Unregister Main Window Class")},
                        1,
                        false},
        ShutDownFailure{"UnregisterClassAAfterCloseBox",
                        {"UnregisterClassA", ERROR_ACCESS_DENIED},
                        Act::CloseBox,
                        {WindowsReport("Windows failed to unregister the main window's class: Access is denied.\r\n",
                                       "Couldn't Unregister Main Window Class")},
                        0,
                        false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
