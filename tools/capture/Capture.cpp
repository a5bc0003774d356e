// capture OUT.png [--frames N]
//
// Runs the demo as `game` does, from the current directory with its data/material.material, but with no
// display, no key held and every frame lasting 1/60 s by the test clock, and writes the Nth presented frame
// (default 3) as a PNG. Message boxes are echoed to standard error and answered with their first button, so
// a run with a broken material file still gets to its frames. The demo is then closed as a user would close
// its window.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "graphics/RenderDevice.hpp"
#include "platform/windows/TestControls.hpp"
#include "tools/capture/Frame.hpp"
#include "testing/Headless.hpp"

namespace {

struct Options {
    std::string output;
    int frame = 3;
};

int Usage()
{
    std::fputs("usage: capture OUT.png [--frames N]\n"
               "  Runs the demo without a display and writes its Nth presented frame (default 3) as PNG.\n",
               stderr);
    return 2;
}

bool ParseOptions(int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            char* end = nullptr;
            const long frame = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || frame < 1 || frame > 1000000) {
                return false;
            }
            options.frame = static_cast<int>(frame);
        } else if (argv[i][0] != '-' && options.output.empty()) {
            options.output = argv[i];
        } else {
            return false;
        }
    }
    return !options.output.empty();
}

// The demo may end through exit (when it cannot start its graphics) without any frame: say so, and fail.
bool g_frameWritten = false;
int g_wantedFrame = 0;

void ReportMissingFrame()
{
    if (!g_frameWritten) {
        std::fprintf(stderr, "capture: the demo ended before frame %d was presented\n", g_wantedFrame);
        std::fflush(stderr);
        std::_Exit(1);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        return Usage();
    }
    g_wantedFrame = options.frame;
    std::atexit(ReportMissingFrame);

    bool failed = false;
    headless::DemoHooks hooks;
    hooks.answerBox = [](const win32::test::MessageBoxRecord& box) {
        std::fprintf(stderr, "[%s] %s\n", box.caption.c_str(), box.text.c_str());
        return headless::FirstButtonOf(box.style);
    };
    hooks.afterFrame = [&](int presented, IDirect3DDevice9* device) {
        if (presented != options.frame) {
            return;
        }
        capture::Frame frame;
        std::string error;
        if (!capture::ReadBackBuffer(device, frame, error) || !capture::WritePng(options.output, frame, error)) {
            std::fprintf(stderr, "capture: %s\n", error.c_str());
            failed = true;
        }
        g_frameWritten = true;
        win32::test::CloseWindowAsUser(g_graphicsWindow);
    };
    const int status = headless::RunDemo(hooks);
    if (!g_frameWritten) {
        ReportMissingFrame();
    }
    if (failed) {
        return 1;
    }
    if (status != 0) {
        std::fprintf(stderr, "capture: the demo ended with status %d\n", status);
        return 1;
    }
    return 0;
}
