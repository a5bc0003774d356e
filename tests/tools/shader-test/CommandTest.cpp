// The shader-test command: folders, the known-failures list, missing inputs and its exit status.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Outcome {
    // Stays -1 when the command could not be started or did not exit by itself, so a crash matches
    // none of the statuses the tests expect (0, 1, 2 and 77).
    int status;
    std::string output;
};

// Runs the shader-test executable with the arguments, standard output captured.
Outcome RunShaderTest(const std::string& arguments) {
    // The shell splits this string at spaces, so a path passed in the arguments must hold none.
    // With standard error dropped, the tests of usage and input errors can check the status only.
    const std::string command = std::string(SHADER_TEST_EXECUTABLE) + " " + arguments + " 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    Outcome outcome{-1, ""};
    if (pipe == nullptr) {
        return outcome;
    }
    char buffer[512];
    // Reads to the end of the output before pclose, so the tool never blocks on a full pipe. A
    // line longer than the buffer arrives in pieces and is joined again here.
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        outcome.output += buffer;
    }
    const int status = pclose(pipe);
    outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return outcome;
}

class ShaderTestCommand : public ::testing::Test {
protected:
    void SetUp() override {
        // A folder of each test's own: CTest runs the tests at once, and other builds on the same
        // machine run the same tests.
        folder_ = fs::path(::testing::TempDir()) / (std::string("shader-test-") + std::to_string(::getpid()) + "-" +
                                                    ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died before TearDown may have left a folder under the same process id; its
        // files would add lines to the exact output compared below.
        fs::remove_all(folder_);
        fs::create_directories(folder_);
        // The shader gives 1 in every channel and the probe wants 2, so the failure is at the
        // probe, the fifth line. Written before a-passes, so the order of creation is not the
        // order of names.
        Write("b-fails.shader_test",
              "[pixel shader]\nfloat4 main() : sv_target { return 1; }\n[test]\ndraw quad\nprobe (0, 0) rgba (2, 2, 2, "
              "2)\n");
        Write("a-passes.shader_test",
              "[pixel shader]\nfloat4 main() : sv_target { return 1; }\n[test]\ndraw quad\nprobe (0, 0) rgba (1, 1, 1, "
              "1)\n");
        Write("c-skips.shader_test",
              "[require]\nshader model >= 5.0\n[pixel shader]\nfloat4 main() : sv_target { return 1; }\n"
              "[test]\ndraw quad\nprobe (0, 0) rgba (1, 1, 1, 1)\n");
        // Has another extension and must leave no trace in the output or the counts.
        Write("readme.txt", "not a shader test\n");
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::string Write(const std::string& name, const std::string& text) {
        const fs::path path = folder_ / name;
        std::ofstream(path) << text;
        return path.string();
    }
    std::string Path(const std::string& name) const { return (folder_ / name).string(); }

    fs::path folder_;
};

TEST_F(ShaderTestCommand, RunsAFolderInNameOrderAndSumsUp) {
    const Outcome outcome = RunShaderTest(folder_.string());
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.output,
              "PASS a-passes.shader_test\n"
              "FAIL b-fails.shader_test: line 5: 'probe (0, 0) rgba (2, 2, 2, 2)' at (0, 0) got (1, 1, 1, 1)\n"
              "SKIP c-skips.shader_test: line 5: needs a shader model above 3\n"
              "1 passed, 1 failed, 1 skipped\n");
}

TEST_F(ShaderTestCommand, OnlyFailuresTheListDoesNotNameFailTheRun) {
    // A line starting with # is a remark; an entry is the file name, a colon and the reason.
    const std::string listed = Write("known.txt", "# known\nb-fails.shader_test: expects 2\n");
    const Outcome known = RunShaderTest("--known-failures " + listed + " " + folder_.string());
    EXPECT_EQ(known.status, 0);
    EXPECT_NE(known.output.find("FAIL b-fails.shader_test (known): line 5"), std::string::npos) << known.output;

    // b-fails is not on this list, so its failure alone gives status 1; the listed pass is only
    // remarked on.
    const std::string other = Write("other.txt", "a-passes.shader_test: listed although it passes\n");
    const Outcome unknown = RunShaderTest("--known-failures " + other + " " + folder_.string());
    EXPECT_EQ(unknown.status, 1);
    EXPECT_NE(unknown.output.find("PASS a-passes.shader_test (listed as a known failure)"), std::string::npos)
        << unknown.output;
}

// A pipe, or a sparse file claiming far more than a test holds, among the tests fails on its own line at
// once instead of hanging the run or filling memory; the others still run.
TEST_F(ShaderTestCommand, WhatIsNoTestFileFailsAtOnce) {
    // Opening a pipe for reading waits for a writer, and none ever comes here.
    ASSERT_EQ(::mkfifo(Path("d-pipe.shader_test").c_str(), 0600), 0);
    Write("e-sparse.shader_test", "");
    // 2^36 bytes is 64 GiB, 4096 times the limit of 16777216 in the expected message.
    fs::resize_file(Path("e-sparse.shader_test"), std::uintmax_t(1) << 36);
    // Without the ordinary failure, status 1 can come only from the two unreadable files.
    fs::remove(Path("b-fails.shader_test"));
    const Outcome outcome = RunShaderTest(folder_.string());
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.output,
              "PASS a-passes.shader_test\n"
              "SKIP c-skips.shader_test: line 5: needs a shader model above 3\n"
              "FAIL d-pipe.shader_test: cannot read it: is not a regular file\n"
              "FAIL e-sparse.shader_test: cannot read it: holds more than 16777216 bytes\n"
              "1 passed, 2 failed, 1 skipped\n");
}

TEST_F(ShaderTestCommand, MissingInputsAreAnErrorUnlessOptional) {
    const std::string missing = Path("no-such-folder");
    EXPECT_EQ(RunShaderTest(missing).status, 2);
    EXPECT_EQ(RunShaderTest("--optional " + missing).status, 77);
    // The missing path is passed over without a line or a count, and the test that exists decides
    // the status.
    const Outcome some = RunShaderTest("--optional " + missing + " " + Path("a-passes.shader_test"));
    EXPECT_EQ(some.status, 0);
    EXPECT_EQ(some.output, "PASS a-passes.shader_test\n1 passed, 0 failed, 0 skipped\n");
    // The folder alone would give 1, so the 2 comes from the missing list.
    EXPECT_EQ(RunShaderTest("--known-failures " + Path("no-list.txt") + " " + folder_.string()).status, 2);
    EXPECT_EQ(RunShaderTest("").status, 2);
}

}  // namespace
