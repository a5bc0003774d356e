// The capture tool as users and the reference-image test run it: a child process in a directory that holds
// the demo's data, writing one frame as PNG.

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "testing/Support.hpp"
#include "tests/graphics/ImageCompare.hpp"

namespace {

struct CaptureRun {
    int status = -1;
    std::string standardError;
};

CaptureRun RunCapture(const std::string& arguments) {
    const std::string command = std::string("'") + KORV_CAPTURE_TOOL + "' " + arguments + " 2> capture-stderr.txt";
    const int raw = std::system(command.c_str());
    CaptureRun run;
    run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    run.standardError = korv::test::ReadFile("capture-stderr.txt");
    return run;
}

class CaptureToolTest : public testing::Test {
protected:
    korv::test::ScratchDirectory directory_;
};

// The demo's first frame with the shipped data is the stored reference image: the whole chain, from the
// material file through the HLSL compiler and the shader interpreter to the rasterizer, in one picture.
TEST_F(CaptureToolTest, FirstFrameMatchesTheReferenceImage) {
    directory_.CopyShippedData();
    const CaptureRun run = RunCapture("first.png --frames 1");
    ASSERT_EQ(run.status, 0) << run.standardError;
    EXPECT_EQ(run.standardError, "");
    capture::Frame frame;
    capture::Frame reference;
    std::string error;
    ASSERT_TRUE(capture::ReadPng("first.png", frame, error)) << error;
    ASSERT_TRUE(capture::ReadPng(korv::test::FirstFrameReferencePath(), reference, error)) << error;
    const korv::test::ImageDifference difference = korv::test::Compare(frame, reference);
    EXPECT_TRUE(difference.WithinTolerance()) << difference.Describe();
}

// The README's picture is what `capture docs/screenshot.png` writes from the shipped data, to the pixel:
// a change to what the demo draws fails here until tools/update-screenshot has written the picture anew.
// Built by another compiler (clang, for the sanitizers) the float arithmetic may round an edge pixel or a
// colour differently from the build that wrote it, so there the reference images' tolerance applies.
TEST_F(CaptureToolTest, TheReadmeScreenshotIsTheThirdFrameAsCaptureWritesIt) {
    directory_.CopyShippedData();
    const CaptureRun run = RunCapture("third.png");
    ASSERT_EQ(run.status, 0) << run.standardError;
    capture::Frame frame;
    capture::Frame screenshot;
    std::string error;
    ASSERT_TRUE(capture::ReadPng("third.png", frame, error)) << error;
    ASSERT_TRUE(capture::ReadPng((korv::test::SourceDirectory() / "docs/screenshot.png").string(), screenshot, error))
        << error;
    ASSERT_EQ(frame.width, screenshot.width);
    ASSERT_EQ(frame.height, screenshot.height);
#if defined(__GNUC__) && !defined(__clang__)
    std::size_t differing = 0;
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
        differing += frame.pixels[i] != screenshot.pixels[i] ? 1 : 0;
    }
    EXPECT_EQ(differing, 0u) << "docs/screenshot.png is not the frame the demo draws now: run tools/update-screenshot";
#else
    const korv::test::ImageDifference difference = korv::test::Compare(frame, screenshot);
    EXPECT_TRUE(difference.WithinTolerance()) << difference.Describe() << ": run tools/update-screenshot";
#endif
}

// Without a material file the reports are echoed and answered, and the frame after them is written: black.
TEST_F(CaptureToolTest, MissingMaterialGivesTheReportsAndABlackFrame) {
    const CaptureRun run = RunCapture("black.png");
    ASSERT_EQ(run.status, 0) << run.standardError;
    EXPECT_EQ(run.standardError.rfind("cannot open data/material.material: No such file or directory", 0), 0u)
        << run.standardError;
    EXPECT_NE(run.standardError.find("[No Fragment Shader] DirectX failed to compiled the fragment shader"),
              std::string::npos);
    EXPECT_NE(run.standardError.find("[No Vertex Shader] DirectX failed to compiled the vertex shader"),
              std::string::npos);
    capture::Frame frame;
    std::string error;
    ASSERT_TRUE(capture::ReadPng("black.png", frame, error)) << error;
    EXPECT_EQ(frame.width, 800);
    EXPECT_EQ(frame.height, 600);
    for (std::uint32_t pixel : frame.pixels) {
        ASSERT_EQ(pixel, 0u);
    }
}

constexpr const char* kGreenShader =
    "float4 main(float4 color : COLOR0) : COLOR0 { return float4(0.0, 1.0, 0.0, 1.0); }\n";

// Edits are made between the frames they name, as an editor saves, so a later frame shows what they did:
// here the shipped fragment shader replaced by one that paints everything green. The user's file is theirs
// again once the run is over.
TEST_F(CaptureToolTest, EditsAFileBeforeTheFrameItNames) {
    directory_.CopyShippedData();
    const std::string shipped = korv::test::ReadFile("data/fragment.hlsl");
    directory_.Write("green.hlsl", kGreenShader);
    const CaptureRun run = RunCapture("green.png --frames 61 --edit data/fragment.hlsl=green.hlsl@2");
    ASSERT_EQ(run.status, 0) << run.standardError;
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(korv::test::ReadFile("data/fragment.hlsl"), shipped);
    capture::Frame frame;
    std::string error;
    ASSERT_TRUE(capture::ReadPng("green.png", frame, error)) << error;
    EXPECT_TRUE(capture::AllLitPixelsAre(frame, 0x00FF00u));
}

// However the edits went, each file ends as it was before the run: its bytes and its permissions, or absent
// if it was. Nothing the tool wrote beside the files is left.
TEST_F(CaptureToolTest, PutsEditedFilesBackWhenTheRunEnds) {
    struct Case {
        const char* edits;
        const char* why;
    };
    const Case cases[] = {
        {"--edit data/fragment.hlsl=green.hlsl@2", "edited once"},
        {"--edit data/fragment.hlsl=green.hlsl@1 --edit data/fragment.hlsl=broken.hlsl@3", "edited twice"},
        {"--edit data/fragment.hlsl=green.hlsl@2 --edit data/vertex.hlsl=broken.hlsl@2", "two files"},
        {"--edit data/fragment.hlsl=green.hlsl@2 --edit data/new.hlsl=green.hlsl@3", "one file new"},
        {"--edit data/material.material=broken.hlsl@1", "the material file, so no shader is ever built"},
    };
    for (const Case& c : cases) {
        korv::test::ScratchDirectory directory;
        directory.CopyShippedData();
        directory.Write("green.hlsl", kGreenShader);
        directory.Write("broken.hlsl", "float4 main( : COLOR0\n");
        ASSERT_EQ(chmod("data/fragment.hlsl", 0640), 0);
        std::vector<std::pair<std::string, std::string>> files;
        for (const auto& entry : std::filesystem::directory_iterator("data")) {
            files.emplace_back(entry.path().string(), korv::test::ReadFile(entry.path()));
        }

        const CaptureRun run = RunCapture(std::string("out.png --frames 4 ") + c.edits);

        EXPECT_TRUE(std::filesystem::exists("out.png")) << c.why << "\n" << run.standardError;
        EXPECT_EQ(run.standardError.find("capture:"), std::string::npos) << c.why << "\n" << run.standardError;
        std::size_t after = 0;
        for (const auto& entry : std::filesystem::directory_iterator("data")) {
            ++after;
            EXPECT_NE(std::find_if(files.begin(), files.end(),
                                   [&](const auto& file) { return file.first == entry.path().string(); }),
                      files.end())
                << c.why << ": " << entry.path() << " left behind";
        }
        EXPECT_EQ(after, files.size()) << c.why;
        for (const auto& [path, contents] : files) {
            EXPECT_EQ(korv::test::ReadFile(path), contents) << c.why << ": " << path;
        }
        struct stat status;
        ASSERT_EQ(stat("data/fragment.hlsl", &status), 0) << c.why;
        EXPECT_EQ(status.st_mode & 07777, 0640u) << c.why;
    }
}

// A run stopped from outside (Ctrl+C, a kill) puts the file back too. The run is meant to go on for far
// longer than the test: it is stopped as soon as the edit has been seen on disk.
TEST_F(CaptureToolTest, PutsEditedFilesBackWhenStoppedBySignal) {
    directory_.CopyShippedData();
    const std::string shipped = korv::test::ReadFile("data/fragment.hlsl");
    directory_.Write("green.hlsl", kGreenShader);
    for (int signal : {SIGINT, SIGTERM}) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Only async-signal-safe calls between fork and exec.
            const int quiet = open("/dev/null", O_WRONLY);
            if (quiet >= 0) dup2(quiet, STDERR_FILENO);
            execl(KORV_CAPTURE_TOOL, KORV_CAPTURE_TOOL, "out.png", "--frames", "1000000", "--edit",
                  "data/fragment.hlsl=green.hlsl@2", static_cast<char*>(nullptr));
            _exit(127);
        }
        int status = 0;
        bool exited = false;
        while (!exited && korv::test::ReadFile("data/fragment.hlsl") != kGreenShader) {
            exited = waitpid(child, &status, WNOHANG) == child;
            std::this_thread::yield();
        }
        ASSERT_FALSE(exited) << "the run ended before its edit, status " << status;
        ASSERT_EQ(kill(child, signal), 0);
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << signal << ": status " << status;
        EXPECT_EQ(korv::test::ReadFile("data/fragment.hlsl"), shipped) << signal;
        EXPECT_FALSE(std::filesystem::exists("data/fragment.hlsl.capture-restore")) << signal;
    }
}

// An edit's NEWFILE that is a pipe nobody writes, or a sparse file claiming 100 GiB, is refused when the
// tool starts, with why, instead of hanging it or filling memory; nothing is edited.
TEST_F(CaptureToolTest, RefusesAnEditItCannotHold) {
    directory_.CopyShippedData();
    ASSERT_EQ(::mkfifo("pipe.hlsl", 0600), 0);
    std::ofstream("sparse.hlsl").put(' ');
    std::filesystem::resize_file("sparse.hlsl", std::uintmax_t(100) << 30);
    const std::string shipped = korv::test::ReadFile("data/fragment.hlsl");
    struct Case {
        const char* edit;
        const char* message;
    };
    const Case cases[] = {
        {"data/fragment.hlsl=pipe.hlsl@2", "capture: cannot read pipe.hlsl: is not a regular file\n"},
        {"data/fragment.hlsl=sparse.hlsl@2", "capture: cannot read sparse.hlsl: holds more than 67108864 bytes\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.edit);
        const CaptureRun run = RunCapture(std::string("out.png --edit ") + c.edit);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.standardError.rfind(c.message, 0), 0u) << run.standardError;
        EXPECT_EQ(korv::test::ReadFile("data/fragment.hlsl"), shipped);
    }
}

TEST_F(CaptureToolTest, RefusesArgumentsItDoesNotKnow) {
    directory_.Write("new.hlsl", "float4 main() : COLOR0 { return 1.0; }\n");
    for (const char* arguments :
         {"", "out.png --frames 0", "out.png --frames x", "out.png --fast", "out.png --edit", "out.png --edit a",
          "out.png --edit a=new.hlsl", "out.png --edit =new.hlsl@2", "out.png --edit a=@2",
          "out.png --edit a=new.hlsl@0", "out.png --edit a=missing.hlsl@2",
          // An edit after the frame that ends the run would never be made.
          "out.png --frames 3 --edit a=new.hlsl@4"}) {
        const CaptureRun run = RunCapture(arguments);
        EXPECT_EQ(run.status, 2) << arguments;
        EXPECT_NE(run.standardError.find("usage: capture OUT.png [--frames N]"), std::string::npos) << arguments;
    }
}

}  // namespace
