// The keyboard rule of the scene, with keys and clock driven through the layer's test controls.

#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "graphics/Mesh.hpp"
#include "graphics/SceneState.hpp"
#include "platform/windows/TestControls.hpp"
#include "testing/Support.hpp"
#include "time/FrameTimer.hpp"

namespace {

constexpr LONGLONG kTicksPerSecond = 10000000;

class SceneStateTest : public testing::Test {
protected:
    void SetUp() override {
        win32::test::Reset();
        win32::test::UseTestClock(kTicksPerSecond);
        window_.emplace();
        g_frameTimer = {};
        g_sceneState = {};
        g_cubeMesh.position = {0.0f, 0.0f, 0.0f};
        StartFrameTimer();
        PlaceCamera();
    }
    void TearDown() override { window_.reset(); }

    // One frame of the given length: the frame is marked after that time, then the scene is updated.
    static void Frame(LONGLONG ticks) {
        win32::test::AdvanceCounter(ticks);
        MarkFrame();
        UpdateScene();
    }
    static void Frame(double seconds) { Frame(static_cast<LONGLONG>(std::llround(seconds * kTicksPerSecond))); }

    std::optional<headless::Window> window_;
};

struct KeyCase {
    int virtualKey;
    const char* name;
    D3DVECTOR cubeMoves;
    D3DVECTOR cameraMoves;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << c.name; }

const KeyCase kKeys[] = {
    {VK_LEFT, "Left", {-0.5f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
    {VK_RIGHT, "Right", {0.5f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}},
    {VK_UP, "Up", {0.0f, 0.0f, 0.5f}, {0.0f, 0.0f, 0.0f}},
    {VK_DOWN, "Down", {0.0f, 0.0f, -0.5f}, {0.0f, 0.0f, 0.0f}},
    {'A', "A", {0.0f, 0.0f, 0.0f}, {-0.5f, 0.0f, 0.0f}},
    {'D', "D", {0.0f, 0.0f, 0.0f}, {0.5f, 0.0f, 0.0f}},
    {'W', "W", {0.0f, 0.0f, 0.0f}, {0.0f, 0.5f, 0.0f}},
    {'S', "S", {0.0f, 0.0f, 0.0f}, {0.0f, -0.5f, 0.0f}},
};

class KeyTest : public SceneStateTest, public testing::WithParamInterface<KeyCase> {};

// Each key moves one component of one object, by one unit per second of the frame: W and S change the
// camera's height, only the arrows change a depth, and the cube's height and the camera's distance never change.
TEST_P(KeyTest, MovesOneComponentOfOneObject) {
    const KeyCase& c = GetParam();
    Frame(0.25);  // a frame at rest, so the held key's frame is measured from here
    win32::test::PressKey(c.virtualKey);
    Frame(0.5);
    win32::test::ReleaseKey(c.virtualKey);

    EXPECT_EQ(g_cubeMesh.position.x, c.cubeMoves.x);
    EXPECT_EQ(g_cubeMesh.position.y, 0.0f);
    EXPECT_EQ(g_cubeMesh.position.z, c.cubeMoves.z);
    EXPECT_EQ(g_sceneState.cameraPosition.x, c.cameraMoves.x);
    EXPECT_EQ(g_sceneState.cameraPosition.y, c.cameraMoves.y);
    EXPECT_EQ(g_sceneState.cameraPosition.z, -10.0f);
}

INSTANTIATE_TEST_SUITE_P(EightKeys, KeyTest, testing::ValuesIn(kKeys),
                         [](const testing::TestParamInfo<KeyCase>& info) { return std::string(info.param.name); });

// A key pressed and let go again since the last poll reports only the low bit, and that is not a held key.
TEST_F(SceneStateTest, KeyTappedBetweenFramesIsNotHeld) {
    win32::test::TypeKey('D');
    ASSERT_EQ(GetAsyncKeyState('D'), 1) << "the tap shows as the low bit alone";
    Frame(0.25);
    win32::test::TypeKey(VK_RIGHT);
    win32::test::TypeKey('W');
    Frame(0.5);
    EXPECT_EQ(g_cubeMesh.position.x, 0.0f);
    EXPECT_EQ(g_sceneState.cameraPosition.y, 0.0f);
}

// Held together, opposite keys cancel: the movement already under way only dies away, as if neither were held.
TEST_F(SceneStateTest, OppositeKeysCancel) {
    const int pairs[4][2] = {{VK_LEFT, VK_RIGHT}, {VK_UP, VK_DOWN}, {'A', 'D'}, {'W', 'S'}};
    for (const auto& pair : pairs) {
        win32::test::PressKey(pair[1]);
    }
    Frame(0.5);  // every object gets under way: offsets of 0.5
    for (const auto& pair : pairs) {
        win32::test::PressKey(pair[0]);
    }
    Frame(0.5);  // both of each pair held: the offsets halve

    EXPECT_EQ(g_cubeMesh.position.x, 0.75f);
    EXPECT_EQ(g_cubeMesh.position.z, -0.75f);
    EXPECT_EQ(g_sceneState.cameraPosition.x, 0.75f);
    EXPECT_EQ(g_sceneState.cameraPosition.y, -0.75f);
    EXPECT_EQ(g_sceneState.cubeOffset.x, 0.25f);
    EXPECT_EQ(g_sceneState.cameraOffset.y, -0.25f);
}

// From rest, Right held for one frame of 0.5 s, then more such frames with no key: the cube moves 0.5, 0.25,
// 0.125... and comes to rest near 1.
TEST_F(SceneStateTest, ReleasedMovementHalvesEveryHalfSecondFrame) {
    Frame(0.25);
    win32::test::PressKey(VK_RIGHT);
    Frame(0.5);
    win32::test::ReleaseKey(VK_RIGHT);
    float expectedStep = 0.5f;
    float previous = 0.0f;
    EXPECT_EQ(g_cubeMesh.position.x, 0.5f);
    for (int frame = 0; frame < 10; ++frame) {
        previous = g_cubeMesh.position.x;
        Frame(0.5);
        expectedStep *= 0.5f;
        EXPECT_EQ(g_cubeMesh.position.x - previous, expectedStep) << "frame " << frame + 2;
    }
    EXPECT_NEAR(g_cubeMesh.position.x, 1.0f, 1e-3f);
}

// At a steady 60 frames a second with Right held, the step settles at s / (1 - s): 1/59 of a unit per frame.
TEST_F(SceneStateTest, HeldKeySettlesAtOneFiftyNinthPerFrameAtSixtyFrames) {
    const LONGLONG frameTicks = kTicksPerSecond / 60;
    Frame(frameTicks);
    win32::test::PressKey(VK_RIGHT);
    float step = 0.0f;
    for (int frame = 0; frame < 20; ++frame) {
        const float before = g_cubeMesh.position.x;
        Frame(frameTicks);
        step = g_cubeMesh.position.x - before;
    }
    EXPECT_NEAR(step, 1.0f / 59.0f, 1e-6f);
    EXPECT_EQ(g_cubeMesh.position.y, 0.0f);
}

// Frames of a second leave the stored offset as it is; longer frames make it grow even with no key held.
TEST_F(SceneStateTest, LongFramesKeepOrGrowTheOffsets) {
    Frame(0.25);
    win32::test::PressKey('D');
    Frame(0.5);
    win32::test::ReleaseKey('D');
    ASSERT_EQ(g_sceneState.cameraOffset.x, 0.5f);

    Frame(1.0);
    EXPECT_EQ(g_sceneState.cameraOffset.x, 0.5f);
    Frame(2.0);
    EXPECT_EQ(g_sceneState.cameraOffset.x, 1.0f);
    Frame(2.0);
    EXPECT_EQ(g_sceneState.cameraOffset.x, 2.0f);
    EXPECT_EQ(g_sceneState.cameraPosition.x, 0.5f + 0.5f + 1.0f + 2.0f);
}

// The first frame lasts as long as everything since the timer started: a key held then moves by that many units.
TEST_F(SceneStateTest, FirstFrameSpansTheStartUp) {
    win32::test::AdvanceCounter(3 * kTicksPerSecond);  // the rest of the start-up
    win32::test::PressKey(VK_UP);
    Frame(LONGLONG{0});
    EXPECT_EQ(g_cubeMesh.position.z, 3.0f);
}

// With a timer that never starts, frames last 0 seconds and nothing moves, whatever is held.
TEST_F(SceneStateTest, NothingMovesWithoutACounter) {
    win32::test::UseTestClock(0);
    g_frameTimer = {};
    StartFrameTimer();
    win32::test::PressKey(VK_RIGHT);
    win32::test::PressKey('W');
    Frame(0.5);
    Frame(0.5);
    EXPECT_EQ(g_cubeMesh.position.x, 0.0f);
    EXPECT_EQ(g_sceneState.cameraPosition.y, 0.0f);
    EXPECT_EQ(g_sceneState.cameraPosition.z, -10.0f);
}

}  // namespace
