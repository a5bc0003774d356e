// Editing the material file and the shader sources while the demo runs: the whole demo in a child process,
// files replaced between frames as editors save them, frames read back.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "platform/Windows.hpp"
#include "platform/direct3d/TestControls.hpp"
#include "platform/windows/TestControls.hpp"
#include "testing/Support.hpp"
#include "tests/graphics/DemoRun.hpp"

namespace {

using capture::AllLitPixelsAre;
using capture::Frame;
using korv::test::DemoFrame;
using korv::test::DemoResult;
using korv::test::DemoScript;
using korv::test::RunDemo;
using korv::test::SaveAsEditorsDo;

constexpr std::uint32_t kGreen = 0x00FF00;
constexpr std::uint32_t kRed = 0xFF0000;

// A fragment shader that paints everything it draws in one colour.
std::string SolidFragment(const char* rgb) {
    return std::string("float4 main(float4 color : COLOR0) : COLOR0\n{\n    return float4(") + rgb + ", 1.0);\n}\n";
}

const std::string kBrokenFragment = "float4 main(float4 color : COLOR0) : COLOR0\n{\n    return colour;\n}\n";

std::string Shipped(const char* relative) { return korv::test::ReadFile(korv::test::SourceDirectory() / relative); }

std::string MaterialNaming(const char* vertexPath, const char* fragmentPath, const char* colorModifier) {
    return std::string("return {\n    shaders = { vertexShader = \"") + vertexPath + "\", fragmentShader = \"" +
           fragmentPath + "\" },\n    constants = { " + colorModifier + " },\n}\n";
}

// As the rest save: the file cut to nothing and written again in place, here only up to `length`.
void RewriteInPlace(const std::string& path, const std::string& contents, std::size_t length) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << contents.substr(0, length);
}

// Things to do to the files before given frames; the frames `keep` names (all when it is empty) are kept,
// and frame `last` closes the run. The clock gives each frame 1/60 s, so 60 frames are a second of the
// demo's time.
struct Plan {
    std::multimap<int, std::function<void()>> beforeFrame;
    std::function<bool(int frame)> keep;
    int last = 60;
    long long boxTicks = 0;
    std::vector<int> heldKeys;
    std::function<void()> beforeStart;
};

DemoResult RunWithEdits(const Plan& plan) {
    DemoScript script;
    script.boxTicks = plan.boxTicks;
    script.beforeStart = plan.beforeStart;
    script.afterFrame = [&plan](const DemoFrame& frame) {
        if (frame.number == 1) {
            for (int key : plan.heldKeys) {
                win32::test::PressKey(key);
            }
        }
        if (!plan.keep || plan.keep(frame.number) || frame.number == 1 || frame.number == plan.last) {
            frame.Keep();
        }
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

bool SamePixels(const Frame& a, const Frame& b) { return a.width == b.width && a.pixels == b.pixels; }

std::string Describe(const DemoResult& run) {
    std::string text = "status " + std::to_string(run.status) + ", standard error \"" + run.standardError + "\"";
    for (const korv::test::DemoBox& box : run.boxes) {
        text += "\n[" + box.caption + "] after frame " + std::to_string(box.presentedBefore) + ": " + box.text;
    }
    return text;
}

// The first kept frame from `from` on whose pixels satisfy `test`, or 0.
int FirstFrameWhere(const DemoResult& run, int from, const std::function<bool(const Frame&)>& test) {
    for (const auto& [number, frame] : run.kept) {
        if (number >= from && test(frame)) {
            return number;
        }
    }
    return 0;
}

class EditAndSeeTest : public testing::Test {
protected:
    void SetUp() override { directory_.CopyShippedData(); }
    korv::test::ScratchDirectory directory_;
};

// The frames go on unchanged until the edit shows, within a second, and from then on every frame shows it.
TEST_F(EditAndSeeTest, AnEditedShaderShowsInALaterFrameAndStays) {
    Plan plan;
    plan.beforeFrame.emplace(2, [] { SaveAsEditorsDo("data/fragment.hlsl", SolidFragment("0.0, 1.0, 0.0")); });
    plan.last = 90;
    const DemoResult run = RunWithEdits(plan);
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_TRUE(run.boxes.empty()) << Describe(run);
    EXPECT_EQ(run.standardError, "");
    ASSERT_EQ(run.kept.size(), 90u);
    const Frame& first = *run.Kept(1);
    const int shown = FirstFrameWhere(run, 1, [](const Frame& frame) { return AllLitPixelsAre(frame, kGreen); });
    ASSERT_GT(shown, 1);
    EXPECT_LE(shown, 62);
    for (const auto& [number, frame] : run.kept) {
        if (number < shown) {
            EXPECT_TRUE(SamePixels(frame, first)) << "frame " << number;
        } else {
            EXPECT_TRUE(AllLitPixelsAre(frame, kGreen)) << "frame " << number;
        }
    }
}

// A typo shows the compiler's messages in the start-up's box and the scene keeps the last shader that
// built; the fix is taken as any other edit.
TEST_F(EditAndSeeTest, ABrokenEditShowsTheMessagesKeepsTheLastGoodShaderAndTheFixTakes) {
    Plan plan;
    plan.beforeFrame.emplace(2, [] { SaveAsEditorsDo("data/fragment.hlsl", SolidFragment("0.0, 1.0, 0.0")); });
    plan.beforeFrame.emplace(62, [] { SaveAsEditorsDo("data/fragment.hlsl", kBrokenFragment); });
    plan.beforeFrame.emplace(122, [] { SaveAsEditorsDo("data/fragment.hlsl", SolidFragment("1.0, 0.0, 0.0")); });
    plan.keep = [](int frame) { return frame >= 61 && frame <= 121; };
    plan.last = 181;
    const DemoResult run = RunWithEdits(plan);
    ASSERT_EQ(run.status, 0) << Describe(run);
    ASSERT_EQ(run.boxes.size(), 1u) << Describe(run);
    const korv::test::DemoBox& box = run.boxes[0];
    EXPECT_EQ(box.caption, "No Fragment Shader");
    const std::string opening = "DirectX failed to compiled the fragment shader from the file data/fragment.hlsl:\n";
    EXPECT_EQ(box.text.rfind(opening, 0), 0u) << box.text;
    // The compiler's own report: where, and what.
    EXPECT_NE(box.text.find("data/fragment.hlsl(3,"), std::string::npos) << box.text;
    EXPECT_NE(box.text.find("error X"), std::string::npos) << box.text;
    EXPECT_NE(box.text.find("colour"), std::string::npos) << box.text;
    EXPECT_GE(box.presentedBefore, 61);
    EXPECT_LT(box.presentedBefore, 121);
    EXPECT_TRUE(AllLitPixelsAre(*run.Kept(61), kGreen));
    for (int number = box.presentedBefore + 1; number <= 121; ++number) {
        EXPECT_TRUE(AllLitPixelsAre(*run.Kept(number), kGreen)) << "frame " << number;
    }
    EXPECT_TRUE(AllLitPixelsAre(*run.Kept(181), kRed));
    EXPECT_EQ(run.standardError, "");
}

// A vertex shader that hands on blue for every corner; the shipped fragment shader tints it.
std::string BlueVertex() {
    std::string source = Shipped("data/vertex.hlsl");
    const std::string from = "output.color = input.color;";
    source.replace(source.find(from), from.size(), "output.color = float4(0.0, 0.0, 1.0, 1.0);");
    return source;
}

bool IsBlueOnly(const Frame& frame) {
    bool anyBlue = false;
    for (std::uint32_t pixel : frame.pixels) {
        if ((pixel & 0xFFFF00) != 0) {
            return false;
        }
        anyBlue = anyBlue || pixel != 0;
    }
    return anyBlue;
}

double CubeCentreAt(const DemoResult& run, int number) { return capture::CubeCentreX(*run.Kept(number)); }

struct EditWhileMoving {
    const char* name;
    const char* path;
    std::string contents;
    std::size_t boxes;  // each read for two seconds
};

void PrintTo(const EditWhileMoving& edit, std::ostream* out) { *out << edit.name; }

class EditWhileMovingTest : public EditAndSeeTest, public testing::WithParamInterface<EditWhileMoving> {};

// Taking an edit carries the scene on, and its time, a box read included, is no frame time: a held key
// moves the cube as far as in a run in which nothing was edited.
TEST_P(EditWhileMovingTest, LeavesTheSceneWhereItWas) {
    const EditWhileMoving& edit = GetParam();
    Plan still;
    still.heldKeys = {VK_RIGHT};
    still.keep = [](int) { return false; };
    const DemoResult unedited = RunWithEdits(still);
    Plan edited = still;
    edited.beforeFrame.emplace(2, [&edit] { SaveAsEditorsDo(edit.path, edit.contents); });
    edited.boxTicks = 2 * 10'000'000;
    const DemoResult run = RunWithEdits(edited);
    ASSERT_EQ(run.boxes.size(), edit.boxes) << Describe(run);
    ASSERT_NE(run.Kept(60), nullptr);
    ASSERT_NE(unedited.Kept(60), nullptr);
    const double start = CubeCentreAt(unedited, 1);
    ASSERT_GT(CubeCentreAt(unedited, 60), start + 15.0);  // the key did move it
    EXPECT_NEAR(CubeCentreAt(run, 60), CubeCentreAt(unedited, 60), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Edits, EditWhileMovingTest,
    testing::Values(EditWhileMoving{"a fragment shader with a typo", "data/fragment.hlsl", kBrokenFragment, 1},
                    EditWhileMoving{"a material without a colour modifier", "data/material.material",
                                    MaterialNaming("data/vertex.hlsl", "data/fragment.hlsl", ""), 1},
                    EditWhileMoving{"a new fragment shader", "data/fragment.hlsl", SolidFragment("0.0, 1.0, 0.0"), 0},
                    EditWhileMoving{"a new vertex shader", "data/vertex.hlsl", BlueVertex(), 0}));

// Either source, and either failure: one that does not compile, one the device refuses.
struct FailedRebuild {
    const char* name;
    const char* path;
    std::string good;
    std::string next;         // saved a second later, and not taken
    const char* refusedCall;  // the device's create call planned to fail before that, or null
    const char* caption;
    const char* boxOpening;
    std::function<bool(const Frame&)> showsGood;
};

void PrintTo(const FailedRebuild& rebuild, std::ostream* out) { *out << rebuild.name; }

class FailedRebuildTest : public EditAndSeeTest, public testing::WithParamInterface<FailedRebuild> {};

TEST_P(FailedRebuildTest, ShowsTheStartUpBoxAndKeepsTheShaderInUse) {
    const FailedRebuild& rebuild = GetParam();
    Plan plan;
    plan.beforeFrame.emplace(2, [&rebuild] { SaveAsEditorsDo(rebuild.path, rebuild.good); });
    plan.beforeFrame.emplace(62, [&rebuild] {
        if (rebuild.refusedCall != nullptr) {
            d3d9::test::FailCall(rebuild.refusedCall, E_FAIL);
        }
        SaveAsEditorsDo(rebuild.path, rebuild.next);
    });
    plan.keep = [](int frame) { return frame == 61; };
    plan.last = 121;
    const DemoResult run = RunWithEdits(plan);
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_FALSE(rebuild.showsGood(*run.Kept(1)));
    EXPECT_TRUE(rebuild.showsGood(*run.Kept(61)));
    ASSERT_EQ(run.boxes.size(), 1u) << Describe(run);
    EXPECT_EQ(run.boxes[0].caption, rebuild.caption);
    EXPECT_EQ(run.boxes[0].text.rfind(rebuild.boxOpening, 0), 0u) << run.boxes[0].text;
    EXPECT_GT(run.boxes[0].presentedBefore, 61);
    EXPECT_TRUE(rebuild.showsGood(*run.Kept(121)));
}

std::string BrokenVertex() {
    std::string source = BlueVertex();
    source.replace(source.find("mul("), 4, "mull(");
    return source;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, FailedRebuildTest,
    testing::Values(
        FailedRebuild{"vertex shader that does not compile", "data/vertex.hlsl", BlueVertex(), BrokenVertex(), nullptr,
                      "No Vertex Shader",
                      "DirectX failed to compiled the vertex shader from the file data/vertex.hlsl:\ndata/vertex.hlsl(",
                      IsBlueOnly},
        FailedRebuild{"vertex shader the device refuses", "data/vertex.hlsl", BlueVertex(), Shipped("data/vertex.hlsl"),
                      "CreateVertexShader", "No Vertex Shader", "DirectX failed to create the vertex shader",
                      IsBlueOnly},
        FailedRebuild{"fragment shader the device refuses", "data/fragment.hlsl", SolidFragment("0.0, 1.0, 0.0"),
                      SolidFragment("1.0, 0.0, 0.0"), "CreatePixelShader", "No Fragment Shader",
                      "DirectX failed to create the fragment shader",
                      [](const Frame& frame) { return AllLitPixelsAre(frame, kGreen); }}));

struct MaterialEdit {
    const char* name;
    std::string material;
    std::vector<std::string> boxCaptions;
    const char* standardErrorOpening;
    // Given the first frame and one a second after the edit.
    std::function<bool(const Frame& first, const Frame& later)> shows;
};

void PrintTo(const MaterialEdit& edit, std::ostream* out) { *out << edit.name; }

long long Sum(const Frame& frame, int (*channel)(std::uint32_t)) {
    long long sum = 0;
    for (std::uint32_t pixel : frame.pixels) {
        sum += channel(pixel);
    }
    return sum;
}

class MaterialEditTest : public EditAndSeeTest, public testing::WithParamInterface<MaterialEdit> {};

// The material file is loaded again exactly as at start-up: same checks, same reports.
TEST_P(MaterialEditTest, IsTakenAsAtStartUp) {
    const MaterialEdit& edit = GetParam();
    Plan plan;
    plan.beforeFrame.emplace(2, [&edit] { SaveAsEditorsDo("data/material.material", edit.material); });
    plan.keep = [](int) { return false; };
    plan.last = 62;
    const DemoResult run = RunWithEdits(plan);
    ASSERT_EQ(run.status, 0) << Describe(run);
    ASSERT_EQ(run.boxes.size(), edit.boxCaptions.size()) << Describe(run);
    for (std::size_t i = 0; i < edit.boxCaptions.size(); ++i) {
        EXPECT_EQ(run.boxes[i].caption, edit.boxCaptions[i]);
        EXPECT_GT(run.boxes[i].presentedBefore, 1);
    }
    EXPECT_EQ(run.standardError.rfind(edit.standardErrorOpening, 0), 0u) << run.standardError;
    EXPECT_TRUE(edit.shows(*run.Kept(1), *run.Kept(62)));
}

INSTANTIATE_TEST_SUITE_P(
    Edits, MaterialEditTest,
    testing::Values(
        MaterialEdit{"a new colour modifier",
                     MaterialNaming("data/vertex.hlsl", "data/fragment.hlsl", "g_colorModifier = { 0.0, 1.0, 0.0 }"),
                     {},
                     "",
                     [](const Frame& first, const Frame& later) {
                         return Sum(first, capture::Red) > 0 && Sum(later, capture::Red) == 0 &&
                                Sum(later, capture::Blue) == 0 && Sum(later, capture::Green) > 0;
                     }},
        // The fragment shader's default, 1, 1, 1, takes the place of the shipped warm tint.
        MaterialEdit{"no colour modifier",
                     MaterialNaming("data/vertex.hlsl", "data/fragment.hlsl", ""),
                     {"No ColorModifier"},
                     "",
                     [](const Frame& first, const Frame& later) {
                         return Sum(later, capture::Blue) > Sum(first, capture::Blue) &&
                                Sum(later, capture::Red) == Sum(first, capture::Red);
                     }},
        MaterialEdit{"a syntax error",
                     "return {\n    shaders = {\n",
                     {},
                     "data/material.material:",
                     [](const Frame& first, const Frame& later) { return SamePixels(first, later); }},
        MaterialEdit{"a source that is missing",
                     MaterialNaming("data/vertex.hlsl", "data/missing.hlsl", "g_colorModifier = { 1.0, 0.8, 0.55 }"),
                     {"No Fragment Shader"},
                     "",
                     [](const Frame& first, const Frame& later) { return SamePixels(first, later); }}));

struct MovedSource {
    const char* name;
    const char* material;  // names the new source, which is written as `newSource`
    const char* newPath;
    std::string newSource;
    const char* oldPath;  // edited to something broken afterwards: that must show nothing
    std::function<bool(const Frame&)> shows;
};

void PrintTo(const MovedSource& moved, std::ostream* out) { *out << moved.name; }

class MovedSourceTest : public EditAndSeeTest, public testing::WithParamInterface<MovedSource> {};

// A material that names another source has it built; the file it named before is no longer looked at.
TEST_P(MovedSourceTest, IsFollowedAndTheOldFileLeftAlone) {
    const MovedSource& moved = GetParam();
    directory_.Write(moved.newPath, moved.newSource);
    Plan plan;
    plan.beforeFrame.emplace(2, [&moved] { SaveAsEditorsDo("data/material.material", moved.material); });
    plan.beforeFrame.emplace(62, [&moved] { SaveAsEditorsDo(moved.oldPath, "this is not HLSL\n"); });
    plan.keep = [](int frame) { return frame == 61; };
    plan.last = 122;
    const DemoResult run = RunWithEdits(plan);
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_TRUE(run.boxes.empty()) << Describe(run);
    EXPECT_EQ(run.standardError, "");
    EXPECT_FALSE(moved.shows(*run.Kept(1)));
    EXPECT_TRUE(moved.shows(*run.Kept(61)));
    EXPECT_TRUE(moved.shows(*run.Kept(122)));
}

INSTANTIATE_TEST_SUITE_P(
    Sources, MovedSourceTest,
    testing::Values(
        MovedSource{"fragment shader",
                    "return { shaders = { vertexShader = 'data/vertex.hlsl', fragmentShader = 'data/green.hlsl' },"
                    " constants = { g_colorModifier = { 1.0, 0.8, 0.55 } } }",
                    "data/green.hlsl", SolidFragment("0.0, 1.0, 0.0"), "data/fragment.hlsl",
                    [](const Frame& frame) { return AllLitPixelsAre(frame, kGreen); }},
        MovedSource{"vertex shader",
                    "return { shaders = { vertexShader = 'data/blue.hlsl', fragmentShader = 'data/fragment.hlsl' },"
                    " constants = { g_colorModifier = { 1.0, 0.8, 0.55 } } }",
                    "data/blue.hlsl", BlueVertex(), "data/vertex.hlsl", IsBlueOnly}));

// Editors that write in place leave a half-written file for a moment; one that renames may leave none.
// A version is taken once it is complete.
struct PartialSave {
    const char* name;
    std::function<void(Plan&)> save;  // ends with the complete green shader in place before frame 62
    bool mayFailOnce;
};

void PrintTo(const PartialSave& save, std::ostream* out) { *out << save.name; }

class PartialSaveTest : public EditAndSeeTest, public testing::WithParamInterface<PartialSave> {};

TEST_P(PartialSaveTest, TakesTheCompleteVersion) {
    Plan plan;
    GetParam().save(plan);
    plan.keep = [](int) { return false; };
    plan.last = 122;
    const DemoResult run = RunWithEdits(plan);
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_LE(run.boxes.size(), GetParam().mayFailOnce ? 1u : 0u) << Describe(run);
    EXPECT_TRUE(AllLitPixelsAre(*run.Kept(122), kGreen));
}

const std::string kGreenSource = SolidFragment("0.0, 1.0, 0.0");

INSTANTIATE_TEST_SUITE_P(
    Saves, PartialSaveTest,
    testing::Values(
        PartialSave{"truncated, then written over two frames",
                    [](Plan& plan) {
                        plan.beforeFrame.emplace(2, [] { RewriteInPlace("data/fragment.hlsl", kGreenSource, 0); });
                        plan.beforeFrame.emplace(3, [] { RewriteInPlace("data/fragment.hlsl", kGreenSource, 20); });
                        plan.beforeFrame.emplace(
                            4, [] { RewriteInPlace("data/fragment.hlsl", kGreenSource, kGreenSource.size()); });
                    },
                    false},
        PartialSave{"half written for a second",
                    [](Plan& plan) {
                        plan.beforeFrame.emplace(2, [] { RewriteInPlace("data/fragment.hlsl", kGreenSource, 30); });
                        plan.beforeFrame.emplace(
                            62, [] { RewriteInPlace("data/fragment.hlsl", kGreenSource, kGreenSource.size()); });
                    },
                    true},
        // Gone for a whole check is reported, as a deleted file is.
        PartialSave{"gone for a second, then renamed into place",
                    [](Plan& plan) {
                        plan.beforeFrame.emplace(2, [] { std::filesystem::remove("data/fragment.hlsl"); });
                        plan.beforeFrame.emplace(62, [] { SaveAsEditorsDo("data/fragment.hlsl", kGreenSource); });
                    },
                    true}));

// A source deleted, or turned into a directory, while the demo runs is reported as a source that does not
// compile is: the box names the file, and the last good shader stays in use until the file is back.
struct LostSource {
    const char* name;
    std::function<void()> lose;
};

void PrintTo(const LostSource& lost, std::ostream* out) { *out << lost.name; }

class LostSourceTest : public EditAndSeeTest, public testing::WithParamInterface<LostSource> {};

TEST_P(LostSourceTest, IsReportedAndTheLastGoodShaderStays) {
    Plan plan;
    plan.beforeFrame.emplace(2, [] { SaveAsEditorsDo("data/fragment.hlsl", kGreenSource); });
    plan.beforeFrame.emplace(62, GetParam().lose);
    plan.beforeFrame.emplace(122, [] {
        std::filesystem::remove_all("data/fragment.hlsl");
        SaveAsEditorsDo("data/fragment.hlsl", SolidFragment("1.0, 0.0, 0.0"));
    });
    plan.keep = [](int frame) { return frame == 61 || frame == 121; };
    plan.last = 181;
    const DemoResult run = RunWithEdits(plan);
    ASSERT_EQ(run.status, 0) << Describe(run);
    ASSERT_EQ(run.boxes.size(), 1u) << Describe(run);
    EXPECT_EQ(run.boxes[0].caption, "No Fragment Shader");
    EXPECT_NE(run.boxes[0].text.find("error X1507: failed to open source file: 'data/fragment.hlsl'"),
              std::string::npos)
        << run.boxes[0].text;
    EXPECT_GE(run.boxes[0].presentedBefore, 61);
    EXPECT_LT(run.boxes[0].presentedBefore, 121);
    EXPECT_TRUE(AllLitPixelsAre(*run.Kept(121), kGreen));
    EXPECT_TRUE(AllLitPixelsAre(*run.Kept(181), kRed));
}

INSTANTIATE_TEST_SUITE_P(Sources, LostSourceTest,
                         testing::Values(LostSource{"deleted", [] { std::filesystem::remove("data/fragment.hlsl"); }},
                                         LostSource{"replaced by a pipe",
                                                    [] {
                                                        std::filesystem::remove("data/fragment.hlsl");
                                                        ::mkfifo("data/fragment.hlsl", 0600);
                                                    }},
                                         LostSource{"turned into a directory", [] {
                                                        std::filesystem::remove("data/fragment.hlsl");
                                                        std::filesystem::create_directory("data/fragment.hlsl");
                                                    }}));

// A shader that would take seconds a frame (three nested loops of 25 over every pixel) cannot hold the demo:
// each of its draws stops at the device's bound, here made a few milliseconds, standard error says which file
// it came from, and the demo goes on answering: a saved fix is taken, and Escape asks to quit. (Loops of 255,
// as in the README, run each batch to the interpreter's budget, which under the sanitizers alone takes longer
// than the run may.)
TEST_F(EditAndSeeTest, AShaderThatNeverEndsCannotHoldTheDemo) {
    SaveAsEditorsDo("data/fragment.hlsl",
                    "float4 main(float4 color : COLOR0) : COLOR0 {\n"
                    "    float4 s = color;\n"
                    "    for (int i = 0; i < 25; ++i)\n"
                    "        for (int j = 0; j < 25; ++j)\n"
                    "            for (int k = 0; k < 25; ++k) s.x = s.x * color.y + 0.0001;\n"
                    "    return s;\n"
                    "}\n");
    Plan plan;
    plan.beforeStart = [] { d3d9::test::LimitDrawTime(std::chrono::milliseconds(5)); };
    plan.beforeFrame.emplace(2, [] { SaveAsEditorsDo("data/fragment.hlsl", kGreenSource); });
    plan.beforeFrame.emplace(62, [] { win32::test::PressKey(VK_ESCAPE); });
    plan.keep = [](int frame) { return frame == 61; };
    plan.last = 90;
    const DemoResult run = RunWithEdits(plan);
    // The box's first button, Yes, ends the run with status 1, before frame 90.
    ASSERT_EQ(run.status, 1) << Describe(run);
    EXPECT_EQ(run.standardError,
              "Direct3D: a draw ran for more than 5 ms and was stopped in its pixel shader (compiled from "
              "data/fragment.hlsl); the frame shows what it drew, and the draws after it until Present are skipped\n");
    EXPECT_TRUE(AllLitPixelsAre(*run.Kept(61), kGreen));
    ASSERT_EQ(run.boxes.size(), 1u) << Describe(run);
    EXPECT_EQ(run.boxes[0].text, "Are you sure you want to quit?");
}

// The material file lost while the demo runs, or replaced by what is no file, gets its line on standard
// error once, and what it gave stays; a pipe in its place is never waited on.
struct LostMaterial {
    const char* name;
    std::function<void()> lose;
    const char* standardError;
};

void PrintTo(const LostMaterial& lost, std::ostream* out) { *out << lost.name; }

class LostMaterialTest : public EditAndSeeTest, public testing::WithParamInterface<LostMaterial> {};

TEST_P(LostMaterialTest, IsReportedAndItsValuesStay) {
    Plan plan;
    plan.beforeFrame.emplace(2, [] {
        std::filesystem::remove("data/material.material");
        GetParam().lose();
    });
    plan.keep = [](int frame) { return frame == 1; };
    plan.last = 60;
    const DemoResult run = RunWithEdits(plan);
    ASSERT_EQ(run.status, 0) << Describe(run);
    EXPECT_EQ(run.standardError, GetParam().standardError);
    EXPECT_TRUE(run.boxes.empty()) << Describe(run);
    EXPECT_TRUE(SamePixels(*run.Kept(1), *run.Kept(60)));
}

INSTANTIATE_TEST_SUITE_P(
    Materials, LostMaterialTest,
    testing::Values(LostMaterial{"deleted", [] {}, "cannot open data/material.material: No such file or directory"},
                    LostMaterial{"turned into a directory",
                                 [] { std::filesystem::create_directory("data/material.material"); },
                                 "cannot open data/material.material: Is a directory"},
                    LostMaterial{"replaced by a pipe", [] { ::mkfifo("data/material.material", 0600); },
                                 "cannot open data/material.material: not a regular file"}));

}  // namespace
