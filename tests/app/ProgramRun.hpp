// Runs the whole program, AppMain as the layer's main() would call it, in a child process: every run
// starts from the process's initial state, and a run that ends through exit ends only the child.
// The child tells the test what it saw through a pipe; the test checks it after the child has gone.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/Windows.hpp"

namespace app_test {

struct PlannedFailure {
    const char* service;  // a Win32 service, as win32::test::FailCall names it
    DWORD lastError;
    int nth = 1;
};

// In Scenario::answers: instead of an answer, SIGINT or SIGTERM comes while the question is up (and the
// script says Yes, which the request must overrule).
constexpr int kQuitRequestWhileAsked = -1;

struct Scenario {
    std::vector<PlannedFailure> windowsFailures;
    bool failDirect3DCreate = false;
    std::vector<int> answers;                // for the quit questions, in order; error boxes get OK
    std::function<void(int frame)> atFrame;  // after the frame-th successful present (1-based)
};

struct Box {
    std::string text;
    std::string caption;
    bool captionWasNull = false;
    UINT style = 0;
    std::string owner;          // "none", "main" (the main window) or "other"
    bool ownerEnabled = false;  // while the box was up
    int framesBefore = 0;       // successful presents before it was shown
};

struct Outcome {
    bool exited = false;           // ended normally, not by a signal
    int status = -1;               // exit status when it did
    int signal = 0;                // the signal that ended it otherwise (SIGALRM: the run was stuck)
    bool appMainReturned = false;  // false: ended by exit inside AppMain
    std::vector<Box> boxes;
    int presents = 0;  // successful presents
    // Filled when AppMain returned:
    bool graphicsStopped = false;        // device, interface and graphics window all empty
    bool graphicsKept = false;           // device, interface and graphics window all still set
    bool windowLeft = false;             // the main window still exists
    bool frameAfterLastPresent = false;  // a frame was begun whose present did not succeed
    // Filled when the process ended through exit: whether a window of the main window's class still
    // existed then.
    bool windowLeftAtExit = false;
};

Outcome RunProgram(const Scenario& scenario);

// The main window while the child runs (for atFrame).
HWND MainWindowOfRun();

}  // namespace app_test
