// The whole demo, from AppMain to its exit status, run in a child process with the layer's test controls:
// no display, a test clock on which every frame lasts 1/60 s, keys pressed and boxes answered by a script.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Direct3D.hpp"
#include "testing/Frame.hpp"

namespace korv::test {

// Handed to the script after each presented frame (numbered from 1), in the child process.
struct DemoFrame {
    int number;
    IDirect3DDevice9* device;
    // Keeps this frame for the parent, as frames[number] of the result.
    void Keep() const;
    // Closes the window as a user would: the run then ends with status 0.
    void Close() const;
};

struct DemoScript {
    std::function<void(const DemoFrame&)> afterFrame;
    std::vector<int> boxAnswers;        // in order; when none is left, a box's first button
    long long boxTicks = 0;             // how far the test clock moves on while each box is up: a user reading it
    int frameLimit = 600;               // a run still going by then is closed, and reported as overrun
    std::function<void()> beforeStart;  // in the child, on the fresh layer, before the demo starts
};

struct DemoBox {
    std::string caption;
    std::string text;
    int presentedBefore;  // frames presented before the box came up
};

struct DemoResult {
    bool exited = false;
    int status = -1;
    int presented = 0;
    bool overran = false;
    std::string standardError;
    std::vector<DemoBox> boxes;
    std::vector<std::pair<int, capture::Frame>> kept;

    const capture::Frame* Kept(int number) const;
};

// Runs the demo in the current directory, which must hold what it is to read.
DemoResult RunDemo(const DemoScript& script);

}  // namespace korv::test
