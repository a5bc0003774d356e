// What the rasterizer's triangle setup hands its pixel stage, and the stage's entry.
//
// The stage (PixelStage.cpp) is one source built once per instruction set, into the namespaces sse2,
// avx2 and avx512 below; the draw runs the widest copy the processor supports, as wide as the shaders'
// code. All give the same pixels.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/direct3d/DrawLimit.hpp"
#include "platform/direct3d/Rasterizer.hpp"
#include "platform/direct3d/RowParts.hpp"
#include "platform/direct3d/shader/Execute.hpp"

namespace d3d9::raster {

// Screen coordinates carry 8 fractional bits, as Direct3D 9 hardware does.
constexpr int kSubpixelBits = 8;
constexpr std::int64_t kSubpixel = 1 << kSubpixelBits;

constexpr int kMaxVaryings = 10;  // ps_3_0 input registers v0..v9

// How one shaded vertex is stored: clip-space position, then one float4 per pixel-shader input.
struct VaryingLayout {
    int positionRegister = -1;          // vs o# holding POSITION0
    int count = 0;                      // pixel-shader inputs
    int psRegister[kMaxVaryings] = {};  // v# of the pixel shader
    int vsRegister[kMaxVaryings] = {};  // o# of the vertex shader, -1 when it writes none to match
    int floats() const { return 4 + 4 * count; }
};

// One edge a->b of a triangle wound so that its area is positive (clockwise on a y-down screen):
// value >= 0 inside. bias makes pixel centres exactly on the edge count only on top and left edges.
struct Edge {
    std::int64_t stepX;  // change per pixel to the right
    std::int64_t stepY;  // change per pixel down
    std::int64_t bias;   // 0 on a top or left edge, -1 otherwise

    std::int64_t origin;  // value at pixel (0, 0), bias included
};

// A value that varies linearly over the screen: at + dx * (x - x0) + dy * (y - y0), x and y in pixels
// relative to the triangle's first corner.
struct Plane {
    float dx;
    float dy;
    float at;
};

// Everything the pixel stage needs about one triangle.
struct TriangleSetup {
    Edge edge[3];
    std::int64_t x[3];  // fixed-point corners, for the bounding box
    std::int64_t y[3];
    float originX;  // the first corner, in pixels
    float originY;
    Plane z;                          // screen-space depth: linear on the screen
    Plane invW;                       // 1 / w: linear on the screen
    Plane varying[4 * kMaxVaryings];  // each varying times 1 / w: linear on the screen
    // Varyings equal at all three corners are that value at every pixel: no interpolation can do better,
    // and a flat colour or a constant alpha is common.
    bool flat[4 * kMaxVaryings];
    float flatValue[4 * kMaxVaryings];
    int varyingFloats;
    float face;
};

// Draws the triangles in order into the rows of `rows`, shading with `shader` (which runs the pipeline's
// pixel shader with its constants), until the draw's deadline has passed: it looks at the clock every
// `batchesPerLook` batches, and stops after the batch at which it finds the time spent, or at once when
// another call found it. Several calls with rows that do not overlap may run at once.
namespace sse2 {
void DrawPixels(const Pipeline& pipeline, const VaryingLayout& layout, const sm3::Runner& shader,
                const TriangleSetup* triangles, std::size_t count, RowRange rows, DrawDeadline& deadline,
                int batchesPerLook);
}
namespace avx2 {
void DrawPixels(const Pipeline& pipeline, const VaryingLayout& layout, const sm3::Runner& shader,
                const TriangleSetup* triangles, std::size_t count, RowRange rows, DrawDeadline& deadline,
                int batchesPerLook);
}
namespace avx512 {
void DrawPixels(const Pipeline& pipeline, const VaryingLayout& layout, const sm3::Runner& shader,
                const TriangleSetup* triangles, std::size_t count, RowRange rows, DrawDeadline& deadline,
                int batchesPerLook);
}

}  // namespace d3d9::raster
