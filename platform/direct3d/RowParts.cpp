#include "platform/direct3d/RowParts.hpp"

namespace d3d9::raster {

std::vector<RowRange> PartsOfRows(int firstRow, int lastRow, int threads, int partsPerThread,
                                  const std::vector<double>& quadRowWeights) {
    const int end = (lastRow + 2) & ~1;
    int partRows = 2;
    while (partRows < kOwnedRows && (end - firstRow) / partRows > threads * partsPerThread) {
        partRows *= 2;
    }
    struct Part {
        RowRange rows;
        int thread;
        double weight;
    };
    std::vector<Part> owned;
    owned.reserve(std::size_t((end - firstRow) / partRows + 2 * threads));
    std::vector<std::size_t> counts(threads, 0);
    for (int thread = 0; thread < threads; ++thread) {
        ForEachOwnedChunk(firstRow, end, thread, threads, [&](int begin, int stop) {
            for (int top = begin; top < stop;) {
                const int bottom = std::min(stop, (top / partRows + 1) * partRows);
                double weight = 0.0;
                for (int y = top; y < bottom && !quadRowWeights.empty(); y += 2) {
                    weight += quadRowWeights[std::size_t(y - firstRow) / 2];
                }
                owned.push_back(Part{RowRange{top, bottom}, thread, weight});
                ++counts[thread];
                top = bottom;
            }
        });
    }
    // Grouped by thread already; heaviest first inside each thread's, in row order among equals. An
    // insertion inside each thread's few parts: a stable sort of the whole, with the buffer it allocates,
    // cost most of a microsecond of every draw's setup on the calling thread, the workers waiting.
    if (!quadRowWeights.empty()) {
        for (std::size_t begin = 0, end = 0; begin < owned.size(); begin = end) {
            while (end < owned.size() && owned[end].thread == owned[begin].thread) {
                ++end;
            }
            for (std::size_t i = begin + 1; i < end; ++i) {
                const Part part = owned[i];
                std::size_t j = i;
                for (; j > begin && owned[j - 1].weight < part.weight; --j) {
                    owned[j] = owned[j - 1];
                }
                owned[j] = part;
            }
        }
    }
    const std::size_t most = *std::max_element(counts.begin(), counts.end());
    std::vector<RowRange> parts(most * std::size_t(threads), RowRange{0, 0});
    std::size_t k = 0;
    for (std::size_t i = 0; i < owned.size(); ++i) {
        k = i > 0 && owned[i].thread == owned[i - 1].thread ? k + 1 : 0;
        parts[k * std::size_t(threads) + std::size_t(owned[i].thread)] = owned[i].rows;
    }
    return parts;
}

}  // namespace d3d9::raster
