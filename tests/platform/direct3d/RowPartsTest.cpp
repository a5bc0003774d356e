// How rows are shared between threads: every row in one part, of whole quads, in the chunks of the thread
// that owns it, and each thread's parts heaviest first.
#include <gtest/gtest.h>

#include <vector>

#include "platform/direct3d/RowParts.hpp"

namespace {

using d3d9::raster::kOwnedRows;
using d3d9::raster::RowRange;

int OwnerOf(int row, int threads) { return (row / kOwnedRows) % threads; }

TEST(RowPartsTest, EveryThreadsChunksCoverItsOwnRowsOnce) {
    for (int threads : {1, 2, 3, 8}) {
        for (const auto& [first, end] : std::vector<std::pair<int, int>>{{0, 600}, {5, 6}, {13, 91}, {16, 24}}) {
            SCOPED_TRACE(testing::Message() << threads << " threads, rows " << first << " to " << end);
            std::vector<int> seen(end, 0);
            for (int thread = 0; thread < threads; ++thread) {
                int last = -1;
                d3d9::raster::ForEachOwnedChunk(first, end, thread, threads, [&](int begin, int stop) {
                    ASSERT_LT(begin, stop);
                    ASSERT_GE(begin, last) << "chunks out of order";
                    last = stop;
                    for (int row = begin; row < stop; ++row) {
                        ++seen[row];
                        ASSERT_EQ(OwnerOf(row, threads), thread) << "row " << row;
                    }
                });
            }
            for (int row = 0; row < end; ++row) {
                ASSERT_EQ(seen[row], row >= first ? 1 : 0) << "row " << row;
            }
        }
    }
}

TEST(RowPartsTest, EveryRowIsInOnePartOfItsOwnerHeaviestFirst) {
    struct Case {
        int firstRow, lastRow, threads, partsPerThread;
        bool weighed;
    };
    const Case cases[] = {
        {0, 79, 3, 16, false},     // a small target
        {334, 403, 8, 16, true},   // a floor starting inside a chunk, fewer chunks than threads would like
        {242, 357, 8, 16, false},  // a cube face
        {0, 599, 8, 16, true},     // more rows of quads than parts allowed: two rows of quads a part
        {0, 599, 2, 4, false},     // far more: a whole chunk a part
        {6, 7, 7, 16, true},       // one row of quads for seven threads
        {10, 10, 4, 16, false},    // a single row, the quad's other row below the last
        {2, 12001, 16, 16, true},
    };
    // Any weights, so that sorting shows; equal ones too, whose parts keep their order.
    const auto quadRowWeight = [](int y) { return double((y * 7) % 13 / 2); };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "rows " << c.firstRow << " to " << c.lastRow << ", " << c.threads
                                        << " threads, " << (c.weighed ? "weighed" : "in row order"));
        std::vector<double> weights;
        for (int y = c.firstRow; c.weighed && y <= c.lastRow; y += 2) {
            weights.push_back(quadRowWeight(y));
        }
        const auto weight = [&](RowRange rows) {
            double sum = 0.0;
            for (int y = rows.top; y < rows.bottom; y += 2) sum += quadRowWeight(y);
            return sum;
        };
        const std::vector<RowRange> parts =
            d3d9::raster::PartsOfRows(c.firstRow, c.lastRow, c.threads, c.partsPerThread, weights);
        ASSERT_EQ(parts.size() % c.threads, 0u);
        const int end = c.lastRow + 2;
        const int quadRows = (c.lastRow - c.firstRow) / 2 + 1;
        std::vector<int> seen(end, 0);
        std::vector<bool> ended(c.threads, false);         // a thread's empty parts come after its others
        std::vector<double> lastWeight(c.threads, 1e300);  // and its parts heaviest first
        std::vector<int> lastTop(c.threads, -1);
        for (std::size_t p = 0; p < parts.size(); ++p) {
            const RowRange rows = parts[p];
            const int thread = int(p % c.threads);
            if (rows.empty()) {
                ended[thread] = true;
                continue;
            }
            ASSERT_FALSE(ended[thread]) << "part " << p << " after an empty one of its thread";
            ASSERT_EQ(rows.top % 2, 0) << "part " << p;
            ASSERT_EQ(rows.bottom % 2, 0) << "part " << p;
            ASSERT_GE(rows.top, c.firstRow);
            ASSERT_LE(rows.bottom, end);
            // One row of quads a part while there are few enough of them.
            if (quadRows <= c.threads * c.partsPerThread) {
                EXPECT_EQ(rows.bottom - rows.top, 2) << "part " << p;
            }
            EXPECT_LE(rows.bottom - rows.top, kOwnedRows);
            for (int row = rows.top; row < rows.bottom; ++row) {
                ++seen[row];
                ASSERT_EQ(OwnerOf(row, c.threads), thread) << "row " << row << " of part " << p;
            }
            if (c.weighed) {
                const double w = weight(rows);
                EXPECT_TRUE(w < lastWeight[thread] || (w == lastWeight[thread] && rows.top > lastTop[thread]))
                    << "part " << p;
                lastWeight[thread] = w;
            } else {
                EXPECT_GT(rows.top, lastTop[thread]) << "part " << p;
            }
            lastTop[thread] = rows.top;
        }
        for (int row = c.firstRow; row <= c.lastRow; ++row) {
            ASSERT_EQ(seen[row], 1) << "row " << row;
        }
        // Spread over the threads: none holds more than its chunks' share plus one chunk.
        const std::size_t chunks = std::size_t(c.lastRow / kOwnedRows - c.firstRow / kOwnedRows + 1);
        const std::size_t partsPerChunk = std::size_t(kOwnedRows / 2);
        EXPECT_LE(parts.size() / c.threads, (chunks / c.threads + 1) * partsPerChunk);
    }
}

}  // namespace
