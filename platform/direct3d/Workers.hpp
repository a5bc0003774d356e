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
// of the pool's, started at first need. Part p belongs first to thread p % threads (0 the calling thread,
// t the pool's worker t - 1, the same threads job after job), so work cut alike in every job keeps each
// piece of memory in one core's caches; a thread whose own parts are taken takes the others' that are
// left, so a worker that wakes late or is held up costs no more than its part. Returns when every part has
// finished. Calls from several
// threads at once take turns. A child forked from a process that used the pool starts with no workers and
// makes its own at its first large job; it can end through exit without waiting for its parent's.
void RunOnWorkers(int threads, int parts, const std::function<void(int part)>& work);

// The threads a clear or copy of `bytes` should use: the pixel threads while the pool's workers are still
// awake after earlier work and the job is at least `worthSharing`, otherwise 1 (waking sleeping workers
// costs more than such work saves). Every pixel thread when a test asked for every draw to be shared.
int ThreadsForMemoryWork(std::size_t bytes, std::size_t worthSharing);

}  // namespace d3d9::raster
