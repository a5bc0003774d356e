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

void PauseFrameTimer() {
    if (g_frameTimer.paused) return;
    LARGE_INTEGER now;
    if (QueryPerformanceCounter(&now) == 0) return;
    g_frameTimer.pausedAtTicks = now.QuadPart;
    g_frameTimer.paused = true;
}

void ResumeFrameTimer() {
    if (!g_frameTimer.paused) return;
    g_frameTimer.paused = false;
    LARGE_INTEGER now;
    if (QueryPerformanceCounter(&now) == 0) return;
    // Frame marks count from startTicks: moving it on by the pause takes the pause out of the next
    // frame's length, and out of every later reading alike.
    if (now.QuadPart > g_frameTimer.pausedAtTicks) g_frameTimer.startTicks += now.QuadPart - g_frameTimer.pausedAtTicks;
}
