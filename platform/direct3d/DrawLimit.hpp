// The bound on the work of one draw. Windows resets a GPU whose work runs past about two seconds, so that
// a shader that loops for minutes cannot freeze the machine; here a draw past its bound stops where it
// is, the pixels drawn so far stay, and the device says which shader it was. The rasterizer's loops ask
// between batches, so a stop comes within one batch of the bound (a batch is at most a million shader
// instructions, the interpreter's budget for one run).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace d3d9::raster {

inline constexpr std::chrono::milliseconds kDrawTimeLimit{2000};

// Which stage a stopped draw was running when its time ran out.
enum class DrawEnd : std::uint8_t { Done, StoppedInVertices, StoppedInPixels };

// One draw's deadline, shared by every thread that draws its pixels.
class DrawDeadline {
public:
    // Starts now: the draw may run for `limit` (the device's bound, or a test's).
    explicit DrawDeadline(std::chrono::nanoseconds limit);

    // True once the time has run out, as of the last look; cheap enough for every batch.
    bool stopped() const { return stopped_.load(std::memory_order_relaxed); }
    // Looks at the clock; true, and stopped from then on for every thread, once the deadline has passed.
    bool Passed();

private:
    std::int64_t deadline_;  // on the coarse monotonic clock, in nanoseconds
    std::atomic<bool> stopped_{false};
};

// One thread's view of the deadline, looking at the clock every `batchesPerLook` batches: the clock costs
// a few nanoseconds, a batch of a short shader about as much, and a batch of a long one up to a million
// instructions.
class DrawMeter {
public:
    DrawMeter(DrawDeadline& deadline, int batchesPerLook)
        : deadline_(deadline), every_(batchesPerLook), countdown_(batchesPerLook) {}

    // Called after each batch: true when the draw is to stop.
    bool AfterBatch() {
        if (--countdown_ > 0) return deadline_.stopped();
        countdown_ = every_;
        return deadline_.stopped() || deadline_.Passed();
    }
    bool stopped() const { return deadline_.stopped(); }

private:
    DrawDeadline& deadline_;
    int every_;
    int countdown_;
};

// Batches between looks at the clock for a program of `instructions` instructions without flow control
// (about 64 Ki instructions of work), or for any program with it (every batch: one may run a million).
int BatchesPerLook(bool straightLine, std::size_t instructions);

}  // namespace d3d9::raster
