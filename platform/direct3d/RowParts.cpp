#include "platform/direct3d/RowParts.hpp"

namespace d3d9::raster {

std::vector<RowRange> PartsOfRows(int firstRow, int lastRow, int threads, int partsPerThread,
                                  const std::function<double(RowRange)>& weight) {
    const int end = (lastRow + 2) & ~1;
    int partRows = 2;
    while (partRows < kOwnedRows && (end - firstRow) / partRows > threads * partsPerThread) {
        partRows *= 2;
    }
    struct Part {
        RowRange rows;
        double weight;
    };
    std::vector<std::vector<Part>> owned(threads);
    std::size_t most = 0;
    for (int thread = 0; thread < threads; ++thread) {
        ForEachOwnedChunk(firstRow, end, thread, threads, [&](int begin, int stop) {
            for (int top = begin; top < stop;) {
                const int bottom = std::min(stop, (top / partRows + 1) * partRows);
                owned[thread].push_back(Part{RowRange{top, bottom}, weight ? weight(RowRange{top, bottom}) : 0.0});
                top = bottom;
            }
        });
        if (weight) {
            std::stable_sort(owned[thread].begin(), owned[thread].end(),
                             [](const Part& a, const Part& b) { return a.weight > b.weight; });
        }
        most = std::max(most, owned[thread].size());
    }
    std::vector<RowRange> parts(most * threads, RowRange{0, 0});
    for (int thread = 0; thread < threads; ++thread) {
        for (std::size_t k = 0; k < owned[thread].size(); ++k) {
            parts[k * threads + thread] = owned[thread][k].rows;
        }
    }
    return parts;
}

}  // namespace d3d9::raster
