// Changed files taken while frames are drawn, in this process: how often the files are looked at, and
// that shaders replaced again and again leave nothing behind.

#include <string>

#include <gtest/gtest.h>

#include "graphics/FrameRendering.hpp"
#include "graphics/Material.hpp"
#include "tests/graphics/GraphicsTest.hpp"

namespace {

using korv::test::GraphicsTest;
using korv::test::SaveAsEditorsDo;

constexpr LONGLONG kTicksPerSecond = 10'000'000;  // the test clock

const char* const kBroken = "float4 main() : COLOR0 { return nothing; }\n";

class ReloadTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        UseShippedData();
        ASSERT_TRUE(StartGraphics(window()));
        ASSERT_TRUE(Boxes().empty());
    }
    // Frames of the given length, up to `seconds` of frame time.
    void DrawFor(double seconds, LONGLONG frameTicks = kTicksPerSecond / 60) {
        for (LONGLONG drawn = 0; drawn < static_cast<LONGLONG>(seconds * kTicksPerSecond); drawn += frameTicks) {
            win32::test::AdvanceCounter(frameTicks);
            RenderFrame();
        }
    }
};

// At a thousand frames a second the files are not looked at every frame: a broken save shows its box
// neither in the next frame nor within a tenth of a second, but within a second.
TEST_F(ReloadTest, LooksAtTheFilesAFewTimesASecondAtMost) {
    SaveAsEditorsDo("data/fragment.hlsl", kBroken);
    DrawFor(0.1, kTicksPerSecond / 1000);
    EXPECT_TRUE(Boxes().empty());
    DrawFor(0.9, kTicksPerSecond / 1000);
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].caption, "No Fragment Shader");
    // Looked at again and again, the same broken file is not built again.
    DrawFor(2.0, kTicksPerSecond / 1000);
    EXPECT_EQ(Boxes().size(), 1u);
}

// Every replacement releases what it replaces, and every failed rebuild what it made; the shaders in use
// are those of the last good save. The fixture's end checks that no Direct3D object is left.
TEST_F(ReloadTest, ShadersReplacedAgainAndAgainLeaveNothingBehind) {
    DrawFor(0.1);
    const long live = d3d9::test::LiveObjects();
    const std::string shippedFragment = korv::test::ReadFile("data/fragment.hlsl");
    const std::string shippedVertex = korv::test::ReadFile("data/vertex.hlsl");
    for (int round = 0; round < 3; ++round) {
        SaveAsEditorsDo("data/fragment.hlsl", shippedFragment + "// round " + std::to_string(round) + "\n");
        SaveAsEditorsDo("data/vertex.hlsl", shippedVertex + "// round " + std::to_string(round) + "\n");
        DrawFor(1.0);
        ASSERT_NE(g_material.fragmentProgram, nullptr);
        ASSERT_NE(g_material.vertexProgram, nullptr);
        EXPECT_EQ(d3d9::test::LiveObjects(), live) << "after good saves in round " << round;

        SaveAsEditorsDo("data/fragment.hlsl", kBroken);
        DrawFor(1.0);
        d3d9::test::FailCall("CreateVertexShader", E_FAIL);
        SaveAsEditorsDo("data/vertex.hlsl", shippedVertex + "// refused " + std::to_string(round) + "\n");
        DrawFor(1.0);
        EXPECT_NE(g_material.fragmentProgram, nullptr);
        EXPECT_NE(g_material.vertexProgram, nullptr);
        EXPECT_NE(g_material.vertexConstants, nullptr);
        EXPECT_EQ(d3d9::test::LiveObjects(), live) << "after failed rebuilds in round " << round;
    }
    EXPECT_EQ(Boxes().size(), 6u);
}

}  // namespace
