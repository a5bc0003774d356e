// The material file's textures in the whole demo: an image bound to the fragment shader's sampler by name,
// its file edited while the demo runs, and the reports for a file that does not load and a sampler that no
// shader has. The expected colours are the images' own texels, written here.
#include <filesystem>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "testing/Frame.hpp"
#include "testing/Support.hpp"
#include "tests/graphics/DemoRun.hpp"

namespace {

using capture::AllLitPixelsAre;
using capture::Frame;
using korv::test::DemoFrame;
using korv::test::DemoResult;
using korv::test::DemoScript;
using korv::test::RunDemo;

// Reads its sampler at (0.25, 0.25): with no change of coordinate across a quad the level is the largest,
// and the bilinear filter there lands exactly on the centre of the top-left texel of a 2x2 image.
const char* const kSamplingFragment =
    "sampler2D g_texture;\n"
    "float4 main(float4 color : COLOR0) : COLOR0\n"
    "{\n"
    "    return tex2D(g_texture, float2(0.25, 0.25));\n"
    "}\n";

std::string Material(const std::string& textures) {
    return "return {\n    shaders = { vertexShader = \"data/vertex.hlsl\", fragmentShader = \"data/fragment.hlsl\" },\n"
           "    constants = { g_colorModifier = { 1.0, 1.0, 1.0 } },\n    textures = " +
           textures + ",\n}\n";
}

// A 2x2 PNG whose top-left texel is `topLeft` (0xRRGGBB) and whose others differ from it.
void WritePattern(const std::filesystem::path& path, std::uint32_t topLeft) {
    Frame image;
    image.width = 2;
    image.height = 2;
    image.pixels = {topLeft, 0x102030, 0x405060, 0x708090};
    std::string error;
    const std::filesystem::path temporary = path.string() + ".saving";
    ASSERT_TRUE(capture::WritePng(temporary.string(), image, error)) << error;
    std::filesystem::rename(temporary, path);  // as editors save: the whole file at once
}

struct Plan {
    std::multimap<int, std::function<void()>> beforeFrame;
    int last = 60;
};

DemoResult RunWithPlan(const Plan& plan) {
    DemoScript script;
    script.afterFrame = [&plan](const DemoFrame& frame) {
        frame.Keep();
        if (frame.number == plan.last) {
            frame.Close();
            return;
        }
        const auto [first, end] = plan.beforeFrame.equal_range(frame.number + 1);
        for (auto it = first; it != end; ++it) {
            it->second();
        }
    };
    return RunDemo(script);
}

int FirstFrameWhere(const DemoResult& run, int from, const std::function<bool(const Frame&)>& test) {
    for (const auto& [number, frame] : run.kept) {
        if (number >= from && test(frame)) {
            return number;
        }
    }
    return 0;
}

bool AllBlack(const Frame& frame) {
    for (std::uint32_t pixel : frame.pixels) {
        if (pixel != 0) {
            return false;
        }
    }
    return true;
}

class TexturedSceneTest : public testing::Test {
protected:
    void SetUp() override {
        directory_.CopyShippedData();
        directory_.Write("data/fragment.hlsl", kSamplingFragment);
    }
    korv::test::ScratchDirectory directory_;
};

TEST_F(TexturedSceneTest, TheNamedImageIsSampledAndItsEditsShowWhileABrokenOneKeepsTheLast) {
    directory_.Write("data/material.material", Material("{ g_texture = \"data/pattern.png\" }"));
    WritePattern("data/pattern.png", 0x3366CC);
    Plan plan;
    plan.beforeFrame.emplace(2, [] { WritePattern("data/pattern.png", 0x00FF00); });
    plan.beforeFrame.emplace(62, [] { korv::test::SaveAsEditorsDo("data/pattern.png", "not an image at all"); });
    plan.last = 120;
    const DemoResult run = RunWithPlan(plan);
    ASSERT_EQ(run.status, 0) << run.standardError;
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_TRUE(AllLitPixelsAre(*run.Kept(1), 0x3366CC));
    const int shown = FirstFrameWhere(run, 2, [](const Frame& frame) { return AllLitPixelsAre(frame, 0x00FF00); });
    ASSERT_GT(shown, 1) << run.standardError;
    EXPECT_LE(shown, 62);
    // The broken save is reported once, and every frame after it keeps the image that loaded last.
    EXPECT_EQ(run.standardError,
              "data/pattern.png: the texture for g_texture could not be loaded (D3DXERR_INVALIDDATA)\n");
    for (int number = shown; number <= 120; ++number) {
        EXPECT_TRUE(AllLitPixelsAre(*run.Kept(number), 0x00FF00)) << "frame " << number;
    }
}

TEST_F(TexturedSceneTest, AFileThatDoesNotLoadAndASamplerNoShaderHasAreReported) {
    directory_.Write("data/material.material",
                     Material("{ g_texture = \"data/missing.png\", g_elsewhere = { file = \"data/pattern.png\" },"
                              " g_folder = \"data/folder.png\" }"));
    WritePattern("data/pattern.png", 0x3366CC);
    std::filesystem::create_directory("data/folder.png");
    Plan plan;
    plan.last = 3;
    const DemoResult run = RunWithPlan(plan);
    ASSERT_EQ(run.status, 0) << run.standardError;
    EXPECT_NE(run.standardError.find("data/missing.png: the texture for g_texture could not be loaded "
                                     "(D3DXERR_INVALIDDATA; there is no such file)\n"),
              std::string::npos)
        << run.standardError;
    EXPECT_NE(run.standardError.find("data/pattern.png: the shaders read no sampler g_elsewhere\n"), std::string::npos)
        << run.standardError;
    EXPECT_NE(run.standardError.find("data/folder.png: the texture for g_folder could not be loaded "
                                     "(D3DXERR_INVALIDDATA; it is a directory)\n"),
              std::string::npos)
        << run.standardError;
    // The sampler stays empty, and an empty sampler reads (0, 0, 0, 1): the scene is black.
    EXPECT_TRUE(AllBlack(*run.Kept(3)));
}

// A material saved while the demo runs that names a new fragment shader and a texture for its sampler, as
// copying the example over data/material.material does: the sampler exists once that shader is built, so
// nothing is reported, and the image shows.
TEST_F(TexturedSceneTest, AMaterialSavedWithANewShaderAndItsTextureBindsItQuietly) {
    directory_.Write("data/fragment.hlsl", "float4 main(float4 color : COLOR0) : COLOR0 { return color; }\n");
    directory_.Write("data/sampling.hlsl", kSamplingFragment);
    WritePattern("data/pattern.png", 0x3366CC);
    const std::string saved =
        "return {\n    shaders = { vertexShader = \"data/vertex.hlsl\", fragmentShader = \"data/sampling.hlsl\" },\n"
        "    constants = { g_colorModifier = { 1.0, 1.0, 1.0 } },\n"
        "    textures = { g_texture = \"data/pattern.png\" },\n}\n";
    Plan plan;
    plan.beforeFrame.emplace(2, [&saved] { korv::test::SaveAsEditorsDo("data/material.material", saved); });
    plan.last = 60;
    const DemoResult run = RunWithPlan(plan);
    ASSERT_EQ(run.status, 0) << run.standardError;
    EXPECT_TRUE(run.boxes.empty());
    EXPECT_FALSE(AllLitPixelsAre(*run.Kept(1), 0x3366CC));
    const int shown = FirstFrameWhere(run, 2, [](const Frame& frame) { return AllLitPixelsAre(frame, 0x3366CC); });
    EXPECT_GT(shown, 1) << run.standardError;
    EXPECT_EQ(run.standardError, "");
}

// The example under docs/ is what the README shows: it must draw its pattern and say nothing.
TEST_F(TexturedSceneTest, TheExampleMaterialUnderDocsDrawsItsPatternQuietly) {
    const std::filesystem::path docs = korv::test::SourceDirectory() / "docs/textured";
    for (const char* name : {"material.material", "fragment.hlsl", "pattern.png"}) {
        directory_.Copy(docs / name, std::filesystem::path("docs/textured") / name);
    }
    directory_.Copy(docs / "material.material", "data/material.material");
    Plan plan;
    plan.last = 3;
    const DemoResult run = RunWithPlan(plan);
    ASSERT_EQ(run.status, 0) << run.standardError;
    EXPECT_EQ(run.standardError, "");
    EXPECT_TRUE(run.boxes.empty());
    // The floor, one grey without a texture (and black with an empty sampler), shows the pattern's tones
    // and grid lines: rows near the bottom of its visible part hold several colours, none of them black.
    const Frame& frame = *run.Kept(3);
    std::map<std::uint32_t, int> floorColours;
    for (int y = 380; y < 400; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            ++floorColours[frame.At(x, y)];
        }
    }
    EXPECT_EQ(floorColours.count(0), 0u);
    EXPECT_GE(floorColours.size(), 3u);
}

}  // namespace
