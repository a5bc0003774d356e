// The frame: the matrices it hands to the vertex shader, the order of its draws, and frames that go on
// whatever fails, read back from the device's constants and presented frames.

#include <array>
#include <cmath>
#include <optional>

#include <gtest/gtest.h>

#include "graphics/FrameRendering.hpp"
#include "graphics/Material.hpp"
#include "graphics/Mesh.hpp"
#include "graphics/SceneState.hpp"
#include "testing/Frame.hpp"
#include "tests/graphics/GraphicsTest.hpp"

namespace {

using korv::test::GraphicsTest;
using Matrix = std::array<std::array<float, 4>, 4>;  // [row][column], row vectors as D3DX uses them

// The matrix a vertex constant holds, whichever way the compiled shader packs it.
Matrix VertexMatrix(D3DXHANDLE constant) {
    if (g_material.vertexConstants == nullptr || constant == nullptr) {
        ADD_FAILURE() << "the vertex shader was not built with that constant";
        return {};
    }
    D3DXCONSTANT_DESC description = {};
    UINT count = 1;
    g_material.vertexConstants->GetConstantDesc(constant, &description, &count);
    float registers[4][4] = {};
    g_device->GetVertexShaderConstantF(description.RegisterIndex, &registers[0][0], 4);
    Matrix matrix{};
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            matrix[row][column] =
                description.Class == D3DXPC_MATRIX_ROWS ? registers[row][column] : registers[column][row];
        }
    }
    return matrix;
}

Matrix Translation(float x, float y, float z) { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}}}; }

class FrameRenderingTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        win32::test::UseTestClock();
        UseShippedData();
        ASSERT_TRUE(StartGraphics(window()));
        ASSERT_TRUE(Boxes().empty());
        WatchPresents();
    }

    // Counts the presented frames and keeps the latest.
    void WatchPresents() {
        d3d9::test::OnPresent([this](IDirect3DDevice9* device) {
            ++presented_;
            std::string error;
            last_.emplace();
            ASSERT_TRUE(capture::ReadBackBuffer(device, *last_, error)) << error;
        });
    }

    int presented_ = 0;
    std::optional<capture::Frame> last_;
};

// The world-to-view matrix is the translation by minus the camera's position.
TEST_F(FrameRenderingTest, ViewMatrixMovesTheWorldAgainstTheCamera) {
    RenderFrame();
    EXPECT_EQ(VertexMatrix(g_material.worldToViewHandle), Translation(0, 0, 10));

    g_sceneState.cameraPosition = {1.0f, 2.0f, -10.0f};
    RenderFrame();
    EXPECT_EQ(VertexMatrix(g_material.worldToViewHandle), Translation(-1, -2, 10));
}

// A left-handed perspective of pi/3 vertically, at the fixed aspect ratio of 800 by 600, from 0.1 to 100.
TEST_F(FrameRenderingTest, ProjectionIsTheFixedPerspective) {
    RenderFrame();
    const Matrix projection = VertexMatrix(g_material.viewToScreenHandle);
    const float yScale = 1.0f / std::tan(1.0471976f / 2.0f);
    EXPECT_NEAR(projection[1][1], yScale, 1e-5f);
    EXPECT_NEAR(projection[0][0], yScale * 0.75f, 1e-5f);
    EXPECT_NEAR(projection[2][2], 100.0f / 99.9f, 1e-5f);
    EXPECT_NEAR(projection[3][2], -0.1f * 100.0f / 99.9f, 1e-6f);
    EXPECT_EQ(projection[2][3], 1.0f);
    EXPECT_EQ(projection[3][3], 0.0f);
    EXPECT_EQ(projection[0][1], 0.0f);
    EXPECT_EQ(projection[3][0], 0.0f);
}

// The plane is drawn last and never moves: its model-to-world matrix is what the frame leaves behind.
TEST_F(FrameRenderingTest, PlaneIsDrawnLastAtTheOrigin) {
    g_cubeMesh.position = {3.0f, 0.0f, 2.0f};
    RenderFrame();
    EXPECT_EQ(VertexMatrix(g_material.modelToWorldHandle), Translation(0, 0, 0));
    IDirect3DVertexBuffer9* stream = nullptr;
    UINT offset = 0;
    UINT stride = 0;
    g_device->GetStreamSource(0, &stream, &offset, &stride);
    EXPECT_EQ(stream, g_planeMesh.vertexBuffer);
    EXPECT_EQ(stride, 16u);
    if (stream != nullptr) {
        stream->Release();
    }
}

// The cube is drawn first: failing the frame's first draw leaves the cube out, failing the second the plane.
// The centre of the screen shows the cube's front face only, a point low in the middle the floor only.
TEST_F(FrameRenderingTest, CubeIsDrawnBeforeThePlane) {
    const struct {
        int failingDraw;
        bool cubeShown;
        bool planeShown;
    } cases[] = {{0, true, true}, {1, false, true}, {2, true, false}};
    for (const auto& c : cases) {
        if (c.failingDraw != 0) {
            d3d9::test::FailCall("DrawIndexedPrimitive", D3DERR_INVALIDCALL, c.failingDraw);
        }
        RenderFrame();
        ASSERT_TRUE(last_.has_value());
        EXPECT_EQ(last_->At(400, 300) != 0, c.cubeShown) << "failing draw " << c.failingDraw;
        EXPECT_EQ(last_->At(400, 390) != 0, c.planeShown) << "failing draw " << c.failingDraw;
        d3d9::test::Reset();
        WatchPresents();
    }
}

// A Present that fails stops nothing: the next frame clears, draws and presents again.
TEST_F(FrameRenderingTest, FramesGoOnAfterAFailingPresent) {
    d3d9::test::FailCall("Present", D3DERR_DEVICELOST);
    RenderFrame();
    EXPECT_EQ(presented_, 0);
    RenderFrame();
    RenderFrame();
    EXPECT_EQ(presented_, 2);
    ASSERT_TRUE(last_.has_value());
    EXPECT_NE(last_->At(400, 300), 0u);
}

// The cube's position is its model-to-world translation: moving it moves the cube on the screen.
TEST_F(FrameRenderingTest, CubePositionBecomesItsModelToWorldTranslation) {
    RenderFrame();
    const capture::Frame centred = *last_;
    g_cubeMesh.position = {2.0f, 0.0f, 0.0f};
    RenderFrame();
    // The cube's left edge, once at about x = 342, is now to the right of the centre.
    EXPECT_NE(centred.At(360, 300), 0u);
    EXPECT_EQ(last_->At(360, 300), 0u);
    EXPECT_NE(last_->At(560, 300), 0u);
}

}  // namespace
