// The worker pool behind RunOnWorkers: threads started at first need and kept for the life of the
// process, one job at a time, its parts handed out through one atomic counter so no part waits on a lock.
#include "platform/direct3d/Workers.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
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
#include "platform/direct3d/shader/BackgroundThread.hpp"

namespace d3d9::raster {
namespace {

constexpr int kMaxThreads = 16;
// How long an idle worker watches for the next job before it sleeps, and the caller for the last parts of
// its job. Watching spins only for the first kSpin of that; after it, each look gives the core to any other
// thread that is ready to run, so that a waiting thread takes no time from other work (or from a worker of
// the same job that is still running a part on that core).
constexpr std::chrono::microseconds kWatch{200};
constexpr std::chrono::microseconds kCallerWatch{100};
constexpr std::chrono::microseconds kSpin{20};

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
            stopping_.store(true, std::memory_order_relaxed);
            posted_.fetch_add(1, std::memory_order_release);
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) {
            thread.join();
        }
    }

    void Run(int threads, int parts, const std::function<void(int)>& work) {
        threads = std::min(threads, kMaxThreads);
        std::lock_guard<std::mutex> turn(turn_);
        std::uint32_t job;
        bool sleepers;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            while (int(threads_.size()) < threads - 1) {
                const int index = int(threads_.size());
                threads_.push_back(sm3::StartBackgroundThread([this, index] { Serve(index); }));
            }
            started_.store(int(threads_.size()), std::memory_order_relaxed);
            job = ++job_;
            // Every slot is marked with the new job before any of its counts is written, those this job leaves
            // out too: a worker late from an earlier job that reads these counts then finds no slot still
            // marked with its own job (it looks at the slots after an acquire fence) and takes nothing.
            for (Slot& slot : next_) {
                slot.next.store(std::uint64_t(job) << 32, std::memory_order_relaxed);
            }
            std::atomic_thread_fence(std::memory_order_release);
            work_ = &work;
            workers_.store(threads - 1, std::memory_order_relaxed);
            parts_.store(parts, std::memory_order_relaxed);
            unfinished_.store(parts, std::memory_order_relaxed);
            posted_.store(job, std::memory_order_release);
            sleepers = sleepers_.load(std::memory_order_relaxed) > 0;
        }
        // Workers still watching for the next job see it without a system call.
        if (sleepers) {
            wake_.notify_all();
        }
        int done = 0;
        for (int part; Claim(job, 0, threads, parts, part); ++done) {
            work(part);
        }
        Finished(done);
        // Only the parts are waited for: a worker that wakes after the last was taken finds nothing to claim.
        // The parts still running are short, so they are watched for a while before sleeping.
        if (Watch([&] { return unfinished_.load(std::memory_order_acquire) == 0; }, kCallerWatch)) {
            return;
        }
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return unfinished_.load(std::memory_order_acquire) == 0; });
    }

    // Whether `workers` of the pool's threads are started and none is asleep: a job for them then starts
    // without waking any. A hint only; it may change as soon as it is read.
    bool Watching(int workers) const {
        return started_.load(std::memory_order_relaxed) >= workers && sleepers_.load(std::memory_order_relaxed) == 0;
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
        g_pool->started_.store(0, std::memory_order_relaxed);
        g_pool->sleepers_.store(0, std::memory_order_relaxed);
        // The parent's workers may have been waiting on the condition variables, and a condition variable
        // can wait for its waiters to leave before it signals: in the child none ever will. So all four
        // are made anew, unlocked, over the old ones, which are never destroyed.
        new (&g_pool->wake_) std::condition_variable;
        new (&g_pool->done_) std::condition_variable;
        new (&g_pool->mutex_) std::mutex;
        new (&g_pool->turn_) std::mutex;
    }

    static inline Pool* g_pool = nullptr;

    // Takes the next part of job `job` for the thread in `slot` (0 the caller, s the pool's worker s - 1),
    // if that job is still the current one and has parts left: its own parts (slot, slot + threads, ...)
    // first, then those of the other slots that are still waiting. A part taken is one not finished, so the
    // job's caller is still waiting and its work still alive; and the job's fields, written before its
    // parts were posted, are not written again until it has finished.
    bool Claim(std::uint32_t job, int slot, int threads, int parts, int& part) {
        for (int i = 0; i < threads; ++i) {
            if (ClaimOf(job, (slot + i) % threads, threads, parts, part)) {
                return true;
            }
        }
        return false;
    }

    bool ClaimOf(std::uint32_t job, int slot, int threads, int parts, int& part) {
        std::atomic<std::uint64_t>& next = next_[slot].next;
        std::uint64_t current = next.load(std::memory_order_relaxed);
        for (;;) {
            const int candidate = slot + int(current & 0xFFFFFFFFu) * threads;
            if (std::uint32_t(current >> 32) != job || candidate >= parts) {
                return false;
            }
            if (next.compare_exchange_weak(current, current + 1, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
                part = candidate;
                return true;
            }
        }
    }

    static void Pause() {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#else
        std::this_thread::yield();
#endif
    }

    // Whether ready() came true within `watch`: spinning for the first kSpin of it, yielding the core
    // between looks after that.
    template <class Ready>
    static bool Watch(const Ready& ready, std::chrono::microseconds watch) {
        using Clock = std::chrono::steady_clock;
        const Clock::time_point start = Clock::now();
        for (int look = 1;; ++look) {
            if (ready()) {
                return true;
            }
            if (look % 64 != 0) {
                Pause();
                continue;
            }
            const Clock::duration waited = Clock::now() - start;
            if (waited > watch) {
                return false;
            }
            if (waited > kSpin) {
                std::this_thread::yield();
            }
        }
    }

    // Worker `index` of the pool; it takes part only in jobs that ask for more workers than that. After a
    // job it watches for the next one for a while before it sleeps: a frame's draws, clears and read-back
    // follow each other closely, and waking a sleeping thread costs more than most of their parts.
    void Serve(int index) {
        std::uint32_t seen = 0;
        for (;;) {
            std::uint32_t job = posted_.load(std::memory_order_acquire);
            if (job == seen) {
                Watch(
                    [&] {
                        job = posted_.load(std::memory_order_acquire);
                        return job != seen;
                    },
                    kWatch);
            }
            if (job == seen) {
                std::unique_lock<std::mutex> lock(mutex_);
                sleepers_.fetch_add(1, std::memory_order_relaxed);
                wake_.wait(lock, [&] { return stop_ || job_ != seen; });
                sleepers_.fetch_sub(1, std::memory_order_relaxed);
                if (stop_) {
                    return;
                }
                job = job_;
            }
            if (stopping_.load(std::memory_order_relaxed)) {
                return;
            }
            seen = job;
            const int workers = workers_.load(std::memory_order_relaxed);
            if (index >= workers) {
                continue;
            }
            const int parts = parts_.load(std::memory_order_relaxed);
            std::atomic_thread_fence(std::memory_order_acquire);  // counts of a later job: its slots are marked
            int done = 0;
            for (int part; Claim(seen, index + 1, workers + 1, parts, part); ++done) {
                (*work_)(part);
            }
            Finished(done);
        }
    }

    // A thread counts the parts it finished once it finds none left to take: one change of the shared count
    // per thread and job rather than per part. Until then the parts it took count as unfinished, so the
    // job's caller waits and its work stays alive.
    void Finished(int parts) {
        if (parts == 0) {
            return;
        }
        if (unfinished_.fetch_sub(parts, std::memory_order_acq_rel) == parts) {
            // Taken so that a caller about to sleep either sees the count at zero or is woken.
            std::lock_guard<std::mutex> lock(mutex_);
            done_.notify_all();
        }
    }

    std::mutex turn_;  // one job at a time
    std::mutex mutex_;
    std::condition_variable wake_;  // a job was posted, or the pool stops
    std::condition_variable done_;  // the last part of a job finished
    std::vector<std::thread> threads_;
    const std::function<void(int)>* work_ = nullptr;
    std::atomic<int> workers_{0};  // of the pool's threads, those the current job may use
    std::atomic<int> parts_{0};
    // Per thread slot, the current job in the high half and how many of the slot's parts were taken in the
    // low; a cache line each, so that a thread taking its own parts does not disturb the others'.
    struct alignas(64) Slot {
        std::atomic<std::uint64_t> next{0};
    };
    Slot next_[kMaxThreads];
    std::atomic<int> unfinished_{0};        // parts of the current job not finished yet
    std::atomic<std::uint32_t> posted_{0};  // the current job, for workers watching without the lock
    std::atomic<bool> stopping_{false};
    std::uint32_t job_ = 0;
    std::atomic<int> sleepers_{0};  // workers waiting on wake_ (changed under the lock)
    std::atomic<int> started_{0};   // workers started, for Watching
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

Pool& ThePool() {
    static Pool pool;
    return pool;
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
    ThePool().Run(threads, parts, work);
}

int ThreadsForMemoryWork(std::size_t bytes, std::size_t worthSharing) {
    const int threads = PixelThreads();
    if (threads <= 1 || EveryDrawShared()) {
        return threads;
    }
    // Waking sleeping workers costs more than a clear or copy of a frame: such work goes to them only while
    // they are still watching after a large draw.
    return bytes >= worthSharing && ThePool().Watching(threads - 1) ? threads : 1;
}

}  // namespace d3d9::raster
