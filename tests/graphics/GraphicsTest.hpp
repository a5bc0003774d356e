// A test that runs the graphics start-up for real: a fresh layer, a window to own the boxes, a scratch
// directory holding the data the start-up reads, and everything released again afterwards.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "graphics/RenderDevice.hpp"
#include "platform/direct3d/TestControls.hpp"
#include "platform/windows/TestControls.hpp"
#include "testing/Support.hpp"

namespace korv::test {

class GraphicsTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    HWND window() const { return window_->handle(); }
    ScratchDirectory& directory() { return *directory_; }

    void UseShippedData() { directory_->CopyShippedData(); }
    // A material file naming the two shader sources, with the given colour modifier.
    void WriteMaterial(const std::string& vertexPath, const std::string& fragmentPath,
                       const std::string& colorModifier = "{ 1.0, 0.8, 0.55 }");
    // A shader source from tests/graphics/shaders, or the shipped one, placed at `relative`.
    void CopyShader(const std::string& name, const std::string& relative);

    const std::vector<win32::test::MessageBoxRecord>& Boxes() { return win32::test::MessageBoxesShown(); }

private:
    std::optional<headless::Window> window_;
    std::optional<ScratchDirectory> directory_;
    long liveBefore_ = 0;
};

}  // namespace korv::test
