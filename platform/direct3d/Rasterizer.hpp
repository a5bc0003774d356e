// The one interface between the device and its software rasterizer.
//
// The device checks every state and argument before it calls in here; the rasterizer trusts what it is
// given for consistency (formats, sizes, a shader of each stage) but never trusts the data: vertex and
// index contents, coordinates and shader results may be anything, and nothing here reads or writes
// outside the views it was handed.
//
// Calls may be made at any time; each works to completion before it returns and keeps no pointer to
// what it was given.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/direct3d/Direct3D9Api.hpp"
#include "platform/direct3d/DrawLimit.hpp"
#include "platform/direct3d/PendingClear.hpp"
#include "platform/direct3d/shader/Execute.hpp"

namespace d3d9::raster {

// A window onto a surface's pixels. Rows are `pitch` bytes apart.
struct ColorTarget {
    std::uint8_t* bits;
    std::size_t pitch;
    int width;
    int height;
    D3DFORMAT format;  // X8R8G8B8, A8R8G8B8 or A32B32G32R32F
    // The surface's clear still to be written where it is pending (PendingClear.hpp); null for
    // surfaces that are always cleared at once (float targets).
    PendingClear* pending = nullptr;
};

// Past the last row, one more row and one more pixel can be read (never written): the rasterizer reads
// whole 2x2 quads of depth, whose right column or bottom row may lie just outside the target.
struct DepthTarget {
    std::uint8_t* bits;  // 16-bit values, 0 nearest, 65535 farthest
    std::size_t pitch;
    int width;
    int height;
    PendingClear* pending = nullptr;  // as for ColorTarget
};

// Pixels x in [left, right), y in [top, bottom).
struct Rect {
    int left;
    int top;
    int right;
    int bottom;
};

// Clears and copies large enough to gain are shared over the workers that a large draw left awake.
// A clear of a whole target with a PendingClear only records its value there.
void ClearColor(const ColorTarget& target, const Rect& area, D3DCOLOR color);
void ClearDepth(const DepthTarget& target, const Rect& area, float depth);
// Every pixel of the clear still pending written into the surface: before its memory is handed out.
void WritePendingClear(PendingClear& pending);
// `rows` rows of rowBytes bytes each, from one surface's pixels to another's.
void CopyRows(const std::uint8_t* from, std::size_t fromPitch, std::uint8_t* to, std::size_t toPitch,
              std::size_t rowBytes, std::size_t rows);
// A render target's pixels copied to `to` (rows toPitch bytes apart), a pending clear's value written
// there straight from the record.
void ReadBack(const ColorTarget& from, std::uint8_t* to, std::size_t toPitch);

struct Stream {
    const std::uint8_t* bytes = nullptr;  // null when nothing is bound
    std::size_t size = 0;                 // bytes in the buffer
    std::size_t offset = 0;               // byte offset of vertex 0
    std::size_t stride = 0;
};

// One vertex-shader input register fed from one declaration element. Registers that no element feeds
// read (0, 0, 0, 1).
struct Fetch {
    int reg;  // v# of the vertex shader
    int stream;
    std::size_t offset;  // inside the vertex
    D3DDECLTYPE type;
};

// The register files as the device holds them, handed to the interpreter as they are.
using Constants = sm3::Constants;

struct Pipeline {
    ColorTarget color;
    bool depthTest;  // false: no depth test and no depth write
    DepthTarget depth;
    Rect clip;  // viewport, scissor and target, intersected
    D3DVIEWPORT9 viewport;

    D3DCULL cull;
    D3DCMPFUNC depthFunc;
    bool depthWrite;
    DWORD colorWriteMask;  // D3DCOLORWRITEENABLE_* bits
    bool alphaTest;        // keep only pixels whose shader alpha compares with alphaRef by alphaFunc
    D3DCMPFUNC alphaFunc;
    float alphaRef;  // D3DRS_ALPHAREF / 255

    std::vector<Fetch> fetches;
    std::array<Stream, 16> streams;

    const sm3::Program* vertexShader;
    const sm3::Program* pixelShader;
    Constants vertexConstants;
    Constants pixelConstants;

    // How long the draw may run before it stops where it is (DrawLimit.hpp).
    std::chrono::nanoseconds timeLimit = kDrawTimeLimit;
};

// Triangles only: lists, strips and fans. `count` is the number of primitives asked for; those whose
// vertices or indices do not exist in the bound buffers are skipped.
struct Primitives {
    D3DPRIMITIVETYPE type;
    std::size_t count;
    // Non-indexed: vertices firstVertex, firstVertex + 1, ...
    std::size_t firstVertex;
    // Indexed: indices read from `indices` (indexSize bytes each, indexBytes in all) from firstIndex on,
    // each added to baseVertex.
    const std::uint8_t* indices;
    std::size_t indexBytes;
    int indexSize;
    std::size_t firstIndex;
    std::int64_t baseVertex;
};

// Done, or which stage was running when the draw's time limit ran out: it then stopped, leaving what it had
// drawn (nothing when the vertices were not all shaded).
DrawEnd Draw(const Pipeline& pipeline, const Primitives& primitives);

}  // namespace d3d9::raster
