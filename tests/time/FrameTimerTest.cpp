// The frame timer on the layer's test clock: the counter moves only when a test moves it, and its
// calls fail when a test says so.
#include "time/FrameTimer.hpp"

#include <gtest/gtest.h>

#include "platform/windows/TestControls.hpp"

namespace {

using win32::test::AdvanceCounter;
using win32::test::FailCall;
using win32::test::SetCounter;
using win32::test::UseTestClock;

class FrameTimerTest : public ::testing::Test {
protected:
    void SetUp() override {
        win32::test::Reset();  // the test clock: 10,000,000 Hz, at 0 ticks
        g_frameTimer = {};     // as at program start
    }
};

TEST_F(FrameTimerTest, GivesZeroBeforeTheFirstMarkHoweverLongTheStartTook) {
    SetCounter(123'456'789);
    StartFrameTimer();
    AdvanceCounter(40'000'000);
    EXPECT_EQ(FrameSeconds(), 0.0f);
    EXPECT_EQ(FrameSeconds(), 0.0f);
    EXPECT_TRUE(g_frameTimer.started);
}

TEST_F(FrameTimerTest, FrameSecondsStartsTheTimerWhenNothingElseHas) {
    SetCounter(5'000);
    EXPECT_EQ(FrameSeconds(), 0.0f);
    EXPECT_TRUE(g_frameTimer.started);
    EXPECT_EQ(g_frameTimer.startTicks, 5'000);
}

struct FrameLengthCase {
    LONGLONG frequency;
    LONGLONG ticksApart;
    float seconds;
};

void PrintTo(const FrameLengthCase& c, std::ostream* out) {
    *out << c.ticksApart << " ticks at " << c.frequency << " Hz";
}

class FrameLengthTest : public FrameTimerTest, public ::testing::WithParamInterface<FrameLengthCase> {};

TEST_P(FrameLengthTest, IsTheTicksBetweenTheTwoLatestMarksOverTheFrequency) {
    const FrameLengthCase& c = GetParam();
    UseTestClock(c.frequency);
    SetCounter(987'654'321);
    StartFrameTimer();
    MarkFrame();
    AdvanceCounter(c.ticksApart);
    MarkFrame();
    EXPECT_EQ(FrameSeconds(), c.seconds);
    // Reads no counter between marks: time passing does not change the answer.
    AdvanceCounter(3 * c.frequency);
    EXPECT_EQ(FrameSeconds(), c.seconds);
}

INSTANTIATE_TEST_SUITE_P(Frequencies, FrameLengthTest,
                         ::testing::Values(FrameLengthCase{10'000'000, 500'000, 0.05f},
                                           FrameLengthCase{10'000'000, 0, 0.0f},
                                           FrameLengthCase{3'579'545, 3'579'545, 1.0f},
                                           FrameLengthCase{1'000, 16, 0.016f},
                                           // A counter running for a year: the length stays exact.
                                           FrameLengthCase{10'000'000, 315'360'000'000'000, 31'536'000.0f}));

TEST_F(FrameTimerTest, FirstFrameSpansEverythingSinceTheStart) {
    SetCounter(7'000'000);
    StartFrameTimer();
    AdvanceCounter(2'500'000);  // device, material, shaders and meshes
    MarkFrame();
    EXPECT_EQ(FrameSeconds(), 0.25f);
    AdvanceCounter(500'000);
    MarkFrame();
    EXPECT_EQ(FrameSeconds(), 0.05f);
    AdvanceCounter(1'000'000);
    MarkFrame();
    EXPECT_EQ(FrameSeconds(), 0.1f);
}

// The frequency cannot be had: the timer stays not started, every frame is 0 seconds long, and each
// MarkFrame and FrameSeconds asks again, so the timer starts as soon as the counter can be used.
enum class RetriedBy { MarkFrame, FrameSeconds };

void PrintTo(RetriedBy by, std::ostream* out) { *out << (by == RetriedBy::MarkFrame ? "MarkFrame" : "FrameSeconds"); }

class UnavailableFrequencyTest : public FrameTimerTest, public ::testing::WithParamInterface<RetriedBy> {};

TEST_P(UnavailableFrequencyTest, GivesZeroEveryFrameAndIsRetriedUntilTheCounterWorks) {
    UseTestClock(0);
    SetCounter(1'000);
    StartFrameTimer();
    for (int frame = 0; frame < 3; ++frame) {
        AdvanceCounter(500'000);
        MarkFrame();
        EXPECT_EQ(FrameSeconds(), 0.0f) << "frame " << frame;
        EXPECT_FALSE(g_frameTimer.started);
        EXPECT_EQ(g_frameTimer.secondsPerTick, 0.0);
    }
    // The readings go on, relative to a start count of 0.
    EXPECT_EQ(g_frameTimer.currentTicks, 1'501'000);
    EXPECT_EQ(g_frameTimer.previousTicks, 1'001'000);

    UseTestClock(10'000'000);
    SetCounter(2'000'000);
    if (GetParam() == RetriedBy::MarkFrame) {
        MarkFrame();
    } else {
        FrameSeconds();
    }
    EXPECT_TRUE(g_frameTimer.started);
    EXPECT_EQ(g_frameTimer.startTicks, 2'000'000);

    MarkFrame();
    AdvanceCounter(500'000);
    MarkFrame();
    EXPECT_EQ(FrameSeconds(), 0.05f);
}

INSTANTIATE_TEST_SUITE_P(Retries, UnavailableFrequencyTest,
                         ::testing::Values(RetriedBy::MarkFrame, RetriedBy::FrameSeconds));

TEST_F(FrameTimerTest, AFailedFrequencyCallIsRetriedByTheNextFrameSeconds) {
    FailCall("QueryPerformanceFrequency", ERROR_INVALID_PARAMETER);
    SetCounter(4'000'000);
    StartFrameTimer();
    EXPECT_FALSE(g_frameTimer.started);
    EXPECT_EQ(g_frameTimer.secondsPerTick, 0.0);

    EXPECT_EQ(FrameSeconds(), 0.0f);
    EXPECT_TRUE(g_frameTimer.started);
    EXPECT_EQ(g_frameTimer.startTicks, 4'000'000);
}

TEST_F(FrameTimerTest, AFailedStartCountKeepsTheRateAndIsRetriedByTheNextMark) {
    FailCall("QueryPerformanceCounter", ERROR_INVALID_PARAMETER);
    SetCounter(1'000'000);
    StartFrameTimer();
    EXPECT_FALSE(g_frameTimer.started);
    EXPECT_EQ(g_frameTimer.secondsPerTick, 1.0 / 10'000'000.0);

    AdvanceCounter(300'000);
    MarkFrame();  // starts the timer now, so this first frame is 0 seconds long
    EXPECT_TRUE(g_frameTimer.started);
    EXPECT_EQ(g_frameTimer.startTicks, 1'300'000);
    EXPECT_EQ(FrameSeconds(), 0.0f);

    AdvanceCounter(500'000);
    MarkFrame();
    EXPECT_EQ(FrameSeconds(), 0.05f);
}

TEST_F(FrameTimerTest, AFailedReadAtAMarkMakesThatFrameEmptyAndLosesNoTime) {
    StartFrameTimer();
    AdvanceCounter(500'000);
    MarkFrame();
    AdvanceCounter(500'000);
    FailCall("QueryPerformanceCounter", ERROR_INVALID_PARAMETER);
    MarkFrame();
    EXPECT_EQ(FrameSeconds(), 0.0f);
    // The next good reading measures from the last good one.
    AdvanceCounter(500'000);
    MarkFrame();
    EXPECT_EQ(FrameSeconds(), 0.1f);
}

// Frames of 0.05 s with a pause of 2 s in the middle of one: the pause counts for nothing, in that
// frame and in every later one.
struct PauseCase {
    const char* name;
    int failingRead;  // which counter read of the pause fails: 0 none, 1 its start, 2 its end
    float frameWithPause;
};

TEST_F(FrameTimerTest, APauseIsLeftOutOfTheFrameItFallsIn) {
    const PauseCase cases[] = {
        {"both ends read", 0, 0.05f},
        // What cannot be measured cannot be left out: the frame is as long as the counter says.
        {"its start unread", 1, 2.05f},
        {"its end unread", 2, 2.05f},
    };
    for (const PauseCase& c : cases) {
        win32::test::Reset();
        g_frameTimer = {};
        StartFrameTimer();
        MarkFrame();
        AdvanceCounter(200'000);
        if (c.failingRead == 1) FailCall("QueryPerformanceCounter", ERROR_INVALID_PARAMETER);
        PauseFrameTimer();
        AdvanceCounter(20'000'000);
        if (c.failingRead == 2) FailCall("QueryPerformanceCounter", ERROR_INVALID_PARAMETER);
        ResumeFrameTimer();
        AdvanceCounter(300'000);
        MarkFrame();
        EXPECT_EQ(FrameSeconds(), c.frameWithPause) << c.name;
        AdvanceCounter(500'000);
        MarkFrame();
        EXPECT_EQ(FrameSeconds(), 0.05f) << c.name;
        // A resume without a pause leaves nothing out.
        AdvanceCounter(100'000);
        ResumeFrameTimer();
        AdvanceCounter(400'000);
        MarkFrame();
        EXPECT_EQ(FrameSeconds(), 0.05f) << c.name;
    }
}

// Nested pauses: the outer one decides, so the time between is left out once.
TEST_F(FrameTimerTest, ASecondPauseKeepsTheFirstStart) {
    StartFrameTimer();
    MarkFrame();
    PauseFrameTimer();
    AdvanceCounter(10'000'000);
    PauseFrameTimer();
    AdvanceCounter(10'000'000);
    ResumeFrameTimer();
    ResumeFrameTimer();
    AdvanceCounter(500'000);
    MarkFrame();
    EXPECT_EQ(FrameSeconds(), 0.05f);
}

}  // namespace
