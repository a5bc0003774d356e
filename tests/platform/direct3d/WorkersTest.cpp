// The layer's worker pool: every part of a job runs exactly once, and the job is over when Run returns.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <cstdint>
#include <set>
#include <thread>
#include <vector>

#include "platform/direct3d/Workers.hpp"

namespace {

TEST(WorkersTest, EveryPartRunsExactlyOnceBeforeRunReturns) {
    struct Case {
        int threads;
        int parts;
    };
    // Fewer parts than threads, as many, and several a thread; job after job, so that workers still busy
    // with one job, or waking late for it, meet the next.
    const Case cases[] = {{1, 5}, {2, 16}, {4, 3}, {7, 7}, {7, 56}};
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

}  // namespace
