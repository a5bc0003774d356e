// The device's side of its test controls: planned failures, the live-object count and the present hook.
// Tests and tools link the controls (TestControls.cpp); the shipped program links NoTestControls.cpp, in
// which nothing is planned, counted or hooked.
#pragma once

#include <chrono>
#include <string_view>

#include "platform/direct3d/Direct3D9Api.hpp"

namespace d3d9 {

// True when a test planned this call of `call` to fail; `result` then holds the planned HRESULT. Every
// public method asks once its own checks have passed, by the rule at win32::test::FailCall.
bool PlannedFailure(std::string_view call, HRESULT& result);

void CountObjectMade();
void CountObjectReleased();

// Runs the test's present hook, if one is set.
void AfterPresent(IDirect3DDevice9* device);

// True when a test asked for the baseline pixel stage whatever the processor supports.
bool BaselinePixelStageForced();
// True when a test asked for the AVX2 pixel stage where the processor and the shaders' code have AVX-512.
bool Avx2PixelStageForced();

// The thread count a test or benchmark chose for large draws, 0 when none; and whether it asked for every
// draw to be shared out, however small.
int PixelThreadsChosen();
bool EveryDrawShared();

// How long one draw may run before it is stopped: a test's bound, or raster::kDrawTimeLimit.
std::chrono::nanoseconds DrawTimeLimit();

// True when a tool asked for draws to leave their targets alone.
bool DrawsSkipped();

}  // namespace d3d9
