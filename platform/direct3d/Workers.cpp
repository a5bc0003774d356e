// The worker pool behind RunOnWorkers: threads started at first need and kept for the life of the
// process, one job at a time, its parts handed out through one atomic counter so no part waits on a lock.
#include "platform/direct3d/Workers.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include <pthread.h>

#if defined(__linux__)
#include <sched.h>
#endif

#include "platform/direct3d/ControlHooks.hpp"

namespace d3d9::raster {
namespace {

constexpr int kMaxThreads = 16;

// Workers inherited through fork: a child has only the thread that forked, so the std::thread objects it
// copied name threads it cannot join or detach. They are kept here, reachable and never destroyed.
std::vector<std::thread>* g_parentsWorkers = nullptr;

class Pool {
public:
    Pool() {
        g_pool = this;
        pthread_atfork(&BeforeFork, &AfterForkInParent, &AfterForkInChild);
    }

    ~Pool() {
        g_pool = nullptr;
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
        std::uint32_t job;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            while (int(threads_.size()) < threads - 1) {
                const int index = int(threads_.size());
                threads_.emplace_back([this, index] { Serve(index); });
            }
            job = ++job_;
            work_ = &work;
            workers_ = threads - 1;
            parts_ = parts;
            unfinished_ = parts;
            next_.store(std::uint64_t(job) << 32, std::memory_order_relaxed);
        }
        wake_.notify_all();
        for (int part; Claim(job, parts, part);) {
            work(part);
            Finished();
        }
        // Only the parts are waited for: a worker that wakes after the last was taken finds nothing to claim.
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return unfinished_ == 0; });
    }

private:
    // Both locks held across fork, so that the child starts between jobs with neither lock taken by a
    // thread it does not have.
    static void BeforeFork() {
        if (g_pool != nullptr) {
            g_pool->turn_.lock();
            g_pool->mutex_.lock();
        }
    }
    static void AfterForkInParent() {
        if (g_pool != nullptr) {
            g_pool->mutex_.unlock();
            g_pool->turn_.unlock();
        }
    }
    // The child's pool starts again with no workers, so its first large job starts its own.
    static void AfterForkInChild() {
        if (g_pool == nullptr) {
            return;
        }
        if (g_parentsWorkers == nullptr) {
            g_parentsWorkers = new std::vector<std::thread>;
        }
        for (std::thread& thread : g_pool->threads_) {
            g_parentsWorkers->push_back(std::move(thread));
        }
        g_pool->threads_.clear();
        // The parent's workers may have been waiting on the condition variables, and a condition variable
        // can wait for its waiters to leave before it signals: in the child none ever will. So all four
        // are made anew, unlocked, over the old ones, which are never destroyed.
        new (&g_pool->wake_) std::condition_variable;
        new (&g_pool->done_) std::condition_variable;
        new (&g_pool->mutex_) std::mutex;
        new (&g_pool->turn_) std::mutex;
    }

    static inline Pool* g_pool = nullptr;

    // Takes the next part of job `job`, if that job is still the current one and has parts left. A part
    // taken is one not finished, so the job's caller is still waiting and its work still alive.
    bool Claim(std::uint32_t job, int parts, int& part) {
        std::uint64_t current = next_.load(std::memory_order_relaxed);
        for (;;) {
            if (std::uint32_t(current >> 32) != job || int(current & 0xFFFFFFFFu) >= parts) {
                return false;
            }
            if (next_.compare_exchange_weak(current, current + 1, std::memory_order_relaxed)) {
                part = int(current & 0xFFFFFFFFu);
                return true;
            }
        }
    }

    // Worker `index` of the pool; it takes part only in jobs that ask for more workers than that.
    void Serve(int index) {
        std::uint32_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return stop_ || job_ != seen; });
            if (stop_) {
                return;
            }
            seen = job_;
            if (index >= workers_) {
                continue;
            }
            const std::function<void(int)>* work = work_;
            const int parts = parts_;
            lock.unlock();
            for (int part; Claim(seen, parts, part);) {
                (*work)(part);
                Finished();
            }
            lock.lock();
        }
    }

    void Finished() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (--unfinished_ == 0) {
            done_.notify_all();
        }
    }

    std::mutex turn_;  // one job at a time
    std::mutex mutex_;
    std::condition_variable wake_;  // a job was posted, or the pool stops
    std::condition_variable done_;  // the last part of a job finished
    std::vector<std::thread> threads_;
    const std::function<void(int)>* work_ = nullptr;
    int workers_ = 0;  // of the pool's threads, those the current job may use
    int parts_ = 0;
    std::atomic<std::uint64_t> next_{0};  // the current job in the high half, its next part to take in the low
    int unfinished_ = 0;                  // parts of the current job not finished yet
    std::uint32_t job_ = 0;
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
