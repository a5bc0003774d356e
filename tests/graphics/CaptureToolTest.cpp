// The capture tool as users and the reference-image test run it: a child process in a directory that holds
// the demo's data, writing one frame as PNG.

#include <cstdlib>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include "tests/graphics/ImageCompare.hpp"
#include "testing/Support.hpp"

namespace {

struct CaptureRun {
    int status = -1;
    std::string standardError;
};

CaptureRun RunCapture(const std::string& arguments)
{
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
TEST_F(CaptureToolTest, FirstFrameMatchesTheReferenceImage)
{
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

// Without a material file the reports are echoed and answered, and the frame after them is written: black.
TEST_F(CaptureToolTest, MissingMaterialGivesTheReportsAndABlackFrame)
{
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

// Edits are made between the frames they name, as an editor saves, so a later frame shows what they did:
// here the shipped fragment shader replaced by one that paints everything green.
TEST_F(CaptureToolTest, EditsAFileBeforeTheFrameItNames)
{
    directory_.CopyShippedData();
    directory_.Write("green.hlsl", "float4 main(float4 color : COLOR0) : COLOR0 { return float4(0.0, 1.0, 0.0, 1.0); }\n");
    const CaptureRun run = RunCapture("green.png --frames 61 --edit data/fragment.hlsl=green.hlsl@2");
    ASSERT_EQ(run.status, 0) << run.standardError;
    EXPECT_EQ(run.standardError, "");
    EXPECT_EQ(korv::test::ReadFile("data/fragment.hlsl"), korv::test::ReadFile("green.hlsl"));
    capture::Frame frame;
    std::string error;
    ASSERT_TRUE(capture::ReadPng("green.png", frame, error)) << error;
    int lit = 0;
    for (std::uint32_t pixel : frame.pixels) {
        if (pixel != 0) {
            ASSERT_EQ(pixel, 0x00FF00u);
            ++lit;
        }
    }
    EXPECT_GT(lit, 0);
}

TEST_F(CaptureToolTest, RefusesArgumentsItDoesNotKnow)
{
    directory_.Write("new.hlsl", "float4 main() : COLOR0 { return 1.0; }\n");
    for (const char* arguments :
         {"", "out.png --frames 0", "out.png --frames x", "out.png --fast", "out.png --edit", "out.png --edit a",
          "out.png --edit a=new.hlsl", "out.png --edit =new.hlsl@2", "out.png --edit a=@2", "out.png --edit a=new.hlsl@0",
          "out.png --edit a=missing.hlsl@2",
          // An edit after the frame that ends the run would never be made.
          "out.png --frames 3 --edit a=new.hlsl@4"}) {
        const CaptureRun run = RunCapture(arguments);
        EXPECT_EQ(run.status, 2) << arguments;
        EXPECT_NE(run.standardError.find("usage: capture OUT.png [--frames N]"), std::string::npos) << arguments;
    }
}

}  // namespace
