// The device's side of its test controls: planned failures, the live-object count and the present hook.
// Tests and tools link the controls (TestControls.cpp); the shipped program links NoTestControls.cpp, in
// which nothing is planned, counted or hooked.
#pragma once

#include <string_view>

#include "platform/direct3d/Direct3D9Api.hpp"

namespace d3d9 {

// True when a test planned this call of `call` to fail; `result` then holds the planned HRESULT. Every
// public method asks this first, after its own checks have passed, so a planned failure looks exactly
// like the real one would: nothing done, nothing written to out-parameters.
bool PlannedFailure(std::string_view call, HRESULT& result);

void CountObjectMade();
void CountObjectReleased();

// Runs the test's present hook, if one is set.
void AfterPresent(IDirect3DDevice9* device);

// True when a test asked for the baseline pixel stage whatever the processor supports.
bool BaselinePixelStageForced();

// The thread count a test or benchmark chose for large draws, 0 when none; and whether it asked for every
// draw to be shared out, however small.
int PixelThreadsChosen();
bool EveryDrawShared();

}  // namespace d3d9
