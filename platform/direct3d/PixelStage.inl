// The pixel stage: rasterize, test depth, interpolate, shade, write. Rasterizer.cpp includes this file
// twice, once for the baseline instruction set and once for AVX2, and runs the copy the processor
// supports: the lane loops that the compiler vectorizes then work on eight lanes at a time, and every
// vector instruction takes three operands. Nothing here may be included anywhere else.
//
// Needs the definitions of Rasterizer.cpp above its inclusion (Pipeline, VaryingLayout, TriangleSetup,
// DepthValue, the limits).

#if defined(__SSE2__)
// The lane loops below work on one vector of lanes at a time: four with SSE2, eight with AVX2. The
// compiler's vector types take +, *, / and | as they are.
#if defined(KORV_PIXEL_STAGE_AVX2)
constexpr int kWidth = 8;
using Floats = __m256;
using Ints = __m256i;
inline Floats Load(const float* p) { return _mm256_loadu_ps(p); }
inline void Store(float* p, Floats v) { _mm256_storeu_ps(p, v); }
inline void Store(std::uint32_t* p, Ints v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
inline Floats Splat(float value) { return _mm256_set1_ps(value); }
inline Ints Splat(std::uint32_t value) { return _mm256_set1_epi32(std::int32_t(value)); }
inline Floats Min(Floats a, Floats b) { return _mm256_min_ps(a, b); }
inline Floats Max(Floats a, Floats b) { return _mm256_max_ps(a, b); }
inline Ints Truncate(Floats v) { return _mm256_cvttps_epi32(v); }
inline Ints ShiftLeft(Ints v, int bits) { return _mm256_slli_epi32(v, bits); }
// The pixels of a vector of lanes, two quads, to the two pixel rows they cover.
inline void StoreQuadRows(Ints quads, std::uint32_t* top, std::uint32_t* bottom) {
    const __m256i rows = _mm256_permutevar8x32_epi32(quads, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(top), _mm256_castsi256_si128(rows));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(bottom), _mm256_extracti128_si256(rows, 1));
}
#else
constexpr int kWidth = 4;
using Floats = __m128;
using Ints = __m128i;
inline Floats Load(const float* p) { return _mm_loadu_ps(p); }
inline void Store(float* p, Floats v) { _mm_storeu_ps(p, v); }
inline void Store(std::uint32_t* p, Ints v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v); }
inline Floats Splat(float value) { return _mm_set1_ps(value); }
inline Ints Splat(std::uint32_t value) { return _mm_set1_epi32(std::int32_t(value)); }
inline Floats Min(Floats a, Floats b) { return _mm_min_ps(a, b); }
inline Floats Max(Floats a, Floats b) { return _mm_max_ps(a, b); }
inline Ints Truncate(Floats v) { return _mm_cvttps_epi32(v); }
inline Ints ShiftLeft(Ints v, int bits) { return _mm_slli_epi32(v, bits); }
// The pixels of a vector of lanes, one quad, to the two pixel rows it covers.
inline void StoreQuadRows(Ints quad, std::uint32_t* top, std::uint32_t* bottom) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(top), quad);
    _mm_storeh_pd(reinterpret_cast<double*>(bottom), _mm_castsi128_pd(quad));
}
#endif

// A vector of lanes of one channel saturated to [0, 1] and rounded to the nearest of 256 steps.
inline Ints ToBytes(const float* channel) {
    // max(x, 0) gives 0 for NaN: MAXPS returns its second operand when either is NaN.
    const Floats clamped = Min(Max(Load(channel), Splat(0.0f)), Splat(1.0f));
    return Truncate(clamped * Splat(255.0f) + Splat(0.5f));
}

// Red, green and blue of a vector of lanes as 0x00RRGGBB.
inline Ints ColorBits(const float (*color)[sm3::kLanes], int lane) {
    return ShiftLeft(ToBytes(&color[0][lane]), 16) | ShiftLeft(ToBytes(&color[1][lane]), 8) | ToBytes(&color[2][lane]);
}
#endif

// Four float channels (R, G, B, A) of every lane to 0xAARRGGBB: saturated to [0, 1] (NaN to 0), then
// rounded to the nearest of 256 steps.
// `forced` is set in every value; when it sets the whole alpha byte (X8 targets), alpha is not converted.
void PackColors(const float (*color)[sm3::kLanes], std::uint32_t forced, std::uint32_t packed[sm3::kLanes]) {
    const bool alphaForced = (forced & 0xFF000000u) == 0xFF000000u;
#if defined(__SSE2__)
    // The compiler leaves this loop scalar; a vector of lanes at a time it is several times faster.
    const Ints forcedBits = Splat(forced);
    if (alphaForced) {
        for (int lane = 0; lane < sm3::kLanes; lane += kWidth) {
            Store(packed + lane, forcedBits | ColorBits(color, lane));
        }
        return;
    }
    for (int lane = 0; lane < sm3::kLanes; lane += kWidth) {
        Store(packed + lane, forcedBits | ColorBits(color, lane) | ShiftLeft(ToBytes(&color[3][lane]), 24));
    }
#else
    static constexpr int kShift[4] = {16, 8, 0, 24};
    for (int lane = 0; lane < sm3::kLanes; ++lane) {
        std::uint32_t value = forced;
        for (int c = 0; c < (alphaForced ? 3 : 4); ++c) {
            const float v = std::min(1.0f, std::max(0.0f, color[c][lane]));
            value |= std::uint32_t(v * 255.0f + 0.5f) << kShift[c];
        }
        packed[lane] = value;
    }
#endif
}

class PixelStage {
public:
    PixelStage(const Pipeline& pipeline, const VaryingLayout& layout, sm3::Batch& batch)
        : pipeline_(pipeline), layout_(layout), batch_(batch), ps_(*pipeline.pixelShader),
          shader_(ps_, pipeline.pixelConstants, UnreadColor(pipeline)) {
        earlyDepth_ = pipeline.depthTest && !ps_.writesDepth();
        // When nothing after the early test can drop a pixel, depth is written as it is tested: a triangle
        // never covers a pixel twice, so no pixel of it can see the other's depth.
        depthAtCoverage_ = earlyDepth_ && pipeline.depthWrite && !pipeline.alphaTest && !ps_.canDiscard();
        // D3DCMPFUNC minus one is the set of outcomes that pass: bit 0 less, bit 1 equal, bit 2 greater.
        depthOutcomes_ = unsigned(pipeline.depthFunc) - 1u;
#if defined(__SSE2__)
        lessPasses_ = _mm_set1_epi32((depthOutcomes_ & 1u) ? -1 : 0);
        equalPasses_ = _mm_set1_epi32((depthOutcomes_ & 2u) ? -1 : 0);
        greaterPasses_ = _mm_set1_epi32((depthOutcomes_ & 4u) ? -1 : 0);
#endif
        // An X8 target keeps its unused byte at 0xFF, as Clear leaves it; masked channels keep theirs.
        const DWORD mask = pipeline.colorWriteMask;
        forcedBits_ = pipeline.color.format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0;
        keptBits_ = 0;
        if (!(mask & D3DCOLORWRITEENABLE_RED)) keptBits_ |= 0x00FF0000u;
        if (!(mask & D3DCOLORWRITEENABLE_GREEN)) keptBits_ |= 0x0000FF00u;
        if (!(mask & D3DCOLORWRITEENABLE_BLUE)) keptBits_ |= 0x000000FFu;
        if (!(mask & D3DCOLORWRITEENABLE_ALPHA) && forcedBits_ == 0) keptBits_ |= 0xFF000000u;
        // Batches of whole quads in a row can be stored row by row when nothing after the shader can
        // still drop a pixel and every channel of an 8-bit target is written.
        rowWrites_ = !pipeline.alphaTest && (!pipeline.depthTest || earlyDepth_) &&
                     pipeline.color.format != D3DFMT_A32B32G32R32F && keptBits_ == 0;
        // A span whose every pixel is written can go straight to the target when its depth is written already.
        directWrites_ = rowWrites_ && !(pipeline.depthTest && pipeline.depthWrite && !depthAtCoverage_);
        usesPosition_ = ps_.usesPosition();
        usesFace_ = ps_.usesFace();
        // Colour outputs the shader never writes keep the (0, 0, 0, 0) put here once.
        std::memset(batch_.out[0], 0, sizeof(batch_.out[0]));
        std::memset(batch_.position, 0, sizeof(batch_.position));
    }

    void DrawTriangle(const TriangleSetup& setup) {
        setup_ = &setup;
        // What each interpolated plane adds from a span's top-left pixel to each of its lanes. Flat inputs
        // and vFace are the same in every span of the triangle, and nothing else writes those registers:
        // they are set here once.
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
#if defined(__SSE2__)
        depthSteps_ = _mm_set_ps(setup.z.dx + setup.z.dy, setup.z.dy, setup.z.dx, 0.0f);
#if defined(KORV_PIXEL_STAGE_AVX2)
        const float dx = setup.z.dx, dy = setup.z.dy, both = dx + dy;
        topSteps8_ = _mm256_setr_ps(0, 0, 0, 0, dx, dx, dx, dx);
        bottomSteps8_ = _mm256_setr_ps(dy, dy, dy, dy, both, both, both, both);
#endif
#endif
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
        // Edge values at the four pixels of a quad, relative to its top-left pixel.
        for (int i = 0; i < 3; ++i) {
            for (int lane = 0; lane < 4; ++lane) {
                laneStep_[i][lane] = setup.edge[i].stepX * (lane & 1) + setup.edge[i].stepY * (lane >> 1);
            }
#if defined(__SSE2__)
            topSteps_[i] = _mm_set_epi64x(laneStep_[i][1], laneStep_[i][0]);
            bottomSteps_[i] = _mm_set_epi64x(laneStep_[i][3], laneStep_[i][2]);
#endif
        }
        // Quads start on even coordinates so that neighbouring triangles share quad boundaries.
        const int quadLeft = int(minX_) & ~1;
        const int quadTop = int(minY_) & ~1;
        for (int qy = quadTop; qy <= maxY_; qy += 2) {
            // Only the quads of this row that can hold a covered pixel: where every edge is
            // non-negative on at least one of the quad's two rows.
            std::int64_t first = quadLeft;
            std::int64_t last = maxX_;
            for (int i = 0; i < 3 && first <= last; ++i) {
                NarrowToEdge(setup.edge[i], qy, first, last);
            }
            if (first > last) {
                continue;
            }
            const int startX = std::max(quadLeft, int(first) & ~1);
            // What the quads of this row share: the depth plane's row term and the depth row.
            rowZ_ = setup.z.dy * (float(qy) - setup.originY);
            // The quad rows' pixels outside the clip rectangle: the top row above it, the bottom below.
            rowKeep_ = (qy < minY_ ? ~0x3u : ~0u) & (qy + 1 > maxY_ ? ~0xCu : ~0u);
            depthRow_ = earlyDepth_ ? DepthAt(0, qy) : nullptr;
            depthRowBelow_ = earlyDepth_ ? DepthAt(0, qy + 1) : nullptr;
            const Span inner = InnerQuads(setup, qy, startX, int(last));
            // The depth choice made once per row rather than once per quad.
            if (!earlyDepth_) {
                DrawRow<EarlyDepth::kNone>(startX, int(last), qy, inner);
            } else if (pipeline_.depthFunc == D3DCMP_LESSEQUAL) {
                DrawRow<EarlyDepth::kLessEqual>(startX, int(last), qy, inner);
            } else {
                DrawRow<EarlyDepth::kAnyFunction>(startX, int(last), qy, inner);
            }
        }
    }

private:
    static constexpr int kQuads = sm3::kLanes / 4;

    // oC0 components that nothing after the shader reads: those the colour write mask leaves alone, and
    // alpha on a target without it unless the alpha test looks at it.
    static std::uint8_t UnreadColor(const Pipeline& pipeline) {
        std::uint8_t unread = 0;
        const DWORD mask = pipeline.colorWriteMask;
        if (!(mask & D3DCOLORWRITEENABLE_RED)) unread |= 1u;
        if (!(mask & D3DCOLORWRITEENABLE_GREEN)) unread |= 2u;
        if (!(mask & D3DCOLORWRITEENABLE_BLUE)) unread |= 4u;
        if (!(mask & D3DCOLORWRITEENABLE_ALPHA) || pipeline.color.format == D3DFMT_X8R8G8B8) unread |= 8u;
        if (pipeline.alphaTest) unread &= ~8u;
        return unread;
    }
    // Each lane's pixel relative to the span's top-left one: quad q's lanes hold (2q, 0), (2q + 1, 0),
    // (2q, 1), (2q + 1, 1).
    alignas(32) static constexpr float kLaneColumn[sm3::kLanes] = {0,  1,  0,  1,  2,  3,  2,  3,  4,  5,  4,
                                                                    5,  6,  7,  6,  7,  8,  9,  8,  9,  10, 11,
                                                                    10, 11, 12, 13, 12, 13, 14, 15, 14, 15};
    alignas(32) static constexpr float kLaneRow[sm3::kLanes] = {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1,
                                                                 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 1};

    static void SetLaneSteps(const Plane& plane, float* steps) {
        for (int lane = 0; lane < sm3::kLanes; ++lane) {
            steps[lane] = plane.dx * kLaneColumn[lane] + plane.dy * kLaneRow[lane];
        }
    }

    // Every lane set to `value`, a vector at a time: the shader then reads whole vectors that the store
    // buffer can hand on as they are (narrower stores would stall those loads).
    static void Fill(float* lanes, float value) {
#if defined(__SSE2__)
        for (int lane = 0; lane < sm3::kLanes; lane += kWidth) {
            Store(lanes + lane, Splat(value));
        }
#else
        std::fill_n(lanes, sm3::kLanes, value);
#endif
    }

    // The plane's value at the span's top-left pixel, given as its offset from the triangle's first corner.
    static float SpanValue(const Plane& plane, float offsetX, float offsetY) {
        return plane.at + plane.dx * offsetX + plane.dy * offsetY;
    }

    // Narrows [first, last] to the pixel columns where `edge` is non-negative on row y or row y + 1.
    static void NarrowToEdge(const Edge& edge, int y, std::int64_t& first, std::int64_t& last) {
        // E(x) = base + stepX * x on each row; take the better of the two rows.
        const std::int64_t base0 = edge.origin + edge.stepY * y;
        const std::int64_t base = std::max(base0, base0 + edge.stepY);
        if (edge.stepX > 0) {
            first = std::max(first, -FloorDiv(base, edge.stepX));  // base + stepX * x >= 0
        } else if (edge.stepX < 0) {
            last = std::min(last, FloorDiv(base, -edge.stepX));
        } else if (base < 0) {
            last = first - 1;
        }
    }

    // Early depth off, with the default comparison (one compare), or with any comparison.
    enum class EarlyDepth { kNone, kLessEqual, kAnyFunction };

    // Quads x = first, first + 2, ..., last (even x); empty when first > last.
    struct Span {
        int first;
        int last;
    };

    // floor(value / divisor) for divisor > 0, both below 2^53 in size as edge values are. A double divide
    // takes a fraction of the time of a 64-bit integer one; its quotient can be one off where it lies
    // within rounding of a whole number, and the exact products below set that right.
    static std::int64_t FloorDiv(std::int64_t value, std::int64_t divisor) {
        std::int64_t quotient = std::int64_t(double(value) / double(divisor));
        while (quotient * divisor > value) --quotient;
        while ((quotient + 1) * divisor <= value) ++quotient;
        return quotient;
    }

    // The quads of row y, among those from startX to last, whose four pixels are all inside the triangle
    // and the clip rectangle: they need no edge test.
    Span InnerQuads(const TriangleSetup& setup, int y, int startX, int last) const {
        if ((rowKeep_ & 0xFu) != 0xFu) {
            return {0, -1};
        }
        std::int64_t first = std::max<std::int64_t>(startX, minX_);
        std::int64_t final = std::min<std::int64_t>(last, maxX_ - 1);  // the quad's right column inside too
        for (int i = 0; i < 3 && first <= final; ++i) {
            const Edge& edge = setup.edge[i];
            // E(x) = base + stepX * x on each row; the worse of the two rows decides.
            const std::int64_t base0 = edge.origin + edge.stepY * y;
            const std::int64_t base = std::min(base0, base0 + edge.stepY);
            if (edge.stepX > 0) {
                first = std::max(first, -FloorDiv(base, edge.stepX));  // base + stepX * x >= 0 at the left column
            } else if (edge.stepX < 0) {
                final = std::min(final, FloorDiv(base, -edge.stepX) - 1);  // and at the right column, x + 1
            } else if (base < 0) {
                return {0, -1};
            }
        }
        return {int((first + 1) & ~std::int64_t(1)), int(final & ~std::int64_t(1))};
    }

    // A row of quads as spans of up to kQuads quads side by side, each covered, depth-tested and, when
    // any pixel of it is left, shaded as one batch.
    template <EarlyDepth kDepth>
    void DrawRow(int startX, int last, int y, Span inner) {
        for (int x = startX; x <= last; x += 2 * kQuads) {
            const int quads = std::min(kQuads, (last - x) / 2 + 1);
            const std::uint32_t live = CoverSpan<kDepth>(x, y, quads, inner);
            if (live != 0) {
                ShadeSpan(x, y, live);
            }
        }
    }

    // Bit per lane of the span's pixels that are covered and pass early depth: the quads inside the
    // triangle in blocks of four without an edge test, the others tested against the edges.
    template <EarlyDepth kDepth>
    std::uint32_t CoverSpan(int x, int y, int quads, Span inner) {
        if (quads == kQuads && x >= inner.first && x + 2 * (kQuads - 1) <= inner.last) {
            // The usual span inside a large triangle: two whole blocks.
            return BlockLive<kDepth>(x, 0) | BlockLive<kDepth>(x + 8, 4) << 16;
        }
        std::uint32_t live = 0;
        for (int q = 0; q < quads;) {
            const int qx = x + 2 * q;
            const bool inside = qx >= inner.first && qx <= inner.last;
            if (inside && q + 4 <= quads && qx + 6 <= inner.last) {
                live |= BlockLive<kDepth>(qx, q) << (4 * q);
                q += 4;
                continue;
            }
            const unsigned covered = inside ? 0xFu : EdgeCoverage(qx, y);
            if (covered != 0) {
                live |= QuadLive<kDepth>(qx, q, covered) << (4 * q);
            }
            ++q;
        }
        return live;
    }

    // Bit per pixel of the quad at (x, y) inside the triangle's three edges and the clip rectangle.
    unsigned EdgeCoverage(int x, int y) const {
        const TriangleSetup& setup = *setup_;
        std::int64_t e[3];
        for (int i = 0; i < 3; ++i) {
            e[i] = setup.edge[i].origin + setup.edge[i].stepY * y + setup.edge[i].stepX * x;
        }
        unsigned covered = Coverage(e);
        // Pixels of the quad outside the clip rectangle (quads start on even coordinates).
        if (x < minX_) covered &= ~0x5u;
        if (x + 1 > maxX_) covered &= ~0xAu;
        return covered & rowKeep_;
    }

    // Bit per pixel of the quad whose top-left edge values are e: inside all three edges.
    unsigned Coverage(const std::int64_t e[3]) const {
#if defined(__SSE2__)
        // A pixel is outside when any of its three edge values is negative: OR them and look at the
        // sign bits, two 64-bit lanes at a time.
        __m128i topRow = _mm_setzero_si128();
        __m128i bottomRow = _mm_setzero_si128();
        for (int i = 0; i < 3; ++i) {
            const __m128i base = _mm_set1_epi64x(e[i]);
            topRow = _mm_or_si128(topRow, _mm_add_epi64(base, topSteps_[i]));
            bottomRow = _mm_or_si128(bottomRow, _mm_add_epi64(base, bottomSteps_[i]));
        }
        const unsigned outside = unsigned(_mm_movemask_pd(_mm_castsi128_pd(topRow))) |
                                 unsigned(_mm_movemask_pd(_mm_castsi128_pd(bottomRow))) << 2;
        return ~outside & 0xFu;
#else
        unsigned covered = 0;
        for (int lane = 0; lane < 4; ++lane) {
            const bool inside = e[0] + laneStep_[0][lane] >= 0 && e[1] + laneStep_[1][lane] >= 0 &&
                                e[2] + laneStep_[2][lane] >= 0;
            covered |= unsigned(inside) << lane;
        }
        return covered;
#endif
    }

    // Depth at the quad's top-left pixel: the plane is linear on the screen, one evaluation and three steps.
    float QuadDepth(int x) const {
        return setup_->z.at + setup_->z.dx * (float(x) - setup_->originX) + rowZ_;
    }

    // The depths of the span's quad q, at x, kept for the late depth write and tested early when kDepth
    // says so; gives the covered pixels that are still live.
    template <EarlyDepth kDepth>
    unsigned QuadLive(int x, int q, unsigned covered) {
        constexpr bool kEarlyDepth = kDepth != EarlyDepth::kNone;
        std::uint16_t* quadDepth = depth_[q];
        const float z = QuadDepth(x);
        // The quad's whole 2x2 footprint may be read: depth targets keep a readable row and pixel past
        // their end (see DepthTarget).
        std::uint16_t* top = kEarlyDepth ? depthRow_ + x : nullptr;
        std::uint16_t* bottom = kEarlyDepth ? depthRowBelow_ + x : nullptr;
#if defined(__SSE2__)
        const __m128i depth = DepthValues(_mm_add_ps(_mm_set1_ps(z), depthSteps_));
        // 0..65535 to 16 bits: shifted into the signed range so that the saturating pack keeps every value.
        const __m128i packed = _mm_xor_si128(_mm_packs_epi32(_mm_sub_epi32(depth, _mm_set1_epi32(0x8000)), _mm_setzero_si128()),
                                             _mm_set1_epi16(std::int16_t(0x8000)));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(quadDepth), packed);
        if (kEarlyDepth) {
            // Two 16-bit pairs, each one unaligned 32-bit load, widened to four 32-bit values.
            std::int32_t topPair, bottomPair;
            std::memcpy(&topPair, top, sizeof topPair);
            std::memcpy(&bottomPair, bottom, sizeof bottomPair);
            const __m128i pairs = _mm_unpacklo_epi32(_mm_cvtsi32_si128(topPair), _mm_cvtsi32_si128(bottomPair));
            const __m128i stored = _mm_unpacklo_epi16(pairs, _mm_setzero_si128());
            if (kDepth == EarlyDepth::kLessEqual) {
                const __m128i failed = _mm_cmpgt_epi32(depth, stored);
                covered &= ~unsigned(_mm_movemask_ps(_mm_castsi128_ps(failed)));
            } else {
                const __m128i passed = _mm_or_si128(
                    _mm_or_si128(_mm_and_si128(_mm_cmplt_epi32(depth, stored), lessPasses_),
                                 _mm_and_si128(_mm_cmpeq_epi32(depth, stored), equalPasses_)),
                    _mm_and_si128(_mm_cmpgt_epi32(depth, stored), greaterPasses_));
                covered &= unsigned(_mm_movemask_ps(_mm_castsi128_ps(passed)));
            }
        }
#else
        const float corners[4] = {z, z + setup_->z.dx, z + setup_->z.dy, z + (setup_->z.dx + setup_->z.dy)};
        for (int lane = 0; lane < 4; ++lane) {
            quadDepth[lane] = DepthValue(corners[lane]);
        }
        if (kEarlyDepth) {
            for (int lane = 0; lane < 4; ++lane) {
                const std::uint16_t stored = (lane < 2 ? top : bottom)[lane & 1];
                covered &= ~(unsigned(!Passes(quadDepth[lane], stored)) << lane);
            }
        }
#endif
        if (kEarlyDepth && depthAtCoverage_) {
            if (covered == 0xFu) {
                std::memcpy(top, &quadDepth[0], 2 * sizeof(std::uint16_t));
                std::memcpy(bottom, &quadDepth[2], 2 * sizeof(std::uint16_t));
            } else {
                for (int lane = 0; lane < 4; ++lane) {
                    if (covered & (1u << lane)) (lane < 2 ? top : bottom)[lane & 1] = quadDepth[lane];
                }
            }
        }
        return covered;
    }

#if defined(__SSE2__)
    // Four depths, clamped to [0, 1] and rounded to the nearest of 65536 steps, as 32-bit values.
    static __m128i DepthValues(__m128 z) {
        // max(x, 0) gives 0 for NaN: MAXPS returns its second operand when either is NaN.
        const __m128 clamped = _mm_min_ps(_mm_max_ps(z, _mm_setzero_ps()), _mm_set1_ps(1.0f));
        return _mm_cvttps_epi32(_mm_add_ps(_mm_mul_ps(clamped, _mm_set1_ps(65535.0f)), _mm_set1_ps(0.5f)));
    }

    // Eight depths as 16-bit values offset by -0x8000, so that signed compares order them.
    static __m128i OffsetDepthRow(__m128 left, __m128 right) {
        const __m128i offset = _mm_set1_epi32(0x8000);
        return _mm_packs_epi32(_mm_sub_epi32(DepthValues(left), offset), _mm_sub_epi32(DepthValues(right), offset));
    }

#if defined(KORV_PIXEL_STAGE_AVX2)
    // Eight depths in one register as 32-bit values, as DepthValues gives them.
    static __m256i DepthValues(__m256 z) {
        const __m256 clamped = _mm256_min_ps(_mm256_max_ps(z, _mm256_setzero_ps()), _mm256_set1_ps(1.0f));
        return _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(clamped, _mm256_set1_ps(65535.0f)), _mm256_set1_ps(0.5f)));
    }

    // The same as OffsetDepthRow for eight depths in one register.
    static __m128i OffsetDepthRow(__m256 z) {
        const __m256i depth = _mm256_sub_epi32(DepthValues(z), _mm256_set1_epi32(0x8000));
        return _mm_packs_epi32(_mm256_castsi256_si128(depth), _mm256_extracti128_si256(depth, 1));
    }

    // Eight depths as the 16-bit values stored.
    static __m128i DepthRow(__m256 z) {
        const __m256i depth = DepthValues(z);
        return _mm_packus_epi32(_mm256_castsi256_si128(depth), _mm256_extracti128_si256(depth, 1));
    }

    // BlockLive's test and write for less-or-equal, given the block's two rows of depths.
    std::uint32_t LessEqualBlockLive(__m128i top, __m128i bottom, int x, int q) {
        if (!depthAtCoverage_) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(depth_[q]), _mm_unpacklo_epi32(top, bottom));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(depth_[q + 2]), _mm_unpackhi_epi32(top, bottom));
        }
        std::uint16_t* topRow = depthRow_ + x;
        std::uint16_t* bottomRow = depthRowBelow_ + x;
        const __m128i storedTop = _mm_loadu_si128(reinterpret_cast<const __m128i*>(topRow));
        const __m128i storedBottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottomRow));
        // incoming <= stored exactly where the larger of the two is the stored one.
        const __m128i topPassed = _mm_cmpeq_epi16(_mm_max_epu16(top, storedTop), storedTop);
        const __m128i bottomPassed = _mm_cmpeq_epi16(_mm_max_epu16(bottom, storedBottom), storedBottom);
        if (depthAtCoverage_) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(topRow), _mm_blendv_epi8(storedTop, top, topPassed));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bottomRow), _mm_blendv_epi8(storedBottom, bottom, bottomPassed));
        }
        const __m128i outcomes = _mm_packs_epi16(_mm_unpacklo_epi32(topPassed, bottomPassed),
                                                 _mm_unpackhi_epi32(topPassed, bottomPassed));
        return unsigned(_mm_movemask_epi8(outcomes));
    }
#endif
#endif

    // Four whole quads side by side, an 8x2 block at x, the span's quads q..q+3: depth computed, kept,
    // tested and (when nothing later can drop a pixel) written a pixel row at a time. Gives the live
    // pixels as lane bits of the four quads.
    template <EarlyDepth kDepth>
    std::uint32_t BlockLive(int x, int q) {
#if defined(__SSE2__)
        constexpr bool kEarlyDepth = kDepth != EarlyDepth::kNone;
        // Each quad's top-left depth as QuadLive computes it (x + 2q is exact in float), then its other
        // three pixels' steps.
        const __m128 columns = _mm_sub_ps(_mm_add_ps(_mm_set1_ps(float(x)), _mm_set_ps(6.0f, 4.0f, 2.0f, 0.0f)),
                                          _mm_set1_ps(setup_->originX));
        const __m128 topLeft =
            _mm_add_ps(_mm_add_ps(_mm_set1_ps(setup_->z.at), _mm_mul_ps(_mm_set1_ps(setup_->z.dx), columns)),
                       _mm_set1_ps(rowZ_));
#if defined(KORV_PIXEL_STAGE_AVX2)
        // Both halves of a row at once: the quads' left pixels, then their right ones, put in pixel order.
        const __m256 quads = _mm256_insertf128_ps(_mm256_castps128_ps256(topLeft), topLeft, 1);
        const __m256i pixelOrder = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        const __m256 topZ = _mm256_permutevar8x32_ps(_mm256_add_ps(quads, topSteps8_), pixelOrder);
        const __m256 bottomZ = _mm256_permutevar8x32_ps(_mm256_add_ps(quads, bottomSteps8_), pixelOrder);
        if constexpr (kDepth == EarlyDepth::kLessEqual) {
            // The default comparison with the unsigned 16-bit compare and blend that come with AVX2.
            return LessEqualBlockLive(DepthRow(topZ), DepthRow(bottomZ), x, q);
        }
        const __m128i top = OffsetDepthRow(topZ);
        const __m128i bottom = OffsetDepthRow(bottomZ);
#else
        const __m128 topRight = _mm_add_ps(topLeft, _mm_set1_ps(setup_->z.dx));
        const __m128 bottomLeft = _mm_add_ps(topLeft, _mm_set1_ps(setup_->z.dy));
        const __m128 bottomRight = _mm_add_ps(topLeft, _mm_set1_ps(setup_->z.dx + setup_->z.dy));
        const __m128i top = OffsetDepthRow(_mm_unpacklo_ps(topLeft, topRight), _mm_unpackhi_ps(topLeft, topRight));
        const __m128i bottom =
            OffsetDepthRow(_mm_unpacklo_ps(bottomLeft, bottomRight), _mm_unpackhi_ps(bottomLeft, bottomRight));
#endif
        const __m128i toUnsigned = _mm_set1_epi16(std::int16_t(0x8000));
        if (!depthAtCoverage_) {
            // Each quad's depths as (top pair, bottom pair), as QuadLive keeps them, for the write after shading.
            const __m128i topDepth = _mm_xor_si128(top, toUnsigned);
            const __m128i bottomDepth = _mm_xor_si128(bottom, toUnsigned);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(depth_[q]), _mm_unpacklo_epi32(topDepth, bottomDepth));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(depth_[q + 2]), _mm_unpackhi_epi32(topDepth, bottomDepth));
        }
        if constexpr (!kEarlyDepth) {
            return 0xFFFFu;
        }
        std::uint16_t* topRow = depthRow_ + x;
        std::uint16_t* bottomRow = depthRowBelow_ + x;
        const __m128i storedTop = _mm_loadu_si128(reinterpret_cast<const __m128i*>(topRow));
        const __m128i storedBottom = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bottomRow));
        const auto passes = [&](__m128i incoming, __m128i storedValues) {
            const __m128i stored = _mm_xor_si128(storedValues, toUnsigned);
            if (kDepth == EarlyDepth::kLessEqual) {
                return _mm_xor_si128(_mm_cmpgt_epi16(incoming, stored), _mm_set1_epi16(-1));
            }
            return _mm_or_si128(_mm_or_si128(_mm_and_si128(_mm_cmplt_epi16(incoming, stored), lessPasses_),
                                             _mm_and_si128(_mm_cmpeq_epi16(incoming, stored), equalPasses_)),
                                _mm_and_si128(_mm_cmpgt_epi16(incoming, stored), greaterPasses_));
        };
        const __m128i topPassed = passes(top, storedTop);
        const __m128i bottomPassed = passes(bottom, storedBottom);
        if (depthAtCoverage_) {
            // Every pixel stored, those that failed with the value they had: no branch on the outcome.
            const auto merged = [&](__m128i passed, __m128i incoming, __m128i stored) {
                return _mm_or_si128(_mm_and_si128(passed, _mm_xor_si128(incoming, toUnsigned)),
                                    _mm_andnot_si128(passed, stored));
            };
            _mm_storeu_si128(reinterpret_cast<__m128i*>(topRow), merged(topPassed, top, storedTop));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bottomRow), merged(bottomPassed, bottom, storedBottom));
        }
        // The outcomes put in lane order, quad by quad (top pair, bottom pair), one byte each.
        const __m128i outcomes = _mm_packs_epi16(_mm_unpacklo_epi32(topPassed, bottomPassed),
                                                 _mm_unpackhi_epi32(topPassed, bottomPassed));
        return unsigned(_mm_movemask_epi8(outcomes));
#else
        std::uint32_t live = 0;
        for (int quad = 0; quad < 4; ++quad) {
            live |= QuadLive<kDepth>(x + 2 * quad, q + quad, 0xFu) << (4 * quad);
        }
        return live;
#endif
    }

    bool Passes(std::uint16_t incoming, std::uint16_t stored) const {
        const unsigned outcome = unsigned(incoming < stored) | unsigned(incoming == stored) << 1 |
                                 unsigned(incoming > stored) << 2;
        return (depthOutcomes_ & outcome) != 0;
    }

    std::uint16_t* DepthAt(int x, int y) const {
        return reinterpret_cast<std::uint16_t*>(pipeline_.depth.bits + std::size_t(y) * pipeline_.depth.pitch) + x;
    }

    // The span of quads x, x + 2, ... on row y with these live lanes: interpolate, shade, test late depth,
    // write.
    void ShadeSpan(int x, int y, std::uint32_t live) {
        const TriangleSetup& setup = *setup_;
        spanX_ = x;
        spanY_ = y;
        // Up to the last quad with a live pixel; the lanes beyond keep an earlier span's values, never written.
        batch_.count = 4 * ((31 - __builtin_clz(live)) / 4 + 1);
        // Every lane is interpolated, used or not: loops of a fixed length the compiler can vectorize. Each
        // plane is its value at the span's top-left pixel plus the triangle's steps to the lane.
        alignas(32) float perspective[sm3::kLanes];
        const float offsetX = float(x) - setup.originX;
        const float offsetY = float(y) - setup.originY;
#if defined(__SSE2__)
        if (usesPosition_) {
            // Pixel coordinates are whole numbers, exact in float (far below 2^24).
            const Floats left = Splat(float(x)), top = Splat(float(y));
            for (int lane = 0; lane < sm3::kLanes; lane += kWidth) {
                Store(&batch_.position[0][lane], left + Load(kLaneColumn + lane));
                Store(&batch_.position[1][lane], top + Load(kLaneRow + lane));
            }
        }
        if (affine_) {
            // A triangle parallel to the screen: 1 / w is the same at every pixel, one divide for all.
            const Floats w = Splat(1.0f / setup.invW.at);
            for (int lane = 0; lane < sm3::kLanes; lane += kWidth) {
                Store(perspective + lane, w);
            }
        } else {
            const Floats invW = Splat(SpanValue(setup.invW, offsetX, offsetY));
            for (int lane = 0; lane < sm3::kLanes; lane += kWidth) {
                Store(perspective + lane, Splat(1.0f) / (invW + Load(laneSteps_[0] + lane)));
            }
        }
#else
        for (int lane = 0; lane < sm3::kLanes; ++lane) {
            if (usesPosition_) {
                batch_.position[0][lane] = float(x) + kLaneColumn[lane];
                batch_.position[1][lane] = float(y) + kLaneRow[lane];
            }
            perspective[lane] = 1.0f / (SpanValue(setup.invW, offsetX, offsetY) + laneSteps_[0][lane]);
        }
#endif
        for (int v = 0; v < layout_.count; ++v) {
            float(*reg)[sm3::kLanes] = batch_.in[layout_.psRegister[v]];
            for (int c = 0; c < 4; ++c) {
                const int f = 4 * v + c;
                float* __restrict out = reg[c];
                if (setup.flat[f]) {
                    continue;  // set for the whole triangle
                }
                const float* steps = laneSteps_[1 + f];
#if defined(__SSE2__)
                const Floats at = Splat(SpanValue(setup.varying[f], offsetX, offsetY));
                for (int lane = 0; lane < sm3::kLanes; lane += kWidth) {
                    Store(out + lane, (at + Load(steps + lane)) * Load(perspective + lane));
                }
#else
                const float at = SpanValue(setup.varying[f], offsetX, offsetY);
                for (int lane = 0; lane < sm3::kLanes; ++lane) {
                    out[lane] = (at + steps[lane]) * perspective[lane];
                }
#endif
            }
        }
        batch_.discarded = 0;
        shader_.Run(batch_);

        // Bit per lane: covered, passed early depth, not discarded.
        std::uint32_t written = live & ~batch_.discarded;
#if defined(__SSE2__)
        if (directWrites_ && written == ~0u) {
            // The usual span inside a triangle: every pixel written, colour packed straight into its rows.
            const ColorTarget& target = pipeline_.color;
            std::uint32_t* top = reinterpret_cast<std::uint32_t*>(target.bits + std::size_t(y) * target.pitch) + x;
            std::uint32_t* bottom = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(top) + target.pitch);
            const float(*color)[sm3::kLanes] = batch_.out[0];
            const Ints forced = Splat(forcedBits_);
            if ((forcedBits_ & 0xFF000000u) == 0xFF000000u) {
                for (int lane = 0; lane < sm3::kLanes; lane += kWidth) {
                    StoreQuadRows(forced | ColorBits(color, lane), top + lane / 2, bottom + lane / 2);
                }
                return;
            }
            for (int lane = 0; lane < sm3::kLanes; lane += kWidth) {
                StoreQuadRows(forced | ColorBits(color, lane) | ShiftLeft(ToBytes(&color[3][lane]), 24), top + lane / 2,
                              bottom + lane / 2);
            }
            return;
        }
#endif
        // Colours packed for the block stores, handed on to the quad-by-quad writes below.
        alignas(16) std::uint32_t packedLanes[sm3::kLanes];
        const std::uint32_t* packed = nullptr;
#if defined(__SSE2__)
        if (rowWrites_) {
            // Whole 8x2 blocks are stored a pixel row at a time; the rest quad by quad below.
            PackColors(batch_.out[0], forcedBits_, packedLanes);
            packed = packedLanes;
            for (int first = 0; first < kQuads; first += 4) {
                const std::uint32_t lanes = 0xFFFFu << (4 * first);
                if ((written & lanes) == lanes) {
                    WriteBlock(first, packed);
                    written &= ~lanes;
                }
            }
            if (written == 0) {
                return;
            }
        }
#endif
        if (pipeline_.alphaTest) {
            written &= AlphaTest();
        }
        if (pipeline_.depthTest && !depthAtCoverage_) {
            written = TestAndWriteDepth(written);
        }
        if (pipeline_.colorWriteMask != 0 && written != 0) {
            WriteColors(written, packed);
        }
    }

#if defined(__SSE2__)
    // Depth (already tested) and colour of the span's quads first..first + 3, a whole 8x2 block, each
    // pixel row as whole-register stores: what TestAndWriteDepth and WriteColors store quad by quad.
    // `packed`: every lane's colour as PackColors gives it.
    void WriteBlock(int first, const std::uint32_t* packed) {
        const int x = QuadX(first);
        const int y = spanY_;
        if (pipeline_.depthTest && pipeline_.depthWrite && !depthAtCoverage_) {
            // Each quad's depths are (top pair, bottom pair) as two 32-bit halves.
            __m128i depth[4];
            for (int q = 0; q < 4; ++q) {
                depth[q] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(depth_[first + q]));
            }
            const __m128i first = _mm_unpacklo_epi32(depth[0], depth[1]);   // top 0, top 1, bottom 0, bottom 1
            const __m128i second = _mm_unpacklo_epi32(depth[2], depth[3]);
            std::uint16_t* top = DepthAt(x, y);
            std::uint16_t* bottom =
                reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(top) + pipeline_.depth.pitch);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(top), _mm_unpacklo_epi64(first, second));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bottom), _mm_unpackhi_epi64(first, second));
        }
        const ColorTarget& target = pipeline_.color;
        std::uint32_t* top = reinterpret_cast<std::uint32_t*>(target.bits + std::size_t(y) * target.pitch) + x;
        std::uint32_t* bottom = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(top) + target.pitch);
        for (int pair = 0; pair < 4; pair += 2) {
            // Lanes of two quads: (top left, top right, bottom left, bottom right) each.
            const std::uint32_t* lanes = packed + 4 * (first + pair);
            const __m128i left = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes));
            const __m128i right = _mm_load_si128(reinterpret_cast<const __m128i*>(lanes + 4));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(top + 2 * pair), _mm_unpacklo_epi64(left, right));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bottom + 2 * pair), _mm_unpackhi_epi64(left, right));
        }
    }
#endif

    // Lanes whose shader alpha, as computed, compares with the reference by the alpha function.
    std::uint32_t AlphaTest() const {
        const unsigned outcomes = unsigned(pipeline_.alphaFunc) - 1u;  // as for depth
        const float reference = pipeline_.alphaRef;
        std::uint32_t passed = 0;
        for (int lane = 0; lane < sm3::kLanes; ++lane) {
            const float alpha = batch_.out[0][3][lane];
            const unsigned outcome =
                unsigned(alpha < reference) | unsigned(alpha == reference) << 1 | unsigned(alpha > reference) << 2;
            passed |= unsigned((outcomes & outcome) != 0) << lane;
        }
        return passed;
    }

    int QuadX(int q) const { return spanX_ + 2 * q; }
    int LaneX(int lane) const { return spanX_ + int(kLaneColumn[lane]); }
    int LaneY(int lane) const { return spanY_ + int(kLaneRow[lane]); }

    // Late depth test for shaders that write oDepth, then the depth write; gives the lanes that passed.
    std::uint32_t TestAndWriteDepth(std::uint32_t lanes) {
        for (int q = 0; q < kQuads; ++q) {
            const unsigned bits = (lanes >> (4 * q)) & 0xF;
            if (bits == 0) {
                continue;
            }
            const std::uint16_t* quadDepth = depth_[q];
            std::uint16_t* top = DepthAt(QuadX(q), spanY_);
            std::uint16_t* bottom =
                reinterpret_cast<std::uint16_t*>(reinterpret_cast<std::uint8_t*>(top) + pipeline_.depth.pitch);
            if (bits == 0xF && earlyDepth_) {
                // The usual case: the whole quad passed before shading; two pairs of depths to store.
                if (pipeline_.depthWrite) {
                    std::memcpy(top, &quadDepth[0], 2 * sizeof(std::uint16_t));
                    std::memcpy(bottom, &quadDepth[2], 2 * sizeof(std::uint16_t));
                }
                continue;
            }
            for (int corner = 0; corner < 4; ++corner) {
                if ((bits & (1u << corner)) == 0) {
                    continue;
                }
                std::uint16_t* stored = (corner < 2 ? top : bottom) + (corner & 1);
                std::uint16_t depth = quadDepth[corner];
                if (!earlyDepth_) {
                    depth = DepthValue(batch_.out[4][0][4 * q + corner]);
                    if (!Passes(depth, *stored)) {
                        lanes &= ~(1u << (4 * q + corner));
                        continue;
                    }
                }
                if (pipeline_.depthWrite) {
                    *stored = depth;
                }
            }
        }
        return lanes;
    }

    // `packed`: the lanes' colours as PackColors gives them, or null to pack them here (8-bit targets).
    void WriteColors(std::uint32_t lanes, const std::uint32_t* packed) {
        const ColorTarget& target = pipeline_.color;
        const DWORD mask = pipeline_.colorWriteMask;
        const float(*color)[sm3::kLanes] = batch_.out[0];
        if (target.format == D3DFMT_A32B32G32R32F) {
            for (std::uint32_t rest = lanes; rest != 0; rest &= rest - 1) {
                const int lane = __builtin_ctz(rest);
                float* pixel = reinterpret_cast<float*>(target.bits + std::size_t(LaneY(lane)) * target.pitch) +
                               4 * std::size_t(LaneX(lane));
                for (int c = 0; c < 4; ++c) {
                    if (mask & (1u << c)) pixel[c] = color[c][lane];
                }
            }
            return;
        }
        // Saturate and round every lane at once (NaN becomes 0), then store the lanes that are written.
        alignas(16) std::uint32_t packedLanes[sm3::kLanes];
        if (packed == nullptr) {
            PackColors(color, forcedBits_, packedLanes);
            packed = packedLanes;
        }
        const std::uint32_t keep = keptBits_;
        for (int q = 0; q < kQuads; ++q) {
            const unsigned bits = (lanes >> (4 * q)) & 0xF;
            if (bits == 0) {
                continue;
            }
            std::uint32_t* top = reinterpret_cast<std::uint32_t*>(target.bits + std::size_t(spanY_) * target.pitch) + QuadX(q);
            std::uint32_t* pixels[4] = {top, top + 1, nullptr, nullptr};
            if (bits & 0xC) {
                std::uint32_t* bottom = reinterpret_cast<std::uint32_t*>(reinterpret_cast<std::uint8_t*>(top) + target.pitch);
                pixels[2] = bottom;
                pixels[3] = bottom + 1;
            }
            const std::uint32_t* values = &packed[4 * q];
            if (bits == 0xF && keep == 0) {
                std::memcpy(pixels[0], values, 2 * sizeof(std::uint32_t));
                std::memcpy(pixels[2], values + 2, 2 * sizeof(std::uint32_t));
                continue;
            }
            if (keep == 0) {
                for (int corner = 0; corner < 4; ++corner) {
                    if (bits & (1u << corner)) *pixels[corner] = values[corner];
                }
            } else {
                for (int corner = 0; corner < 4; ++corner) {
                    if (bits & (1u << corner)) {
                        *pixels[corner] = (*pixels[corner] & keep) | (values[corner] & ~keep);
                    }
                }
            }
        }
    }

    const Pipeline& pipeline_;
    const VaryingLayout& layout_;
    sm3::Batch& batch_;
    const sm3::Program& ps_;
    // The draw's constants spread over the lanes once, not once per batch.
    const sm3::Runner shader_;
    bool earlyDepth_;
    unsigned depthOutcomes_;
    std::uint32_t forcedBits_;  // set in every 8-bit pixel written
    std::uint32_t keptBits_;    // left as they were by the colour write mask
#if defined(__SSE2__)
    __m128i lessPasses_;  // all ones when the depth function passes on that outcome
    __m128i equalPasses_;
    __m128i greaterPasses_;
#endif
    bool depthAtCoverage_;
    bool rowWrites_;
    bool directWrites_;
    bool usesPosition_;
    bool usesFace_;
    const TriangleSetup* setup_ = nullptr;
    std::int64_t minX_ = 0, maxX_ = 0, minY_ = 0, maxY_ = 0;
#if defined(__SSE2__)
#if defined(KORV_PIXEL_STAGE_AVX2)
    __m256 topSteps8_;     // the depth plane from four quads' top-left pixels to their top-left and top-right
    __m256 bottomSteps8_;  // and to their bottom-left and bottom-right pixels
#endif
    __m128 depthSteps_ = _mm_setzero_ps();  // the depth plane from a quad's top-left pixel to each of its four
#endif
    unsigned rowKeep_ = 0xFu;  // quad pixels of this row inside the clip rectangle's rows
    float rowZ_ = 0.0f;                      // z.dy * (y - originY) of the quad row being covered
    std::uint16_t* depthRow_ = nullptr;       // its top depth row, with early depth
    std::uint16_t* depthRowBelow_ = nullptr;  // and the one below it, readable past the end (see DepthTarget)
    std::int64_t laneStep_[3][4] = {};
#if defined(__SSE2__)
    __m128i topSteps_[3];     // laneStep_ of the quad's top pixels, per edge
    __m128i bottomSteps_[3];  // and of its bottom pixels
#endif
    bool affine_ = false;  // the triangle is parallel to the screen: 1 / w is the same at every pixel
    int spanX_ = 0;  // the span being shaded: quad q at (spanX_ + 2q, spanY_)
    int spanY_ = 0;
    alignas(16) std::uint16_t depth_[kQuads][4] = {};
    // Per plane (1 / w, then each varying that is not flat), what it adds from a span's top-left pixel to each lane.
    alignas(32) float laneSteps_[1 + 4 * kMaxVaryings][sm3::kLanes];  // its quads' depths: top left, top right, bottom left, bottom right
};

