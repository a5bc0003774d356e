// The graphics tests' fixture: a fresh layer, a window, and a scratch directory with the shipped data.
#include "tests/graphics/GraphicsTest.hpp"

namespace korv::test {

// Each test starts from emptied graphics state, and the live-object count is taken only after
// that, so TearDown can hold the test to the same number. TearDown releases the graphics while
// their window still exists. The helpers fill the scratch directory before a test starts the
// graphics.
void GraphicsTest::SetUp() {
    win32::test::Reset();
    d3d9::test::Reset();
    win32::test::AnswerMessageBoxes({});
    headless::ResetGraphics();
    liveBefore_ = d3d9::test::LiveObjects();
    window_.emplace();
    directory_.emplace();
}

void GraphicsTest::TearDown() {
    headless::ResetGraphics();
    d3d9::test::Reset();
    directory_.reset();
    window_.reset();
    EXPECT_EQ(d3d9::test::LiveObjects(), liveBefore_) << "Direct3D objects left alive";
}

void GraphicsTest::WriteMaterial(const std::string& vertexPath, const std::string& fragmentPath,
                                 const std::string& colorModifier) {
    // Both paths go unescaped into quoted Lua strings; the modifier goes in as a bare Lua
    // expression, such as a table.
    directory_->Write("data/material.material",
                      "return {\n  shaders = { vertexShader = \"" + vertexPath + "\", fragmentShader = \"" +
                          fragmentPath + "\" },\n  constants = { g_colorModifier = " + colorModifier + " },\n}\n");
}

void GraphicsTest::CopyShader(const std::string& name, const std::string& relative) {
    const std::filesystem::path shipped = SourceDirectory() / "data" / name;
    const std::filesystem::path fixture = SourceDirectory() / "tests/graphics/shaders" / name;
    // A fixture wins over a shipped shader of the same name.
    directory_->Copy(std::filesystem::exists(fixture) ? fixture : shipped, relative);
}

}  // namespace korv::test
