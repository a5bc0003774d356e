// The graphics start-up and stop: the device it makes, the two failures that end it, and the steps that
// go on whatever they achieve.

#include <bit>
#include <cstdint>

#include <gtest/gtest.h>

#include "graphics/Material.hpp"
#include "graphics/Mesh.hpp"
#include "graphics/SceneState.hpp"
#include "tests/graphics/GraphicsTest.hpp"

namespace {

using korv::test::GraphicsTest;
using korv::test::StandardErrorCapture;

using RenderDeviceTest = GraphicsTest;

TEST_F(RenderDeviceTest, StartMakesAWindowedDeviceAndPlacesTheCamera) {
    UseShippedData();
    ASSERT_TRUE(StartGraphics(window()));
    ASSERT_NE(g_direct3D, nullptr);
    ASSERT_NE(g_device, nullptr);
    EXPECT_EQ(g_graphicsWindow, window());

    D3DDEVICE_CREATION_PARAMETERS creation = {};
    ASSERT_EQ(g_device->GetCreationParameters(&creation), D3D_OK);
    EXPECT_EQ(creation.AdapterOrdinal, 0u);
    EXPECT_EQ(creation.DeviceType, D3DDEVTYPE_HAL);
    EXPECT_EQ(creation.hFocusWindow, window());
    EXPECT_EQ(creation.BehaviorFlags, static_cast<DWORD>(D3DCREATE_HARDWARE_VERTEXPROCESSING));

    IDirect3DSurface9* backBuffer = nullptr;
    ASSERT_EQ(g_device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), D3D_OK);
    D3DSURFACE_DESC description = {};
    backBuffer->GetDesc(&description);
    backBuffer->Release();
    EXPECT_EQ(description.Width, 800u);
    EXPECT_EQ(description.Height, 600u);
    EXPECT_EQ(description.Format, D3DFMT_X8R8G8B8);

    EXPECT_EQ(g_sceneState.cameraPosition.x, 0.0f);
    EXPECT_EQ(g_sceneState.cameraPosition.y, 0.0f);
    EXPECT_EQ(g_sceneState.cameraPosition.z, -10.0f);
    EXPECT_EQ(g_sceneState.nearPlane, 0.1f);
    EXPECT_EQ(g_sceneState.farPlane, 100.0f);
    EXPECT_EQ(std::bit_cast<std::uint32_t>(g_sceneState.fieldOfView), 0x3F860A92u);
    EXPECT_TRUE(Boxes().empty());
}

// The two failures that end the start-up: each box over the window passed in, and nothing left behind.
TEST_F(RenderDeviceTest, NoInterfaceOrDeviceEndsTheStartUp) {
    const struct {
        const char* call;
        const char* text;
        const char* caption;
    } cases[] = {
        {"Direct3DCreate9", "DirectX failed to create a Direct3D9 interface", "No D3D9 Interface"},
        {"CreateDevice", "DirectX failed to create a Direct3D9 device", "No D3D9 Device"},
    };
    UseShippedData();
    for (const auto& c : cases) {
        const std::size_t shown = Boxes().size();
        const long live = d3d9::test::LiveObjects();
        d3d9::test::FailCall(c.call, D3DERR_NOTAVAILABLE);
        EXPECT_FALSE(StartGraphics(window())) << c.call;
        ASSERT_EQ(Boxes().size(), shown + 1) << c.call;
        EXPECT_EQ(Boxes().back().text, c.text);
        EXPECT_EQ(Boxes().back().caption, c.caption);
        EXPECT_EQ(Boxes().back().style, static_cast<UINT>(MB_ICONERROR));
        EXPECT_EQ(Boxes().back().owner, window());
        EXPECT_EQ(g_direct3D, nullptr);
        EXPECT_EQ(g_device, nullptr);
        EXPECT_EQ(g_graphicsWindow, nullptr);
        EXPECT_EQ(d3d9::test::LiveObjects(), live) << c.call;
        // Nothing after the device was attempted: no material, shader or mesh step ran.
        EXPECT_TRUE(g_material.vertexSourcePath.empty());
        EXPECT_EQ(g_cubeMesh.device, nullptr);
        EXPECT_EQ(g_sceneState.farPlane, 0.0f);
    }
}

// Without a window, Direct3D refuses the device: its box has no owner and the interface is released again.
TEST_F(RenderDeviceTest, NullWindowFailsWithTheDeviceBoxAndNoOwner) {
    const long live = d3d9::test::LiveObjects();
    EXPECT_FALSE(StartGraphics(nullptr));
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "DirectX failed to create a Direct3D9 device");
    EXPECT_EQ(Boxes()[0].caption, "No D3D9 Device");
    EXPECT_EQ(Boxes()[0].owner, nullptr);
    EXPECT_EQ(g_direct3D, nullptr);
    EXPECT_EQ(d3d9::test::LiveObjects(), live);
}

// A missing material file is reported and the start-up goes on to the end: true, and the camera placed.
TEST_F(RenderDeviceTest, MissingMaterialStillStarts) {
    StandardErrorCapture standardError;
    const bool started = StartGraphics(window());
    const std::string written = standardError.Finish();
    EXPECT_TRUE(started);
    EXPECT_EQ(written, "cannot open data/material.material: No such file or directory");
    // Both builds were tried, fragment shader first, on the empty paths.
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[0].caption, "No Fragment Shader");
    EXPECT_EQ(Boxes()[1].caption, "No Vertex Shader");
    EXPECT_NE(g_planeMesh.indexBuffer, nullptr);
    EXPECT_EQ(g_sceneState.cameraPosition.z, -10.0f);
    EXPECT_EQ(g_sceneState.farPlane, 100.0f);
}

// Stopping releases the device and the interface and forgets the window; stopping again releases
// nothing. The Meshes and the Material then release what they hold without calling the device.
TEST_F(RenderDeviceTest, StopReleasesOnceAndCanRepeat) {
    const long live = d3d9::test::LiveObjects();
    UseShippedData();
    ASSERT_TRUE(StartGraphics(window()));
    StopGraphics();
    EXPECT_EQ(g_direct3D, nullptr);
    EXPECT_EQ(g_device, nullptr);
    EXPECT_EQ(g_graphicsWindow, nullptr);
    g_graphicsWindow = window();
    StopGraphics();
    EXPECT_EQ(g_graphicsWindow, nullptr);

    headless::ResetGraphics();  // the end of the process
    EXPECT_EQ(d3d9::test::LiveObjects(), live);
}

}  // namespace
