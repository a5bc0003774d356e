// The layer's own worker threads, over which the rasterizer shares the pixels of large draws. The
// system above the layer stays single-threaded: these threads never call out of the rasterizer.
#pragma once

#include <cstddef>
#include <functional>

namespace d3d9::raster {

// Threads a large draw's pixels are shared over, the calling one included: as a test set it, otherwise
// one per core the process may run on (at most 16).
int PixelThreads();

// Runs work(0) ... work(parts - 1), each exactly once, on `threads` threads: the calling one and threads - 1
// of the pool's, started at first need. Each thread takes the next part not taken yet until none is left,
// so a worker that wakes late still finds some. Returns when every part has finished. Calls from several
// threads at once take turns. A child forked from a process that used the pool starts with no workers and
// makes its own at its first large job; it can end through exit without waiting for its parent's.
void RunOnWorkers(int threads, int parts, const std::function<void(int part)>& work);

// Runs work(begin, end) over pieces that together make [0, count), each once: on the calling thread alone
// when the whole is less than `worthSharing` (in the caller's units), otherwise one piece per pixel
// thread. For memory work such as clears and copies, which one core cannot keep the memory busy with.
void SpreadOverWorkers(std::size_t count, std::size_t worthSharing,
                       const std::function<void(std::size_t begin, std::size_t end)>& work);

}  // namespace d3d9::raster
