// Building a mesh from its built-in shape: the vertex buffer, index buffer and declaration, filled once.
#include "graphics/Mesh.hpp"

#include <cstring>

#include "graphics/RenderDevice.hpp"

const D3DVERTEXELEMENT9 g_meshVertexElements[3] = {
    {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
    {0, 12, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
    D3DDECL_END(),
};

namespace {

// A cube of edge 2 around the model origin. Every triangle is clockwise seen from outside, so all twelve
// survive the default culling of counter-clockwise triangles.
constexpr MeshVertex kCubeVertices[8] = {
    {-1.0f, -1.0f, -1.0f, 0xFF000000},  // black
    {1.0f, -1.0f, -1.0f, 0xFF0000FF},   // blue
    {1.0f, 1.0f, -1.0f, 0xFF00FF00},    // green
    {-1.0f, 1.0f, -1.0f, 0xFF00FFFF},   // cyan
    {-1.0f, 1.0f, 1.0f, 0xFFFF0000},    // red
    {1.0f, 1.0f, 1.0f, 0xFFFF00FF},     // magenta
    {1.0f, -1.0f, 1.0f, 0xFFFFFF00},    // yellow
    {-1.0f, -1.0f, 1.0f, 0xFFFFFFFF},   // white
};
constexpr std::uint32_t kCubeIndices[36] = {
    0, 3, 1, 3, 2, 1,  // z = -1
    4, 3, 7, 3, 0, 7,  // x = -1
    2, 5, 6, 2, 6, 1,  // x = +1
    0, 6, 7, 0, 1, 6,  // y = -1
    4, 5, 3, 5, 2, 3,  // y = +1
    5, 4, 7, 5, 7, 6,  // z = +1
};

// A 10 by 10 square at the height of the cube's bottom face, shaded from white to nearly black; both
// triangles are clockwise seen from above, so they face up.
constexpr MeshVertex kPlaneVertices[4] = {
    {-5.0f, -1.0f, -5.0f, 0xFFFFFFFF},  // white
    {5.0f, -1.0f, -5.0f, 0xFF7F7F7F},   // mid grey
    {5.0f, -1.0f, 5.0f, 0xFF404040},    // dark grey
    {-5.0f, -1.0f, 5.0f, 0xFF202020},   // very dark grey
};
constexpr std::uint32_t kPlaneIndices[6] = {0, 3, 2, 2, 1, 0};

struct ShapeData {
    const MeshVertex* vertices;
    std::uint32_t vertexCount;
    const std::uint32_t* indices;
    std::uint32_t triangleCount;
};

ShapeData DataOf(MeshShape shape) {
    if (shape == Cube) {
        return {kCubeVertices, 8, kCubeIndices, 12};
    }
    return {kPlaneVertices, 4, kPlaneIndices, 2};
}

// Writes a buffer just made, through one lock of the whole of it without flags. False after the box of the
// call that failed.
template <typename Buffer>
bool FillBuffer(Buffer* buffer, const void* contents, UINT length, HWND window, const char* lockFailure,
                const char* unlockFailure, const char* caption) {
    void* memory = nullptr;
    if (FAILED(buffer->Lock(0, 0, &memory, 0))) {
        MessageBoxA(window, lockFailure, caption, MB_ICONERROR);
        return false;
    }
    std::memcpy(memory, contents, length);
    if (FAILED(buffer->Unlock())) {
        MessageBoxA(window, unlockFailure, caption, MB_ICONERROR);
        return false;
    }
    return true;
}

constexpr DWORD kVertexProcessingFlags =
    D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING;

}  // namespace

Mesh::~Mesh() {
    if (vertexBuffer != nullptr) {
        vertexBuffer->Release();
        vertexBuffer = nullptr;
    }
    if (indexBuffer != nullptr) {
        indexBuffer->Release();
        indexBuffer = nullptr;
    }
    if (vertexDeclaration != nullptr) {
        // The shut-down empties g_device when it releases the device; a device still held there is alive
        // and must not keep pointing at a declaration that is about to go.
        if (device != nullptr && device == g_device) {
            device->SetVertexDeclaration(nullptr);
        }
        vertexDeclaration->Release();
        vertexDeclaration = nullptr;
    }
}

void Mesh::Build(MeshShape newShape) {
    device = g_device;
    shape = newShape;
    window = g_graphicsWindow;
    const ShapeData data = DataOf(shape);
    vertexCount = data.vertexCount;
    primitiveCount = data.triangleCount;
    position = {0.0f, 0.0f, 0.0f};

    D3DDEVICE_CREATION_PARAMETERS creation = {};
    if (FAILED(device->GetCreationParameters(&creation))) {
        MessageBoxA(window, "DirectX failed to get device creation parameters", "No Vertex Buffer", MB_ICONERROR);
        return;
    }
    // A device that processes vertices in software alone needs buffers it can read on the CPU.
    DWORD usage = D3DUSAGE_WRITEONLY;
    if ((creation.BehaviorFlags & kVertexProcessingFlags) == D3DCREATE_SOFTWARE_VERTEXPROCESSING) {
        usage |= D3DUSAGE_SOFTWAREPROCESSING;
    }
    if (MakeVertexBuffer(usage)) {
        MakeIndexBuffer(usage);
    }
}

bool Mesh::MakeVertexBuffer(DWORD usage) {
    if (FAILED(device->CreateVertexDeclaration(g_meshVertexElements, &vertexDeclaration))) {
        MessageBoxA(window, "DirectX failed to create a Direct3D9 vertex declaration", "No Vertex Declaration",
                    MB_ICONERROR);
        return false;
    }
    if (FAILED(device->SetVertexDeclaration(vertexDeclaration))) {
        MessageBoxA(window, "DirectX failed to set the vertex declaration", "No Vertex Declaration", MB_ICONERROR);
        return false;
    }
    const UINT length = vertexCount * sizeof(MeshVertex);
    if (FAILED(device->CreateVertexBuffer(length, usage, 0, D3DPOOL_DEFAULT, &vertexBuffer, nullptr))) {
        MessageBoxA(window, "DirectX failed to create a vertex buffer", "No Vertex Buffer", MB_ICONERROR);
        return false;
    }
    return FillBuffer(vertexBuffer, DataOf(shape).vertices, length, window, "DirectX failed to lock the vertex buffer",
                      "DirectX failed to unlock the vertex buffer", "No Vertex Buffer");
}

bool Mesh::MakeIndexBuffer(DWORD usage) {
    const UINT length = primitiveCount * 3 * sizeof(std::uint32_t);
    if (FAILED(device->CreateIndexBuffer(length, usage, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &indexBuffer, nullptr))) {
        MessageBoxA(window, "DirectX failed to create an index buffer", "No Index Buffer", MB_ICONERROR);
        return false;
    }
    return FillBuffer(indexBuffer, DataOf(shape).indices, length, window, "DirectX failed to lock the index buffer",
                      "DirectX failed to unlock the index buffer", "No Index Buffer");
}
