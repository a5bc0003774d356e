// The high-resolution counter: a monotonic clock in 100 ns units, 10,000,000 counts a second. Under the
// test controls it is a test clock that only moves when told to.
#include <ctime>

#include "platform/windows/Layer.hpp"

using namespace win32::detail;

namespace {
constexpr LONGLONG kCountsPerSecond = 10000000;
}

BOOL WINAPI QueryPerformanceFrequency(LARGE_INTEGER* frequency) {
    if (!frequency) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (CallFails("QueryPerformanceFrequency")) return FALSE;
    LONGLONG testFrequency = 0;
    LONGLONG testTicks = 0;
    frequency->QuadPart = TestClock(testFrequency, testTicks) ? testFrequency : kCountsPerSecond;
    return TRUE;
}

BOOL WINAPI QueryPerformanceCounter(LARGE_INTEGER* count) {
    if (!count) {
        SetError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (CallFails("QueryPerformanceCounter")) return FALSE;
    LONGLONG testFrequency = 0;
    LONGLONG testTicks = 0;
    if (TestClock(testFrequency, testTicks)) {
        count->QuadPart = testTicks;
        return TRUE;
    }
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    count->QuadPart = static_cast<LONGLONG>(now.tv_sec) * kCountsPerSecond + now.tv_nsec / 100;
    return TRUE;
}
