// The pixel stage, one step a function, in the order a span of pixels meets them:
//
//   rows      the quad rows of the triangle's bounding box in this call's rows, each narrowed to the
//             quads that can hold a covered pixel, the tiles it reaches given any clear still pending
//   spans     each row cut into spans of up to kQuads 2x2 quads side by side: one batch of lanes
//   cover     lane bits of the pixels inside the three edges and the clip rectangle (none to test when
//             the whole span is inside)
//   depth     16-bit depth from the depth plane, tested before shading when the shader leaves depth alone,
//             and written by the test when neither the alpha test nor the shader can still drop the pixel
//   inputs    every pixel-shader input interpolated with perspective, vPos set
//   shade     the batch through the pixel shader
//   alpha     the shader's alpha compared with the reference, when enabled
//   late      depth from oDepth tested, when the shader writes it
//   write     depth if the test did not, then colour (saturated and rounded for 8-bit targets, masked)
//
// Each step works a vector of lanes at a time (PixelVectors.hpp). This file is compiled once per
// instruction set, with KORV_PIXEL_ISA naming the namespace of that copy.
#include "platform/direct3d/PixelStage.hpp"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/direct3d/PixelVectors.hpp"

namespace d3d9::raster::KORV_PIXEL_ISA {
namespace {

constexpr int kLanes = sm3::kLanes;
constexpr int kQuads = kLanes / 4;
// Vectors in a batch. The loops over them are unrolled (#pragma GCC unroll): each vector's lane bits and
// offsets are then constants, and a batch's work is straight-line code the processor overlaps.
constexpr int kGroups = kLanes / kWidth;
constexpr std::uint32_t kGroupLanes = (1u << kWidth) - 1;  // lane bits of one vector

// Each lane's pixel relative to the span's top-left one: quad q's lanes hold (2q, 0), (2q + 1, 0),
// (2q, 1), (2q + 1, 1).
alignas(64) constexpr float kLaneColumn[kLanes] = {0, 1, 0, 1, 2,  3,  2,  3,  4,  5,  4,  5,  6,  7,  6,  7,
                                                   8, 9, 8, 9, 10, 11, 10, 11, 12, 13, 12, 13, 14, 15, 14, 15};
alignas(64) constexpr float kLaneRow[kLanes] = {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1,
                                                0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1};
// The column of each lane's quad: its top-left pixel relative to the span's.
alignas(64) constexpr float kQuadColumn[kLanes] = {0, 0, 0, 0, 2,  2,  2,  2,  4,  4,  4,  4,  6,  6,  6,  6,
                                                   8, 8, 8, 8, 10, 10, 10, 10, 12, 12, 12, 12, 14, 14, 14, 14};

// floor(value / divisor) for divisor > 0, both below 2^53 in size as edge values are. A double divide
// takes a fraction of the time of a 64-bit integer one; its quotient can be one off where it lies
// within rounding of a whole number, and the exact products below set that right.
std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
    std::int64_t quotient = std::int64_t(double(value) / double(divisor));
    while (quotient * divisor > value) --quotient;
    while ((quotient + 1) * divisor <= value) ++quotient;
    return quotient;
}

// Narrows [first, last] to the pixel columns where `edge` is non-negative on row y or row y + 1, or, with
// bothRows, on both of them.
[[gnu::always_inline]] inline void NarrowToEdge(const Edge& edge, int y, bool bothRows, std::int64_t& first,
                                                std::int64_t& last) {
    // E(x) = base + stepX * x on each row; take the better (or the worse) of the two rows.
    const std::int64_t base0 = edge.origin + edge.stepY * y;
    const std::int64_t base = bothRows ? std::min(base0, base0 + edge.stepY) : std::max(base0, base0 + edge.stepY);
    if (edge.stepX > 0) {
        first = std::max(first, -FloorDiv(base, edge.stepX));  // base + stepX * x >= 0
    } else if (edge.stepX < 0) {
        last = std::min(last, FloorDiv(base, -edge.stepX));
    } else if (base < 0) {
        last = first - 1;
    }
}

// Which of a comparison's outcomes pass, as D3DCMPFUNC minus one spells them: bit 0 less, bit 1 equal,
// bit 2 greater. Both the depth and the alpha test compare this way; the functions depth tests nearly
// always use take one or two compares instead of three.
struct Comparison {
    D3DCMPFUNC func;
    Ints less;  // all ones when "less" passes
    Ints equal;
    Ints greater;

    explicit Comparison(D3DCMPFUNC function) : func(function) {
        const unsigned outcomes = unsigned(func) - 1u;
        less = Splat((outcomes & 1u) ? ~0u : 0u);
        equal = Splat((outcomes & 2u) ? ~0u : 0u);
        greater = Splat((outcomes & 4u) ? ~0u : 0u);
    }

    template <class Vector>
    Ints Passes(Vector incoming, Vector reference) const {
        switch (func) {
            case D3DCMP_LESS: return Less(incoming, reference);
            case D3DCMP_LESSEQUAL: return Less(incoming, reference) | Equal(incoming, reference);
            default:
                return (Less(incoming, reference) & less) | (Equal(incoming, reference) & equal) |
                       (Greater(incoming, reference) & greater);
        }
    }
};

// Depths clamped to [0, 1] (NaN to 0) and rounded to the nearest of 65536 steps.
Ints DepthValues(Floats z) {
    const Floats clamped = Min(Max(z, Splat(0.0f)), Splat(1.0f));
    return Truncate(clamped * Splat(65535.0f) + Splat(0.5f));
}

// One colour channel saturated to [0, 1] and rounded to the nearest of 256 steps, but for what lies below 0
// (NaN included), which comes out negative and is taken as 0 by PackColors. Min(1, x) keeps x where it is
// NaN, so NaN stays NaN and truncates to the most negative integer.
Ints ChannelByte(const float* channel) {
    const Floats clamped = Min(Splat(1.0f), Load(channel));
    return Truncate(clamped * Splat(255.0f) + Splat(0.5f));
}

class PixelStage {
public:
    PixelStage(const Pipeline& pipeline, const VaryingLayout& layout, const sm3::Runner& shader, sm3::Batch& batch,
               DrawMeter& meter)
        : pipeline_(pipeline),
          layout_(layout),
          shader_(shader),
          batch_(batch),
          meter_(meter),
          depthCompare_(pipeline.depthFunc),
          alphaCompare_(pipeline.alphaFunc) {
        const sm3::Program& ps = *pipeline.pixelShader;
        earlyDepth_ = pipeline.depthTest && !ps.writesDepth();
        lateDepth_ = pipeline.depthTest && ps.writesDepth();
        // When nothing after the test can drop a pixel, depth is written as it is tested: a triangle covers
        // each pixel at most once, so none of its own pixels is tested against a depth written this way.
        writeAtTest_ = pipeline.depthWrite && (lateDepth_ || (!pipeline.alphaTest && !ps.canDiscard()));
        // An X8 target keeps its unused byte at 0xFF, as Clear leaves it; masked channels keep theirs.
        const DWORD mask = pipeline.colorWriteMask;
        forcedBits_ = pipeline.color.format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0;
        keptBits_ = 0;
        if (!(mask & D3DCOLORWRITEENABLE_RED)) keptBits_ |= 0x00FF0000u;
        if (!(mask & D3DCOLORWRITEENABLE_GREEN)) keptBits_ |= 0x0000FF00u;
        if (!(mask & D3DCOLORWRITEENABLE_BLUE)) keptBits_ |= 0x000000FFu;
        if (!(mask & D3DCOLORWRITEENABLE_ALPHA) && forcedBits_ == 0) keptBits_ |= 0xFF000000u;
        usesPosition_ = ps.usesPosition();
        usesFace_ = ps.usesFace();
        // The pixels a draw reads and writes: colour when the mask keeps any channel, depth when it is tested.
        const auto pendingIn = [](PendingClear* pending) {
            return pending != nullptr && pending->pending() ? pending : nullptr;
        };
        colorPending_ = mask != 0 ? pendingIn(pipeline.color.pending) : nullptr;
        depthPending_ = pipeline.depthTest ? pendingIn(pipeline.depth.pending) : nullptr;
        // Colour outputs the shader never writes keep the (0, 0, 0, 0) put here once.
        std::memset(batch_.out, 0, sizeof(batch_.out));
        std::memset(batch_.position, 0, sizeof(batch_.position));
    }

    void DrawTriangle(const TriangleSetup& setup, RowRange rows) {
        setup_ = &setup;
        // Pixels whose centres the triangle's bounding box holds, inside the clip rectangle.
        const auto ceilDiv = [](std::int64_t value) { return (value + kSubpixel - 1) >> kSubpixelBits; };
        const auto floorDiv = [](std::int64_t value) { return value >> kSubpixelBits; };
        const Rect& clip = pipeline_.clip;
        const std::int64_t* x = setup.x;
        const std::int64_t* y = setup.y;
        minX_ = std::max<std::int64_t>(clip.left, ceilDiv(std::min({x[0], x[1], x[2]})));
        maxX_ = std::min<std::int64_t>(clip.right - 1, floorDiv(std::max({x[0], x[1], x[2]})));
        minY_ = std::max<std::int64_t>(clip.top, ceilDiv(std::min({y[0], y[1], y[2]})));
        maxY_ = std::min<std::int64_t>(clip.bottom - 1, floorDiv(std::max({y[0], y[1], y[2]})));
        if (minX_ > maxX_ || minY_ > maxY_) {
            return;
        }
        // Quad rows start on even rows: a call that has none of the triangle's need not set it up.
        const int firstQuadRow = std::max(int(minY_) & ~1, rows.top);
        const int endRow = int(std::min<std::int64_t>(maxY_ + 1, rows.bottom));
        if (firstQuadRow >= endRow) {
            return;
        }
        SetUpPlanes(setup);
        // Quads start on even coordinates so that neighbouring triangles share quad boundaries.
        const int quadLeft = int(minX_) & ~1;
        for (int qy = firstQuadRow; qy < endRow; qy += 2) {
            if (meter_.stopped()) {
                return;
            }
            // Only the quads of this row that can hold a covered pixel: where every edge is
            // non-negative on at least one of the quad's two rows.
            std::int64_t first = quadLeft;
            std::int64_t last = maxX_;
            for (int i = 0; i < 3 && first <= last; ++i) {
                NarrowToEdge(setup.edge[i], qy, false, first, last);
            }
            if (first > last) {
                continue;
            }
            // And the columns inside all three edges on both rows and inside the clip rectangle: spans
            // within them need no edge test.
            insideFirst_ = std::max(first, minX_);
            insideLast_ = last;
            for (int i = 0; i < 3 && insideFirst_ <= insideLast_; ++i) {
                NarrowToEdge(setup.edge[i], qy, true, insideFirst_, insideLast_);
            }
            // The quad rows' pixels outside the clip rectangle: the top row above it, the bottom below.
            rowKeep_ = (qy < minY_ ? ~0x3u : ~0u) & (qy + 1 > maxY_ ? ~0xCu : ~0u);
            rowZ_ = setup.z.dy * (float(qy) - setup.originY);
            const int startX = std::max(quadLeft, int(first) & ~1);
            TouchPendingClears(qy, startX, int(last));
            for (int sx = startX; sx <= last && !meter_.stopped(); sx += 2 * kQuads) {
                DrawSpan(sx, qy, std::min(kQuads, (int(last) - sx) / 2 + 1));
            }
        }
    }

private:
    // Where a clear is still pending, the tiles that a quad row's spans from x on reach get its value before
    // the spans read or write there. With `last` the row's last column that can be covered, a span's vectors
    // end at most at last + kWidth / 2 - 1: the right column of last's quad and, with several quads to a
    // vector, the quads after it in the vector, which the vector's stores rewrite as they read them.
    void TouchPendingClears(int y, int x, int last) const {
        const int end = last + kWidth / 2 - 1;
        if (colorPending_ != nullptr) {
            colorPending_->Touch(y, x, std::min(end, colorPending_->width() - 1));
        }
        if (depthPending_ != nullptr) {
            depthPending_->Touch(y, x, std::min(end, depthPending_->width() - 1));
        }
    }

    // What each interpolated plane adds from a span's top-left pixel to each of its lanes. Flat inputs
    // and vFace are the same in every span of the triangle, and nothing else writes those registers:
    // they are set here once.
    void SetUpPlanes(const TriangleSetup& setup) {
        affine_ = setup.invW.dx == 0.0f && setup.invW.dy == 0.0f;
        SetLaneSteps(setup.invW, laneSteps_[0]);
        for (int f = 0; f < 4 * layout_.count; ++f) {
            if (setup.flat[f]) {
                Fill(batch_.in[layout_.psRegister[f / 4]][f % 4], setup.flatValue[f]);
            } else {
                SetLaneSteps(setup.varying[f], laneSteps_[1 + f]);
            }
        }
        if (usesFace_) {
            Fill(batch_.face, setup.face);
        }
        // Depth steps inside a quad, from its top-left pixel: each quad's depth depends on its own
        // position only, not on where its span starts.
        const float quadSteps[4] = {0.0f, setup.z.dx, setup.z.dy, setup.z.dx + setup.z.dy};
        for (int lane = 0; lane < kLanes; ++lane) {
            depthSteps_[lane] = quadSteps[lane % 4];
        }
        for (int i = 0; i < 3; ++i) {
            const Edge& edge = setup.edge[i];
            for (int corner = 0; corner < 4; ++corner) {
                quadSteps_[i][corner] = edge.stepX * (corner & 1) + edge.stepY * (corner >> 1);
            }
        }
    }

    static void SetLaneSteps(const Plane& plane, float* steps) {
        for (int lane = 0; lane < kLanes; ++lane) {
            steps[lane] = plane.dx * kLaneColumn[lane] + plane.dy * kLaneRow[lane];
        }
    }

    // Every lane set to `value`, a vector at a time: the shader then reads whole vectors that the store
    // buffer can hand on as they are (narrower stores would stall those loads).
    static void Fill(float* lanes, float value) {
#pragma GCC unroll 8
        for (int lane = 0; lane < kLanes; lane += kWidth) {
            Store(lanes + lane, Splat(value));
        }
    }

    // The span of `quads` quads from (x, y): every step from coverage to the colour write.
    void DrawSpan(int x, int y, int quads) {
        spanX_ = x;
        spanY_ = y;
        const Rect& clip = pipeline_.clip;
        groupsInClip_ = 0;
        if (y >= clip.top && y + 1 < clip.bottom) {
            if (x >= clip.left && x + kLanes / 2 <= clip.right) {
                groupsInClip_ = (1u << kGroups) - 1;
            } else {
#pragma GCC unroll 8
                for (int g = 0; g < kGroups; ++g) {
                    groupsInClip_ |= unsigned(GroupX(g) >= clip.left && GroupX(g) + kWidth / 2 <= clip.right) << g;
                }
            }
        }

        std::uint32_t live = Cover(quads);
        if (earlyDepth_) {
            ComputeDepth(live);
            live = TestDepth(live);
        }
        if (live == 0) {
            return;
        }
        Interpolate();
        // Up to the last quad with a live pixel; the lanes beyond keep an earlier span's values, never written.
        batch_.count = 4 * ((31 - __builtin_clz(live)) / 4 + 1);
        batch_.discarded = 0;
        shader_.Run(batch_);

        std::uint32_t written = live & ~batch_.discarded;
        if (pipeline_.alphaTest) {
            written &= AlphaTest();
        }
        if (lateDepth_) {
            ShaderDepth();
            written = TestDepth(written);
        } else if (earlyDepth_ && pipeline_.depthWrite && !writeAtTest_) {
            StoreDepth(written);
        }
        if (pipeline_.colorWriteMask != 0) {
            StoreColors(written);
        }
        // The batch's pixels are written first: a draw stopped here shows everything it shaded.
        meter_.AfterBatch();
    }

    // Lane bits of the span's pixels inside the triangle's three edges and the clip rectangle.
    std::uint32_t Cover(int quads) const {
        const TriangleSetup& setup = *setup_;
        const int right = spanX_ + 2 * quads - 1;  // the span's last column
        if (rowKeep_ == ~0u && spanX_ >= insideFirst_ && right <= insideLast_) {
            return quads == kQuads ? ~0u : (1u << (4 * quads)) - 1;
        }
        // Quad by quad: each edge's value at the quad's top-left pixel, then the steps to its four pixels.
        std::int64_t base[3];
        for (int i = 0; i < 3; ++i) {
            base[i] = setup.edge[i].origin + setup.edge[i].stepY * spanY_ + setup.edge[i].stepX * spanX_;
        }
        std::uint32_t live = 0;
        for (int q = 0; q < quads; ++q) {
            unsigned covered = QuadInside(base, quadSteps_);
            // Pixels outside the clip rectangle (quads start on even coordinates).
            const int qx = spanX_ + 2 * q;
            if (qx < minX_) covered &= ~0x5u;
            if (qx + 1 > maxX_) covered &= ~0xAu;
            live |= (covered & rowKeep_) << (4 * q);
            for (int i = 0; i < 3; ++i) {
                base[i] += 2 * setup.edge[i].stepX;
            }
        }
        return live;
    }

    // The depth of the vectors with a lane among `lanes`, from the plane: each quad's top-left pixel, then
    // the steps to its other three.
    void ComputeDepth(std::uint32_t lanes) {
        const Plane& z = setup_->z;
        const Floats left = Splat(float(spanX_));
#pragma GCC unroll 8
        for (int g = 0; g < kGroups; ++g) {
            const int lane = g * kWidth;
            if (((lanes >> lane) & kGroupLanes) == 0) {
                continue;
            }
            const Floats column = left + Load(kQuadColumn + lane);
            const Floats quadZ = Splat(z.at) + Splat(z.dx) * (column - Splat(setup_->originX)) + Splat(rowZ_);
            StoreInts(depth_ + lane, DepthValues(quadZ + Load(depthSteps_ + lane)));
        }
    }

    // The lanes' depths from oDepth, for shaders that write it.
    void ShaderDepth() {
#pragma GCC unroll 8
        for (int g = 0; g < kGroups; ++g) {
            StoreInts(depth_ + g * kWidth, DepthValues(Load(&batch_.out[4][0][g * kWidth])));
        }
    }

    // The lanes among `lanes` whose depth passes the depth function against the stored depth; their
    // depths are stored too when nothing later can drop them.
    std::uint32_t TestDepth(std::uint32_t lanes) {
        std::uint16_t* const spanTop = DepthAt(spanX_, spanY_);
        std::uint16_t* const spanBottom = DepthAt(spanX_, spanY_ + 1);
        std::uint32_t passed = 0;
#pragma GCC unroll 8
        for (int g = 0; g < kGroups; ++g) {
            const unsigned bits = (lanes >> (g * kWidth)) & kGroupLanes;
            if (bits == 0) {
                continue;
            }
            const int lane = g * kWidth;
            const Ints incoming = LoadInts(depth_ + lane);
            if ((groupsInClip_ >> g) & 1u) {
                std::uint16_t* top = spanTop + GroupOffset(g);
                std::uint16_t* bottom = spanBottom + GroupOffset(g);
                const Ints stored = LoadRows(top, bottom);
                const Ints compared = depthCompare_.Passes(incoming, stored);
                const Ints passes = bits == kGroupLanes ? compared : compared & LaneMask(bits);
                if (writeAtTest_) {
                    StoreRows(top, bottom, Select(passes, incoming, stored));
                }
                passed |= Bits(passes) << lane;
                continue;
            }
            // Only the live pixels are read and written: the others may lie outside the target.
            alignas(64) std::uint32_t stored[kWidth] = {};
            for (unsigned rest = bits; rest != 0; rest &= rest - 1) {
                const int l = __builtin_ctz(rest);
                stored[l] = *DepthAt(LaneX(lane + l), LaneY(lane + l));
            }
            const unsigned groupPassed = bits & Bits(depthCompare_.Passes(incoming, LoadInts(stored)));
            if (writeAtTest_) {
                for (unsigned rest = groupPassed; rest != 0; rest &= rest - 1) {
                    const int l = lane + __builtin_ctz(rest);
                    *DepthAt(LaneX(l), LaneY(l)) = std::uint16_t(depth_[l]);
                }
            }
            passed |= groupPassed << lane;
        }
        return passed;
    }

    // The lanes' depths into the depth target where `lanes` says.
    void StoreDepth(std::uint32_t lanes) {
        std::uint16_t* const spanTop = DepthAt(spanX_, spanY_);
        std::uint16_t* const spanBottom = DepthAt(spanX_, spanY_ + 1);
#pragma GCC unroll 8
        for (int g = 0; g < kGroups; ++g) {
            const unsigned bits = (lanes >> (g * kWidth)) & kGroupLanes;
            if (bits == 0) {
                continue;
            }
            const int lane = g * kWidth;
            if ((groupsInClip_ >> g) & 1u) {
                std::uint16_t* top = spanTop + GroupOffset(g);
                std::uint16_t* bottom = spanBottom + GroupOffset(g);
                const Ints incoming = LoadInts(depth_ + lane);
                StoreRows(top, bottom,
                          bits == kGroupLanes ? incoming : Select(LaneMask(bits), incoming, LoadRows(top, bottom)));
                continue;
            }
            for (unsigned rest = bits; rest != 0; rest &= rest - 1) {
                const int l = lane + __builtin_ctz(rest);
                *DepthAt(LaneX(l), LaneY(l)) = std::uint16_t(depth_[l]);
            }
        }
    }

    // Each lane's position and inputs. Every plane is its value at the span's top-left pixel plus the
    // triangle's steps to the lane; the inputs are those values times w, from 1 / w interpolated the same way.
    void Interpolate() {
        const TriangleSetup& setup = *setup_;
        const float offsetX = float(spanX_) - setup.originX;
        const float offsetY = float(spanY_) - setup.originY;
        const auto spanValue = [&](const Plane& plane) { return plane.at + plane.dx * offsetX + plane.dy * offsetY; };
        if (usesPosition_) {
            // Pixel coordinates are whole numbers, exact in float (far below 2^24).
            const Floats left = Splat(float(spanX_)), top = Splat(float(spanY_));
#pragma GCC unroll 8
            for (int lane = 0; lane < kLanes; lane += kWidth) {
                Store(&batch_.position[0][lane], left + Load(kLaneColumn + lane));
                Store(&batch_.position[1][lane], top + Load(kLaneRow + lane));
            }
        }
        alignas(64) float w[kLanes];
        if (affine_) {
            // A triangle parallel to the screen: 1 / w is the same at every pixel, one divide for all.
            const Floats same = Splat(1.0f / setup.invW.at);
#pragma GCC unroll 8
            for (int lane = 0; lane < kLanes; lane += kWidth) {
                Store(w + lane, same);
            }
        } else {
            const Floats invW = Splat(spanValue(setup.invW));
#pragma GCC unroll 8
            for (int lane = 0; lane < kLanes; lane += kWidth) {
                Store(w + lane, Splat(1.0f) / (invW + Load(laneSteps_[0] + lane)));
            }
        }
        for (int f = 0; f < 4 * layout_.count; ++f) {
            if (setup.flat[f]) {
                continue;  // set for the whole triangle
            }
            float* out = batch_.in[layout_.psRegister[f / 4]][f % 4];
            const float* steps = laneSteps_[1 + f];
            const Floats at = Splat(spanValue(setup.varying[f]));
#pragma GCC unroll 8
            for (int lane = 0; lane < kLanes; lane += kWidth) {
                Store(out + lane, (at + Load(steps + lane)) * Load(w + lane));
            }
        }
    }

    // Lanes whose shader alpha, as computed, compares with the reference by the alpha function.
    std::uint32_t AlphaTest() const {
        std::uint32_t passed = 0;
        const Floats reference = Splat(pipeline_.alphaRef);
#pragma GCC unroll 8
        for (int g = 0; g < kGroups; ++g) {
            passed |= Bits(alphaCompare_.Passes(Load(&batch_.out[0][3][g * kWidth]), reference)) << (g * kWidth);
        }
        return passed;
    }

    // oC0 of the lanes into the colour target where `lanes` says.
    void StoreColors(std::uint32_t lanes) {
        if (pipeline_.color.format == D3DFMT_A32B32G32R32F) {
            StoreFloatColors(lanes);
            return;
        }
        const float(*color)[kLanes] = batch_.out[0];
        // Alpha is left out where the target has none: the shader may not have computed it.
        const bool alphaForced = (forcedBits_ & 0xFF000000u) == 0xFF000000u;
        const Ints forcedAlpha = Splat(forcedBits_ >> 24);
        const Ints kept = Splat(keptBits_);
        std::uint32_t* const spanTop = ColorAt(spanX_, spanY_);
        std::uint32_t* const spanBottom = ColorAt(spanX_, spanY_ + 1);
#pragma GCC unroll 8
        for (int g = 0; g < kGroups; ++g) {
            const unsigned bits = (lanes >> (g * kWidth)) & kGroupLanes;
            if (bits == 0) {
                continue;
            }
            const int lane = g * kWidth;
            const Ints packed =
                PackColors(ChannelByte(&color[0][lane]), ChannelByte(&color[1][lane]), ChannelByte(&color[2][lane]),
                           alphaForced ? forcedAlpha : ChannelByte(&color[3][lane]));
            if ((groupsInClip_ >> g) & 1u) {
                std::uint32_t* top = spanTop + GroupOffset(g);
                std::uint32_t* bottom = spanBottom + GroupOffset(g);
                if (bits == kGroupLanes && keptBits_ == 0) {
                    StoreRows(top, bottom, packed);
                    continue;
                }
                const Ints stored = LoadRows(top, bottom);
                StoreRows(top, bottom, Select(LaneMask(bits), (stored & kept) | AndNot(kept, packed), stored));
                continue;
            }
            alignas(64) std::uint32_t values[kWidth];
            StoreInts(values, packed);
            for (unsigned rest = bits; rest != 0; rest &= rest - 1) {
                const int l = __builtin_ctz(rest);
                std::uint32_t* pixel = ColorAt(LaneX(lane + l), LaneY(lane + l));
                *pixel = (*pixel & keptBits_) | (values[l] & ~keptBits_);
            }
        }
    }

    // Float targets take the shader's values as computed, channel by channel as the write mask allows.
    void StoreFloatColors(std::uint32_t lanes) const {
        const ColorTarget& target = pipeline_.color;
        for (std::uint32_t rest = lanes; rest != 0; rest &= rest - 1) {
            const int lane = __builtin_ctz(rest);
            float* pixel = reinterpret_cast<float*>(target.bits + std::size_t(LaneY(lane)) * target.pitch) +
                           4 * std::size_t(LaneX(lane));
            for (int c = 0; c < 4; ++c) {
                if (pipeline_.colorWriteMask & (1u << c)) pixel[c] = batch_.out[0][c][lane];
            }
        }
    }

    static void StoreInts(std::uint32_t* p, Ints values) { std::memcpy(p, &values.v, sizeof values.v); }

    // Vector g's first column, and how far it lies from the span's first: the span's rows are found once
    // for all its vectors, which then read and write them from there.
    int GroupX(int g) const { return spanX_ + GroupOffset(g); }
    static int GroupOffset(int g) { return g * (kWidth / 2); }
    int LaneX(int lane) const { return spanX_ + int(kLaneColumn[lane]); }
    int LaneY(int lane) const { return spanY_ + int(kLaneRow[lane]); }

    std::uint16_t* DepthAt(int x, int y) const {
        return reinterpret_cast<std::uint16_t*>(pipeline_.depth.bits + std::size_t(y) * pipeline_.depth.pitch) + x;
    }
    std::uint32_t* ColorAt(int x, int y) const {
        return reinterpret_cast<std::uint32_t*>(pipeline_.color.bits + std::size_t(y) * pipeline_.color.pitch) + x;
    }

    const Pipeline& pipeline_;
    const VaryingLayout& layout_;
    const sm3::Runner& shader_;
    sm3::Batch& batch_;
    DrawMeter& meter_;
    const Comparison depthCompare_;
    const Comparison alphaCompare_;
    bool earlyDepth_;           // depth tested before shading
    bool lateDepth_;            // depth from oDepth, tested after shading
    bool writeAtTest_;          // depth written by the test rather than after shading
    std::uint32_t forcedBits_;  // set in every 8-bit pixel written
    std::uint32_t keptBits_;    // left as they were by the colour write mask
    bool usesPosition_;
    bool usesFace_;
    PendingClear* colorPending_;  // a clear still pending in the targets the draw reads or writes, or null
    PendingClear* depthPending_;

    // The triangle being drawn.
    const TriangleSetup* setup_ = nullptr;
    std::int64_t minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0;  // its bounding box inside the clip rectangle
    bool affine_ = false;  // parallel to the screen: 1 / w is the same at every pixel
    alignas(64) float depthSteps_[kLanes];
    alignas(64) std::int64_t quadSteps_[3][4] = {};  // each edge from a quad's top-left pixel to its four
    // Per plane (1 / w, then each varying that is not flat), what it adds from a span's top-left pixel to each lane.
    alignas(64) float laneSteps_[1 + 4 * kMaxVaryings][kLanes];

    // The quad row being drawn.
    unsigned rowKeep_ = ~0u;  // quad pixels inside the clip rectangle's rows
    // Its columns inside the triangle on both rows and inside the clip rectangle's columns.
    std::int64_t insideFirst_ = 0, insideLast_ = -1;
    float rowZ_ = 0.0f;  // z.dy * (y - originY)

    // The span being drawn: quad q at (spanX_ + 2q, spanY_), in kGroups vectors of lanes.
    int spanX_ = 0;
    int spanY_ = 0;
    // Bit per vector whose pixels all lie inside the clip rectangle, so whole rows of it may be read and written.
    unsigned groupsInClip_ = 0;
    alignas(64) std::uint32_t depth_[kLanes];  // each lane's 16-bit depth
};

}  // namespace

void DrawPixels(const Pipeline& pipeline, const VaryingLayout& layout, const sm3::Runner& shader,
                const TriangleSetup* triangles, std::size_t count, RowRange rows, DrawDeadline& deadline,
                int batchesPerLook) {
    // One batch a thread, kept from call to call (a draw shared out calls this once a part). The inputs the
    // layout feeds are written before every run, and the stage sets the outputs and positions; the other
    // input registers are kept at zero, as in a new batch, by clearing those an earlier call fed (within
    // one draw, none), so that no value of an earlier draw shows through.
    // Thread-local storage itself rather than memory it points to: nothing for a child forked from the
    // process to find unreachable.
    thread_local sm3::Batch batch;
    thread_local std::uint32_t fed = 0;  // input registers that may hold an earlier call's values
    std::uint32_t feeds = 0;
    for (int v = 0; v < layout.count; ++v) {
        feeds |= 1u << layout.psRegister[v];
    }
    for (std::uint32_t stale = fed & ~feeds; stale != 0; stale &= stale - 1) {
        std::memset(batch.in[__builtin_ctz(stale)], 0, sizeof batch.in[0]);
    }
    fed = feeds;
    DrawMeter meter(deadline, batchesPerLook);
    PixelStage stage(pipeline, layout, shader, batch, meter);
    for (std::size_t t = 0; t < count && !meter.stopped(); ++t) {
        stage.DrawTriangle(triangles[t], rows);
    }
}

}  // namespace d3d9::raster::KORV_PIXEL_ISA
