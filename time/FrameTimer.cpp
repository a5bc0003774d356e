// The frame timer over the performance counter.
#include "time/FrameTimer.hpp"

FrameTimer g_frameTimer;

void StartFrameTimer() {
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency) == 0) return;
    if (frequency.QuadPart == 0) return;
    // Stored before the start count is read, so a failed read still leaves the rate for the retry to
    // recompute.
    g_frameTimer.secondsPerTick = 1.0 / static_cast<double>(frequency.QuadPart);

    LARGE_INTEGER start;
    start.QuadPart = g_frameTimer.startTicks;
    const BOOL read = QueryPerformanceCounter(&start);
    g_frameTimer.startTicks = start.QuadPart;
    if (read != 0) g_frameTimer.started = true;
}

void MarkFrame() {
    if (!g_frameTimer.started) StartFrameTimer();
    g_frameTimer.previousTicks = g_frameTimer.currentTicks;

    // Seeded with the latest reading, so that a read that fails and writes nothing gives a frame of
    // 0 seconds rather than an arbitrary length.
    LARGE_INTEGER now;
    now.QuadPart = g_frameTimer.startTicks + g_frameTimer.currentTicks;
    QueryPerformanceCounter(&now);
    g_frameTimer.currentTicks = now.QuadPart - g_frameTimer.startTicks;
}

float FrameSeconds() {
    if (!g_frameTimer.started) StartFrameTimer();
    const LONGLONG ticks = g_frameTimer.currentTicks - g_frameTimer.previousTicks;
    return static_cast<float>(static_cast<double>(ticks) * g_frameTimer.secondsPerTick);
}
