// What the rasterizer puts into the render target, read back through LockRect: coverage and the fill
// rule, culling, clipping, depth, interpolation, colour conversion and the declaration types.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "platform/direct3d/Rasterizer.hpp"
#include "tests/platform/direct3d/DeviceTest.hpp"

namespace d3d9_tests {
namespace {

using namespace sm3asm;

// Colours are packed as 0xAARRGGBB, with full alpha in these four. The cases draw with red, green
// and blue over a black clear, so the value left in a pixel tells which draw reached it last.
// PixelsOf compares all 32 bits, so an alpha byte that came out other than 0xFF makes a pixel
// count as not found.
constexpr D3DCOLOR kBlack = 0xFF000000;
constexpr D3DCOLOR kRed = 0xFFFF0000;
constexpr D3DCOLOR kGreen = 0xFF00FF00;
constexpr D3DCOLOR kBlue = 0xFF0000FF;

// Every case runs on each copy of the pixel stage: the baseline one, the AVX2 one and the one the
// processor and the shaders' code choose (AVX-512 where they have it); where the processor lacks a set,
// its run takes the widest it has.
enum class PixelStageCopy { Chosen, Avx2, Baseline };

// The fixture for the cases that run once for each PixelStageCopy value listed in
// INSTANTIATE_TEST_SUITE_P below. A case starts from the target and pipeline that SetUp chooses
// and may replace them; coverage is then checked by comparing the list from PixelsOf with the list
// from Where, which holds the same kind of pairs in the same order.
class RasterizerTest : public DeviceTest, public testing::WithParamInterface<PixelStageCopy> {
protected:
    // The base class's SetUp comes first because the calls after it work on the device it
    // prepares.
    void SetUp() override {
        DeviceTest::SetUp();
        // Both switches are set for each case, to false as well as to true, so that what the case
        // before chose does not carry over. Chosen turns both off, Avx2 and Baseline each turn on
        // one.
        d3d9::test::UseBaselinePixelStage(GetParam() == PixelStageCopy::Baseline);
        d3d9::test::UseAvx2PixelStage(GetParam() == PixelStageCopy::Avx2);
        // Expected pixels below count on this size: 16 x 16 is 256 pixels, and clip space from -1
        // to 1 spans 16 pixels, so 0.125 in clip space is one pixel. Cases that need another size
        // or format call UseTarget again.
        UseTarget(16, 16);
        UseColorPipeline();
    }

    // Pixels (x, y) of the current target whose colour is `color`.
    std::vector<std::pair<int, int>> PixelsOf(D3DCOLOR color) {
        // The order matters, not just the contents: pixels come out row by row, left to right, so
        // that the vector compares equal with one built by Where.
        std::vector<std::pair<int, int>> found;
        const std::vector<std::uint32_t> pixels = ReadPixels();
        for (std::size_t i = 0; i < pixels.size(); ++i) {
            if (pixels[i] == color) {
                // ReadPixels gives the rows one after another without padding, so the index splits
                // into column and row by the target's width. With a width of 16, index 35 is pixel
                // (3, 2).
                found.emplace_back(int(i % targetWidth_), int(i / targetWidth_));
            }
        }
        return found;
    }

    // Depth is cleared along with the colour. Without that, a square drawn at 0.2 would go on
    // rejecting what the next case draws at 0.5, and the case would look as if coverage were
    // wrong. A failed ASSERT in here ends this method but not the case that called it.
    void ClearTarget() {
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack, 1.0f, 0), D3D_OK);
    }
};

// Builds the expected coverage from a rule on pixel coordinates. Rows are the outer loop, so the
// pairs come in the order PixelsOf finds them and the two vectors can be compared with ==.
std::vector<std::pair<int, int>> Where(int width, int height, const std::function<bool(int, int)>& inside) {
    std::vector<std::pair<int, int>> pixels;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (inside(x, y)) pixels.emplace_back(x, y);
        }
    }
    return pixels;
}

// ---- Coverage and the top-left rule -----------------------------------------------------------------

TEST_P(RasterizerTest, TheDocumentedFiveByFiveSquareSplitsFifteenAndTen) {
    // Both clockwise on the screen. The shared diagonal is the first triangle's left edge.
    const std::vector<ScreenVertex> upperRight = {{0, 0, 0.5f, kRed}, {5, 0, 0.5f, kRed}, {5, 5, 0.5f, kRed}};
    // This triangle goes over the same diagonal from (0, 0) to (5, 5), where it is a right edge,
    // so the pixels lying on it must be left to the other triangle.
    const std::vector<ScreenVertex> lowerLeft = {{0, 5, 0.5f, kGreen}, {0, 0, 0.5f, kGreen}, {5, 5, 0.5f, kGreen}};

    ASSERT_EQ(DrawScreenTriangles(upperRight), D3D_OK);
    // Pixel centres lie at whole coordinates. Column 0 and row 0 lie on a left and a top edge and
    // are in; column 5 lies on the right edge and is out. Row y therefore gets the columns y to 4,
    // which makes 5 + 4 + 3 + 2 + 1 = 15 pixels.
    EXPECT_EQ(PixelsOf(kRed), Where(16, 16, [](int x, int y) { return x < 5 && y < 5 && y <= x; }));
    ClearTarget();
    ASSERT_EQ(DrawScreenTriangles(lowerLeft), D3D_OK);
    // Strictly greater, where the other half had less-or-equal: the five diagonal pixels (0, 0) to
    // (4, 4) belong to the first triangle, which leaves 0 + 1 + 2 + 3 + 4 = 10 here.
    EXPECT_EQ(PixelsOf(kGreen), Where(16, 16, [](int x, int y) { return x < 5 && y < 5 && y > x; }));

    ClearTarget();
    // Now both triangles go into one draw with no clear between them. Had the second one covered
    // the diagonal too, its green would have replaced five red pixels and the counts would be 10
    // and 15 instead of 15 and 10.
    std::vector<ScreenVertex> square = upperRight;
    square.insert(square.end(), lowerLeft.begin(), lowerLeft.end());
    ASSERT_EQ(DrawScreenTriangles(square), D3D_OK);
    EXPECT_EQ(PixelsOf(kRed).size(), 15u);
    EXPECT_EQ(PixelsOf(kGreen).size(), 10u);
    EXPECT_EQ(PixelsOf(kBlack).size(), 256u - 25u);
}

// Each triangle is drawn alone on a fresh target and its red pixels are added to a counter per
// pixel. A shared edge that both neighbours claim shows as 2, one that neither claims as 0,
// neither of which a single draw of the whole grid in one colour would tell apart from correct
// coverage.
TEST_P(RasterizerTest, TrianglesTilingAnAreaCoverEachPixelExactlyOnce) {
    // A grid from (1, 1) with off-centre, fractional corners, each cell split into two triangles; drawn
    // one triangle at a time so that every covering is counted. Small cells exercise quads at triangle
    // edges; large ones also the rows of whole quads inside a triangle.
    struct Case {
        UINT size;
        int cells;
        float cell;
    };
    // The grids end at 1 + 4 * 3.5 = 15 and 1 + 3 * 20.5 = 62.5, so one right edge runs exactly
    // through pixel centres and the other between them. Both leave an uncovered margin inside the
    // target where a stray pixel would show.
    for (const Case& c : {Case{16, 4, 3.5f}, Case{64, 3, 20.5f}}) {
        SCOPED_TRACE(c.size);
        UseTarget(c.size, c.size);
        std::vector<std::vector<ScreenVertex>> corner(c.cells + 1, std::vector<ScreenVertex>(c.cells + 1));
        for (int j = 0; j <= c.cells; ++j) {
            for (int i = 0; i <= c.cells; ++i) {
                // Corners on the border stay where the regular grid puts them. The outline is then
                // a plain square, and whether a pixel must be covered follows from its coordinates
                // alone, however the inner corners move.
                const bool border = i == 0 || j == 0 || i == c.cells || j == c.cells;
                // Inner corners move by -0.7 to 0.78 across and, in the next line, by -0.8 to 0.94
                // down. That is less than half of the smaller cell's 3.5, so cells bend but do not
                // fold over. For i = 1, j = 1 in the small grid both remainders are 0 and the
                // corner lands at (3.8, 3.7).
                const float jitterX = border ? 0.0f : float((i * 7 + j * 3) % 5) * 0.37f - 0.7f;
                const float jitterY = border ? 0.0f : float((i * 2 + j * 5) % 7) * 0.29f - 0.8f;
                corner[j][i] = {1.0f + c.cell * i + jitterX, 1.0f + c.cell * j + jitterY, 0.5f, kRed};
            }
        }
        std::vector<int> coverage(c.size * c.size, 0);
        for (int j = 0; j < c.cells; ++j) {
            for (int i = 0; i < c.cells; ++i) {
                // The cell's corners clockwise on the screen from the top left: a, b, d, e. Both
                // triangles made from them, a b d and a d e, keep that winding, so the default
                // culling draws them, and they share the diagonal from a to d.
                const ScreenVertex a = corner[j][i], b = corner[j][i + 1], d = corner[j + 1][i + 1],
                                   e = corner[j + 1][i];
                for (const std::vector<ScreenVertex>& triangle :
                     {std::vector<ScreenVertex>{a, b, d}, std::vector<ScreenVertex>{a, d, e}}) {
                    // Cleared before each triangle, so that the red found afterwards is this
                    // triangle's and not also that of the ones before it.
                    ClearTarget();
                    ASSERT_EQ(DrawScreenTriangles(triangle), D3D_OK);
                    for (const auto& [x, y] : PixelsOf(kRed)) {
                        ++coverage[y * c.size + x];
                    }
                }
            }
        }
        // The tiled area's right and bottom edges are excluded.
        const float end = 1.0f + c.cell * float(c.cells);
        for (int y = 0; y < int(c.size); ++y) {
            for (int x = 0; x < int(c.size); ++x) {
                // In the small grid the end is 15: pixel 1 lies on the left edge and is in, pixel
                // 15 lies on the right edge and is out. In the large one the end is 62.5, so pixel
                // 62 is the last one in.
                const bool inside = x >= 1 && float(x) < end && y >= 1 && float(y) < end;
                EXPECT_EQ(coverage[y * c.size + x], inside ? 1 : 0) << "pixel " << x << "," << y;
            }
        }
    }
}

// The first triangle's corners lie on y = x, which passes through pixel centres, so an edge test
// that let points on an edge through on all sides would paint pixels there. The second has three
// equal corners, at a pixel centre again. Both go into one draw.
TEST_P(RasterizerTest, ZeroAreaTrianglesDrawNothing) {
    const std::vector<ScreenVertex> cases = {
        {2, 2, 0.5f, kRed}, {8, 8, 0.5f, kRed}, {14, 14, 0.5f, kRed},  // on a line
        {3, 3, 0.5f, kRed}, {3, 3, 0.5f, kRed}, {3, 3, 0.5f, kRed},    // one point
    };
    ASSERT_EQ(DrawScreenTriangles(cases), D3D_OK);
    EXPECT_TRUE(PixelsOf(kRed).empty());
}

// ---- Culling ----------------------------------------------------------------------------------------

TEST_P(RasterizerTest, CullModeDecidesWhichWindingIsDrawn) {
    // The two triangles have the same three corners with the last two swapped, so they differ in
    // winding and in nothing else. On the screen, where y grows downwards, going right and then
    // down to the left is clockwise.
    const std::vector<ScreenVertex> clockwise = {{1, 1, 0.5f, kRed}, {9, 1, 0.5f, kRed}, {1, 9, 0.5f, kRed}};
    const std::vector<ScreenVertex> counterClockwise = {{1, 1, 0.5f, kRed}, {1, 9, 0.5f, kRed}, {9, 1, 0.5f, kRed}};
    struct Case {
        const char* name;
        bool setCull;
        DWORD cull;
        bool clockwiseDrawn;
        bool counterClockwiseDrawn;
    };
    // The row that leaves the state unset has to stay first. Render states last from one row to
    // the next, so after another row had run, the default would no longer be what is tested.
    const Case cases[] = {
        {"default culls counter-clockwise", false, 0, true, false},
        {"CCW", true, D3DCULL_CCW, true, false},
        {"CW", true, D3DCULL_CW, false, true},
        {"NONE", true, D3DCULL_NONE, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.setCull) {
            ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, c.cull), D3D_OK);
        }
        ClearTarget();
        ASSERT_EQ(DrawScreenTriangles(clockwise), D3D_OK);
        // This asks only whether the triangle was drawn. Which pixels it covers is the matter of
        // the cases above.
        EXPECT_EQ(!PixelsOf(kRed).empty(), c.clockwiseDrawn);
        ClearTarget();
        ASSERT_EQ(DrawScreenTriangles(counterClockwise), D3D_OK);
        EXPECT_EQ(!PixelsOf(kRed).empty(), c.counterClockwiseDrawn);
    }
}

// ---- Clipping ---------------------------------------------------------------------------------------

TEST_P(RasterizerTest, DepthOutsideZeroToOneIsClippedAway) {
    // A square from x = 0 to 16 whose depth runs from `leftZ` at the left edge to `rightZ` at the right.
    struct Case {
        const char* name;
        float leftZ;
        float rightZ;
        int firstColumn;  // columns drawn: [firstColumn, lastColumn]
        int lastColumn;
    };
    // A first column of -1 stands for nothing drawn. For the crossing rows, depth at column x is
    // leftZ + x / 16. From -0.5 it reaches 0 at column 8, which is kept, since the near plane's
    // cut makes a left edge there. From 0.5 it reaches 1 at column 8, which is dropped, since the
    // far plane's cut makes a right edge.
    const Case cases[] = {
        {"wholly in front of the near plane", -1.0f, -0.1f, -1, -1},
        {"wholly behind the far plane", 1.1f, 2.0f, -1, -1},
        {"crossing the near plane at x = 8", -0.5f, 0.5f, 8, 15},
        {"crossing the far plane at x = 8", 0.5f, 1.5f, 0, 7},
        {"inside", 0.0f, 1.0f, 0, 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTarget();
        // Top left, top right, bottom right, bottom left. Depth is the same at both corners of a
        // side, so it changes from column to column but not from row to row, and the cut is a
        // vertical line.
        const ScreenVertex tl{0, 0, c.leftZ, kRed}, tr{16, 0, c.rightZ, kRed}, br{16, 16, c.rightZ, kRed},
            bl{0, 16, c.leftZ, kRed};
        ASSERT_EQ(DrawScreenTriangles({tl, tr, br, tl, br, bl}), D3D_OK);
        const auto drawn = PixelsOf(kRed);
        if (c.firstColumn < 0) {
            EXPECT_TRUE(drawn.empty());
            // A continue and not a return, so that the rows after this one still run.
            continue;
        }
        EXPECT_EQ(drawn, Where(16, 16, [&](int x, int) { return x >= c.firstColumn && x <= c.lastColumn; }));
    }
}

TEST_P(RasterizerTest, TrianglesReachingFarOutsideTheViewportAreClippedToIt) {
    // Corners hundreds of viewports away (and behind the eye, w < 0) still cover exactly the pixels
    // inside; a smaller viewport keeps everything outside it untouched.
    const D3DVIEWPORT9 viewport{4, 4, 8, 8, 0.0f, 1.0f};
    // The viewport takes in columns and rows 4 to 11, which leaves a border of four pixels on each
    // side where drawing past it would show.
    ASSERT_EQ(device_->SetViewport(&viewport), D3D_OK);
    // Vertices are given in clip space here rather than through DrawScreenTriangles, so that w can
    // be chosen freely, negative included. Four floats and a packed colour make 20 bytes, and the
    // same sizeof is the stream's stride.
    struct ClipVertex {
        float x, y, z, w;
        D3DCOLOR color;
    };
    const ClipVertex huge[] = {{-1000, 1000, 0.5f, 1, kRed}, {1000, 1000, 0.5f, 1, kRed}, {0, -3000, 0.5f, 1, kRed}};
    // The third corner has w = -1, so dividing by w without clipping first would put it at (0, 1)
    // on the screen's top edge, with a depth of 0.5 that looks ordinary. Only where its pixels
    // land is checked, not which of the viewport's pixels they are.
    const ClipVertex behind[] = {{-1, 1, 0.5f, 1, kGreen}, {1, 1, 0.5f, 1, kGreen}, {0, -1, -0.5f, -1, kGreen}};
    for (const auto* vertices : {huge, behind}) {
        ClearTarget();
        // The size of huge serves for both arrays, since each holds three vertices.
        ASSERT_EQ(device_->SetStreamSource(0, MakeVertexBuffer(vertices, sizeof huge), 0, sizeof(ClipVertex)), D3D_OK);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        // The first vertex's colour tells which of the two triangles was drawn, red for the huge
        // one and green for the other.
        for (const auto& [x, y] : PixelsOf(vertices[0].color)) {
            EXPECT_TRUE(x >= 4 && x < 12 && y >= 4 && y < 12) << "pixel " << x << "," << y;
        }
    }
    // The huge triangle covers the whole viewport.
    ClearTarget();
    ASSERT_EQ(device_->SetStreamSource(0, MakeVertexBuffer(huge, sizeof huge), 0, sizeof(ClipVertex)), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    // 8 x 8 pixels. The loop above passes on an empty picture as well, so this count is what shows
    // that clipping keeps the part inside.
    EXPECT_EQ(PixelsOf(kRed).size(), 64u);
}

TEST_P(RasterizerTest, NonFiniteCoordinatesDrawNothingAndDoNotDisturbOtherTriangles) {
    // NaN compares false with everything, so a test written as "outside if less than" lets it
    // through. The cases below put it into positions, depth and w.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct ClipVertex {
        float x, y, z, w;
        D3DCOLOR color;
    };
    // The non-finite and degenerate ones come first, so a stray fill from any of them would show
    // under or around the good triangle drawn last.
    const ClipVertex vertices[] = {
        {nan, 0, 0.5f, 1, kGreen},  {1, 1, 0.5f, 1, kGreen}, {1, -1, 0.5f, 1, kGreen},
        {-1, inf, 0.5f, 1, kGreen}, {1, 1, 0.5f, 1, kGreen}, {1, -1, 0.5f, 1, kGreen},
        {-1, 1, 0.5f, 0, kGreen},   {1, 1, 0.5f, 0, kGreen}, {1, -1, 0.5f, 0, kGreen},  // w = 0
        {0, 0, 0, 0, kGreen},       {0, 0, 0, 0, kGreen},    {0, 0, 0, 0, kGreen},      // all zero
        {1, 1, 0.5f, nan, kGreen},  {1, 1, nan, 1, kGreen},  {-1, -1, 0.5f, 1, kGreen},
        {-1, 1, 0.5f, 1, kRed},     {1, 1, 0.5f, 1, kRed},   {-1, -1, 0.5f, 1, kRed},  // a good one
    };
    // Culling is off so that a degenerate triangle cannot drop out merely because its area happens
    // to come out with the culled sign.
    ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    ASSERT_EQ(device_->SetStreamSource(0, MakeVertexBuffer(vertices, sizeof vertices), 0, sizeof(ClipVertex)), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 6), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    // The good triangle's upper-left half; its diagonal from (16, 0) to (0, 16) is a right edge.
    EXPECT_EQ(PixelsOf(kRed), Where(16, 16, [](int x, int y) { return x + y < 16; }));
    // Green on the lower right half would come from one of the first five triangles, which the red
    // one does not cover there.
    EXPECT_TRUE(PixelsOf(kGreen).empty());
}

// The inputs are finite; it is the arithmetic on them that overflows. 1e30 / 1e-30 is 1e60, past
// the largest float of about 3.4e38, and 3e38 times the viewport's half width of 6 goes past it as
// well.
TEST_P(RasterizerTest, CoordinatesThatOverflowInTheDivideDrawNothingOutsideTheViewport) {
    struct ClipVertex {
        float x, y, z, w;
        D3DCOLOR color;
    };
    const D3DVIEWPORT9 viewport{2, 2, 12, 12, 0.0f, 1.0f};
    ASSERT_EQ(device_->SetViewport(&viewport), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    const ClipVertex vertices[] = {{1e30f, 1e30f, 0.5f, 1e-30f, kRed}, {-1e30f, 1e30f, 0.5f, 1e-30f, kRed},
                                   {0, -1e30f, 0.5f, 1e-30f, kRed},    {3e38f, 0, 0.5f, 1, kRed},
                                   {-3e38f, 3e38f, 0.5f, 1, kRed},     {0, -3e38f, 0.5f, 1, kRed}};
    ASSERT_EQ(device_->SetStreamSource(0, MakeVertexBuffer(vertices, sizeof vertices), 0, sizeof(ClipVertex)), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    // Bounds are what is checked: columns and rows 2 to 13. Whether these triangles draw something
    // inside the viewport is left open, so the loop also passes when nothing is drawn.
    for (const auto& [x, y] : PixelsOf(kRed)) {
        EXPECT_TRUE(x >= 2 && x < 14 && y >= 2 && y < 14) << "pixel " << x << "," << y;
    }
}

TEST_P(RasterizerTest, WildCoordinatesNeverReachPastTheViewport) {
    // Thousands of triangles whose corners mix ordinary, tiny, huge, infinite and NaN values: the draw
    // finishes, and nothing outside the viewport changes.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Picked for any of x, y, z and w alike, so that infinities meet each other, zeros meet tiny
    // w, and values near the end of the float range meet ordinary ones in the same triangle.
    const float special[] = {0.0f,  1.0f,   -1.0f, 0.5f, -0.5f, 1e-30f, -1e-30f, 1e30f, -1e30f,
                             3e38f, -3e38f, nan,   inf,  -inf,  1e-6f,  2.0f,    -2.0f};
    // A fixed seed gives the same vertices in each run, so a failure can be repeated.
    std::uint32_t state = 12345;
    auto next = [&] {
        // Unsigned arithmetic wraps modulo 2^32 by definition. The low bits of such a generator
        // repeat after short periods, which is why the lowest eight are dropped before the result
        // is used in remainders.
        state = state * 1664525u + 1013904223u;
        return state >> 8;
    };
    auto value = [&] {
        const std::uint32_t pick = next();
        // About one value in three comes from the special list. The rest run from (0 - 10000) /
        // 2500 = -4 to (20000 - 10000) / 2500 = 4 in steps of 0.0004, enough for many triangles
        // that are ordinary and visible.
        if (pick % 3 == 0) return special[next() % (sizeof special / sizeof special[0])];
        return (float(next() % 20001) - 10000.0f) / 2500.0f;  // [-4, 4]
    };
    struct ClipVertex {
        float x, y, z, w;
        D3DCOLOR color;
    };
    std::vector<ClipVertex> vertices(3 * 3000);
    for (ClipVertex& v : vertices) {
        // Values in a braced list are evaluated from left to right, so x, y, z and w take them
        // from the generator in a fixed order.
        v = {value(), value(), value(), value(), kRed};
    }
    // Columns 3 to 11 and rows 5 to 11. The sides differ and the corner is off the diagonal, so
    // mixing up x and y or width and height would put pixels outside.
    const D3DVIEWPORT9 viewport{3, 5, 9, 7, 0.0f, 1.0f};
    ASSERT_EQ(device_->SetViewport(&viewport), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    ASSERT_EQ(device_->SetStreamSource(0, MakeVertexBuffer(vertices.data(), UINT(vertices.size() * sizeof(ClipVertex))),
                                       0, sizeof(ClipVertex)),
              D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    for (D3DPRIMITIVETYPE type : {D3DPT_TRIANGLELIST, D3DPT_TRIANGLESTRIP, D3DPT_TRIANGLEFAN}) {
        // The same 9000 vertices feed all three types: a list takes three for each triangle, which
        // gives 3000, while a strip and a fan add one triangle per vertex after the first two,
        // which gives 8998.
        ASSERT_EQ(device_->DrawPrimitive(type, 0, type == D3DPT_TRIANGLELIST ? 3000 : 8998), D3D_OK);
    }
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    const auto drawn = PixelsOf(kRed);
    EXPECT_FALSE(drawn.empty()) << "ordinary triangles among them cover the viewport somewhere";
    for (const auto& [x, y] : drawn) {
        EXPECT_TRUE(x >= 3 && x < 12 && y >= 5 && y < 12) << "pixel " << x << "," << y;
    }
}

// ---- Depth ------------------------------------------------------------------------------------------

TEST_P(RasterizerTest, DepthStatesDecideWhichOfTwoOverlappingTrianglesShows) {
    // Two triangles over columns and rows 2 to 13 at one depth, so the border of the target stays
    // as the clear left it.
    auto square = [](float z, D3DCOLOR color) {
        const ScreenVertex tl{2, 2, z, color}, tr{14, 2, z, color}, br{14, 14, z, color}, bl{2, 14, z, color};
        return std::vector<ScreenVertex>{tl, tr, br, tl, br, bl};
    };
    struct Case {
        const char* name;
        DWORD zEnable;
        DWORD zWrite;
        DWORD zFunc;
        float firstZ;
        float secondZ;
        D3DCOLOR shown;
    };
    // The first square is red and the second green, both under the row's states and over a depth
    // of 1.0. In the last row red at 0.2 stores no depth, so green at 0.8 is compared with 1.0 and
    // passes; with writes on, as in the second row, it is compared with 0.2 and fails.
    const Case cases[] = {
        {"far then near", D3DZB_TRUE, TRUE, D3DCMP_LESSEQUAL, 0.8f, 0.2f, kGreen},
        {"near then far", D3DZB_TRUE, TRUE, D3DCMP_LESSEQUAL, 0.2f, 0.8f, kRed},
        {"equal depth passes less-or-equal", D3DZB_TRUE, TRUE, D3DCMP_LESSEQUAL, 0.5f, 0.5f, kGreen},
        {"equal depth fails less", D3DZB_TRUE, TRUE, D3DCMP_LESS, 0.5f, 0.5f, kRed},
        {"always: the last drawn shows", D3DZB_TRUE, TRUE, D3DCMP_ALWAYS, 0.2f, 0.8f, kGreen},
        {"never: nothing shows", D3DZB_TRUE, TRUE, D3DCMP_NEVER, 0.2f, 0.8f, kBlack},
        {"depth off: the last drawn shows", D3DZB_FALSE, TRUE, D3DCMP_LESSEQUAL, 0.2f, 0.8f, kGreen},
        {"no depth writes: the first leaves nothing behind", D3DZB_TRUE, FALSE, D3DCMP_LESSEQUAL, 0.2f, 0.8f, kGreen},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(device_->SetRenderState(D3DRS_ZENABLE, c.zEnable), D3D_OK);
        ASSERT_EQ(device_->SetRenderState(D3DRS_ZWRITEENABLE, c.zWrite), D3D_OK);
        ASSERT_EQ(device_->SetRenderState(D3DRS_ZFUNC, c.zFunc), D3D_OK);
        // Depth has to go back to 1.0 between rows, or the squares would be compared with what the
        // row before stored.
        ClearTarget();
        ASSERT_EQ(DrawScreenTriangles(square(c.firstZ, kRed)), D3D_OK);
        ASSERT_EQ(DrawScreenTriangles(square(c.secondZ, kGreen)), D3D_OK);
        EXPECT_EQ(PixelAt(8, 8), c.shown);
        // A pixel outside both squares: it shows that the picture was cleared and that the squares
        // keep to their place.
        EXPECT_EQ(PixelAt(0, 0), kBlack);
    }
}

TEST_P(RasterizerTest, DepthIsTestedAndWrittenPixelByPixelAcrossLargeTriangles) {
    // A near square whose edges cut through the middle of quads and of the rows of quads, then a far
    // rectangle over the whole target, then a middle one with LESS: the last shows what depth the first
    // two left behind.
    UseTarget(64, 48);
    auto rectangle = [](float left, float top, float right, float bottom, float z, D3DCOLOR color) {
        const ScreenVertex tl{left, top, z, color}, tr{right, top, z, color}, br{right, bottom, z, color},
            bl{left, bottom, z, color};
        return std::vector<ScreenVertex>{tl, tr, br, tl, br, bl};
    };
    // The pixels whose centres lie in the rectangle from (5.5, 2.5) to (37.5, 28.5): the first
    // whole column after 5.5 is 6 and the last before 37.5 is 37, and likewise 3 and 28 for the
    // rows. No centre lies on an edge, so the fill rule plays no part here.
    const auto insideSquare = [](int x, int y) { return x >= 6 && x <= 37 && y >= 3 && y <= 28; };
    struct Case {
        const char* name;
        DWORD zFunc;
        DWORD zWrite;
        bool alphaTest;                        // on, passing every pixel: depth is then written after shading
        D3DCOLOR farInside, farOutside;        // after the far rectangle
        D3DCOLOR middleInside, middleOutside;  // after the middle one
    };
    // For "less-or-equal", red at 0.75 fails against 0.25 inside the square and passes against 1.0
    // outside, and blue at 0.5 then does the same. For "greater", red passes inside and fails
    // outside, leaving 0.75 and 1.0, both behind blue. Without writes the buffer holds 1.0
    // throughout, so red and then blue pass everywhere.
    const Case cases[] = {
        {"less-or-equal", D3DCMP_LESSEQUAL, TRUE, false, kGreen, kRed, kGreen, kBlue},
        {"less-or-equal, alpha test on", D3DCMP_LESSEQUAL, TRUE, true, kGreen, kRed, kGreen, kBlue},
        {"greater", D3DCMP_GREATER, TRUE, false, kRed, kBlack, kBlue, kBlue},
        {"no depth writes", D3DCMP_LESSEQUAL, FALSE, false, kRed, kRed, kBlue, kBlue},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(device_->SetRenderState(D3DRS_ZWRITEENABLE, c.zWrite), D3D_OK);
        ASSERT_EQ(device_->SetRenderState(D3DRS_ALPHATESTENABLE, c.alphaTest), D3D_OK);
        ASSERT_EQ(device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS), D3D_OK);
        // The near square is drawn with less-or-equal whatever the row tests. Under "greater" its
        // 0.25 would fail against the cleared 1.0, and from the second row on the state still
        // holds the LESS set further down.
        ASSERT_EQ(device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESSEQUAL), D3D_OK);
        ClearTarget();
        ASSERT_EQ(DrawScreenTriangles(rectangle(5.5f, 2.5f, 37.5f, 28.5f, 0.25f, kGreen)), D3D_OK);
        ASSERT_EQ(device_->SetRenderState(D3DRS_ZFUNC, c.zFunc), D3D_OK);
        ASSERT_EQ(DrawScreenTriangles(rectangle(0, 0, 64, 48, 0.75f, kRed)), D3D_OK);
        std::vector<std::uint32_t> pixels = ReadPixels();
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                ASSERT_EQ(pixels[y * 64 + x], insideSquare(x, y) ? c.farInside : c.farOutside) << x << "," << y;
            }
        }
        // The blue rectangle makes the stored depth visible: blue appears exactly where more than
        // 0.5 was stored. A colour check after the far rectangle alone would miss a pixel that was
        // painted but whose depth was stored wrongly.
        ASSERT_EQ(device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS), D3D_OK);
        ASSERT_EQ(DrawScreenTriangles(rectangle(0, 0, 64, 48, 0.5f, kBlue)), D3D_OK);
        pixels = ReadPixels();
        for (int y = 0; y < 48; ++y) {
            for (int x = 0; x < 64; ++x) {
                ASSERT_EQ(pixels[y * 64 + x], insideSquare(x, y) ? c.middleInside : c.middleOutside) << x << "," << y;
            }
        }
    }
}

TEST_P(RasterizerTest, DepthIsInterpolatedAcrossATriangleAndMappedThroughTheViewport) {
    // A slope from z = 0 at the left to z = 1 at the right, then a flat square at z = 0.5: the square
    // shows only where the slope lies behind it. Halving the viewport's depth range moves the crossing.
    struct Case {
        float minZ;
        float maxZ;
        int firstSquareColumn;
    };
    // The slope stores minZ + (maxZ - minZ) * x / 16, and green at 0.5 passes where that is at
    // least 0.5. The full range gives x / 16, so column 8 is the first. 0 to 0.5 gives x / 32,
    // which would reach 0.5 at column 16, past the last one. 0.5 to 1 starts at 0.5 and passes
    // from column 0.
    const Case cases[] = {{0.0f, 1.0f, 8}, {0.0f, 0.5f, 16}, {0.5f, 1.0f, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minZ);
        const D3DVIEWPORT9 viewport{0, 0, 16, 16, c.minZ, c.maxZ};
        ASSERT_EQ(device_->SetViewport(&viewport), D3D_OK);
        ClearTarget();
        const ScreenVertex tl{0, 0, 0, kRed}, tr{16, 0, 1, kRed}, br{16, 16, 1, kRed}, bl{0, 16, 0, kRed};
        ASSERT_EQ(DrawScreenTriangles({tl, tr, br, tl, br, bl}), D3D_OK);
        // The flat square at the depth that lands on 0.5 in the buffer through this viewport.
        const float z = (0.5f - c.minZ) / (c.maxZ - c.minZ);
        // Outside 0 to 1 the square would be clipped away rather than compared. The three rows
        // above give 0.5, 1 and 0, the two limits included.
        if (z < 0.0f || z > 1.0f) {
            continue;
        }
        const ScreenVertex a{0, 0, z, kGreen}, b{16, 0, z, kGreen}, d{16, 16, z, kGreen}, e{0, 16, z, kGreen};
        ASSERT_EQ(DrawScreenTriangles({a, b, d, a, d, e}), D3D_OK);
        // Every row: pixels are shaded and their depth stored in quads and in rows of quads, and a depth
        // stored at the wrong place in either shows as a pixel on the wrong side of the crossing.
        const std::vector<std::uint32_t> pixels = ReadPixels();
        for (int y = 0; y < 16; ++y) {
            for (int x = 0; x < 16; ++x) {
                EXPECT_EQ(pixels[std::size_t(y) * 16 + std::size_t(x)], x >= c.firstSquareColumn ? kGreen : kRed)
                    << "pixel " << x << "," << y;
            }
        }
    }
}

// ---- Interpolation and colour -----------------------------------------------------------------------

TEST_P(RasterizerTest, ColoursAreInterpolatedWithPerspective) {
    // A square whose left edge is at w = 1 and right edge at w = 4; red runs 0 -> 255 from left to right.
    // Halfway across the screen the perspective-correct value is (0.5 / 4) / (0.5 / 1 + 0.5 / 4) = 0.2,
    // where screen-linear interpolation would give 0.5.
    ASSERT_EQ(device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE), D3D_OK);
    // The last value of each corner is its w. Screen positions stay those of a plain square, so a
    // difference from a linear ramp can only come from w.
    const ScreenVertex tl{0, 0, 0.5f, 0xFF000000, 1}, tr{16, 0, 0.5f, 0xFFFF0000, 4}, br{16, 16, 0.5f, 0xFFFF0000, 4},
        bl{0, 16, 0.5f, 0xFF000000, 1};
    ASSERT_EQ(DrawScreenTriangles({tl, tr, br, tl, br, bl}), D3D_OK);
    for (int x : {2, 8, 13}) {
        const float s = float(x) / 16.0f;
        // Red over w divided by one over w, both linear on the screen: red / w goes from 0 to 1/4
        // and 1 / w from 1 to 1/4. At x = 2 this gives about 8.8 of 255 and at x = 13 about 133,
        // where a linear ramp would give 32 and 207, far outside the tolerance of 1.5.
        const float expected = (s / 4.0f) / ((1.0f - s) + s / 4.0f);
        // One row in the upper part and one in the lower, so that both triangles of the square are
        // sampled: (2, 3) lies below the diagonal and (13, 3) above it.
        for (int y : {3, 12}) {
            const int red = int((PixelAt(x, y) >> 16) & 0xFF);
            EXPECT_NEAR(red, expected * 255.0f, 1.5f) << "pixel " << x << "," << y;
        }
    }
}

TEST_P(RasterizerTest, ColourIsSaturatedAndRoundedForEightBitTargetsAndKeptForFloatTargets) {
    // The pixel shader's output comes from constant 0 and not from the vertices, whose colour is 0
    // in this case. That allows values outside 0 to 1, which a packed vertex colour cannot carry.
    ASSERT_EQ(device_->SetPixelShader(MakePixelShader(ConstantPixelShader())), D3D_OK);
    const ScreenVertex tl{0, 0, 0.5f, 0}, tr{16, 0, 0.5f, 0}, br{16, 16, 0.5f, 0}, bl{0, 16, 0.5f, 0};
    const std::vector<ScreenVertex> square = {tl, tr, br, tl, br, bl};
    // The expected 0xAARRGGBB follows channel by channel: alpha 0.2 gives 0x33, red 1.5 is cut to
    // 0xFF, green -0.25 to 0x00 and blue 0.5 becomes 0x80.
    const float shaderColor[4] = {1.5f, -0.25f, 0.5f, 0.2f};  // r, g, b, a
    ASSERT_EQ(device_->SetPixelShaderConstantF(0, shaderColor, 1), D3D_OK);

    ASSERT_EQ(DrawScreenTriangles(square), D3D_OK);
    // 0.5 * 255 = 127.5 rounds to 128; 0.2 * 255 = 51.
    EXPECT_EQ(PixelAt(7, 7), 0x33FF0080u);

    // The shader and its constant stay set when the target changes, so the same four values are
    // converted for the next format.
    UseTarget(16, 16, D3DFMT_X8R8G8B8);
    ASSERT_EQ(DrawScreenTriangles(square), D3D_OK);
    EXPECT_EQ(PixelAt(7, 7), 0xFFFF0080u) << "the unused byte of X8R8G8B8 stays 0xFF";

    UseTarget(16, 16, D3DFMT_A32B32G32R32F);
    ASSERT_EQ(DrawScreenTriangles(square), D3D_OK);
    // A float target holds the values as the shader gave them, 1.5 and -0.25 included, and in the
    // order red, green, blue, alpha. The comparison is exact, since no rounding may take place.
    EXPECT_EQ(ReadFloatPixel(7, 7), (std::vector<float>{1.5f, -0.25f, 0.5f, 0.2f}));
}

TEST_P(RasterizerTest, EveryShaderValueBecomesTheByteOfItsSaturatedAndRoundedValue) {
    // What lies outside [0, 1] or is no number at all, values just either side of a rounding step, and
    // values a conversion to integers would overflow, in each channel of both 8-bit formats.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        float value;
        std::uint32_t byte;
    };
    // The rule is to cut to 0 to 1, with NaN as 0, then multiply by 255 and round to nearest.
    // 0.001 gives 0.255 and so 0, 0.002 gives 0.51 and so 1, 0.5 gives 127.5 and so 128.
    // 2147483648 is 2^31, one more than a signed 32-bit integer holds, so converting before
    // cutting would go wrong.
    const Case cases[] = {{nan, 0},        {-nan, 0},    {inf, 255},           {-inf, 0},
                          {1e30f, 255},    {-1e30f, 0},  {2147483648.0f, 255}, {-2147483648.0f, 0},
                          {-0.0f, 0},      {-0.001f, 0}, {0.001f, 0},          {0.002f, 1},
                          {1.0f / 255, 1}, {0.5f, 128},  {0.9999f, 255},       {1.0f, 255},
                          {1.0001f, 255}};
    ASSERT_EQ(device_->SetPixelShader(MakePixelShader(ConstantPixelShader())), D3D_OK);
    const ScreenVertex tl{0, 0, 0.5f, 0}, tr{16, 0, 0.5f, 0}, br{16, 16, 0.5f, 0}, bl{0, 16, 0.5f, 0};
    const std::vector<ScreenVertex> square = {tl, tr, br, tl, br, bl};
    for (D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}) {
        UseTarget(16, 16, format);
        for (const Case& c : cases) {
            for (int channel = 0; channel < 4; ++channel) {
                SCOPED_TRACE(testing::Message() << "format " << format << ", " << c.value << " in channel " << channel);
                // 0.25 * 255 = 63.75 rounds to 64. The three other channels hold this ordinary
                // value, so one that is disturbed by its neighbour's NaN or infinity shows as
                // well.
                float color[4] = {0.25f, 0.25f, 0.25f, 0.25f};  // r, g, b, a: 64 each
                color[channel] = c.value;
                ASSERT_EQ(device_->SetPixelShaderConstantF(0, color, 1), D3D_OK);
                ASSERT_EQ(DrawScreenTriangles(square), D3D_OK);
                std::uint32_t bytes[4] = {64, 64, 64, 64};
                bytes[channel] = c.byte;
                // The fourth byte of X8R8G8B8 reads as 0xFF whatever alpha the shader gives, NaN
                // included, so the expectation for channel 3 is replaced here.
                if (format == D3DFMT_X8R8G8B8) bytes[3] = 0xFF;
                // The arrays are in the order red, green, blue, alpha, while the pixel has alpha
                // in the highest byte and blue in the lowest, hence the indices 3, 0, 1, 2.
                ASSERT_EQ(PixelAt(9, 6), (bytes[3] << 24) | (bytes[0] << 16) | (bytes[1] << 8) | bytes[2]);
            }
        }
    }
}

TEST_P(RasterizerTest, ColourWriteMaskKeepsTheMaskedChannels) {
    ASSERT_EQ(device_->SetPixelShader(MakePixelShader(ConstantPixelShader())), D3D_OK);
    const float white[4] = {1, 1, 1, 1};
    ASSERT_EQ(device_->SetPixelShaderConstantF(0, white, 1), D3D_OK);
    const ScreenVertex tl{0, 0, 0.5f, 0}, tr{16, 0, 0.5f, 0}, br{16, 16, 0.5f, 0}, bl{0, 16, 0.5f, 0};
    struct Case {
        DWORD mask;
        std::uint32_t expected;  // over a clear of 0x40102030
    };
    // The clear's bytes are alpha 0x40, red 0x10, green 0x20 and blue 0x30, four different values,
    // so a channel written in another's place shows. White then turns exactly the enabled bytes
    // into 0xFF: green with alpha gives 0xFF10FF30.
    const Case cases[] = {
        {D3DCOLORWRITEENABLE_RED, 0x40FF2030},
        {D3DCOLORWRITEENABLE_GREEN | D3DCOLORWRITEENABLE_ALPHA, 0xFF10FF30},
        {D3DCOLORWRITEENABLE_BLUE, 0x401020FF},
        {0, 0x40102030},
        {0xF, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask);
        // Each row starts again from the full clear colour, since the bytes it expects to be kept
        // are those of the clear and not of the row before.
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0x40102030, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device_->SetRenderState(D3DRS_COLORWRITEENABLE, c.mask), D3D_OK);
        ASSERT_EQ(DrawScreenTriangles({tl, tr, br, tl, br, bl}), D3D_OK);
        EXPECT_EQ(PixelAt(5, 5), c.expected);
    }
}

TEST_P(RasterizerTest, AlphaTestKeepsPixelsWhoseAlphaComparesWithTheReference) {
    ASSERT_EQ(device_->SetPixelShader(MakePixelShader(ConstantPixelShader())), D3D_OK);
    const ScreenVertex tl{0, 0, 0.5f, 0}, tr{16, 0, 0.5f, 0}, br{16, 16, 0.5f, 0}, bl{0, 16, 0.5f, 0};
    struct Case {
        const char* name;
        DWORD enable;
        DWORD func;
        DWORD reference;
        float alpha;
        bool drawn;
    };
    // The reference counts as its value over 255. 128 / 255 is about 0.502, so an alpha of 0.5
    // fails greater-or-equal, although it would be stored as 128 after rounding: the test uses the
    // shader's value, not the stored byte. Likewise 1.5 is greater than 255 / 255, which it would
    // not be once cut to 1.
    const Case cases[] = {
        {"off: even never draws", FALSE, D3DCMP_NEVER, 0, 0.5f, true},
        {"never", TRUE, D3DCMP_NEVER, 0, 0.5f, false},
        {"always", TRUE, D3DCMP_ALWAYS, 255, 0.5f, true},
        {"less than 1.0", TRUE, D3DCMP_LESS, 255, 0.5f, true},
        {"greater than 1.0", TRUE, D3DCMP_GREATER, 255, 0.5f, false},
        {"equal to 1.0", TRUE, D3DCMP_EQUAL, 255, 1.0f, true},
        {"alpha beyond 1 compares as computed", TRUE, D3DCMP_GREATER, 255, 1.5f, true},
        {"greater or equal to 128/255", TRUE, D3DCMP_GREATEREQUAL, 128, 0.5f, false},
        {"only the low byte of the reference counts", TRUE, D3DCMP_LESS, 0x100 | 200, 0.5f, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Needed before each row, or the green of a row that drew would still be there for one
        // that must not.
        ClearTarget();
        ASSERT_EQ(device_->SetRenderState(D3DRS_ALPHATESTENABLE, c.enable), D3D_OK);
        ASSERT_EQ(device_->SetRenderState(D3DRS_ALPHAFUNC, c.func), D3D_OK);
        ASSERT_EQ(device_->SetRenderState(D3DRS_ALPHAREF, c.reference), D3D_OK);
        const float color[4] = {0, 1, 0, c.alpha};
        ASSERT_EQ(device_->SetPixelShaderConstantF(0, color, 1), D3D_OK);
        ASSERT_EQ(DrawScreenTriangles({tl, tr, br, tl, br, bl}), D3D_OK);
        // Alpha is masked out because it differs from row to row with the value under test. What
        // remains is pure green where the square was drawn and 0 where the clear still shows.
        EXPECT_EQ((PixelAt(6, 9) & 0x00FFFFFF) == 0x0000FF00, c.drawn);
    }
}

// The near square is rejected by its alpha and the far one is drawn after it. Had the rejected
// pixels stored their 0.2, the far square at 0.8 would fail the depth test and the pixel would
// stay black. This is why depth cannot simply be stored ahead of shading while the alpha test is
// on.
TEST_P(RasterizerTest, PixelsTheAlphaTestRejectsLeaveNoDepthBehind) {
    ASSERT_EQ(device_->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_ALPHAREF, 128), D3D_OK);
    auto square = [](float z, D3DCOLOR color) {
        const ScreenVertex tl{0, 0, z, color}, tr{16, 0, z, color}, br{16, 16, z, color}, bl{0, 16, z, color};
        return std::vector<ScreenVertex>{tl, tr, br, tl, br, bl};
    };
    ASSERT_EQ(DrawScreenTriangles(square(0.2f, 0x10FF0000)), D3D_OK);  // near, alpha 16/255: rejected
    ASSERT_EQ(DrawScreenTriangles(square(0.8f, 0xFF00FF00)), D3D_OK);  // far, opaque
    EXPECT_EQ(PixelAt(8, 8), kGreen);
}

TEST_P(RasterizerTest, ScissorRectLimitsDrawingWhenEnabled) {
    // Left, top, right, bottom, with right and bottom excluded: columns 3 to 8 and rows 4 and 5,
    // twelve pixels in all. The rectangle is set before the test is enabled, so the first draw
    // shows that setting it alone limits nothing.
    const RECT scissor{3, 4, 9, 6};
    ASSERT_EQ(device_->SetScissorRect(&scissor), D3D_OK);
    const ScreenVertex tl{0, 0, 0.5f, kRed}, tr{16, 0, 0.5f, kRed}, br{16, 16, 0.5f, kRed}, bl{0, 16, 0.5f, kRed};
    ASSERT_EQ(DrawScreenTriangles({tl, tr, br, tl, br, bl}), D3D_OK);
    EXPECT_EQ(PixelsOf(kRed).size(), 256u) << "scissor test is off by default";

    // The first draw painted the whole target, so without a clear the red outside the rectangle
    // would remain from it.
    ClearTarget();
    ASSERT_EQ(device_->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE), D3D_OK);
    ASSERT_EQ(DrawScreenTriangles({tl, tr, br, tl, br, bl}), D3D_OK);
    EXPECT_EQ(PixelsOf(kRed), Where(16, 16, [](int x, int y) { return x >= 3 && x < 9 && y >= 4 && y < 6; }));
}

TEST_P(RasterizerTest, PixelShaderSeesPixelCentresAsIntegerPositions) {
    // ps: oC0 = vPos * c0 (c0 = 1/255 in x and y): a pixel's red is its x, its green its y.
    std::vector<DWORD> code = {kPixelVersion};
    code.insert(code.end(), {Instruction(kDcl, 2), 0x80000000u, Dst(kMisc, 0, 0x3)});
    // The temporary is first filled from constant 1, which is (0, 0, 0, 1). The multiply after it
    // writes only x and y, so blue stays 0 and alpha 1.
    code.insert(code.end(), {Instruction(kMov, 2), Dst(kTemp, 0), Src(kConst, 1)});
    code.insert(code.end(), {Instruction(kMul, 3), Dst(kTemp, 0, 0x3), Src(kMisc, 0), Src(kConst, 0)});
    code.insert(code.end(), {Instruction(kMov, 2), Dst(kColorOut, 0), Src(kTemp, 0)});
    code.push_back(kEnd);
    ASSERT_EQ(device_->SetPixelShader(MakePixelShader(code)), D3D_OK);
    // Two constants of four values each: the scale 1/255 in x and y, then the fill for the
    // channels the position does not provide.
    const float scale[8] = {1.0f / 255, 1.0f / 255, 0, 0, 0, 0, 0, 1};
    ASSERT_EQ(device_->SetPixelShaderConstantF(0, scale, 2), D3D_OK);
    const ScreenVertex tl{0, 0, 0.5f, 0}, tr{16, 0, 0.5f, 0}, br{16, 16, 0.5f, 0}, bl{0, 16, 0.5f, 0};
    ASSERT_EQ(DrawScreenTriangles({tl, tr, br, tl, br, bl}), D3D_OK);
    for (auto [x, y] : {std::pair{0, 0}, std::pair{5, 9}, std::pair{15, 15}}) {
        // Position times 1/255 is stored as that many steps of 255, so the byte is the coordinate
        // itself: pixel (5, 9) reads 0xFF050900. Centres at half coordinates would give values
        // such as 5.5, which round to another byte.
        EXPECT_EQ(PixelAt(x, y), 0xFF000000u | (std::uint32_t(x) << 16) | (std::uint32_t(y) << 8));
    }
}

// ---- Primitive types and indices --------------------------------------------------------------------

TEST_P(RasterizerTest, StripsAndFansCoverTheSameSquareAsAList) {
    struct ClipVertex {
        float x, y, z, w;
        D3DCOLOR color;
    };
    // The square from pixel 4 to 12 (clip -0.5 .. 0.5), in the order each type wants.
    const ClipVertex strip[] = {{-0.5f, 0.5f, 0.5f, 1, kRed},
                                {0.5f, 0.5f, 0.5f, 1, kRed},
                                {-0.5f, -0.5f, 0.5f, 1, kRed},
                                {0.5f, -0.5f, 0.5f, 1, kRed}};
    // A fan turns about its first vertex: triangles 0 1 2 and 0 2 3, so the corners run around the
    // square. A strip instead takes 0 1 2 and then 1 2 3 with its winding reversed. That reversal
    // is needed here, as the default culling would otherwise drop the second half.
    const ClipVertex fan[] = {{-0.5f, 0.5f, 0.5f, 1, kRed},
                              {0.5f, 0.5f, 0.5f, 1, kRed},
                              {0.5f, -0.5f, 0.5f, 1, kRed},
                              {-0.5f, -0.5f, 0.5f, 1, kRed}};
    struct Case {
        const char* name;
        D3DPRIMITIVETYPE type;
        const ClipVertex* vertices;
    };
    for (const Case& c : {Case{"strip", D3DPT_TRIANGLESTRIP, strip}, Case{"fan", D3DPT_TRIANGLEFAN, fan}}) {
        SCOPED_TRACE(c.name);
        ClearTarget();
        // The size of strip is right for the fan too, since both arrays hold four vertices.
        ASSERT_EQ(device_->SetStreamSource(0, MakeVertexBuffer(c.vertices, sizeof strip), 0, sizeof(ClipVertex)),
                  D3D_OK);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        ASSERT_EQ(device_->DrawPrimitive(c.type, 0, 2), D3D_OK);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        // Clip -0.5 is pixel 4 and 0.5 is pixel 12, the right and bottom edges excluded, which
        // leaves columns and rows 4 to 11.
        EXPECT_EQ(PixelsOf(kRed), Where(16, 16, [](int x, int y) { return x >= 4 && x < 12 && y >= 4 && y < 12; }));
    }
}

TEST_P(RasterizerTest, IndexedTrianglesNamingMissingVerticesAreSkipped) {
    struct ClipVertex {
        float x, y, z, w;
        D3DCOLOR color;
    };
    // Four corners of the whole target: 0 top left, 1 top right, 2 bottom right, 3 bottom left.
    const ClipVertex corners[] = {
        {-1, 1, 0.5f, 1, kRed}, {1, 1, 0.5f, 1, kRed}, {1, -1, 0.5f, 1, kRed}, {-1, -1, 0.5f, 1, kRed}};
    ASSERT_EQ(device_->SetStreamSource(0, MakeVertexBuffer(corners, sizeof corners), 0, sizeof(ClipVertex)), D3D_OK);
    struct Case {
        const char* name;
        std::vector<std::uint32_t> indices;
        D3DFORMAT format;
        INT baseVertex;
        UINT primitives;
        bool upperRightDrawn;  // triangle 0 1 2
        bool lowerLeftDrawn;   // triangle 0 2 3
    };
    // An index plus the base vertex must name one of the four vertices, or its triangle is skipped
    // while the others are still drawn. With base 2 the triangles become 2 3 4 and 2 4 5, both
    // past the end. With base -1, the indices 1 to 4 become 0 to 3. Asked for a million
    // primitives, six indices still make two triangles.
    const Case cases[] = {
        {"both exist", {0, 1, 2, 0, 2, 3}, D3DFMT_INDEX32, 0, 2, true, true},
        {"index past the buffer", {0, 1, 2, 0, 2, 100}, D3DFMT_INDEX32, 0, 2, true, false},
        {"huge 32-bit index", {0, 1, 0xFFFFFFFF, 0, 2, 3}, D3DFMT_INDEX32, 0, 2, false, true},
        {"16-bit indices", {0, 1, 2, 0, 2, 3}, D3DFMT_INDEX16, 0, 2, true, true},
        {"base vertex moves them all past the end", {0, 1, 2, 0, 2, 3}, D3DFMT_INDEX16, 2, 2, false, false},
        {"negative base vertex", {1, 2, 3, 1, 3, 4}, D3DFMT_INDEX32, -1, 2, true, true},
        {"more primitives than indices", {0, 1, 2, 0, 2, 3}, D3DFMT_INDEX32, 0, 1000000, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The indices are kept as 32-bit values in the table and written in the buffer's own
        // width.
        const int size = c.format == D3DFMT_INDEX32 ? 4 : 2;
        IDirect3DIndexBuffer9* indices = nullptr;
        ASSERT_EQ(
            device_->CreateIndexBuffer(UINT(c.indices.size() * size), 0, c.format, D3DPOOL_DEFAULT, &indices, nullptr),
            D3D_OK);
        Keep(indices);
        std::uint8_t* data = nullptr;
        // Offset 0 and size 0 lock the whole buffer.
        ASSERT_EQ(indices->Lock(0, 0, reinterpret_cast<void**>(&data), 0), D3D_OK);
        for (std::size_t i = 0; i < c.indices.size(); ++i) {
            std::memcpy(data + i * size, &c.indices[i], size);  // little-endian: the low bytes
        }
        ASSERT_EQ(indices->Unlock(), D3D_OK);
        ASSERT_EQ(device_->SetIndices(indices), D3D_OK);
        ClearTarget();
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        // The draw is expected to succeed even when triangles are skipped: bad indices cost their
        // triangle, not the call.
        ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, c.baseVertex, 0, 4, 0, c.primitives), D3D_OK);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        // One pixel well inside each half and away from their shared diagonal, so each answers for
        // its own triangle.
        EXPECT_EQ(PixelAt(12, 3) == kRed, c.upperRightDrawn);
        EXPECT_EQ(PixelAt(3, 12) == kRed, c.lowerLeftDrawn);
    }
}

// Indices close together (a mesh's, with few vertices left out) and far apart find their vertices alike:
// each triangle is drawn from the vertices its indices name, whatever the spread.
TEST_P(RasterizerTest, IndicesCloseTogetherAndFarApartNameTheSameVertices) {
    struct ClipVertex {
        float x, y, z, w;
        D3DCOLOR color;
    };
    // Every vertex off the target but the corners, 0 top left, 1 top right, 2 bottom right, 3 bottom left,
    // which stand at several places.
    std::vector<ClipVertex> vertices(5000, ClipVertex{3, 3, 0.5f, 1, kRed});
    const ClipVertex corners[] = {
        {-1, 1, 0.5f, 1, kRed}, {1, 1, 0.5f, 1, kRed}, {1, -1, 0.5f, 1, kRed}, {-1, -1, 0.5f, 1, kRed}};
    // Copies of the four corners at 0 to 3, 40 to 43, 2500 to 2503 and 4996 to 4999, the last
    // ending exactly at the vector's end. A corner is therefore known by its index less the start
    // of its copy.
    for (std::size_t at : {0u, 40u, 2500u, 4996u}) {
        std::copy(std::begin(corners), std::end(corners), vertices.begin() + at);
    }
    ASSERT_EQ(device_->SetStreamSource(0, MakeVertexBuffer(vertices.data(), UINT(vertices.size() * sizeof(ClipVertex))),
                                       0, sizeof(ClipVertex)),
              D3D_OK);
    struct Case {
        const char* name;
        std::vector<std::uint32_t> indices;
    };
    // The last row takes each corner from a different copy: 0 is a top left, 2501 a top right and
    // 4998 a bottom right, then 4996, 2502 and 43 are top left, bottom right and bottom left. The
    // indices span nearly the whole buffer but name six vertices. The second row draws the full
    // square twice, from two copies.
    const Case cases[] = {
        {"one run of vertices", {0, 1, 2, 0, 2, 3}},
        {"a run with gaps", {40, 41, 42, 40, 42, 43, 0, 1, 2, 2, 3, 0}},
        {"far apart", {0, 2501, 4998, 4996, 2502, 43}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IDirect3DIndexBuffer9* indices = nullptr;
        ASSERT_EQ(device_->CreateIndexBuffer(UINT(c.indices.size() * 4), 0, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &indices,
                                             nullptr),
                  D3D_OK);
        Keep(indices);
        void* data = nullptr;
        ASSERT_EQ(indices->Lock(0, 0, &data, 0), D3D_OK);
        std::memcpy(data, c.indices.data(), c.indices.size() * 4);
        ASSERT_EQ(indices->Unlock(), D3D_OK);
        ASSERT_EQ(device_->SetIndices(indices), D3D_OK);
        ClearTarget();
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        // The range given is the full 5000 vertices for each row, so it says nothing about how
        // close together the indices really are.
        ASSERT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 5000, 0, UINT(c.indices.size() / 3)), D3D_OK);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        // The whole target must be red. A corner looked up wrongly would mostly be one of the
        // filler vertices off the target, and its triangle would leave pixels uncovered.
        EXPECT_EQ(PixelsOf(kRed), Where(16, 16, [](int, int) { return true; }));
    }
}

TEST_P(RasterizerTest, VerticesPastTheEndOfTheStreamAreNotRead) {
    struct ClipVertex {
        float x, y, z, w;
        D3DCOLOR color;
    };
    const ClipVertex one[] = {{-1, 1, 0.5f, 1, kRed}, {1, 1, 0.5f, 1, kRed}, {1, -1, 0.5f, 1, kRed}};
    struct Case {
        const char* name;
        UINT offset;
        UINT start;
        UINT primitives;
        bool drawn;
    };
    // A vertex takes 20 bytes and the buffer holds three. An offset of 20 leaves two, too few for
    // a triangle, and a start of 3 leaves none. Asked for a hundred primitives, the one complete
    // triangle is still drawn and the rest are dropped.
    const Case cases[] = {
        {"the three there are", 0, 0, 1, true},
        {"asked for a hundred", 0, 0, 100, true},
        {"starting past them", 0, 3, 1, false},
        {"stream offset leaves two", 20, 0, 1, false},
    };
    IDirect3DVertexBuffer9* buffer = MakeVertexBuffer(one, sizeof one);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ClearTarget();
        ASSERT_EQ(device_->SetStreamSource(0, buffer, c.offset, sizeof(ClipVertex)), D3D_OK);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        // Success is expected in each row, also where there is nothing to draw.
        ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, c.start, c.primitives), D3D_OK);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        EXPECT_EQ(PixelAt(12, 3) == kRed, c.drawn);
    }
}

// ---- Worker threads ------------------------------------------------------------------------------------

TEST_P(RasterizerTest, ClearsAndReadBackReachEveryPixelWhateverTheThreads) {
    // Each thread count clears to its own colours and depths, the inside and outside of a rectangle
    // swapped from one count to the next, so a piece a thread left out shows as the last count's value.
    IDirect3DSurface9* target = UseTarget(96, 80);
    // GetRenderTargetData copies into a system memory surface of the same size and format as the
    // target, hence the matching values.
    IDirect3DSurface9* copy = nullptr;
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(96, 80, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &copy, nullptr), D3D_OK);
    // Columns 13 to 60 and rows 7 to 70. Odd edges make the rectangle begin and end inside quads
    // rather than between them.
    const D3DRECT rect = {13, 7, 61, 71};
    const auto inside = [&](int x, int y) { return x >= rect.x1 && x < rect.x2 && y >= rect.y1 && y < rect.y2; };
    // Two clockwise triangles reaching one pixel past the target on each side, so that no pixel of
    // it lies on an outer edge and the depth test alone decides where red appears.
    const std::vector<ScreenVertex> screen = {
        {-1, -1, 0.5f, kRed, 1}, {97, -1, 0.5f, kRed, 1}, {-1, 81, 0.5f, kRed, 1},
        {97, -1, 0.5f, kRed, 1}, {97, 81, 0.5f, kRed, 1}, {-1, 81, 0.5f, kRed, 1},
    };
    ASSERT_EQ(device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE), D3D_OK);
    ASSERT_EQ(device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS), D3D_OK);
    int turn = 0;
    // The count goes down as well as up, and 1 and 7 come back after others have run, so changing
    // the number of threads in either direction is covered.
    for (int threads : {1, 2, 3, 7, 1, 7}) {
        SCOPED_TRACE(threads);
        d3d9::test::UsePixelThreads(threads, true);
        // The old value of turn decides the swap, while the colours below use the raised one. The
        // first pass is thus not swapped and uses 0x10: outer 0xFF000010, inner 0xFF001000. The
        // sixth uses 0x60, so no two passes share a colour.
        const bool swapped = turn++ % 2 == 1;
        const D3DCOLOR outer = 0xFF000000u | std::uint32_t(0x10 * turn);
        const D3DCOLOR inner = 0xFF000000u | (std::uint32_t(0x10 * turn) << 8);
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, outer, swapped ? 0.25f : 1.0f, 0),
                  D3D_OK);
        // The second clear goes over the first and must come after it, as the first covers the
        // rectangle too.
        ASSERT_EQ(device_->Clear(1, &rect, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, inner, swapped ? 1.0f : 0.25f, 0),
                  D3D_OK);
        // Depth 0.5 passes only where the clear left 1.0.
        ASSERT_EQ(DrawScreenTriangles(screen), D3D_OK);
        const std::vector<std::uint32_t> pixels = ReadPixels();
        for (int y = 0; y < 80; ++y) {
            for (int x = 0; x < 96; ++x) {
                const bool in = inside(x, y);
                // Not swapped, depth is 1.0 outside the rectangle and 0.25 inside, so red at 0.5
                // shows outside and the inner colour survives. Swapped, it is the other way round.
                // In both, red is where being inside equals being swapped.
                const D3DCOLOR expected = in == swapped ? kRed : (in ? inner : outer);
                ASSERT_EQ(pixels[y * 96 + x], expected) << x << "," << y;
            }
        }
        ASSERT_EQ(device_->GetRenderTargetData(target, copy), D3D_OK);
        D3DLOCKED_RECT locked;
        ASSERT_EQ(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        for (int y = 0; y < 80; ++y) {
            // Rows are found by the surface's pitch, which may be larger than the 96 * 4 = 384
            // bytes of pixels in a row.
            const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(locked.pBits) +
                                                                     y * locked.Pitch);
            for (int x = 0; x < 96; ++x) {
                // The copy is compared with what the lock returned, so the two ways of reading the
                // target have to agree.
                ASSERT_EQ(row[x], pixels[y * 96 + x]) << x << "," << y;
            }
        }
        ASSERT_EQ(copy->UnlockRect(), D3D_OK);
    }
    // This surface was not handed to Keep, so the case releases it itself.
    copy->Release();
}

// A whole clear is only recorded, and written where draws first reach (PendingClear.hpp). Frames drawn that
// way, read back without ever locking the target, must show exactly what the same frames show when every
// clear is written at once: a clear split into two rectangles is. Targets cut tiles off at their right and
// bottom edges, with a depth buffer of their own size (so its clears are whole too), on several threads.
TEST_P(RasterizerTest, FramesOverAWholeClearReadBackAsOverAClearWrittenAtOnce) {
    struct Case {
        UINT width, height;
        D3DFORMAT format;
        int threads;
    };
    const Case cases[] = {{150, 71, D3DFMT_A8R8G8B8, 1},
                          {150, 71, D3DFMT_X8R8G8B8, 3},
                          {64, 2, D3DFMT_A8R8G8B8, 2},
                          {37, 9, D3DFMT_X8R8G8B8, 1},
                          {3, 1, D3DFMT_A8R8G8B8, 1}};
    ASSERT_EQ(device_->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE), D3D_OK);
    // With LESS, a pixel at exactly the cleared or stored depth is rejected, so a depth that a
    // pending clear had not yet supplied changes the picture.
    ASSERT_EQ(device_->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS), D3D_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " format " << c.format << ", " << c.threads
                                        << " threads");
        d3d9::test::UsePixelThreads(c.threads, true);
        IDirect3DSurface9* target = UseTarget(c.width, c.height, c.format);
        // A depth buffer of the target's own size, one for each row, because the sizes differ
        // between rows.
        IDirect3DSurface9* depth = nullptr;
        ASSERT_EQ(device_->CreateDepthStencilSurface(c.width, c.height, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, FALSE,
                                                     &depth, nullptr),
                  D3D_OK);
        Keep(depth);
        ASSERT_EQ(device_->SetDepthStencilSurface(depth), D3D_OK);
        IDirect3DSurface9* copy = nullptr;
        ASSERT_EQ(device_->CreateOffscreenPlainSurface(c.width, c.height, c.format, D3DPOOL_SYSTEMMEM, &copy, nullptr),
                  D3D_OK);
        Keep(copy);

        // Frame f: a clear of its own colour and depth, then triangles in front of each other, behind the
        // cleared depth in some frames, across tile edges and the target's, and a small one far from them.
        const D3DCOLOR clearColors[] = {0x80102030u, 0xFF405060u, 0x00A0B0C0u};
        // The triangles' depths lie between 0.2 and 0.9. At 1.0 they can all pass, at 0.6 those at
        // 0.9 fail against the clear, and at 0.45 the first one at 0.5 fails too. The colours and
        // depths are looked up by frame number.
        const float clearDepths[] = {1.0f, 0.6f, 0.45f};
        // Apart from the way of clearing, the lambda depends on the frame number and the row's
        // size alone, so frame f drawn with whole true and with whole false asks for the same
        // picture.
        const auto drawFrame = [&](int f, bool whole) {
            const float w = float(c.width), h = float(c.height), shift = float(7 * f);
            if (whole) {
                ASSERT_EQ(
                    device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clearColors[f], clearDepths[f], 0),
                    D3D_OK);
            } else {
                // Halves of rows, or of columns for a single row.
                const LONG across = c.height > 1 ? LONG(c.width) : LONG(c.width / 2);
                // 71 rows are split into 0 to 34 and 35 to 70. The 3 x 1 target has no second row
                // to give, so it is split by columns instead, into column 0 and columns 1 to 2.
                const LONG down = c.height > 1 ? LONG(c.height / 2) : 1;
                // The two rectangles meet without a gap or an overlap and cover the target
                // together, so the result equals a whole clear although neither of them is one.
                const D3DRECT halves[] = {
                    {0, 0, across, down},
                    {c.height > 1 ? 0 : across, c.height > 1 ? down : 0, LONG(c.width), LONG(c.height)}};
                ASSERT_EQ(
                    device_->Clear(2, halves, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, clearColors[f], clearDepths[f], 0),
                    D3D_OK);
            }
            const std::vector<ScreenVertex> triangles = {{-5 + shift, -3, 0.5f, 0xFFFF0000},
                                                         {0.8f * w + shift, 0.1f * h, 0.5f, 0xFF00FF00},
                                                         {0.3f * w, 1.2f * h, 0.5f, 0xFF0000FF},
                                                         {0.5f * w, 0.2f * h, 0.4f, 0xFFFFFF00, 2.0f},
                                                         {1.1f * w, 0.6f * h, 0.55f, 0xFF00FFFF, 0.5f},
                                                         {0.2f * w - shift, 0.9f * h, 0.3f, 0x80FF00FF},
                                                         {0.6f * w, -1, 0.9f, 0xFF808080},
                                                         {1.2f * w, -1, 0.9f, 0xFF808080},
                                                         {0.6f * w, 0.5f * h, 0.9f, 0xFF808080},
                                                         {0.9f * w, 0.9f * h, 0.2f, 0xFFFFFFFF},
                                                         {0.9f * w + 3, 0.9f * h, 0.2f, 0xFFFFFFFF},
                                                         {0.9f * w, 0.9f * h + 3, 0.2f, 0xFFFFFFFF}};
            ASSERT_EQ(DrawScreenTriangles(triangles), D3D_OK);
        };
        // Each frame over the last one's tiles, some written and some still pending.
        std::vector<std::vector<std::uint32_t>> readBack, locked;
        for (int f = 0; f < 3; ++f) {
            drawFrame(f, true);
            // Read through the copy and not through a lock: a lock writes out what is pending, and
            // then the copying of tiles still pending would go untested.
            ASSERT_EQ(device_->GetRenderTargetData(target, copy), D3D_OK);
            D3DLOCKED_RECT rect;
            ASSERT_EQ(copy->LockRect(&rect, nullptr, D3DLOCK_READONLY), D3D_OK);
            std::vector<std::uint32_t> pixels;
            for (UINT y = 0; y < c.height; ++y) {
                // Only the pixels of each row are taken, without the padding that the pitch may
                // add, so the result has the same layout as that of ReadPixels.
                const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(rect.pBits) +
                                                                         y * rect.Pitch);
                pixels.insert(pixels.end(), row, row + c.width);
            }
            ASSERT_EQ(copy->UnlockRect(), D3D_OK);
            readBack.push_back(pixels);
            if (f == 1) {
                locked.push_back(ReadPixels());  // the lock writes what was pending; the next frame starts over
            }
        }
        // The reference run: the same three frames with the clears split in two, each read through
        // a lock.
        for (int f = 0; f < 3; ++f) {
            SCOPED_TRACE(testing::Message() << "frame " << f);
            drawFrame(f, false);
            const std::vector<std::uint32_t> expected = ReadPixels();
            // An X8R8G8B8 target holds 0xFF in its unused byte, so the clear colour 0x80102030
            // reads back as 0xFF102030 there and must be searched for in that form.
            const D3DCOLOR clear = c.format == D3DFMT_X8R8G8B8 ? (clearColors[f] | 0xFF000000u) : clearColors[f];
            // Of the five sizes this leaves out 3 x 1 alone, where three pixels are too few to
            // count on seeing both. 64 x 2 still has 128.
            if (c.width * c.height > 100) {
                // The frame shows both the clear and the triangles, so each has its part in the comparison.
                const long cleared = std::count(expected.begin(), expected.end(), clear);
                EXPECT_GT(cleared, 0);
                EXPECT_LT(cleared, long(expected.size()));
            }
            ASSERT_EQ(readBack[f], expected);
            // The middle frame is the one that was also read through a lock in the first run, as
            // the single entry of locked.
            if (f == 1) {
                ASSERT_EQ(locked[0], expected);
            }
        }
    }
    // The thread count is not tied to the fixture, so one set here would otherwise stay in force
    // for later cases.
    d3d9::test::UsePixelThreads(0);
}

// The copy behind GetRenderTargetData, on its own: pitches with padding after each row (left as it
// was) and without, rows that a share boundary falls inside, over every thread count.
TEST(RasterCopy, EveryByteOfEveryRowArrivesAndThePaddingIsLeft) {
    struct Case {
        std::size_t rowBytes, rows, fromPitch, toPitch;
    };
    // The last two are an 800x600 frame's: each thread's share too large to stay in its caches, so that the
    // threads copy one piece each rather than the rows they own.
    const Case cases[] = {{384, 80, 384, 384}, {384, 80, 400, 384}, {384, 80, 384, 391},     {13, 7, 13, 13},
                          {13, 7, 16, 29},     {1, 1, 1, 1},        {3200, 600, 3200, 3200}, {3200, 600, 3264, 3212}};
    for (const Case& c : cases) {
        for (int threads : {1, 2, 3, 7}) {
            SCOPED_TRACE(testing::Message() << c.rowBytes << " bytes x " << c.rows << " rows, pitches " << c.fromPitch
                                            << " and " << c.toPitch << ", " << threads << " threads");
            d3d9::test::UsePixelThreads(threads, true);
            std::vector<std::uint8_t> from(c.fromPitch * c.rows), to(c.toPitch * c.rows, 0xEE);
            // 7 and 256 have no common factor, so a value comes back only after 256 bytes, and
            // bytes next to each other differ. With a pitch of 384, rows next to each other differ
            // too, by 384 * 7 modulo 256 = 128, so a row that lands one place off is noticed.
            for (std::size_t i = 0; i < from.size(); ++i) from[i] = std::uint8_t(i * 7 + 1);
            d3d9::raster::CopyRows(from.data(), c.fromPitch, to.data(), c.toPitch, c.rowBytes, c.rows);
            for (std::size_t y = 0; y < c.rows; ++y) {
                for (std::size_t x = 0; x < c.toPitch; ++x) {
                    // Past rowBytes the destination must still hold its fill of 0xEE. With 384
                    // bytes to a row and a pitch of 391 that is seven bytes after each row, the
                    // last one included, since the buffer is a full pitch times the rows.
                    const std::uint8_t expected = x < c.rowBytes ? from[y * c.fromPitch + x] : 0xEE;
                    ASSERT_EQ(to[y * c.toPitch + x], expected) << x << "," << y;
                }
            }
        }
    }
    d3d9::test::UsePixelThreads(0);
}

TEST_P(RasterizerTest, PixelsDoNotDependOnHowManyThreadsShareTheDraw) {
    // Overlapping triangles at many depths and with perspective, reaching past the target's edges, over
    // every row of the target; every draw shared out whatever its size. Each count must give the picture
    // that the calling thread alone draws.
    UseTarget(96, 80);
    std::vector<ScreenVertex> triangles;
    std::uint32_t seed = 12345;
    // Shifting by 8 leaves 24 bits, which a float holds exactly, so dividing by 2^24 gives 0 up to
    // but not including 1, scaled then to the range from low to high.
    const auto next = [&seed](float low, float high) {
        seed = seed * 1664525u + 1013904223u;
        return low + (high - low) * float(seed >> 8) / float(1u << 24);
    };
    for (int i = 0; i < 3 * 60; ++i) {
        const D3DCOLOR color = 0xFF000000u | (std::uint32_t(next(0, 255)) << 16) | (std::uint32_t(next(0, 255)) << 8) |
                               std::uint32_t(next(0, 255));
        // Positions reach 12 pixels past each side of the 96 x 80 target, so triangles get
        // clipped. The last value is w, from 0.5 to 2, which brings perspective into depth and
        // colour.
        triangles.push_back({next(-12, 108), next(-12, 92), next(0.05f, 0.95f), color, next(0.5f, 2.0f)});
    }
    struct Case {
        const char* name;
        DWORD zFunc;
        bool alphaTest;              // passing every pixel: depth is then written after shading
        bool scissor;                // cutting bands in the middle of rows of quads
        bool strip;                  // squeezed into rows 23..41: fewer rows of quads than parts, from an odd row
        std::size_t count = 3 * 60;  // vertices: few enough triangles have their parts weighed and reordered
    };
    // Rows that leave the last field out use its default of 180 vertices, which is 60 triangles.
    // The last row takes the first 72 of the same vertices, which is 24.
    const Case cases[] = {
        {"less-or-equal", D3DCMP_LESSEQUAL, false, false, false},
        {"greater, alpha test on", D3DCMP_GREATER, true, false, false},
        {"less, scissored", D3DCMP_LESS, false, true, false},
        {"less-or-equal, narrow strip", D3DCMP_LESSEQUAL, false, false, true},
        {"less-or-equal, few triangles", D3DCMP_LESSEQUAL, false, false, false, 3 * 24},
    };
    const RECT scissor = {7, 13, 90, 67};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(device_->SetRenderState(D3DRS_ZFUNC, c.zFunc), D3D_OK);
        ASSERT_EQ(device_->SetRenderState(D3DRS_ALPHATESTENABLE, c.alphaTest), D3D_OK);
        ASSERT_EQ(device_->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS), D3D_OK);
        ASSERT_EQ(device_->SetScissorRect(&scissor), D3D_OK);
        ASSERT_EQ(device_->SetRenderState(D3DRS_SCISSORTESTENABLE, c.scissor), D3D_OK);
        std::vector<ScreenVertex> drawn(triangles.begin(), triangles.begin() + c.count);
        const int firstRow = c.strip ? 23 : 0;
        const int lastRow = c.strip ? 41 : 79;
        if (c.strip) {
            for (ScreenVertex& v : drawn) {
                // Squeezes y from the range -12 to 92 into 22.6 to 41.7: y plus 12 runs from 0 to
                // 104 and is scaled to 0 to 19.1. The whole rows inside that range are 23 to 41.
                v.y = 22.6f + (v.y + 12.0f) * (19.1f / 104.0f);
            }
        }
        std::vector<std::uint32_t> alone;
        // The count of 1 has to come first, as its picture is the one the others are compared
        // with.
        for (int threads : {1, 2, 3, 7}) {
            SCOPED_TRACE(threads);
            d3d9::test::UsePixelThreads(threads, true);
            // The depth starts at the end that lets the row's comparison pass: GREATER needs 0,
            // since depths between 0.05 and 0.95 would all fail against 1.
            ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kBlack,
                                     c.zFunc == D3DCMP_GREATER ? 0.0f : 1.0f, 0),
                      D3D_OK);
            // Two draws, so that the second tests against the depth the first left in every band.
            const std::size_t half = 3 * (c.count / 6);
            // Dividing by 6 and multiplying by 3 splits between triangles and not inside one: 180
            // vertices give 90 and 90, and 72 give 36 and 36.
            ASSERT_EQ(DrawScreenTriangles({drawn.begin(), drawn.begin() + half}), D3D_OK);
            ASSERT_EQ(DrawScreenTriangles({drawn.begin() + half, drawn.end()}), D3D_OK);
            const std::vector<std::uint32_t> pixels = ReadPixels();
            if (threads == 1) {
                alone = pixels;
                // Every row meant to be drawn holds drawn pixels, or some threads' shares would go untested.
                for (int y = firstRow; y <= lastRow; ++y) {
                    const auto first = alone.begin() + y * 96;
                    EXPECT_TRUE(std::any_of(first, first + 96, [](std::uint32_t p) { return p != kBlack; })) << y;
                }
                continue;
            }
            for (std::size_t i = 0; i < pixels.size(); ++i) {
                // Exact equality, with no tolerance: sharing the work out may change who computes
                // a pixel but not a single bit of it.
                ASSERT_EQ(pixels[i], alone[i]) << "pixel " << i % 96 << "," << i / 96;
            }
        }
    }
}

// ---- Declaration types ------------------------------------------------------------------------------

INSTANTIATE_TEST_SUITE_P(PixelStages, RasterizerTest,
                         testing::Values(PixelStageCopy::Chosen, PixelStageCopy::Avx2, PixelStageCopy::Baseline),
                         [](const testing::TestParamInfo<PixelStageCopy>& info) {
                             return info.param == PixelStageCopy::Chosen ? "Chosen"
                                    : info.param == PixelStageCopy::Avx2 ? "Avx2"
                                                                         : "Baseline";
                         });

// Built on DeviceTest directly, so these cases run once and not once for each PixelStageCopy. They
// choose their own target and shaders instead of the colour pipeline that RasterizerTest sets up.
class DeclarationTypeTest : public DeviceTest {};

TEST_F(DeclarationTypeTest, EveryTypeReachesTheShaderAsDocumented) {
    // Each type feeds TEXCOORD0, which the shaders copy unchanged into a float target.
    UseTarget(4, 4, D3DFMT_A32B32G32R32F);
    ASSERT_EQ(device_->SetVertexShader(MakeVertexShader(PassThroughVertexShader(D3DDECLUSAGE_TEXCOORD))), D3D_OK);
    ASSERT_EQ(device_->SetPixelShader(MakePixelShader(PassThroughPixelShader(D3DDECLUSAGE_TEXCOORD))), D3D_OK);
    // A row gives the element's bytes as they lie in the vertex buffer and the four floats the
    // shader must see for them.
    struct Case {
        const char* name;
        BYTE type;
        std::vector<std::uint8_t> bytes;
        std::vector<float> expected;
    };
    // Appends the bytes of each argument as they lie in memory, in the order of the arguments,
    // which the fold over the comma operator guarantees. The types have to be exact, hence the
    // casts in the table: a plain 300 would add the four bytes of an int where a SHORT2 has two.
    auto bytesOf = [](auto... values) {
        std::vector<std::uint8_t> bytes;
        (
            [&](auto value) {
                const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
                bytes.insert(bytes.end(), p, p + sizeof value);
            }(values),
            ...);
        return bytes;
    };
    // Components a type lacks read as 0, 0, 1 for y, z, w. D3DCOLOR 0xFF336699 gives red 0x33 /
    // 255 = 0.2. UDEC3 holds three fields of 10 bits, and the top two bits, set here, must not
    // reach w. In DEC3N 0x201 is 513 - 1024 = -511, and over 511 that is -1. The half float 0xC100
    // is -(1 + 256 / 1024) * 2 = -2.5.
    const Case cases[] = {
        {"FLOAT1", D3DDECLTYPE_FLOAT1, bytesOf(2.5f), {2.5f, 0, 0, 1}},
        {"FLOAT2", D3DDECLTYPE_FLOAT2, bytesOf(2.5f, -3.0f), {2.5f, -3, 0, 1}},
        {"FLOAT3", D3DDECLTYPE_FLOAT3, bytesOf(2.5f, -3.0f, 4.0f), {2.5f, -3, 4, 1}},
        {"FLOAT4", D3DDECLTYPE_FLOAT4, bytesOf(2.5f, -3.0f, 4.0f, 5.0f), {2.5f, -3, 4, 5}},
        {"D3DCOLOR 0xFF336699 as R, G, B, A",
         D3DDECLTYPE_D3DCOLOR,
         bytesOf(std::uint32_t(0xFF336699)),
         {0.2f, 0.4f, 0.6f, 1.0f}},
        {"UBYTE4 in memory order",
         D3DDECLTYPE_UBYTE4,
         bytesOf(std::uint8_t(1), std::uint8_t(2), std::uint8_t(3), std::uint8_t(255)),
         {1, 2, 3, 255}},
        {"UBYTE4N in memory order",
         D3DDECLTYPE_UBYTE4N,
         bytesOf(std::uint8_t(51), std::uint8_t(102), std::uint8_t(0), std::uint8_t(255)),
         {0.2f, 0.4f, 0, 1}},
        {"SHORT2", D3DDECLTYPE_SHORT2, bytesOf(std::int16_t(-7), std::int16_t(300)), {-7, 300, 0, 1}},
        {"SHORT4",
         D3DDECLTYPE_SHORT4,
         bytesOf(std::int16_t(-7), std::int16_t(300), std::int16_t(1), std::int16_t(-32768)),
         {-7, 300, 1, -32768}},
        {"SHORT2N", D3DDECLTYPE_SHORT2N, bytesOf(std::int16_t(32767), std::int16_t(-32767)), {1, -1, 0, 1}},
        {"SHORT4N",
         D3DDECLTYPE_SHORT4N,
         bytesOf(std::int16_t(0), std::int16_t(32767), std::int16_t(-32767), std::int16_t(32767)),
         {0, 1, -1, 1}},
        {"USHORT2N", D3DDECLTYPE_USHORT2N, bytesOf(std::uint16_t(65535), std::uint16_t(0)), {1, 0, 0, 1}},
        {"USHORT4N",
         D3DDECLTYPE_USHORT4N,
         bytesOf(std::uint16_t(0), std::uint16_t(65535), std::uint16_t(65535), std::uint16_t(0)),
         {0, 1, 1, 0}},
        {"UDEC3",
         D3DDECLTYPE_UDEC3,
         bytesOf(std::uint32_t(5u | (1023u << 10) | (17u << 20) | (3u << 30))),
         {5, 1023, 17, 1}},
        {"DEC3N", D3DDECLTYPE_DEC3N, bytesOf(std::uint32_t(511u | (0x201u << 10) | (0u << 20))), {1, -1, 0, 1}},
        {"FLOAT16_2", D3DDECLTYPE_FLOAT16_2, bytesOf(std::uint16_t(0x3C00), std::uint16_t(0xC100)), {1, -2.5f, 0, 1}},
        {"FLOAT16_4",
         D3DDECLTYPE_FLOAT16_4,
         bytesOf(std::uint16_t(0x3800), std::uint16_t(0x0000), std::uint16_t(0x7BFF), std::uint16_t(0xBC00)),
         {0.5f, 0, 65504, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The position comes first and the element under test follows at byte 16, whatever its
        // type.
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                              {0, 16, c.type, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                              D3DDECL_END()};
        IDirect3DVertexDeclaration9* declaration = nullptr;
        ASSERT_EQ(device_->CreateVertexDeclaration(elements, &declaration), D3D_OK);
        Keep(declaration);
        ASSERT_EQ(device_->SetVertexDeclaration(declaration), D3D_OK);
        // One triangle over the whole target, every corner with the same element.
        const float positions[3][4] = {{-1, 1, 0.5f, 1}, {3, 1, 0.5f, 1}, {-1, -3, 0.5f, 1}};
        // 16 bytes for the position and 16 for the element, enough for the largest type, FLOAT4. A
        // shorter one leaves zeros behind it, so a w wrongly read from the buffer would be 0 and
        // not the expected 1.
        const UINT stride = 16 + 16;
        std::vector<std::uint8_t> vertices(3 * stride, 0);
        for (int v = 0; v < 3; ++v) {
            std::memcpy(&vertices[v * stride], positions[v], 16);
            std::memcpy(&vertices[v * stride + 16], c.bytes.data(), c.bytes.size());
        }
        ASSERT_EQ(device_->SetStreamSource(0, MakeVertexBuffer(vertices.data(), UINT(vertices.size())), 0, stride),
                  D3D_OK);
        ASSERT_EQ(device_->BeginScene(), D3D_OK);
        ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
        ASSERT_EQ(device_->EndScene(), D3D_OK);
        // The three corners carry the same element, so interpolation has to give that value back
        // at each pixel, and one pixel is enough to look at.
        const std::vector<float> seen = ReadFloatPixel(1, 1);
        for (int i = 0; i < 4; ++i) {
            // The tolerance is 1e-5 up to a magnitude of 1 and grows with the value beyond it:
            // about 0.66 for 65504, where a fixed 1e-5 would be finer than a float can tell apart.
            EXPECT_NEAR(seen[i], c.expected[i], 1e-5f * std::max(1.0f, std::fabs(c.expected[i]))) << "component " << i;
        }
    }
}

// The shaders use TEXCOORD with usage index 3, while the declaration supplies index 2.
TEST_F(DeclarationTypeTest, InputsNoElementSuppliesReadZeroZeroZeroOne) {
    UseTarget(4, 4, D3DFMT_A32B32G32R32F);
    ASSERT_EQ(device_->SetVertexShader(MakeVertexShader(PassThroughVertexShader(D3DDECLUSAGE_TEXCOORD, 3))), D3D_OK);
    ASSERT_EQ(device_->SetPixelShader(MakePixelShader(PassThroughPixelShader(D3DDECLUSAGE_TEXCOORD, 3))), D3D_OK);
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 16, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TEXCOORD, 2},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device_->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    Keep(declaration);
    ASSERT_EQ(device_->SetVertexDeclaration(declaration), D3D_OK);
    // Each vertex is a position followed by four sevens for the element that the shader does not
    // ask for. A 7 in the result would mean that the element was matched by its usage without
    // regard to the index.
    const float vertices[3][8] = {
        {-1, 1, 0.5f, 1, 7, 7, 7, 7}, {3, 1, 0.5f, 1, 7, 7, 7, 7}, {-1, -3, 0.5f, 1, 7, 7, 7, 7}};
    // The stride is 32 bytes, eight floats to a vertex.
    ASSERT_EQ(device_->SetStreamSource(0, MakeVertexBuffer(vertices, sizeof vertices), 0, 32), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    ASSERT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    const std::vector<float> seen = ReadFloatPixel(2, 2);
    const float expected[4] = {0, 0, 0, 1};
    for (int i = 0; i < 4; ++i) {
        EXPECT_NEAR(seen[i], expected[i], 1e-6f) << "component " << i;
    }
}

}  // namespace
}  // namespace d3d9_tests
