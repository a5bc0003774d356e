// The layer's main(): WinMain gets the module's instance, the command line after the program name and
// SW_SHOWDEFAULT, and its result is the exit status, after the static objects are destroyed. Also the
// whole layer in a process that has no display, and in one that is interrupted.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/platform/windows/LayerTest.hpp"

namespace win32_tests {
namespace {

struct ProbeRun {
    int status;
    std::string out;
    std::string err;
};

ProbeRun RunProbe(const std::string& environment, const std::string& arguments) {
    // Each run its own file: CTest runs the cases of this file side by side.
    std::string errors = ::testing::TempDir() + "win32_probe_stderr_XXXXXX";
    const int descriptor = mkstemp(errors.data());
    if (descriptor < 0) return ProbeRun{-1, {}, {}};
    close(descriptor);
    const std::string command = "env " + environment + " '" WIN32_PROBE_PATH "' " + arguments + " 2>'" + errors + "'";
    ProbeRun run{-1, {}, {}};
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) run.out += buffer;
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream file(errors);
    std::stringstream text;
    text << file.rdbuf();
    run.err = text.str();
    std::remove(errors.c_str());
    return run;
}

TEST(LayerMainTest, WinMainIsCalledAsTheWindowsStartUpWouldCallIt) {
    struct Case {
        const char* arguments;
        const char* commandLine;
    };
    const Case cases[] = {
        {"", ""},
        {"alpha beta", "alpha beta"},
        {"'two words' last", "\"two words\" last"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        const ProbeRun run = RunProbe("", c.arguments);
        EXPECT_EQ(run.status, 7);
        EXPECT_EQ(run.out, std::string("instance of the module, previous null, command line [") + c.commandLine +
                               "], show 10\nstatic objects destroyed\n");
    }
}

TEST(LayerMainTest, WithoutADisplayTheRunSaysWhyAndReportsInText) {
    const ProbeRun run = RunProbe("-u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:59999", "window");
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("No display could be opened ("), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Set DISPLAY"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("No Main Window: Windows failed to create the main window: The request is not supported.\n"),
              std::string::npos)
        << run.err;
}

TEST(LayerMainTest, SigintClosesTheWindowTheStandardWay) {
    const ProbeRun run = RunProbe("SDL_VIDEODRIVER=offscreen", "signal");
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "close command\nclose\ndestroyed\nstatic objects destroyed\n");
}

}  // namespace
}  // namespace win32_tests
