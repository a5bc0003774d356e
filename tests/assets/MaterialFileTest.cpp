// The material loader against one table of small material files, each named after the situation it shows.

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "assets/MaterialFile.hpp"
#include "graphics/Material.hpp"
#include "graphics/RenderDevice.hpp"
#include "platform/windows/TestControls.hpp"
#include "testing/Support.hpp"

namespace {

using korv::test::ReadFile;
using korv::test::ScratchDirectory;
using korv::test::StandardErrorCapture;

// What the Material holds before each load, so that "unchanged" can be told from "set to the same".
const char* const kEarlierVertexPath = "earlier/vertex.hlsl";
const char* const kEarlierFragmentPath = "earlier/fragment.hlsl";
constexpr float kEarlierModifier[3] = {7.0f, 8.0f, 9.0f};  // "unchanged" in the table below
constexpr float kInfinity = std::numeric_limits<float>::infinity();

struct MaterialCase {
    const char* fixture;  // file in tests/assets/materials; null: there is no material file at all
    const char* standardError;
    const char* vertexPath;
    const char* fragmentPath;
    float colorModifier[3];
    bool warningShown;
    bool result;
};

void PrintTo(const MaterialCase& c, std::ostream* out) {
    *out << (c.fixture != nullptr ? c.fixture : "(no material file)");
}

const MaterialCase kCases[] = {
    // Lua's own messages, written without a line end.
    {nullptr,
     "cannot open data/material.material: No such file or directory",
     kEarlierVertexPath,
     kEarlierFragmentPath,
     {7.0f, 8.0f, 9.0f},
     false,
     false},
    {"syntax-error.material",
     "data/material.material:3: unexpected symbol near <eof>",
     kEarlierVertexPath,
     kEarlierFragmentPath,
     {7.0f, 8.0f, 9.0f},
     false,
     false},
    {"calls-print.material",
     "data/material.material:1: attempt to call global 'print' (a nil value)",
     kEarlierVertexPath,
     kEarlierFragmentPath,
     {7.0f, 8.0f, 9.0f},
     false,
     false},
    // Only source text is loaded: a precompiled chunk, damaged or not, gets Lua's refusal.
    {"precompiled-chunk.material",
     "attempt to load a binary chunk (mode is 't')",
     kEarlierVertexPath,
     kEarlierFragmentPath,
     {7.0f, 8.0f, 9.0f},
     false,
     false},
    {"precompiled-after-comment.material",
     "attempt to load a binary chunk (mode is 't')",
     kEarlierVertexPath,
     kEarlierFragmentPath,
     {7.0f, 8.0f, 9.0f},
     false,
     false},
    // A chunk that would run forever or take all memory is stopped.
    {"runs-forever.material",
     "data/material.material: still running after 10000000 instructions; the material is not used\n",
     kEarlierVertexPath,
     kEarlierFragmentPath,
     {7.0f, 8.0f, 9.0f},
     false,
     false},
    {"doubles-a-string.material",
     "data/material.material: needs more than 67108864 bytes of memory; the material is not used\n",
     kEarlierVertexPath,
     kEarlierFragmentPath,
     {7.0f, 8.0f, 9.0f},
     false,
     false},
    {"grows-a-table.material",
     "data/material.material: needs more than 67108864 bytes of memory; the material is not used\n",
     kEarlierVertexPath,
     kEarlierFragmentPath,
     {7.0f, 8.0f, 9.0f},
     false,
     false},
    // The returned values.
    {"returns-nothing.material",
     "Asset files must return a single table (instead of 0 values)\n",
     kEarlierVertexPath,
     kEarlierFragmentPath,
     {7.0f, 8.0f, 9.0f},
     false,
     false},
    {"returns-two-tables.material",
     "Asset files must return a single table (instead of 2 values)\n",
     kEarlierVertexPath,
     kEarlierFragmentPath,
     {7.0f, 8.0f, 9.0f},
     false,
     false},
    {"returns-string.material",
     "Asset files must return a table (instead of a string)\n",
     kEarlierVertexPath,
     kEarlierFragmentPath,
     {7.0f, 8.0f, 9.0f},
     false,
     false},
    // "shaders": a missing table stops the reading before "constants", so its absence shows no box.
    {"no-shaders-or-constants.material",
     "The value at \"shaders\" must be a table (instead of a nil)\n",
     kEarlierVertexPath,
     kEarlierFragmentPath,
     {7.0f, 8.0f, 9.0f},
     false,
     false},
    {"shaders-is-string.material",
     "The value at \"shaders\" must be a table (instead of a string)\n",
     kEarlierVertexPath,
     kEarlierFragmentPath,
     {7.0f, 8.0f, 9.0f},
     false,
     false},
    // Paths that are not strings are passed over silently and do not change the result.
    {"no-vertex-shader.material", "", kEarlierVertexPath, "f.hlsl", {0.5f, 1.0f, 0.25f}, false, true},
    {"paths-of-other-types.material", "", "5", kEarlierFragmentPath, {0.5f, 1.0f, 0.25f}, false, true},
    {"path-with-zero-byte.material", "", "v.hlsl", "f.hlsl", {0.5f, 1.0f, 0.25f}, false, true},
    // What luaL_loadfile skips, and a chunk that computes its table.
    {"first-line-comment.material", "", "v.hlsl", "f.hlsl", {0.5f, 1.0f, 0.25f}, false, true},
    {"byte-order-mark.material", "", "v.hlsl", "f.hlsl", {0.5f, 1.0f, 0.25f}, false, true},
    {"built-with-locals-and-loops.material", "", "shaders/v.hlsl", "shaders/f.hlsl", {0.25f, 0.5f, 0.75f}, false, true},
    {"complete.material", "", "shaders/v.hlsl", "shaders/f.hlsl", {0.5f, 1.0f, 0.25f}, false, true},
    {"extra-entries-ignored.material", "", "v.hlsl", "f.hlsl", {0.5f, 1.0f, 0.25f}, false, true},
    // "constants".
    {"no-constants.material",
     "The value at \"constants\" must be a table (instead of a nil)\n",
     "v.hlsl",
     "f.hlsl",
     {7.0f, 8.0f, 9.0f},
     false,
     false},
    // The colour modifier: every fault is the one warning box and the shader's defaults; entries read before
    // the fault keep their new values.
    {"no-color-modifier.material", "", "v.hlsl", "f.hlsl", {-1.0f, 8.0f, 9.0f}, true, false},
    {"color-modifier-is-number.material", "", "v.hlsl", "f.hlsl", {-1.0f, 8.0f, 9.0f}, true, false},
    {"color-modifier-two-entries.material", "", "v.hlsl", "f.hlsl", {-1.0f, 0.5f, 9.0f}, true, false},
    {"color-modifier-word-entry.material", "", "v.hlsl", "f.hlsl", {-1.0f, 8.0f, 9.0f}, true, false},
    {"color-modifier-numeric-strings.material", "", "v.hlsl", "f.hlsl", {1.0f, 0.5f, 0.25f}, false, true},
    {"color-modifier-minus-one.material", "", "v.hlsl", "f.hlsl", {-1.0f, 0.5f, 0.25f}, false, true},
    // Lua numbers are doubles; each component is the nearest float, overflow included.
    {"color-modifier-rounded-to-float.material", "", "v.hlsl", "f.hlsl", {0.1f, kInfinity, 0.3f}, false, true},
};

class MaterialFileTest : public testing::TestWithParam<MaterialCase> {
protected:
    void SetUp() override {
        win32::test::Reset();
        window_.emplace();
        g_graphicsWindow = window_->handle();
        g_material.vertexSourcePath = kEarlierVertexPath;
        g_material.fragmentSourcePath = kEarlierFragmentPath;
        for (int i = 0; i < 3; ++i) {
            g_material.colorModifier[i] = kEarlierModifier[i];
        }
    }
    void TearDown() override {
        g_graphicsWindow = nullptr;
        window_.reset();
    }

    std::optional<headless::Window> window_;
};

TEST_P(MaterialFileTest, ReportsAndCopiesWhatTheFileHolds) {
    const MaterialCase& c = GetParam();
    ScratchDirectory directory;
    if (c.fixture != nullptr) {
        directory.Copy(korv::test::SourceDirectory() / "tests/assets/materials" / c.fixture, "data/material.material");
    }
    const size_t boxesBefore = win32::test::MessageBoxesShown().size();

    StandardErrorCapture standardError;
    const bool result = LoadMaterialFile();
    const std::string written = standardError.Finish();

    EXPECT_EQ(written, c.standardError);
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(g_material.vertexSourcePath, c.vertexPath);
    EXPECT_EQ(g_material.fragmentSourcePath, c.fragmentPath);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(g_material.colorModifier[i], c.colorModifier[i]) << "component " << i + 1;
    }

    const auto& boxes = win32::test::MessageBoxesShown();
    ASSERT_EQ(boxes.size() - boxesBefore, c.warningShown ? 1u : 0u);
    if (c.warningShown) {
        const auto& box = boxes.back();
        EXPECT_EQ(box.text, "g_colorModifier does not exist. Using default values.");
        EXPECT_EQ(box.caption, "No ColorModifier");
        EXPECT_EQ(box.style, static_cast<UINT>(MB_ICONWARNING));
        EXPECT_EQ(box.owner, g_graphicsWindow);
    }
}

INSTANTIATE_TEST_SUITE_P(MaterialFiles, MaterialFileTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<MaterialCase>& info) {
                             std::string name = info.param.fixture != nullptr ? info.param.fixture : "missing-file";
                             name = name.substr(0, name.find('.'));
                             for (char& ch : name) {
                                 if (ch == '-') {
                                     ch = '_';
                                 }
                             }
                             return name;
                         });

// Memory may run out at any allocation: while the file is opened and parsed, while the chunk runs, or while
// its tables are read (a number given as a path becomes text there). Every limit from nothing up to what
// the whole load needs ends in a message or a complete load, never in Lua's panic, which ends the process.
TEST(MaterialMemoryLimit, EveryLimitEndsInTheMessageOrACompleteLoad) {
    win32::test::Reset();
    headless::Window window;
    g_graphicsWindow = window.handle();
    ScratchDirectory directory;
    directory.Copy(korv::test::SourceDirectory() / "tests/assets/materials/numbers-as-paths.material",
                   "data/material.material");
    struct RestoreLimits {
        MaterialLimits defaults = g_materialLimits;
        ~RestoreLimits() { g_materialLimits = defaults; }
    } restore;
    bool loaded = false;
    for (std::size_t limit = 0; limit < (std::size_t(1) << 20) && !loaded; limit += 8) {
        g_materialLimits.memoryBytes = limit;
        g_material.vertexSourcePath = kEarlierVertexPath;
        g_material.fragmentSourcePath = kEarlierFragmentPath;
        StandardErrorCapture standardError;
        const bool result = LoadMaterialFile();
        const std::string written = standardError.Finish();
        if (result) {
            loaded = true;
            EXPECT_EQ(written, "");
            EXPECT_EQ(g_material.vertexSourcePath, "5");
            EXPECT_EQ(g_material.fragmentSourcePath, "6");
            continue;
        }
        // Below the size of a bare state there is no state to run anything in.
        if (written != "Failed to create a new Lua state\n") {
            ASSERT_EQ(written, "data/material.material: needs more than " + std::to_string(limit) +
                                   " bytes of memory; the material is not used\n")
                << "limit " << limit;
        }
    }
    g_graphicsWindow = nullptr;
    EXPECT_TRUE(loaded);
}

// What can stand where the material file should: each is refused at once, with Lua's form of message,
// before a byte of it is read, and the Material keeps what it held. A sparse file that opens a comment
// and claims 20 GiB took Lua's parser a minute to skip.
TEST(MaterialFileKinds, WhatIsNoFileOfAReasonableSizeIsRefusedUnread) {
    win32::test::Reset();
    g_graphicsWindow = nullptr;
    struct RestoreLimits {
        MaterialLimits defaults = g_materialLimits;
        ~RestoreLimits() { g_materialLimits = defaults; }
    } restore;
    namespace fs = std::filesystem;
    const std::string complete = ReadFile(korv::test::SourceDirectory() / "tests/assets/materials/complete.material");
    struct Case {
        const char* name;
        std::function<void(const fs::path& material)> make;
        const char* standardError;
        bool result;
    };
    const Case cases[] = {
        {"a pipe nobody writes", [](const fs::path& m) { ASSERT_EQ(::mkfifo(m.c_str(), 0600), 0); },
         "cannot open data/material.material: not a regular file", false},
        {"a device", [](const fs::path& m) { fs::create_symlink("/dev/zero", m); },
         "cannot open data/material.material: not a regular file", false},
        {"a directory", [](const fs::path& m) { fs::create_directories(m); },
         "cannot open data/material.material: Is a directory", false},
        {"a comment opened, then 20 GiB of sparse zeros",
         [](const fs::path& m) {
             std::ofstream(m) << "return {\n--[[";
             fs::resize_file(m, std::uintmax_t(20) << 30);
         },
         "data/material.material: holds more than 1048576 bytes; the material is not used\n", false},
        {"one byte over the cap",
         [](const fs::path& m) { std::ofstream(m) << "return 1 --" << std::string((1 << 20) - 11 + 1, 'x'); },
         "data/material.material: holds more than 1048576 bytes; the material is not used\n", false},
        {"at the cap exactly",
         [&complete](const fs::path& m) {
             std::ofstream(m) << complete << "--" << std::string((1 << 20) - complete.size() - 2, 'x');
         },
         "", true},
        // The first line is skipped whatever its length, across blocks, and the lines still count from it.
        {"a # line longer than a block",
         [](const fs::path& m) { std::ofstream(m) << "#" << std::string(100'000, '!') << "\nreturn {\n+"; },
         "data/material.material:3: unexpected symbol near '+'", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory directory;
        fs::create_directories("data");
        c.make("data/material.material");
        g_material.vertexSourcePath = kEarlierVertexPath;
        StandardErrorCapture standardError;
        const bool result = LoadMaterialFile();
        EXPECT_EQ(standardError.Finish(), c.standardError);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(g_material.vertexSourcePath, c.result ? "shaders/v.hlsl" : kEarlierVertexPath);
    }
}

// A failure of Windows while the file is opened, measured or read is Lua's open or read error; a read
// that fails after the first block is not taken for the end of the chunk.
TEST(MaterialFileKinds, FailedFileCallsAreReportedAndNothingIsUsed) {
    namespace fs = std::filesystem;
    ScratchDirectory directory;
    fs::create_directories("data");
    // Longer than one block, so that the second read is the one that fails.
    std::ofstream("data/material.material")
        << ReadFile(korv::test::SourceDirectory() / "tests/assets/materials/complete.material") << "--"
        << std::string(40'000, 'x');
    struct Case {
        const char* call;
        DWORD error;
        int nth;
        const char* standardError;
    };
    const Case cases[] = {
        {"CreateFileA", ERROR_ACCESS_DENIED, 1, "cannot open data/material.material: Permission denied"},
        {"CreateFileA", ERROR_FILE_NOT_FOUND, 1, "cannot open data/material.material: No such file or directory"},
        {"GetFileSizeEx", ERROR_ACCESS_DENIED, 1, "cannot read data/material.material: Permission denied"},
        {"ReadFile", ERROR_READ_FAULT, 1, "cannot read data/material.material: Input/output error"},
        {"ReadFile", ERROR_READ_FAULT, 2, "cannot read data/material.material: Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.call) + " #" + std::to_string(c.nth));
        win32::test::Reset();
        g_graphicsWindow = nullptr;
        win32::test::FailCall(c.call, c.error, c.nth);
        g_material.vertexSourcePath = kEarlierVertexPath;
        StandardErrorCapture standardError;
        EXPECT_FALSE(LoadMaterialFile());
        EXPECT_EQ(standardError.Finish(), c.standardError);
        EXPECT_EQ(g_material.vertexSourcePath, kEarlierVertexPath);
    }
    win32::test::Reset();
}

// The shipped material names shader files that exist and a colour modifier that visibly changes the scene.
TEST(ShippedMaterial, NamesItsShadersAndATint) {
    win32::test::Reset();
    g_graphicsWindow = nullptr;
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(korv::test::SourceDirectory());
    g_material.vertexSourcePath.clear();
    g_material.fragmentSourcePath.clear();
    StandardErrorCapture standardError;
    const bool result = LoadMaterialFile();
    const std::string written = standardError.Finish();
    std::filesystem::current_path(previous);

    EXPECT_TRUE(result);
    EXPECT_EQ(written, "");
    EXPECT_TRUE(std::filesystem::is_regular_file(korv::test::SourceDirectory() / g_material.vertexSourcePath));
    EXPECT_TRUE(std::filesystem::is_regular_file(korv::test::SourceDirectory() / g_material.fragmentSourcePath));
    const float* modifier = g_material.colorModifier;
    EXPECT_NE(modifier[0], kUseShaderDefaults);
    EXPECT_FALSE(modifier[0] == 1.0f && modifier[1] == 1.0f && modifier[2] == 1.0f);
    EXPECT_TRUE(win32::test::MessageBoxesShown().empty());
}

}  // namespace
