// How the rows of a target are shared between the worker threads (Workers.hpp): which thread owns which
// rows, and how a draw's rows are cut into the parts of one job. Clears, draws and read-back all follow
// the same ownership, so that a row a core cleared is in its caches when it draws it, and a row it drew
// when it reads it back: a row another core last wrote costs several times as much to clear or copy.
#pragma once

#include <algorithm>
#include <limits>
#include <vector>

namespace d3d9::raster {

// The rows [top, bottom), both even (or unbounded), so that a 2x2 quad never straddles two ranges.
struct RowRange {
    int top = std::numeric_limits<int>::min();
    int bottom = std::numeric_limits<int>::max();

    bool empty() const { return top >= bottom; }
};

// Rows are owned in chunks of kOwnedRows from row 0, chunk c by thread c % threads. Much finer chunks let
// each core's prefetching run into its neighbours' rows, whose lines then travel between the cores; much
// coarser ones give a small draw's rows to a few threads, the others then taking its parts from rows in
// other cores' caches.
constexpr int kOwnedRows = 8;

// Calls chunk(begin, stop) over the rows of [first, end) (first >= 0) that thread `thread` of `threads`
// owns, a chunk at a time, top to bottom.
template <class Chunk>
void ForEachOwnedChunk(int first, int end, int thread, int threads, const Chunk& chunk) {
    const int firstChunk = first / kOwnedRows;
    for (int c = firstChunk + ((thread - firstChunk) % threads + threads) % threads; c * kOwnedRows < end;
         c += threads) {
        chunk(std::max(first, c * kOwnedRows), std::min(end, (c + 1) * kOwnedRows));
    }
}

// The rows [firstRow, lastRow] (firstRow even and >= 0) cut into the parts of a job for `threads` threads,
// part p first thread p % threads's (RunOnWorkers) and inside that thread's chunks. A part is one row of
// quads while that keeps to at most `partsPerThread` parts a thread (rows of quads are otherwise taken
// two, four, ... at a time, up to a chunk): the last parts to be taken are then short, and the threads
// that own few of a small draw's rows take the others' and all finish together. When `quadRowWeights`
// holds a weight for each row of quads (rows firstRow and firstRow + 1 first), each thread's parts come
// heaviest first, so that the last parts taken are light ones. Threads that own fewer parts than others
// have empty parts after theirs.
std::vector<RowRange> PartsOfRows(int firstRow, int lastRow, int threads, int partsPerThread,
                                  const std::vector<double>& quadRowWeights = {});

}  // namespace d3d9::raster
