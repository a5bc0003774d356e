// The layer's own worker threads, over which the rasterizer shares the pixels of large draws. The
// system above the layer stays single-threaded: these threads never call out of the rasterizer.
#pragma once

#include <functional>

namespace d3d9::raster {

// Threads a large draw's pixels are shared over, the calling one included: as a test set it, otherwise
// one per core the process may run on (at most 16).
int PixelThreads();

// Runs work(0) ... work(parts - 1), each exactly once and each on one thread: part 0 and any part no worker
// has taken yet on the calling thread, the others on the pool's threads, started at first need. Returns
// when every part has finished. Calls from several threads at once take turns.
void RunOnWorkers(int parts, const std::function<void(int part)>& work);

}  // namespace d3d9::raster
