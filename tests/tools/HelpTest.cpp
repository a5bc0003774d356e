// Every tool and script a user runs answers --help with its usage on standard output and status 0, doing
// nothing else, and still refuses an option it does not know.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

namespace {

struct Outcome {
    int status;
    std::string output;
};

// Runs the command with standard output captured and standard error dropped.
Outcome RunCommand(const std::string& command) {
    Outcome outcome{-1, ""};
    FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        return outcome;
    }
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        outcome.output += buffer;
    }
    const int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

struct Tool {
    const char* path;
    const char* usage;  // how its usage line starts
    bool refusesUnknownOptions;
};

const Tool kTools[] = {
    {HLSLC_EXECUTABLE, "usage: hlslc ", true},
    {CAPTURE_EXECUTABLE, "usage: capture ", true},
    {SHADER_TEST_EXECUTABLE, "usage: shader-test ", true},
    {GENERATE_ICONS_EXECUTABLE, "usage: generate_icons ", true},
    {BENCH_FRAME_EXECUTABLE, "usage: bench-frame ", true},
    // Google Benchmark's own usage, for programs with no options of their own.
    {BENCH_COMPILE_EXECUTABLE, "benchmark [--benchmark_list_tests", false},
    {BENCH_SHADER_EXECUTABLE, "benchmark [--benchmark_list_tests", false},
    {BENCH_STARTUP_EXECUTABLE, "benchmark [--benchmark_list_tests", false},
    {SOURCE_DIR "/tools/build.sh", "usage: tools/build.sh ", false},
    {SOURCE_DIR "/tools/run-demo", "usage: tools/run-demo", false},
    {SOURCE_DIR "/tools/run-tests", "usage: tools/run-tests ", false},
    {SOURCE_DIR "/tools/run-fuzz", "usage: tools/run-fuzz ", true},
    {SOURCE_DIR "/tools/run-tsan", "usage: tools/run-tsan ", true},
    {SOURCE_DIR "/tools/check-format", "usage: tools/check-format ", false},
    {SOURCE_DIR "/tools/build-windows", "usage: tools/build-windows ", false},
    {SOURCE_DIR "/tools/bench-against-gl", "usage: tools/bench-against-gl ", false},
    {SOURCE_DIR "/tools/bench-capture", "usage: tools/bench-capture ", true},
    {SOURCE_DIR "/tools/update-screenshot", "usage: tools/update-screenshot", true},
    {SOURCE_DIR "/tools/asmjit-release", "usage: tools/asmjit-release ", true},
};

TEST(ToolHelp, PrintsTheUsageOnStandardOutputAndSucceeds) {
    for (const Tool& tool : kTools) {
        SCOPED_TRACE(tool.path);
        const Outcome help = RunCommand(std::string(tool.path) + " --help");
        EXPECT_EQ(help.status, 0);
        EXPECT_EQ(help.output.rfind(tool.usage, 0), 0u) << help.output;
    }
}

TEST(ToolHelp, AnUnknownOptionIsStillAUsageError) {
    for (const Tool& tool : kTools) {
        if (!tool.refusesUnknownOptions) {
            continue;
        }
        SCOPED_TRACE(tool.path);
        const Outcome wrong = RunCommand(std::string(tool.path) + " --no-such-option");
        EXPECT_EQ(wrong.status, 2);
        EXPECT_EQ(wrong.output.find("usage:"), std::string::npos) << "the usage of a mistake belongs on standard error";
    }
}

}  // namespace
