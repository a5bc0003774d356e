// A clear kept pending: what a copy out, a touch and a write of rows leave in memory, at the surface's edges,
// and touches from many threads at once.
#include "platform/direct3d/PendingClear.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

namespace {

using d3d9::raster::PendingClear;

constexpr int kTileColumns = PendingClear::kTileColumns;
constexpr int kTileRows = PendingClear::kTileRows;

// A surface with padding after each row, its pixels numbered so that every byte differs from the value.
struct TestSurface {
    int width, height, bytesPerPixel;
    std::size_t pitch;
    std::vector<std::uint8_t> bytes;

    TestSurface(int w, int h, int pixelBytes)
        : width(w), height(h), bytesPerPixel(pixelBytes), pitch(std::size_t(w * pixelBytes + 12)) {
        bytes.resize(pitch * std::size_t(h));
        for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = std::uint8_t(0x40 + i % 61);
    }
    std::uint32_t Pixel(const std::vector<std::uint8_t>& from, std::size_t rowPitch, int x, int y) const {
        std::uint32_t value = 0;
        std::memcpy(&value, from.data() + std::size_t(y) * rowPitch + std::size_t(x * bytesPerPixel), bytesPerPixel);
        return value;
    }
    std::uint32_t Pixel(int x, int y) const { return Pixel(bytes, pitch, x, y); }
};

TEST(PendingClearTest, ACopyOutGivesTheValueForPendingTilesAndLeavesThemPending) {
    struct Case {
        int width, height, bytesPerPixel;
    };
    // Tiles cut off at the right and the bottom, a surface narrower than one tile, one pixel.
    const Case cases[] = {{130, 5, 4}, {130, 5, 2}, {64, 2, 4}, {37, 3, 2}, {1, 1, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << ", " << c.bytesPerPixel << " bytes");
        TestSurface surface(c.width, c.height, c.bytesPerPixel);
        const std::vector<std::uint8_t> before = surface.bytes;
        PendingClear pending(surface.bytes.data(), surface.pitch, c.width, c.height, c.bytesPerPixel);
        ASSERT_TRUE(pending.usable());
        EXPECT_FALSE(pending.pending());
        const std::uint32_t value = c.bytesPerPixel == 2 ? 0xBEEFu : 0xCAFE1234u;
        pending.Record(value);
        EXPECT_TRUE(pending.pending());
        EXPECT_EQ(surface.bytes, before) << "recording writes nothing";

        // The last tile of the top tile row and the first of the last tile row are touched and drawn into.
        const int lastRow = c.height - 1;
        pending.Touch(0, c.width - 1, c.width - 1);
        pending.Touch(lastRow, 0, 0);
        const auto touched = [&](int x, int y) {
            return (y / kTileRows == 0 && x / kTileColumns == (c.width - 1) / kTileColumns) ||
                   (y / kTileRows == lastRow / kTileRows && x / kTileColumns == 0);
        };
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                ASSERT_EQ(surface.Pixel(x, y) == value, touched(x, y)) << x << "," << y;
            }
        }
        const std::uint32_t drawn = 0x5A5A5A5Au & (c.bytesPerPixel == 2 ? 0xFFFFu : ~0u);
        std::memcpy(surface.bytes.data() + std::size_t(lastRow) * surface.pitch, &drawn, c.bytesPerPixel);

        // Copied out with a pitch of its own, the padding after each row left alone.
        const std::size_t toPitch = std::size_t(c.width * c.bytesPerPixel + 5);
        std::vector<std::uint8_t> copy(toPitch * std::size_t(c.height), 0xEE);
        pending.CopyRows(0, c.height, copy.data(), toPitch);
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const std::uint32_t expected = x == 0 && y == lastRow ? drawn : value;
                ASSERT_EQ(surface.Pixel(copy, toPitch, x, y), expected) << x << "," << y;
            }
            for (std::size_t b = std::size_t(c.width * c.bytesPerPixel); b < toPitch; ++b) {
                ASSERT_EQ(copy[std::size_t(y) * toPitch + b], 0xEE) << "padding of row " << y;
            }
        }
        // The untouched tiles are still pending: their memory is as it was until the rows are written.
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                if (!touched(x, y)) {
                    ASSERT_EQ(surface.Pixel(x, y), surface.Pixel(before, surface.pitch, x, y)) << x << "," << y;
                }
            }
        }
        pending.WriteRows(0, c.height);
        pending.AllWritten();
        EXPECT_FALSE(pending.pending());
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                ASSERT_EQ(surface.Pixel(x, y), x == 0 && y == lastRow ? drawn : value) << x << "," << y;
            }
            for (std::size_t b = std::size_t(c.width * c.bytesPerPixel); b < surface.pitch; ++b) {
                ASSERT_EQ(surface.bytes[std::size_t(y) * surface.pitch + b], before[std::size_t(y) * surface.pitch + b])
                    << "padding of row " << y;
            }
        }
    }
}

TEST(PendingClearTest, ThreadsTouchingOneTileAtOnceFindItsValueInBeforeTheirPixels) {
    // Every thread touches every tile of one tile row and at once writes its own pixel in each: a fill that
    // ran after any thread's touch returned would wipe that pixel. The threads start together, in the same
    // order of tiles, round after round, so that they meet mid-fill.
    constexpr int kThreads = 8;
    constexpr int kTiles = 6;
    TestSurface surface(kTiles * kTileColumns, kTileRows, 4);
    PendingClear pending(surface.bytes.data(), surface.pitch, surface.width, surface.height, 4);
    for (int round = 0; round < 300; ++round) {
        const std::uint32_t value = 0xFF000000u | std::uint32_t(round);
        pending.Record(value);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                ++ready;
                while (ready.load() < kThreads) std::this_thread::yield();
                for (int tile = 0; tile < kTiles; ++tile) {
                    const int x = tile * kTileColumns + t;
                    pending.Touch(t % kTileRows, x, x);
                    const std::uint32_t mine = 0x00A00000u | std::uint32_t(t);
                    std::memcpy(surface.bytes.data() + std::size_t(t % kTileRows) * surface.pitch + std::size_t(x) * 4,
                                &mine, 4);
                }
            });
        }
        for (std::thread& thread : threads) thread.join();
        for (int tile = 0; tile < kTiles; ++tile) {
            for (int x = tile * kTileColumns; x < (tile + 1) * kTileColumns; ++x) {
                for (int y = 0; y < kTileRows; ++y) {
                    const int t = x - tile * kTileColumns;
                    const bool someones = t < kThreads && t % kTileRows == y;
                    ASSERT_EQ(surface.Pixel(x, y), someones ? (0x00A00000u | std::uint32_t(t)) : value)
                        << "round " << round << ", pixel " << x << "," << y;
                }
            }
        }
    }
}

}  // namespace
