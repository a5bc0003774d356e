// The performance counter: 10,000,000 counts a second from a monotonic clock in 100 ns units, or the test
// clock; failures on demand.
#include <ctime>

#include "tests/platform/windows/LayerTest.hpp"

namespace win32_tests {
namespace {

using CounterTest = LayerTest;

// Checks the two performance counter calls against the monotonic clock and against the test clock,
// which stands still until a test moves it. Frequency and Counter expect their call to succeed, so
// the tests of failures use the Win32 calls directly. The test clock is in force from the start of
// a test; one that wants real time calls UseRealClock first.
LONGLONG Frequency() {
    LARGE_INTEGER value{};
    EXPECT_TRUE(QueryPerformanceFrequency(&value));
    return value.QuadPart;
}

LONGLONG Counter() {
    LARGE_INTEGER value{};
    EXPECT_TRUE(QueryPerformanceCounter(&value));
    return value.QuadPart;
}

LONGLONG MonotonicHundredsOfNanoseconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The division drops what is less than a full unit: 2 s and 1,999 ns give 20,000,019.
    return static_cast<LONGLONG>(now.tv_sec) * 10000000 + now.tv_nsec / 100;
}

TEST_F(CounterTest, TheRealClockCountsHundredsOfNanosecondsOfTheMonotonicClock) {
    win32::test::UseRealClock();
    EXPECT_EQ(Frequency(), 10000000);
    // The two counter reads lie between two direct reads of the clock. Equality is allowed because
    // neighbouring reads may fall into the same 100 ns.
    const LONGLONG before = MonotonicHundredsOfNanoseconds();
    const LONGLONG first = Counter();
    const LONGLONG second = Counter();
    const LONGLONG after = MonotonicHundredsOfNanoseconds();
    EXPECT_LE(before, first);
    EXPECT_LE(first, second);
    EXPECT_LE(second, after);
}

TEST_F(CounterTest, TheTestClockMovesOnlyWhenTold) {
    EXPECT_EQ(Frequency(), 10000000);
    EXPECT_EQ(Counter(), 0);
    win32::test::SetCounter(1000);
    EXPECT_EQ(Counter(), 1000);
    EXPECT_EQ(Counter(), 1000);
    win32::test::AdvanceCounter(500000);
    EXPECT_EQ(Counter(), 501000);
    // A new frequency does not rescale or reset the count: 1,000 + 500,000 stays 501,000.
    win32::test::UseTestClock(3579545);
    EXPECT_EQ(Frequency(), 3579545);
    EXPECT_EQ(Counter(), 501000);
    win32::test::UseTestClock(0);
    EXPECT_EQ(Frequency(), 0);
}

TEST_F(CounterTest, InjectedFailuresHitTheNthCall) {
    LARGE_INTEGER value{};
    win32::test::FailCall("QueryPerformanceFrequency", static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_FALSE(QueryPerformanceFrequency(&value));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(QueryPerformanceFrequency(&value));

    // The count 2 lets the first call through and fails the second; the third works again because
    // the injection is used up.
    win32::test::FailCall("QueryPerformanceCounter", ERROR_NOT_SUPPORTED, 2);
    EXPECT_TRUE(QueryPerformanceCounter(&value));
    EXPECT_FALSE(QueryPerformanceCounter(&value));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_SUPPORTED));
    EXPECT_TRUE(QueryPerformanceCounter(&value));
}

TEST_F(CounterTest, ANullOutValueIsRefused) {
    EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(QueryPerformanceCounter(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

}  // namespace
}  // namespace win32_tests
