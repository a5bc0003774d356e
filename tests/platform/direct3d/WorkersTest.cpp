// The layer's worker pool: every part of a job runs exactly once, and the job is over when Run returns.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/direct3d/Workers.hpp"

namespace {

TEST(WorkersTest, EveryPartRunsExactlyOnceBeforeRunReturns) {
    struct Case {
        int threads;
        int parts;
    };
    // No parts, fewer parts than threads, as many, and several a thread; job after job, so that workers still busy
    // with one job, or waking late for it, meet the next.
    const Case cases[] = {{1, 5}, {2, 16}, {4, 3}, {7, 7}, {7, 56}, {4, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << c.parts << " parts");
        for (int job = 0; job < 200; ++job) {
            std::vector<std::atomic<int>> runs(c.parts);
            std::atomic<std::uint64_t> sink{0};
            d3d9::raster::RunOnWorkers(c.threads, c.parts, [&](int part) {
                // Parts of uneven length, so that they finish out of order.
                std::uint64_t value = std::uint64_t(part);
                for (int i = 0; i < (part % 3) * 2000; ++i) value = value * 6364136223846793005u + 1;
                sink += value;
                ++runs[part];
            });
            for (int part = 0; part < c.parts; ++part) {
                ASSERT_EQ(runs[part].load(), 1) << "job " << job << ", part " << part;
            }
        }
    }
}

TEST(WorkersTest, JobsOfChangingThreadCountsRunEachPartOnce) {
    // Each job asks for other threads than the last, and has few parts, so that workers late from one job
    // (finding its parts taken) meet the next one's counts: none may take a part of the new job as if it
    // were the old one's.
    const int threads[] = {8, 2, 5, 3, 8, 1, 6, 2};
    for (int job = 0; job < 30000; ++job) {
        const int count = threads[job % 8];
        const int parts = 1 + job % 9;
        std::atomic<int> runs[9] = {};
        d3d9::raster::RunOnWorkers(count, parts, [&](int part) { ++runs[part]; });
        for (int part = 0; part < parts; ++part) {
            ASSERT_EQ(runs[part].load(), 1) << "job " << job << " on " << count << " threads, part " << part;
        }
    }
}

// A thread takes its own parts (p % threads) before any other's: with parts long enough for every worker
// to take its own, parts p and p + 4 of a job on four threads run on one thread, job after job.
TEST(WorkersTest, EachThreadRunsItsOwnPartsFirst) {
    d3d9::raster::RunOnWorkers(4, 4, [](int) {});  // the workers started and awake
    int kept = 0;
    // Until one job keeps them: on a loaded machine workers are often descheduled when a job comes.
    constexpr int kJobs = 100;
    for (int job = 0; job < kJobs && kept == 0; ++job) {
        std::thread::id runner[8];
        d3d9::raster::RunOnWorkers(4, 8, [&](int part) {
            runner[part] = std::this_thread::get_id();
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        });
        bool own = true;
        for (int part = 0; part < 4; ++part) own = own && runner[part] == runner[part + 4];
        kept += own ? 1 : 0;
    }
    // A worker that wakes late loses its parts to the others, so not every job (on a loaded machine, perhaps
    // few); but parts handed out in any other order would keep none of them together but by chance.
    EXPECT_GE(kept, 1);
}

TEST(WorkersTest, PartsRunOnAsManyThreadsAsAskedAtMost) {
    // A pool of six workers, of which only two and the calling thread may take parts of a job that asks
    // for three threads.
    d3d9::raster::RunOnWorkers(7, 7, [](int) {});
    std::mutex mutex;
    std::set<std::thread::id> seen;
    for (int job = 0; job < 50; ++job) {
        d3d9::raster::RunOnWorkers(3, 30, [&](int) {
            std::lock_guard<std::mutex> lock(mutex);
            seen.insert(std::this_thread::get_id());
        });
    }
    EXPECT_LE(seen.size(), 3u);
}

// Jobs posted from several threads at once take turns: while a part of one caller's job runs, no part of
// another caller's does, and every part of every job still runs once.
TEST(WorkersTest, WorkersHaveEverySignalBlocked) {
    // A quit request sent to the process while a message box is up must reach the thread that watches for it,
    // not a worker that would take it and leave it unanswered.
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> workerParts{0}, unblocked{0};
    for (int job = 0; job < 1000 && workerParts == 0; ++job) {
        d3d9::raster::RunOnWorkers(4, 16, [&](int) {
            // Parts long enough that workers waking for the job find some left.
            if (std::this_thread::get_id() == caller) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
                return;
            }
            ++workerParts;
            sigset_t mask;
            pthread_sigmask(SIG_BLOCK, nullptr, &mask);
            for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
                if (!sigismember(&mask, signal)) ++unblocked;
            }
        });
    }
    ASSERT_GT(workerParts.load(), 0) << "no part ran on a worker";
    EXPECT_EQ(unblocked.load(), 0);
}

TEST(WorkersTest, JobsFromSeveralCallersTakeTurns) {
    constexpr int kCallers = 3;
    constexpr int kJobs = 100;
    std::atomic<int> running[kCallers] = {};
    std::atomic<int> overlaps{0};
    std::atomic<int> missed{0};
    std::vector<std::thread> callers;
    for (int caller = 0; caller < kCallers; ++caller) {
        callers.emplace_back([&, caller] {
            const int parts = 4 + caller * 5;
            for (int job = 0; job < kJobs; ++job) {
                std::vector<std::atomic<int>> runs(parts);
                d3d9::raster::RunOnWorkers(2 + caller, parts, [&](int part) {
                    ++running[caller];
                    for (int other = 0; other < kCallers; ++other) {
                        if (other != caller && running[other].load() != 0) {
                            ++overlaps;
                        }
                    }
                    std::this_thread::yield();
                    ++runs[part];
                    --running[caller];
                });
                for (int part = 0; part < parts; ++part) {
                    if (runs[part].load() != 1) {
                        ++missed;
                    }
                }
            }
        });
    }
    for (std::thread& thread : callers) {
        thread.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_EQ(missed.load(), 0);
}

// A process forked after the pool has started (a test that draws, then runs the demo in a child) has only
// the thread that forked. The child's jobs still run every part, and the child can end through exit,
// whose clean-up must not wait for the parent's workers.
TEST(WorkersTest, AForkedChildRunsJobsAndExits) {
    // Each of the four parts waits for the other three, so all four threads have started and taken one:
    // the fork then meets every worker idle in the pool, not half-way through its start.
    std::atomic<int> started{0};
    d3d9::raster::RunOnWorkers(4, 4, [&](int) {
        ++started;
        while (started.load() < 4) std::this_thread::yield();
    });
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);  // a child that hangs ends by a signal, which the parent sees
        std::atomic<int> runs{0};
        d3d9::raster::RunOnWorkers(4, 40, [&](int) { ++runs; });
        d3d9::raster::RunOnWorkers(6, 40, [&](int) { ++runs; });
        std::exit(runs.load() == 80 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status)) << "the child was ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

}  // namespace
