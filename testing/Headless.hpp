// The demo, or pieces of its start-up, run without a display through the layer's test controls. The capture
// tool, the start-up benchmark and the graphics tests all run it through here, so that they run it alike.
#pragma once

#include <functional>

#include "platform/Direct3D.hpp"
#include "platform/Windows.hpp"
#include "platform/windows/TestControls.hpp"

namespace headless {

// The frequency of the test clock; every frame of a headless run lasts a sixtieth of it.
inline constexpr LONGLONG kTicksPerSecond = 10000000;

// The answer of a user who takes whatever a box offers first: OK, Yes, Abort, Retry or Cancel.
int FirstButtonOf(UINT style);

struct DemoHooks {
    // Answers each message box; when empty, every box gets its first button.
    std::function<int(const win32::test::MessageBoxRecord&)> answerBox;
    // After each presented frame, numbered from 1, once the clock has moved on to the end of the next one.
    std::function<void(int frame, IDirect3DDevice9* device)> afterFrame;
    // Once the layer is fresh, before AppMain: for test controls of a run's own (a draw time limit).
    std::function<void()> beforeStart;
};

// Runs the demo as `game` does, through AppMain in the current directory (so "data/material.material" is
// read from there), on a fresh layer with SDL's offscreen display, no key held and a test clock on which
// every frame lasts 1/60 s. Returns AppMain's status; a start-up that cannot make its device ends the
// process through exit, as it does in `game`.
int RunDemo(const DemoHooks& hooks);

// A plain window of the layer on the offscreen display, made for one user and destroyed with the object:
// an owner for the boxes and a target for a device, for running steps of the start-up on their own.
class Window {
public:
    Window();
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    HWND handle() const { return handle_; }

private:
    HWND handle_ = nullptr;
};

// Back to the state of a process that has just started, in the order of a process exit after the
// failure path of the shut-down: the Meshes (which find the device alive and unbind their declaration)
// and the Material destroyed and made anew, then the device and interface released, the scene and timer
// records zeroed.
void ResetGraphics();

}  // namespace headless
