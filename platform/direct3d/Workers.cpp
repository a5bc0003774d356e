#include "platform/direct3d/Workers.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

#include "platform/direct3d/Controls.hpp"

namespace d3d9::raster {
namespace {

constexpr int kMaxThreads = 16;

class Pool {
public:
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

    void Run(int threads, int parts, const std::function<void(int)>& work) {
        std::lock_guard<std::mutex> turn(turn_);
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // A worker that woke too late for the previous job may still be looking at it.
            idle_.wait(lock, [&] { return busy_ == 0; });
            while (int(threads_.size()) < threads - 1) {
                threads_.emplace_back([this] { Serve(); });
            }
            work_ = &work;
            parts_ = parts;
            next_.store(0, std::memory_order_relaxed);
            unfinished_ = parts;
            ++job_;
        }
        wake_.notify_all();
        for (int part; (part = next_.fetch_add(1, std::memory_order_relaxed)) < parts;) {
            work(part);
            Finished();
        }
        std::unique_lock<std::mutex> lock(mutex_);
        idle_.wait(lock, [&] { return unfinished_ == 0 && busy_ == 0; });
    }

private:
    void Serve() {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || job_ != seen; });
            if (stop_) {
                return;
            }
            seen = job_;
            const std::function<void(int)>* work = work_;
            const int parts = parts_;
            ++busy_;
            lock.unlock();
            for (int part; (part = next_.fetch_add(1, std::memory_order_relaxed)) < parts;) {
                (*work)(part);
                Finished();
            }
            lock.lock();
            --busy_;
            idle_.notify_all();
        }
    }

    void Finished() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--unfinished_ == 0) {
            idle_.notify_all();
        }
    }

    std::mutex turn_;  // one job at a time
    std::mutex mutex_;
    std::condition_variable wake_;  // a job was posted, or the pool stops
    std::condition_variable idle_;  // a part finished, or a worker left a job
    std::vector<std::thread> threads_;
    const std::function<void(int)>* work_ = nullptr;
    int parts_ = 0;
    std::atomic<int> next_{0};  // the next part to take
    int unfinished_ = 0;        // parts not finished yet
    int busy_ = 0;              // workers between taking a job and leaving it
    std::uint64_t job_ = 0;
    bool stop_ = false;
};

// The cores this process may run on: a process pinned to one core (taskset -c 2) gets one thread.
int CoresWeMayRunOn() {
#if defined(__linux__)
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        return CPU_COUNT(&set);
    }
#endif
    return int(std::thread::hardware_concurrency());
}

}  // namespace

int PixelThreads() {
    const int chosen = PixelThreadsChosen();
    if (chosen > 0) {
        return std::min(chosen, kMaxThreads);
    }
    static const int cores = std::clamp(CoresWeMayRunOn(), 1, kMaxThreads);
    return cores;
}

void RunOnWorkers(int threads, int parts, const std::function<void(int part)>& work) {
    if (threads <= 1) {
        for (int part = 0; part < parts; ++part) {
            work(part);
        }
        return;
    }
    static Pool pool;
    pool.Run(threads, parts, work);
}

}  // namespace d3d9::raster
