// The whole demo from AppMain to its exit status, each run in a child process, with frames read back.

#include <gtest/gtest.h>

#include "platform/Windows.hpp"
#include "platform/windows/TestControls.hpp"
#include "testing/Support.hpp"
#include "tests/graphics/DemoRun.hpp"
#include "tests/graphics/ImageCompare.hpp"

namespace {

using capture::CubeCentreX;
using korv::test::DemoFrame;
using korv::test::DemoResult;
using korv::test::DemoScript;
using korv::test::RunDemo;

// The first lit row of the middle column: the top edge of the cube.
int TopOfScene(const capture::Frame& frame) {
    for (int y = 0; y < frame.height; ++y) {
        if (frame.At(frame.width / 2, y) != 0) {
            return y;
        }
    }
    return -1;
}

DemoScript Script(std::function<void(const DemoFrame&)> afterFrame) {
    DemoScript script;
    script.afterFrame = std::move(afterFrame);
    return script;
}

class EndToEndTest : public testing::Test {
protected:
    void SetUp() override { directory_.CopyShippedData(); }
    korv::test::ScratchDirectory directory_;
};

TEST_F(EndToEndTest, FirstFrameMatchesTheReferenceImage) {
    const DemoResult run = RunDemo(Script([](const DemoFrame& frame) {
        if (frame.number == 1) {
            frame.Keep();
            frame.Close();
        }
    }));
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(run.boxes.empty()) << run.boxes.front().caption << ": " << run.boxes.front().text;
    EXPECT_EQ(run.standardError, "");
    const capture::Frame* first = run.Kept(1);
    ASSERT_NE(first, nullptr);
    capture::Frame reference;
    std::string error;
    ASSERT_TRUE(capture::ReadPng(korv::test::FirstFrameReferencePath(), reference, error)) << error;
    const korv::test::ImageDifference difference = korv::test::Compare(*first, reference);
    EXPECT_TRUE(difference.WithinTolerance()) << difference.Describe();
}

// The key goes down after the first frame, which is kept, and stays down for the 30 frames (half a second)
// up to the one kept last, which closes the run.
constexpr int kLastHeldFrame = 31;

DemoResult RunHolding(int virtualKey) {
    return RunDemo(Script([virtualKey](const DemoFrame& frame) {
        if (frame.number == 1) {
            frame.Keep();
            win32::test::PressKey(virtualKey);
        } else if (frame.number == kLastHeldFrame) {
            frame.Keep();
            frame.Close();
        }
    }));
}

TEST_F(EndToEndTest, HoldingRightMovesTheCubeRight) {
    const DemoResult run = RunHolding(VK_RIGHT);
    EXPECT_EQ(run.status, 0);
    ASSERT_NE(run.Kept(1), nullptr);
    ASSERT_NE(run.Kept(kLastHeldFrame), nullptr);
    const double before = CubeCentreX(*run.Kept(1));
    const double after = CubeCentreX(*run.Kept(kLastHeldFrame));
    ASSERT_GT(before, 0.0);
    // Half a second at about a unit per second, 9 units from the camera: some 30 pixels to the right.
    EXPECT_GT(after - before, 15.0);
    EXPECT_LT(after - before, 45.0);
    EXPECT_EQ(TopOfScene(*run.Kept(kLastHeldFrame)), TopOfScene(*run.Kept(1)));
}

TEST_F(EndToEndTest, WRaisesTheCamera) {
    const DemoResult run = RunHolding('W');
    EXPECT_EQ(run.status, 0);
    ASSERT_NE(run.Kept(1), nullptr);
    ASSERT_NE(run.Kept(kLastHeldFrame), nullptr);
    // The camera goes up, so the scene goes down on the screen; nothing moves sideways.
    EXPECT_GT(TopOfScene(*run.Kept(kLastHeldFrame)), TopOfScene(*run.Kept(1)) + 10);
    EXPECT_NEAR(CubeCentreX(*run.Kept(kLastHeldFrame)), CubeCentreX(*run.Kept(1)), 1.0);
}

// Escape, then Yes: status 1. The pass after the answer draws its frame and takes the quit message, and
// that ends the frames.
TEST_F(EndToEndTest, EscapeAndYesEndWithOne) {
    DemoScript script = Script([](const DemoFrame& frame) {
        if (frame.number == 30) {
            win32::test::PressKey(VK_ESCAPE);
        }
    });
    script.boxAnswers = {IDYES};
    const DemoResult run = RunDemo(script);
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_FALSE(run.overran);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_EQ(run.boxes[0].text, "Are you sure you want to quit?");
    EXPECT_EQ(run.presented - run.boxes[0].presentedBefore, 1);
}

TEST_F(EndToEndTest, EscapeAndNoRunsOn) {
    DemoScript script = Script([](const DemoFrame& frame) {
        if (frame.number == 30) {
            win32::test::PressKey(VK_ESCAPE);
        } else if (frame.number == 60) {
            frame.Close();
        }
    });
    script.boxAnswers = {IDNO};
    const DemoResult run = RunDemo(script);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(run.boxes.size(), 1u);
    EXPECT_GE(run.presented, 60);
}

TEST_F(EndToEndTest, ClosingEndsWithZero) {
    const DemoResult run = RunDemo(Script([](const DemoFrame& frame) {
        if (frame.number == 5) {
            frame.Close();
        }
    }));
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(run.overran);
    EXPECT_TRUE(run.boxes.empty());
}

// Without a material file the demo still runs: Lua's message on standard error, both shader boxes, then
// black frames until it is closed.
TEST_F(EndToEndTest, MissingMaterialFileStillRuns) {
    std::filesystem::remove(directory_.path() / "data/material.material");
    const DemoResult run = RunDemo(Script([](const DemoFrame& frame) {
        if (frame.number == 3) {
            frame.Keep();
            frame.Close();
        }
    }));
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.standardError, "cannot open data/material.material: No such file or directory");
    ASSERT_EQ(run.boxes.size(), 2u);
    EXPECT_EQ(run.boxes[0].caption, "No Fragment Shader");
    EXPECT_EQ(run.boxes[0].text.rfind("DirectX failed to compiled the fragment shader from the file ", 0), 0u);
    EXPECT_EQ(run.boxes[1].caption, "No Vertex Shader");
    EXPECT_EQ(run.boxes[1].presentedBefore, 0);
    ASSERT_NE(run.Kept(3), nullptr);
    for (std::uint32_t pixel : run.Kept(3)->pixels) {
        ASSERT_EQ(pixel, 0u);
    }
}

}  // namespace
