// A draw's deadline on the coarse monotonic clock: it reads in a few nanoseconds, and ticks every few
// milliseconds, fine enough for a bound of seconds.
#include "platform/direct3d/DrawLimit.hpp"

#include <algorithm>

#include <time.h>

namespace d3d9::raster {
namespace {

std::int64_t CoarseNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

DrawDeadline::DrawDeadline(std::chrono::nanoseconds limit) : deadline_(CoarseNow() + limit.count()) {}

bool DrawDeadline::Passed() {
    if (CoarseNow() < deadline_) return false;
    stopped_.store(true, std::memory_order_relaxed);
    return true;
}

int BatchesPerLook(bool straightLine, std::size_t instructions) {
    if (!straightLine) return 1;
    constexpr std::size_t kInstructionsPerLook = 65536;
    return int(std::clamp<std::size_t>(kInstructionsPerLook / (instructions + 8), 1, 4096));
}

}  // namespace d3d9::raster
