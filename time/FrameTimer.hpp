// The one frame timer of the process, on the high-resolution performance counter: it measures how long
// each frame takes, so that movement follows elapsed time rather than the number of frames drawn.
//
// Contract:
// - The clock is the performance counter, which only grows; lengths are never negative.
// - The first frame's length spans everything from StartFrameTimer (the first step of the graphics
//   start-up) to the first MarkFrame: device creation, material file, shaders and meshes included.
// - Before the first MarkFrame, FrameSeconds gives 0.
// - A counter that cannot be used (the frequency call fails or gives 0) is no error and shows nothing:
//   the timer stays not started, every MarkFrame and FrameSeconds tries the start again, and until one
//   succeeds FrameSeconds gives 0, so nothing moves. A start count that cannot be read is retried the
//   same way.
// - Only the main thread uses it; there is no lock and no allocation.
#pragma once

#include "platform/Windows.hpp"

struct FrameTimer {
    bool started;            // a start count has been read; never cleared again
    LONGLONG previousTicks;  // ticks since the start at the frame mark before the latest one
    LONGLONG currentTicks;   // ticks since the start at the latest frame mark
    LONGLONG startTicks;     // raw counter value read when the timer started
    double secondsPerTick;   // 1 / counter frequency
    bool paused;             // a pause's start was read and its end is still to come
    LONGLONG pausedAtTicks;  // raw counter value read when the pause began
};

// All zero at program start; never created, passed around or destroyed.
extern FrameTimer g_frameTimer;

// Reads the counter frequency and the start count. Called once by the graphics start-up whatever the
// state, and again by MarkFrame and FrameSeconds for as long as the timer has not started.
void StartFrameTimer();

// Marks the start of a new frame: the latest reading becomes the previous one. Exactly once per frame,
// as the frame's first step. One counter read, whose result is not looked at: a read that fails and
// writes nothing repeats the latest reading, so that frame is 0 seconds long.
void MarkFrame();

// Seconds between the two latest frame marks: how long the previous frame took, as measured at the
// start of the current one. Reads no counter once started, so every call between two marks gives the
// same value.
float FrameSeconds();

// Work between two frames that is not the frames' own (taking changed files, and any box that shows
// while doing so): the counter time from PauseFrameTimer to ResumeFrameTimer is left out of the frame it
// falls in, so nothing moves by it. A pause whose start or end cannot be read leaves nothing out; a
// second pause before the resume keeps the first start.
void PauseFrameTimer();
void ResumeFrameTimer();
