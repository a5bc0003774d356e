// The software pipeline, one stage per function, in the order a triangle meets them:
//
//   assemble   primitives into triangles of vertex numbers, dropping those that name missing vertices
//   fetch      each used vertex once through the declaration (VertexFetch.cpp)
//   shade      vertices with the vertex shader, a batch of sm3::kLanes at a time
//   clip       in homogeneous space: 0 <= z <= w, and x, y inside a guard band around the viewport
//   project    divide by w and map through the viewport (pixel centres at integer coordinates)
//   cull       by the sign of the screen area and the cull mode
//   set up     edge functions and interpolation planes, a pass of triangles at a time
//   share      a pass with a lot of pixel work over the layer's worker threads by rows of quads
//              (RowParts.hpp, Workers.cpp); the others stay on the calling thread
//   rasterize  with fixed-point edge functions and the top-left rule, in spans of up to kLanes / 4 2x2
//              quads side by side; spans wholly inside the triangle skip the edge test; a whole clear
//              still pending is written into each tile of the targets as a row of quads first reaches it
//   depth      test (and write) 16-bit depth, before shading when the shader leaves depth alone
//   shade      each span with a live pixel with the pixel shader, inputs interpolated with perspective
//   alpha      test the shader's alpha against the reference, when enabled
//   write      colour, saturated and rounded for 8-bit targets, as computed for float targets, masked
//
// Everything from the rasterize step on is the pixel stage (PixelStage.cpp), built for SSE2 and for AVX2;
// Draw runs the copy the processor supports.
#include "platform/direct3d/Rasterizer.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <unistd.h>

#include "platform/direct3d/ControlHooks.hpp"
#include "platform/direct3d/PixelStage.hpp"
#include "platform/direct3d/RowParts.hpp"
#include "platform/direct3d/VertexFetch.hpp"
#include "platform/direct3d/Workers.hpp"
#include "platform/direct3d/shader/Decoded.hpp"
#include "platform/direct3d/shader/Execute.hpp"
#include "platform/direct3d/shader/Native.hpp"

namespace d3d9::raster {

namespace {

// ---- Limits -----------------------------------------------------------------------------------------

// Triangles are clipped in x and y only where they leave this many half-viewports around the centre,
// and scissored to the viewport while rasterizing. With surfaces up to 16384 pixels this keeps every
// fixed-point coordinate under 2^26 and every edge product under 2^53.
constexpr float kGuardBand = 8.0f;
// Screen coordinates beyond any the guard band allows (9 half-viewports of 16384 pixels, with room).
constexpr int kMaxScreenCoordinate = 1 << 18;

// Draws of more primitives than this are cut short, so that a wild count on a buffer with stride 0
// cannot keep the device busy for minutes: the MaxPrimitiveCount that hardware of the time reported.
constexpr std::size_t kMaxPrimitives = 0xFFFFF;

constexpr int kMaxVertexFloats = 4 + 4 * kMaxVaryings;  // position, then the varyings
constexpr int kMaxClippedVertices = 3 + 6;              // one more per clip plane

// ---- Per-draw layout --------------------------------------------------------------------------------

VaryingLayout LinkStages(const sm3::Program& vs, const sm3::Program& ps) {
    VaryingLayout layout;
    for (const sm3::Declaration& output : vs.outputs()) {
        if (output.usage == D3DDECLUSAGE_POSITION && output.usageIndex == 0) {
            layout.positionRegister = output.reg;
        }
    }
    for (const sm3::Declaration& input : ps.inputs()) {
        if (layout.count == kMaxVaryings || input.reg < 0 || input.reg >= kMaxVaryings) {
            continue;
        }
        int source = -1;
        for (const sm3::Declaration& output : vs.outputs()) {
            if (output.usage == input.usage && output.usageIndex == input.usageIndex && output.reg >= 0 &&
                output.reg < 12) {
                source = output.reg;
            }
        }
        layout.psRegister[layout.count] = input.reg;
        layout.vsRegister[layout.count] = source;
        ++layout.count;
    }
    return layout;
}

// ---- Assemble ---------------------------------------------------------------------------------------

// Vertices a stream set can supply: vertex n exists when every fetched element of it lies inside its
// buffer. Unlimited (SIZE_MAX) when nothing is fetched or every fetch has stride 0 and fits.
std::size_t VerticesAvailable(const Pipeline& pipeline) {
    std::size_t available = SIZE_MAX;
    for (const Fetch& fetch : pipeline.fetches) {
        const Stream& stream = pipeline.streams[fetch.stream];
        const std::size_t end = stream.offset + fetch.offset + ElementSize(fetch.type);
        if (stream.bytes == nullptr || end > stream.size) {
            return 0;
        }
        if (stream.stride != 0) {
            available = std::min(available, (stream.size - end) / stream.stride + 1);
        }
    }
    return available;
}

struct Triangle {
    std::int64_t vertex[3];
};

// Corners of triangle k in a list, a strip or a fan, as positions in the primitive's index sequence.
// Strips swap the first two corners of every other triangle to keep one winding.
void CornersOf(D3DPRIMITIVETYPE type, std::size_t k, std::size_t corners[3]) {
    switch (type) {
        case D3DPT_TRIANGLESTRIP:
            corners[0] = (k % 2 == 0) ? k : k + 1;
            corners[1] = (k % 2 == 0) ? k + 1 : k;
            corners[2] = k + 2;
            return;
        case D3DPT_TRIANGLEFAN:
            corners[0] = 0;
            corners[1] = k + 1;
            corners[2] = k + 2;
            return;
        default:
            corners[0] = 3 * k;
            corners[1] = 3 * k + 1;
            corners[2] = 3 * k + 2;
            return;
    }
}

std::size_t PositionsNeeded(D3DPRIMITIVETYPE type, std::size_t count) {
    return type == D3DPT_TRIANGLELIST ? 3 * count : count + 2;
}

// The triangles to draw as vertex numbers, with every number inside [0, available).
std::vector<Triangle> AssembleTriangles(const Primitives& primitives, std::size_t available) {
    std::vector<Triangle> triangles;
    std::size_t count = std::min(primitives.count, kMaxPrimitives);
    std::size_t positions = 0;
    if (primitives.indices != nullptr) {
        const std::size_t indexCount = primitives.indexBytes / primitives.indexSize;
        positions = primitives.firstIndex < indexCount ? indexCount - primitives.firstIndex : 0;
    } else {
        positions = available == SIZE_MAX                ? SIZE_MAX
                    : primitives.firstVertex < available ? available - primitives.firstVertex
                                                         : 0;
    }
    // Only primitives whose every index (or vertex) exists.
    while (count > 0 && PositionsNeeded(primitives.type, count) > positions) {
        count = positions < 3                           ? 0
                : primitives.type == D3DPT_TRIANGLELIST ? std::min(count, positions / 3)
                                                        : std::min(count, positions - 2);
    }
    triangles.reserve(count);
    for (std::size_t k = 0; k < count; ++k) {
        std::size_t corners[3];
        CornersOf(primitives.type, k, corners);
        Triangle triangle;
        bool exists = true;
        for (int c = 0; c < 3; ++c) {
            std::int64_t vertex;
            if (primitives.indices != nullptr) {
                const std::size_t at = (primitives.firstIndex + corners[c]) * primitives.indexSize;
                if (primitives.indexSize == 4) {
                    std::uint32_t index;
                    std::memcpy(&index, primitives.indices + at, 4);
                    vertex = std::int64_t(index) + primitives.baseVertex;
                } else {
                    std::uint16_t index;
                    std::memcpy(&index, primitives.indices + at, 2);
                    vertex = std::int64_t(index) + primitives.baseVertex;
                }
            } else {
                vertex = std::int64_t(primitives.firstVertex + corners[c]);
            }
            exists = exists && vertex >= 0 && (available == SIZE_MAX || std::uint64_t(vertex) < available);
            triangle.vertex[c] = vertex;
        }
        if (exists) {
            triangles.push_back(triangle);
        }
    }
    return triangles;
}

// ---- Fetch and shade vertices -----------------------------------------------------------------------

// Every distinct vertex number the triangles use, in increasing order; triangles then refer to them
// by their place in this list.
std::vector<std::int64_t> UsedVertices(const std::vector<Triangle>& triangles) {
    std::int64_t low = std::numeric_limits<std::int64_t>::max();
    std::int64_t high = std::numeric_limits<std::int64_t>::min();
    for (const Triangle& triangle : triangles) {
        low = std::min({low, triangle.vertex[0], triangle.vertex[1], triangle.vertex[2]});
        high = std::max({high, triangle.vertex[0], triangle.vertex[1], triangle.vertex[2]});
    }
    std::vector<std::int64_t> used;
    // A mesh's indices mostly cover a range of vertices with few gaps: marking which are used is one pass
    // (sorting the 390,000 indices of a 256x256 grid took 5 ms). Sparse ones are sorted.
    if (std::uint64_t(high - low) < 4 * std::uint64_t(triangles.size()) * 3) {
        std::vector<std::uint8_t> marked(std::size_t(high - low) + 1, 0);
        for (const Triangle& triangle : triangles) {
            for (std::int64_t vertex : triangle.vertex) {
                marked[std::size_t(vertex - low)] = 1;
            }
        }
        for (std::size_t i = 0; i < marked.size(); ++i) {
            if (marked[i] != 0) {
                used.push_back(low + std::int64_t(i));
            }
        }
        return used;
    }
    used.reserve(triangles.size() * 3);
    for (const Triangle& triangle : triangles) {
        used.insert(used.end(), triangle.vertex, triangle.vertex + 3);
    }
    std::sort(used.begin(), used.end());
    used.erase(std::unique(used.begin(), used.end()), used.end());
    return used;
}

std::size_t SlotOf(const std::vector<std::int64_t>& used, std::int64_t vertex) {
    // Dense ranges (the usual case) need no search.
    if (used.back() - used.front() + 1 == std::int64_t(used.size())) {
        return std::size_t(vertex - used.front());
    }
    return std::size_t(std::lower_bound(used.begin(), used.end(), vertex) - used.begin());
}

void FetchVertex(const Pipeline& pipeline, std::int64_t vertex, sm3::Batch& batch, int lane) {
    for (const Fetch& fetch : pipeline.fetches) {
        const Stream& stream = pipeline.streams[fetch.stream];
        const std::uint8_t* bytes = stream.bytes + stream.offset + std::size_t(vertex) * stream.stride + fetch.offset;
        float value[4] = {batch.in[fetch.reg][0][lane], batch.in[fetch.reg][1][lane], batch.in[fetch.reg][2][lane],
                          batch.in[fetch.reg][3][lane]};
        ExpandElement(fetch.type, bytes, value);
        for (int c = 0; c < 4; ++c) {
            batch.in[fetch.reg][c][lane] = value[c];
        }
    }
}

// Shades the vertices used[first, end) (first a multiple of sm3::kLanes) into their places in `shaded`,
// `layout.floats()` floats each, a batch at a time, until the draw's deadline has passed.
// `runner`, when given, runs the shader (with the pipeline's constants) instead of sm3::Execute.
void ShadeBatches(const Pipeline& pipeline, const VaryingLayout& layout, const std::vector<std::int64_t>& used,
                  std::size_t first, std::size_t end, sm3::Batch& batch, DrawMeter& meter, float* shaded,
                  const sm3::Runner* runner = nullptr) {
    const int stride = layout.floats();
    const sm3::Program& vs = *pipeline.vertexShader;
    for (; first < end && !meter.stopped(); first += sm3::kLanes) {
        const int count = int(std::min<std::size_t>(sm3::kLanes, end - first));
        batch.count = count;
        // Inputs no element supplies read (0, 0, 0, 1); outputs the shader leaves alone read the same.
        for (const sm3::Declaration& input : vs.inputs()) {
            if (input.reg < 0 || input.reg >= 16) continue;
            for (int c = 0; c < 4; ++c) {
                std::fill_n(batch.in[input.reg][c], sm3::kLanes, c == 3 ? 1.0f : 0.0f);
            }
        }
        for (const sm3::Declaration& output : vs.outputs()) {
            if (output.reg < 0 || output.reg >= 12) continue;
            for (int c = 0; c < 4; ++c) {
                std::fill_n(batch.out[output.reg][c], sm3::kLanes, c == 3 ? 1.0f : 0.0f);
            }
        }
        for (int lane = 0; lane < count; ++lane) {
            FetchVertex(pipeline, used[first + lane], batch, lane);
        }
        if (runner != nullptr) {
            runner->Run(batch);
        } else {
            sm3::Execute(vs, pipeline.vertexConstants, batch);
        }
        for (int lane = 0; lane < count; ++lane) {
            float* vertex = &shaded[(first + lane) * stride];
            for (int c = 0; c < 4; ++c) {
                vertex[c] = batch.out[layout.positionRegister][c][lane];
            }
            for (int v = 0; v < layout.count; ++v) {
                const int reg = layout.vsRegister[v];
                for (int c = 0; c < 4; ++c) {
                    vertex[4 + 4 * v + c] = reg >= 0 ? batch.out[reg][c][lane] : (c == 3 ? 1.0f : 0.0f);
                }
            }
        }
        meter.AfterBatch();
    }
}

// Below this much vertex work (vertices times the shader's instructions and the fetches, roughly) the
// vertices are shaded on the calling thread: as for pixels, waking the workers and waiting for the last of
// them costs about what a few hundred thousand instructions do. The demo's meshes (8 and 4 vertices) stay
// there; a mesh of 10,000 vertices through a 100-instruction shader is shared out.
constexpr double kVertexWorkWorthSharing = 1.0e6;
// Parts a thread for shared vertex work: enough that one woken late still takes its share.
constexpr std::size_t kVertexPartsPerThread = 4;

// Shaded vertices, `layout.floats()` floats each, in the order of `used`, shared out by runs of whole
// batches when there are many (each vertex shaded in the same batch as on one thread).
// Stops early, leaving the rest zero, once the draw's deadline has passed.
std::vector<float> ShadeVertices(const Pipeline& pipeline, const VaryingLayout& layout,
                                 const std::vector<std::int64_t>& used, DrawDeadline& deadline) {
    std::vector<float> shaded(used.size() * layout.floats());
    const sm3::detail::Code& code = pipeline.vertexShader->code();
    const int batchesPerLook = BatchesPerLook(code.straightLine, code.instructions.size());
    const std::size_t batches = (used.size() + sm3::kLanes - 1) / sm3::kLanes;
    const int threads = PixelThreads();
    const double work = double(used.size()) *
                        (double(pipeline.vertexShader->tokenCount()) / 4.0 + 4.0 * double(pipeline.fetches.size()));
    if (threads <= 1 || batches < 2 || (!EveryDrawShared() && work < kVertexWorkWorthSharing)) {
        auto batch = std::make_unique<sm3::Batch>();
        DrawMeter meter(deadline, batchesPerLook);
        ShadeBatches(pipeline, layout, used, 0, used.size(), *batch, meter, shaded.data());
        return shaded;
    }
    // One runner for every thread, its constants spread once: sm3::Execute keeps them in each thread's
    // own workspace, and the workers' thread-local memory would then outlive them in a forked child.
    const sm3::Runner runner(*pipeline.vertexShader, pipeline.vertexConstants);
    const std::size_t parts = std::min(batches, std::size_t(threads) * kVertexPartsPerThread);
    RunOnWorkers(threads, int(parts), [&](int part) {
        const std::size_t first = batches * std::size_t(part) / parts * sm3::kLanes;
        const std::size_t end = std::min(used.size(), batches * std::size_t(part + 1) / parts * sm3::kLanes);
        auto batch = std::make_unique<sm3::Batch>();
        DrawMeter meter(deadline, batchesPerLook);
        ShadeBatches(pipeline, layout, used, first, end, *batch, meter, shaded.data(), &runner);
    });
    return shaded;
}

// ---- Clip -------------------------------------------------------------------------------------------

// Signed distances to the six planes, positive inside.
enum ClipPlane { kNear, kFar, kLeft, kRight, kTop, kBottom, kPlaneCount };

float PlaneDistance(const float* v, int plane) {
    const float x = v[0], y = v[1], z = v[2], w = v[3];
    switch (plane) {
        case kNear: return z;
        case kFar: return w - z;
        case kLeft: return x + kGuardBand * w;
        case kRight: return kGuardBand * w - x;
        case kTop: return kGuardBand * w - y;
        default: return y + kGuardBand * w;
    }
}

unsigned OutCode(const float* v) {
    unsigned code = 0;
    for (int plane = 0; plane < kPlaneCount; ++plane) {
        if (!(PlaneDistance(v, plane) >= 0.0f)) {
            code |= 1u << plane;
        }
    }
    return code;
}

struct Polygon {
    int count = 0;
    float vertex[kMaxClippedVertices][kMaxVertexFloats];
};

// Sutherland-Hodgman against one plane, interpolating every float of the vertex linearly: in clip space
// before the divide, linear is correct for position and varyings alike.
void ClipAgainst(const Polygon& in, Polygon& out, int plane, int floats) {
    out.count = 0;
    for (int i = 0; i < in.count; ++i) {
        const float* a = in.vertex[i];
        const float* b = in.vertex[(i + 1) % in.count];
        const float da = PlaneDistance(a, plane);
        const float db = PlaneDistance(b, plane);
        if (da >= 0.0f && out.count < kMaxClippedVertices) {
            std::memcpy(out.vertex[out.count++], a, sizeof(float) * floats);
        }
        if ((da >= 0.0f) != (db >= 0.0f) && out.count < kMaxClippedVertices) {
            const float t = da / (da - db);
            float* v = out.vertex[out.count++];
            for (int f = 0; f < floats; ++f) {
                v[f] = a[f] + t * (b[f] - a[f]);
            }
        }
    }
}

// The triangle's part inside the clip volume as a convex polygon; count 0 when nothing is left.
void ClipTriangle(const float* const corners[3], int floats, Polygon& result) {
    for (int c = 0; c < 3; ++c) {
        for (int f = 0; f < floats; ++f) {
            if (!std::isfinite(corners[c][f])) {
                result.count = 0;  // infinite or NaN corners draw nothing
                return;
            }
        }
    }
    const unsigned codes[3] = {OutCode(corners[0]), OutCode(corners[1]), OutCode(corners[2])};
    result.count = 3;
    for (int c = 0; c < 3; ++c) {
        std::memcpy(result.vertex[c], corners[c], sizeof(float) * floats);
    }
    if ((codes[0] & codes[1] & codes[2]) != 0) {
        result.count = 0;  // wholly outside one plane
        return;
    }
    const unsigned crossed = codes[0] | codes[1] | codes[2];
    Polygon scratch;
    for (int plane = 0; plane < kPlaneCount && result.count > 0; ++plane) {
        if ((crossed & (1u << plane)) != 0) {
            ClipAgainst(result, scratch, plane, floats);
            result.count = scratch.count;
            std::memcpy(result.vertex, scratch.vertex, sizeof(scratch.vertex[0]) * scratch.count);
        }
    }
}

// ---- Project ----------------------------------------------------------------------------------------

// A vertex on the screen: fixed-point position, depth, 1/w and the varyings. Pixels weigh the varyings
// by screen-space barycentrics times 1/w, which makes the interpolation perspective-correct.
struct ScreenVertex {
    std::int64_t x;
    std::int64_t y;
    float z;
    float invW;
    float varyings[4 * kMaxVaryings];
};

bool Project(const float* v, const D3DVIEWPORT9& viewport, int varyingFloats, ScreenVertex& out) {
    const float w = v[3];
    if (!(w > 0.0f)) {
        return false;  // only the degenerate point (0, 0, 0, 0) survives clipping with w = 0
    }
    const float invW = 1.0f / w;
    // Direct3D 9 puts pixel centres at integer coordinates: x = X + (1 + x/w) * Width / 2 lands on the
    // centre of pixel X at the viewport's left edge.
    const float sx = float(viewport.X) + (1.0f + v[0] * invW) * float(viewport.Width) * 0.5f;
    const float sy = float(viewport.Y) + (1.0f - v[1] * invW) * float(viewport.Height) * 0.5f;
    // Clipping keeps x/w and y/w inside the guard band, except where w is so small that 1/w overflows
    // or rounds the quotient far off: those corners are dropped rather than turned into wild integers.
    constexpr float kScreenLimit = float(kMaxScreenCoordinate);
    if (!(std::fabs(sx) <= kScreenLimit && std::fabs(sy) <= kScreenLimit) || !std::isfinite(invW)) {
        return false;
    }
    out.x = std::llround(double(sx) * kSubpixel);
    out.y = std::llround(double(sy) * kSubpixel);
    out.z = viewport.MinZ + v[2] * invW * (viewport.MaxZ - viewport.MinZ);
    out.invW = invW;
    if (!std::isfinite(out.z)) {
        return false;
    }
    for (int f = 0; f < varyingFloats; ++f) {
        out.varyings[f] = v[4 + f];
    }
    return true;
}

// ---- Set up -----------------------------------------------------------------------------------------

std::uint16_t DepthValue(float z) {
    // Clamped to [0, 1] without branches (NaN gives 0), then rounded to the nearest of 65536 steps.
    z = z > 0.0f ? z : 0.0f;
    z = z < 1.0f ? z : 1.0f;
    return std::uint16_t(std::int32_t(z * 65535.0f + 0.5f));
}

Edge MakeEdge(const ScreenVertex& a, const ScreenVertex& b) {
    const std::int64_t dx = b.x - a.x;
    const std::int64_t dy = b.y - a.y;
    Edge edge;
    edge.stepX = -dy * kSubpixel;
    edge.stepY = dx * kSubpixel;
    // With this winding a left edge runs upwards and a top edge runs to the right along a row.
    const bool topOrLeft = dy < 0 || (dy == 0 && dx > 0);
    edge.bias = topOrLeft ? 0 : -1;
    // E(p) = dx * (py - ay) - dy * (px - ax), at p = (0, 0).
    edge.origin = dx * (-a.y) - dy * (-a.x) + edge.bias;
    return edge;
}

// The plane through three corner values, given the corners relative to the first one (e1, e2) and the
// determinant of those two.
Plane PlaneThrough(float f0, float f1, float f2, double e1x, double e1y, double e2x, double e2y, double det) {
    const double d1 = double(f1) - f0;
    const double d2 = double(f2) - f0;
    return Plane{float((d1 * e2y - d2 * e1y) / det), float((d2 * e1x - d1 * e2x) / det), f0};
}

// Sets a screen triangle up for the pixel stage, or refuses it: zero area, or culled.
bool SetUpTriangle(const ScreenVertex* a, const ScreenVertex* b, const ScreenVertex* c, D3DCULL cull, int varyingFloats,
                   TriangleSetup& setup) {
    // Positive area: clockwise on the y-down screen, the front face under the default culling.
    const std::int64_t area = (b->x - a->x) * (c->y - a->y) - (c->x - a->x) * (b->y - a->y);
    if (area == 0) {
        return false;
    }
    const bool clockwise = area > 0;
    if ((cull == D3DCULL_CCW && !clockwise) || (cull == D3DCULL_CW && clockwise)) {
        return false;
    }
    // Faces that the cull mode would keep are the front faces; with no culling, clockwise ones are.
    setup.face = (cull == D3DCULL_CW ? !clockwise : clockwise) ? 1.0f : -1.0f;
    if (!clockwise) {
        std::swap(b, c);  // the edge functions below expect the positive winding
    }
    const ScreenVertex* v[3] = {a, b, c};
    for (int i = 0; i < 3; ++i) {
        setup.x[i] = v[i]->x;
        setup.y[i] = v[i]->y;
    }
    setup.edge[0] = MakeEdge(*b, *c);
    setup.edge[1] = MakeEdge(*c, *a);
    setup.edge[2] = MakeEdge(*a, *b);

    // Interpolation planes, from the corners' fixed-point positions in pixels.
    const double scale = 1.0 / double(kSubpixel);
    setup.originX = float(double(a->x) * scale);
    setup.originY = float(double(a->y) * scale);
    const double e1x = double(b->x - a->x) * scale, e1y = double(b->y - a->y) * scale;
    const double e2x = double(c->x - a->x) * scale, e2y = double(c->y - a->y) * scale;
    const double det = e1x * e2y - e2x * e1y;
    setup.z = PlaneThrough(a->z, b->z, c->z, e1x, e1y, e2x, e2y, det);
    setup.invW = PlaneThrough(a->invW, b->invW, c->invW, e1x, e1y, e2x, e2y, det);
    setup.varyingFloats = varyingFloats;
    for (int f = 0; f < varyingFloats; ++f) {
        setup.flat[f] = a->varyings[f] == b->varyings[f] && a->varyings[f] == c->varyings[f];
        setup.flatValue[f] = a->varyings[f];
        setup.varying[f] = PlaneThrough(a->varyings[f] * a->invW, b->varyings[f] * b->invW, c->varyings[f] * c->invW,
                                        e1x, e1y, e2x, e2y, det);
    }
    return true;
}

}  // namespace

// ---- Clears -----------------------------------------------------------------------------------------

namespace {

// Below this many bytes a clear or copy stays on the calling thread: waking the workers costs about what
// filling it does.
constexpr std::size_t kBytesWorthSharing = 256 * 1024;

// A core's own cache: while its share of a job's rows fits in half of it, they are still there for the
// next job.
std::size_t CoreCacheBytes() {
    static const long bytes = sysconf(_SC_LEVEL2_CACHE_SIZE);
    return bytes > 0 ? std::size_t(bytes) : std::size_t(512 * 1024);
}

// Calls rows(begin, end) over the rows [first, end), shared out when the work is large and the workers are
// awake: each thread the rows it owns (RowParts.hpp), the same that it draws, while they stay in its
// caches; otherwise one contiguous piece a thread. Pieces start an even number of rows after `first`, so
// that from an even row no two threads share a row of quads, or of a pending clear's tiles.
template <class Rows>
void SpreadRows(int first, int end, std::size_t rowBytes, const Rows& rows) {
    const int threads = ThreadsForMemoryWork(rowBytes * std::size_t(end - first), kBytesWorthSharing);
    if (threads <= 1) {
        rows(first, end);
        return;
    }
    // Rows stay in a core's caches from one job to the next only while its share of them fits; past that,
    // rows interleaved between the threads cost more than one piece a thread (with two threads on an
    // 800x600 frame, the read-back takes two to three times as long).
    const bool owned = rowBytes * std::size_t(end - first) / std::size_t(threads) <= CoreCacheBytes() / 2;
    RunOnWorkers(threads, threads, [&](int piece) {
        if (owned) {
            ForEachOwnedChunk(first, end, piece, threads, rows);
            return;
        }
        const auto start = [&](int p) { return first + (int(std::int64_t(end - first) * p / threads) & ~1); };
        const int begin = start(piece);
        const int stop = piece + 1 == threads ? end : start(piece + 1);
        if (begin < stop) {
            rows(begin, stop);
        }
    });
}

// Fills `count` pixels a row from pixel `column` on, in the rows [first, end) of a surface `pitch` bytes a row.
void FillRows(std::uint8_t* bits, std::size_t pitch, std::size_t column, std::size_t count, int first, int end,
              std::uint32_t value, int bytesPerPixel) {
    const std::size_t rowBytes = count * std::size_t(bytesPerPixel);
    const bool backToBack = pitch == rowBytes;
    SpreadRows(first, end, rowBytes, [&](int begin, int stop) {
        std::uint8_t* row = bits + std::size_t(begin) * pitch + column * std::size_t(bytesPerPixel);
        if (backToBack) {
            FillPixels(row, count * std::size_t(stop - begin), value, bytesPerPixel);
            return;
        }
        for (int y = begin; y < stop; ++y, row += pitch) {
            FillPixels(row, count, value, bytesPerPixel);
        }
    });
}

// A clear of `area` with `value`: recorded where it covers the whole of a surface with a PendingClear,
// otherwise filled, after whatever clear is still pending there has been written.
void ClearPixels(std::uint8_t* bits, std::size_t pitch, PendingClear* pending, const Rect& area, std::uint32_t value,
                 int bytesPerPixel) {
    if (pending != nullptr) {
        if (area.left == 0 && area.top == 0 && area.right == pending->width() && area.bottom == pending->height()) {
            pending->Record(value);
            return;
        }
        WritePendingClear(*pending);
    }
    FillRows(bits, pitch, std::size_t(area.left), std::size_t(area.right - area.left), area.top, area.bottom, value,
             bytesPerPixel);
}

}  // namespace

void ClearColor(const ColorTarget& target, const Rect& area, D3DCOLOR color) {
    if (area.left >= area.right || area.top >= area.bottom) {
        return;
    }
    const std::size_t width = std::size_t(area.right - area.left);
    if (target.format == D3DFMT_A32B32G32R32F) {
        const float rgba[4] = {((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f, (color & 0xFF) / 255.0f,
                               ((color >> 24) & 0xFF) / 255.0f};
        SpreadRows(area.top, area.bottom, width * sizeof rgba, [&](int begin, int end) {
            for (int y = begin; y < end; ++y) {
                std::uint8_t* pixel =
                    target.bits + std::size_t(y) * target.pitch + sizeof rgba * std::size_t(area.left);
                for (std::size_t x = 0; x < width; ++x) {
                    std::memcpy(pixel + x * sizeof rgba, rgba, sizeof rgba);
                }
            }
        });
        return;
    }
    const std::uint32_t value = target.format == D3DFMT_X8R8G8B8 ? (color | 0xFF000000u) : color;
    ClearPixels(target.bits, target.pitch, target.pending, area, value, 4);
}

void ClearDepth(const DepthTarget& target, const Rect& area, float depth) {
    if (area.left >= area.right || area.top >= area.bottom) {
        return;
    }
    ClearPixels(target.bits, target.pitch, target.pending, area, DepthValue(depth), 2);
}

void WritePendingClear(PendingClear& pending) {
    if (!pending.pending()) {
        return;
    }
    // Whole tile rows to each thread (SpreadRows' pieces start on even rows), so that no two write one
    // tile, and the rows each thread owns, so that they are in its caches for its draws.
    static_assert(PendingClear::kTileRows == 2 && kOwnedRows % PendingClear::kTileRows == 0);
    SpreadRows(0, pending.height(), std::size_t(pending.width()) * std::size_t(pending.bytesPerPixel()),
               [&](int begin, int end) { pending.WriteRows(begin, end); });
    pending.AllWritten();
}

void CopyRows(const std::uint8_t* from, std::size_t fromPitch, std::uint8_t* to, std::size_t toPitch,
              std::size_t rowBytes, std::size_t rows) {
    if (rowBytes == 0 || rows == 0) {
        return;
    }
    const bool backToBack = fromPitch == rowBytes && toPitch == rowBytes;
    SpreadRows(0, int(rows), rowBytes, [&](int begin, int end) {
        if (backToBack) {
            std::memcpy(to + std::size_t(begin) * rowBytes, from + std::size_t(begin) * rowBytes,
                        rowBytes * std::size_t(end - begin));
            return;
        }
        for (int y = begin; y < end; ++y) {
            std::memcpy(to + std::size_t(y) * toPitch, from + std::size_t(y) * fromPitch, rowBytes);
        }
    });
}

void ReadBack(const ColorTarget& from, std::uint8_t* to, std::size_t toPitch) {
    const std::size_t rowBytes = std::size_t(from.width) * (from.format == D3DFMT_A32B32G32R32F ? 16u : 4u);
    if (from.pending == nullptr || !from.pending->pending()) {
        CopyRows(from.bits, from.pitch, to, toPitch, rowBytes, std::size_t(from.height));
        return;
    }
    SpreadRows(0, from.height, rowBytes, [&](int begin, int end) { from.pending->CopyRows(begin, end, to, toPitch); });
}

// ---- The draw ----------------------------------------------------------------------------------------

namespace {

// Triangles set up before their pixels are drawn, at most this many at a time: enough to share out
// over the workers, few enough to stay in the caches.
constexpr std::size_t kTrianglesPerPass = 256;

// A pass's pixel work in shader instructions run, roughly: the pixels its triangles cover inside the
// clip rectangle times the length of the shader, plus what every pixel costs besides.
double PixelWork(const Pipeline& pipeline, const std::vector<TriangleSetup>& setups) {
    const double clipArea =
        double(pipeline.clip.right - pipeline.clip.left) * (pipeline.clip.bottom - pipeline.clip.top);
    double pixels = 0.0;
    for (const TriangleSetup& setup : setups) {
        const double scale = 1.0 / double(kSubpixel * kSubpixel);
        const double area = 0.5 *
                            std::fabs(double(setup.x[1] - setup.x[0]) * double(setup.y[2] - setup.y[0]) -
                                      double(setup.x[2] - setup.x[0]) * double(setup.y[1] - setup.y[0])) *
                            scale;
        pixels += std::min(area, clipArea);
    }
    constexpr double kInstructionsPerPixelBesides = 8.0;
    // A texture sample (its level of detail, addresses and up to eight texels) costs about as much as
    // this many arithmetic instructions.
    constexpr double kInstructionsPerSample = 16.0;
    return pixels * (double(pipeline.pixelShader->tokenCount()) / 4.0 + kInstructionsPerPixelBesides +
                     kInstructionsPerSample * pipeline.pixelShader->sampleCount());
}

// Below this much work a pass stays on the calling thread: waking the workers and waiting for the last
// of them costs about what a few hundred thousand instructions of shading do. The demo's larger draw (the
// floor: some 42,000 pixels of a four-instruction shader, about 550,000) stays below it; the cube of a
// hundred-instruction shader (13,000 pixels) goes above.
constexpr double kWorkWorthSharing = 1.0e6;
// At most this many parts a thread: each part looks at every triangle of the pass, so parts are kept few
// enough that a pass of many small triangles spends its time drawing them.
constexpr int kPartsPerThread = 16;

// Rows of quads of a pass's triangles that it pays to weigh at most: each is a look at one triangle's
// edges. The demo's draws weigh some 200.
constexpr std::size_t kMostQuadRowsWeighed = 4096;

// The pixels of the pass's triangles in each row of quads from firstRow to lastRow, roughly (each
// triangle's width at the quad row's middle, inside its bounding box and the clip rectangle, twice); none
// when weighing them would take more than kMostQuadRowsWeighed looks.
std::vector<double> PixelsByQuadRow(const Rect& clip, const std::vector<TriangleSetup>& setups, int firstRow,
                                    int lastRow) {
    const auto pixel = [](std::int64_t fixed) { return double(fixed) / double(kSubpixel); };
    struct Span {
        int first, last;  // rows of quads, relative to firstRow's
    };
    std::vector<Span> spans(setups.size());
    std::size_t looks = 0;
    for (std::size_t t = 0; t < setups.size(); ++t) {
        const TriangleSetup& setup = setups[t];
        const std::int64_t top = std::max<std::int64_t>(
            firstRow, (std::min({setup.y[0], setup.y[1], setup.y[2]}) + kSubpixel - 1) >> kSubpixelBits);
        const std::int64_t bottom =
            std::min<std::int64_t>(lastRow, std::max({setup.y[0], setup.y[1], setup.y[2]}) >> kSubpixelBits);
        spans[t] = top <= bottom ? Span{int((top - firstRow) / 2), int((bottom - firstRow) / 2)} : Span{0, -1};
        looks += std::size_t(spans[t].last - spans[t].first + 1);
    }
    if (looks > kMostQuadRowsWeighed) {
        return {};
    }
    std::vector<double> pixels(std::size_t((lastRow - firstRow) / 2 + 1), 0.0);
    for (std::size_t t = 0; t < setups.size(); ++t) {
        const TriangleSetup& setup = setups[t];
        const double boxLeft =
            std::max(double(clip.left), std::ceil(pixel(std::min({setup.x[0], setup.x[1], setup.x[2]}))));
        const double boxRight =
            std::min(double(clip.right - 1), std::floor(pixel(std::max({setup.x[0], setup.x[1], setup.x[2]}))));
        // Inside edge e where origin + stepY * y + stepX * x >= 0: x >= or <= where that is 0, a line whose x
        // changes by -stepY / stepX a row.
        double crossAt[3], crossStep[3];
        for (int e = 0; e < 3; ++e) {
            const Edge& edge = setup.edge[e];
            const double inverse = edge.stepX != 0 ? -1.0 / double(edge.stepX) : 0.0;
            crossAt[e] = double(edge.origin) * inverse;
            crossStep[e] = double(edge.stepY) * inverse;
        }
        for (int q = spans[t].first; q <= spans[t].last; ++q) {
            const double y = double(firstRow + 2 * q) + 0.5;
            double left = boxLeft, right = boxRight;
            for (int e = 0; e < 3; ++e) {
                const double x = crossAt[e] + crossStep[e] * y;
                if (setup.edge[e].stepX > 0) {
                    left = std::max(left, x);
                } else if (setup.edge[e].stepX < 0) {
                    right = std::min(right, x);
                }
            }
            pixels[std::size_t(q)] += 2.0 * std::max(0.0, right - left + 1.0);
        }
    }
    return pixels;
}

// The copy of the pixel stage a draw runs: the widest the processor supports, but no wider than the
// shaders' code, so that the stage's stores of the inputs have the width of the code's loads of them (a
// load that spans two stores waits for both to reach the cache).
decltype(&sse2::DrawPixels) ChosenPixelStage() {
    static const bool avx2 = __builtin_cpu_supports("avx2");
    static const bool avx512 =
        __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512bw");
    if (!avx2 || BaselinePixelStageForced()) {
        return sse2::DrawPixels;
    }
    return avx512 && sm3::detail::ChosenSet() == 2 && !Avx2PixelStageForced() ? avx512::DrawPixels : avx2::DrawPixels;
}

// The pixels of a pass's triangles, on the calling thread or shared out by rows of quads.
void DrawPass(const Pipeline& pipeline, const VaryingLayout& layout, const sm3::Runner& shader,
              const std::vector<TriangleSetup>& setups, DrawDeadline& deadline, int batchesPerLook) {
    const auto draw = ChosenPixelStage();
    const int threads = PixelThreads();
    if (threads <= 1 || (!EveryDrawShared() && PixelWork(pipeline, setups) < kWorkWorthSharing)) {
        draw(pipeline, layout, shader, setups.data(), setups.size(), RowRange{}, deadline, batchesPerLook);
        return;
    }
    // Parts of rows interleaved between the threads (RowParts.hpp), so that a scene with its detail in one
    // part of the screen still keeps every worker busy; many parts a thread, so that one woken late still
    // takes its share, and heaviest first, so that a part taken last is short; and the rows of the same
    // threads as the clears' and the read-back's.
    std::int64_t top = std::numeric_limits<std::int64_t>::max();
    std::int64_t bottom = std::numeric_limits<std::int64_t>::min();
    for (const TriangleSetup& setup : setups) {
        top = std::min({top, setup.y[0], setup.y[1], setup.y[2]});
        bottom = std::max({bottom, setup.y[0], setup.y[1], setup.y[2]});
    }
    const int firstRow = int(std::max<std::int64_t>(pipeline.clip.top, (top + kSubpixel - 1) >> kSubpixelBits)) & ~1;
    const int lastRow = int(std::min<std::int64_t>(pipeline.clip.bottom - 1, bottom >> kSubpixelBits));
    if (lastRow < firstRow) {
        return;
    }
    const std::vector<RowRange> parts = PartsOfRows(firstRow, lastRow, threads, kPartsPerThread,
                                                    PixelsByQuadRow(pipeline.clip, setups, firstRow, lastRow));
    RunOnWorkers(threads, int(parts.size()), [&](int part) {
        if (parts[part].top < parts[part].bottom) {
            draw(pipeline, layout, shader, setups.data(), setups.size(), parts[part], deadline, batchesPerLook);
        }
    });
}

// Clip, project, cull and set up each triangle, and hand them to the pixel stage a pass at a time.
void DrawTriangles(const Pipeline& pipeline, const VaryingLayout& layout, const std::vector<Triangle>& triangles,
                   const std::vector<std::int64_t>& used, const std::vector<float>& shaded, DrawDeadline& deadline) {
    const sm3::Runner shader(*pipeline.pixelShader, pipeline.pixelConstants);
    const sm3::detail::Code& code = pipeline.pixelShader->code();
    const int batchesPerLook = BatchesPerLook(code.straightLine, code.instructions.size());
    const int floats = layout.floats();
    const int varyingFloats = floats - 4;
    Polygon polygon;
    ScreenVertex screen[kMaxClippedVertices];
    std::vector<TriangleSetup> setups;
    setups.reserve(std::min(kTrianglesPerPass, triangles.size() * 2));
    for (const Triangle& triangle : triangles) {
        if (deadline.stopped()) {
            return;
        }
        const float* corners[3];
        for (int c = 0; c < 3; ++c) {
            corners[c] = &shaded[SlotOf(used, triangle.vertex[c]) * floats];
        }
        ClipTriangle(corners, floats, polygon);
        bool projected = polygon.count >= 3;
        for (int i = 0; i < polygon.count && projected; ++i) {
            projected = Project(polygon.vertex[i], pipeline.viewport, varyingFloats, screen[i]);
        }
        if (!projected) {
            continue;
        }
        // The clipped polygon is convex: draw it as a fan around its first corner.
        for (int i = 1; i + 1 < polygon.count; ++i) {
            setups.emplace_back();
            if (!SetUpTriangle(&screen[0], &screen[i], &screen[i + 1], pipeline.cull, varyingFloats, setups.back())) {
                setups.pop_back();
            }
        }
        if (setups.size() >= kTrianglesPerPass) {
            DrawPass(pipeline, layout, shader, setups, deadline, batchesPerLook);
            setups.clear();
        }
    }
    if (!setups.empty() && !deadline.stopped()) {
        DrawPass(pipeline, layout, shader, setups, deadline, batchesPerLook);
    }
}

}  // namespace

DrawEnd Draw(const Pipeline& pipeline, const Primitives& primitives) {
    const VaryingLayout layout = LinkStages(*pipeline.vertexShader, *pipeline.pixelShader);
    if (layout.positionRegister < 0 || pipeline.clip.left >= pipeline.clip.right ||
        pipeline.clip.top >= pipeline.clip.bottom) {
        return DrawEnd::Done;
    }
    const std::vector<Triangle> triangles = AssembleTriangles(primitives, VerticesAvailable(pipeline));
    if (triangles.empty()) {
        return DrawEnd::Done;
    }
    DrawDeadline deadline(pipeline.timeLimit);
    const std::vector<std::int64_t> used = UsedVertices(triangles);
    const std::vector<float> shaded = ShadeVertices(pipeline, layout, used, deadline);
    // Triangles of vertices never shaded would be drawn from zeros: a stop there draws nothing.
    if (deadline.stopped()) {
        return DrawEnd::StoppedInVertices;
    }
    DrawTriangles(pipeline, layout, triangles, used, shaded, deadline);
    return deadline.stopped() ? DrawEnd::StoppedInPixels : DrawEnd::Done;
}

}  // namespace d3d9::raster
