// The two Meshes on the software device: what the start-up builds, and what every failing call leaves.

#include <gtest/gtest.h>

#include "graphics/Mesh.hpp"
#include "tests/graphics/GraphicsTest.hpp"

namespace {

using korv::test::GraphicsTest;

IDirect3DVertexDeclaration9* CurrentDeclaration() {
    IDirect3DVertexDeclaration9* current = nullptr;
    g_device->GetVertexDeclaration(&current);
    if (current != nullptr) {
        current->Release();  // only its identity is wanted
    }
    return current;
}

class MeshTest : public GraphicsTest {
protected:
    void SetUp() override {
        GraphicsTest::SetUp();
        UseShippedData();
        ASSERT_TRUE(StartGraphics(window()));
    }
};

TEST_F(MeshTest, StartUpBuildsBothMeshesWithWriteOnlyBuffersOfTheirSizes) {
    struct Expected {
        const Mesh& mesh;
        UINT vertexBytes;
        UINT indexBytes;
        UINT vertexCount;
        UINT primitiveCount;
    };
    const Expected meshes[] = {{g_cubeMesh, 128, 144, 8, 12}, {g_planeMesh, 64, 24, 4, 2}};
    for (const Expected& expected : meshes) {
        const Mesh& mesh = expected.mesh;
        ASSERT_NE(mesh.vertexBuffer, nullptr);
        ASSERT_NE(mesh.indexBuffer, nullptr);
        ASSERT_NE(mesh.vertexDeclaration, nullptr);
        D3DVERTEXBUFFER_DESC vertices = {};
        ASSERT_EQ(mesh.vertexBuffer->GetDesc(&vertices), D3D_OK);
        EXPECT_EQ(vertices.Size, expected.vertexBytes);
        EXPECT_EQ(vertices.Usage, static_cast<DWORD>(D3DUSAGE_WRITEONLY));
        EXPECT_EQ(vertices.Pool, D3DPOOL_DEFAULT);
        EXPECT_EQ(vertices.FVF, 0u);
        D3DINDEXBUFFER_DESC indices = {};
        ASSERT_EQ(mesh.indexBuffer->GetDesc(&indices), D3D_OK);
        EXPECT_EQ(indices.Size, expected.indexBytes);
        EXPECT_EQ(indices.Usage, static_cast<DWORD>(D3DUSAGE_WRITEONLY));
        EXPECT_EQ(indices.Format, D3DFMT_INDEX32);
        EXPECT_EQ(indices.Pool, D3DPOOL_DEFAULT);
        EXPECT_EQ(mesh.device, g_device);
        EXPECT_EQ(mesh.window, window());
        EXPECT_EQ(mesh.vertexCount, expected.vertexCount);
        EXPECT_EQ(mesh.primitiveCount, expected.primitiveCount);
    }
    EXPECT_EQ(g_cubeMesh.shape, Cube);
    EXPECT_EQ(g_planeMesh.shape, Plane);
    // The plane was built last: its declaration is the one the frames draw with.
    EXPECT_EQ(CurrentDeclaration(), g_planeMesh.vertexDeclaration);
    EXPECT_NE(g_cubeMesh.vertexDeclaration, g_planeMesh.vertexDeclaration);
    EXPECT_TRUE(Boxes().empty());
}

// Buffers of a device that processes vertices in software alone are marked for software processing.
TEST_F(MeshTest, BufferUsageFollowsTheDevicesVertexProcessing) {
    const struct {
        DWORD behavior;
        DWORD usage;
    } cases[] = {
        {D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING},
        {D3DCREATE_HARDWARE_VERTEXPROCESSING, D3DUSAGE_WRITEONLY},
        {D3DCREATE_MIXED_VERTEXPROCESSING, D3DUSAGE_WRITEONLY},
    };
    IDirect3DDevice9* const startUpDevice = g_device;
    for (const auto& c : cases) {
        D3DPRESENT_PARAMETERS parameters = {};
        parameters.BackBufferWidth = 800;
        parameters.BackBufferHeight = 600;
        parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
        parameters.BackBufferCount = 1;
        parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
        parameters.hDeviceWindow = window();
        parameters.Windowed = TRUE;
        IDirect3DDevice9* device = nullptr;
        ASSERT_EQ(
            g_direct3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window(), c.behavior, &parameters, &device),
            D3D_OK);
        g_device = device;
        {
            Mesh mesh;
            mesh.Build(Cube);
            ASSERT_NE(mesh.indexBuffer, nullptr);
            D3DVERTEXBUFFER_DESC vertices = {};
            D3DINDEXBUFFER_DESC indices = {};
            mesh.vertexBuffer->GetDesc(&vertices);
            mesh.indexBuffer->GetDesc(&indices);
            EXPECT_EQ(vertices.Usage, c.usage) << "behaviour flags " << c.behavior;
            EXPECT_EQ(indices.Usage, c.usage) << "behaviour flags " << c.behavior;
        }
        g_device = startUpDevice;
        device->Release();
    }
}

struct FailureCase {
    const char* call;
    int nth;  // the build locks and unlocks the vertex buffer first, then the index buffer
    const char* text;
    const char* caption;
    bool holdsDeclaration;
    bool holdsVertexBuffer;
    bool holdsIndexBuffer;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.call << " #" << c.nth; }

const FailureCase kFailures[] = {
    {"GetCreationParameters", 1, "DirectX failed to get device creation parameters", "No Vertex Buffer", false, false,
     false},
    {"CreateVertexDeclaration", 1, "DirectX failed to create a Direct3D9 vertex declaration", "No Vertex Declaration",
     false, false, false},
    {"SetVertexDeclaration", 1, "DirectX failed to set the vertex declaration", "No Vertex Declaration", true, false,
     false},
    {"CreateVertexBuffer", 1, "DirectX failed to create a vertex buffer", "No Vertex Buffer", true, false, false},
    {"Lock", 1, "DirectX failed to lock the vertex buffer", "No Vertex Buffer", true, true, false},
    {"Unlock", 1, "DirectX failed to unlock the vertex buffer", "No Vertex Buffer", true, true, false},
    {"CreateIndexBuffer", 1, "DirectX failed to create an index buffer", "No Index Buffer", true, true, false},
    {"Lock", 2, "DirectX failed to lock the index buffer", "No Index Buffer", true, true, true},
    {"Unlock", 2, "DirectX failed to unlock the index buffer", "No Index Buffer", true, true, true},
};

class MeshFailureTest : public MeshTest, public testing::WithParamInterface<FailureCase> {};

// One box over the graphics window, the build ends there, and what was made by then stays in the Mesh.
TEST_P(MeshFailureTest, ShowsItsBoxAndKeepsWhatWasMade) {
    const FailureCase& c = GetParam();
    const std::size_t shown = Boxes().size();
    d3d9::test::FailCall(c.call, D3DERR_INVALIDCALL, c.nth);
    Mesh mesh;
    mesh.Build(Cube);

    ASSERT_EQ(Boxes().size(), shown + 1);
    EXPECT_EQ(Boxes().back().text, c.text);
    EXPECT_EQ(Boxes().back().caption, c.caption);
    EXPECT_EQ(Boxes().back().style, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(Boxes().back().owner, window());
    EXPECT_EQ(mesh.vertexDeclaration != nullptr, c.holdsDeclaration);
    EXPECT_EQ(mesh.vertexBuffer != nullptr, c.holdsVertexBuffer);
    EXPECT_EQ(mesh.indexBuffer != nullptr, c.holdsIndexBuffer);
    // The build's first steps have run whatever failed.
    EXPECT_EQ(mesh.device, g_device);
    EXPECT_EQ(mesh.window, window());
    EXPECT_EQ(mesh.vertexCount, 8u);
    EXPECT_EQ(mesh.primitiveCount, 12u);
    EXPECT_EQ(mesh.position.x, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(EachFailingCall, MeshFailureTest, testing::ValuesIn(kFailures),
                         [](const testing::TestParamInfo<FailureCase>& info) {
                             return std::string(info.param.call) + std::to_string(info.param.nth);
                         });

// A Mesh destroyed while its device is alive unbinds its declaration before releasing it.
TEST_F(MeshTest, DestroyedMeshLeavesNoDeclarationCurrent) {
    {
        Mesh mesh;
        mesh.Build(Plane);
        ASSERT_EQ(CurrentDeclaration(), mesh.vertexDeclaration);
    }
    EXPECT_EQ(CurrentDeclaration(), nullptr);
}

// A Mesh that was never built has no device to call: a planned failure of the one call its destructor can
// make is still pending afterwards.
TEST_F(MeshTest, NeverBuiltMeshIsDestroyedWithoutAnyCall) {
    d3d9::test::FailCall("SetVertexDeclaration", D3DERR_INVALIDCALL);
    const long live = d3d9::test::LiveObjects();
    { Mesh never; }
    EXPECT_EQ(d3d9::test::LiveObjects(), live);
    EXPECT_EQ(g_device->SetVertexDeclaration(g_planeMesh.vertexDeclaration), D3DERR_INVALIDCALL);
}

// After the shut-down has released the device, a Mesh still releases its three objects and makes no call on
// the device: a failure planned for the one call its destructor could make is still pending afterwards.
TEST_F(MeshTest, MeshOutlivingTheDeviceReleasesItsObjects) {
    const long live = d3d9::test::LiveObjects();
    // A reference of the test's own keeps the released device in memory, so that a call on it is seen
    // rather than being a use of freed memory.
    IDirect3DDevice9* const device = g_device;
    device->AddRef();
    {
        Mesh mesh;
        mesh.Build(Cube);
        ASSERT_EQ(d3d9::test::LiveObjects(), live + 3);
        // The Material's shaders and tables would keep objects alive; this is about the Meshes alone.
        headless::ResetGraphics();
        d3d9::test::FailCall("SetVertexDeclaration", D3DERR_INVALIDCALL);
    }
    EXPECT_EQ(device->SetVertexDeclaration(nullptr), D3DERR_INVALIDCALL);
    device->Release();
    EXPECT_EQ(d3d9::test::LiveObjects(), 0);
}

}  // namespace
