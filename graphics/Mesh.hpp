// Fixed geometry on the device: a vertex buffer, an index buffer and a vertex declaration filled once from a
// built-in shape, with the draw parameters frame rendering hands to the device and the Mesh's place in the world.
#pragma once

#include <cstdint>

#include "platform/Direct3D.hpp"
#include "platform/Windows.hpp"

struct MeshVertex {
    float x, y, z;   // model space
    D3DCOLOR color;  // ARGB; in memory blue, green, red, alpha
};
static_assert(sizeof(MeshVertex) == 16, "the stride of every vertex buffer");

// Position as FLOAT3, colour as D3DCOLOR, then the end marker. Both Meshes make their declaration from it.
extern const D3DVERTEXELEMENT9 g_meshVertexElements[3];

enum MeshShape : std::uint32_t { Cube = 0, Plane = 1 };

class Mesh {
public:
    // The initial values of a Mesh that was never built; no Direct3D work, a constant initialisation.
    constexpr Mesh() = default;
    Mesh(const Mesh&) = delete;
    Mesh& operator=(const Mesh&) = delete;
    // Releases the vertex buffer, the index buffer and the declaration, in that order. The declaration is
    // unbound first only while the device it was made on is still g_device; a released device is never called.
    ~Mesh();

    // Sets the Mesh up for the shape on g_device, its boxes owned by g_graphicsWindow (both must be set).
    // Every failure is shown and ends the build; what was made by then stays until the destructor. The
    // declaration made here is left current on the device, so the last Mesh built decides the frame's.
    void Build(MeshShape shape);
    // The two steps of the build: true when the step completed, false after its box.
    bool MakeVertexBuffer(DWORD usage);
    bool MakeIndexBuffer(DWORD usage);

    IDirect3DVertexBuffer9* vertexBuffer = nullptr;
    IDirect3DIndexBuffer9* indexBuffer = nullptr;
    IDirect3DVertexDeclaration9* vertexDeclaration = nullptr;
    IDirect3DDevice9* device = nullptr;  // not owned: a plain copy of g_device taken by the build
    HWND window = nullptr;               // not owned: a copy of g_graphicsWindow taken by the build
    std::uint32_t streamNumber = 0;
    std::uint32_t streamOffset = 0;
    std::uint32_t stride = sizeof(MeshVertex);
    D3DPRIMITIVETYPE primitiveType = D3DPT_TRIANGLELIST;
    std::int32_t baseVertexIndex = 0;  // both the base and the minimum vertex index of the draw
    std::uint32_t startIndex = 0;
    std::uint32_t vertexCount = 0;
    std::uint32_t primitiveCount = 0;
    MeshShape shape = Cube;
    D3DVECTOR position = {0.0f, 0.0f, 0.0f};  // the translation of the model-to-world transform
};

// The cube with a colour at each corner, and the floor square under it. Defined after the Material, so
// both are destroyed before it.
extern Mesh g_cubeMesh;
extern Mesh g_planeMesh;
