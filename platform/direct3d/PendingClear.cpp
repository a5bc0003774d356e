/*
 * Carries out a deferred surface clear by comparing a state number per tile with the number of the
 * latest clear. Record moves that number on, which turns every tile pending without visiting it.
 * From then on Touch fills single tiles for concurrent draws, WriteRows fills whole tile rows, and
 * CopyRows substitutes the value in its output while leaving states alone. All three find tiles
 * through the state array, so the object must be usable before they are called.
 */
#include "platform/direct3d/PendingClear.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace d3d9::raster {

namespace {

constexpr std::size_t kCacheLine = 64;
constexpr std::size_t kStatesPerLine = kCacheLine / sizeof(std::uint32_t);
// The last clear a state can name (2n + 1 must fit).
constexpr std::uint32_t kLastClear = 0x7FFFFFFEu;

// The first cache line boundary at or after `words` (from operator new: at least 4-byte aligned).
std::uint32_t* Aligned(std::uint32_t* words) {
    // The offset is a multiple of four, so whole words reach the boundary: an offset of 16 skips
    // (64 - 16) / 4 = 12 words. The skip is at most 15 words, which the constructor allocates on
    // top of the states.
    const std::size_t offset = reinterpret_cast<std::uintptr_t>(words) % kCacheLine;
    return words + (offset == 0 ? 0 : (kCacheLine - offset) / sizeof(std::uint32_t));
}

template <class Word>
void FillRun(std::uint8_t* bytes, std::size_t count, Word value) {
    // Repeats the value across eight bytes, so a 16-bit 0x1234 becomes 0x1234123412341234.
    // Alignment advances by whole pixels, so the pattern stays in step with them.
    std::uint64_t pattern = 0;
    for (std::size_t i = 0; i < sizeof pattern / sizeof value; ++i) {
        pattern |= std::uint64_t(value) << (8 * sizeof value * i);
    }
    std::size_t total = count * sizeof value;
    std::size_t done = 0;
    // Align to eight bytes first.
    while (done < total && (reinterpret_cast<std::uintptr_t>(bytes + done) & 7) != 0) {
        std::memcpy(bytes + done, &value, sizeof value);
        done += sizeof value;
    }
    std::uint64_t* words = reinterpret_cast<std::uint64_t*>(bytes + done);
    std::size_t wordCount = (total - done) / 8;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i wide = _mm_set1_epi64x(std::int64_t(pattern));
    // Each turn writes 64 bytes. The stores are the unaligned kind because the start is only known
    // to be on an eight-byte boundary.
    for (; i + 8 <= wordCount; i += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words + i), wide);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words + i + 2), wide);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words + i + 4), wide);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(words + i + 6), wide);
    }
#endif
    for (; i < wordCount; ++i) {
        words[i] = pattern;
    }
    done += wordCount * 8;
    // Fewer than eight bytes remain: at most three 16-bit pixels or one 32-bit pixel.
    while (done < total) {
        std::memcpy(bytes + done, &value, sizeof value);
        done += sizeof value;
    }
}

}  // namespace

void FillPixels(std::uint8_t* bytes, std::size_t count, std::uint32_t value, int bytesPerPixel) {
    if (bytesPerPixel == 2) {
        FillRun(bytes, count, std::uint16_t(value));
    } else {
        FillRun(bytes, count, value);
    }
}

// Sizes round up: a width of 800 gives 13 tiles across and a stride of 16 states. States start at
// zero, which equals Written() while no clear is recorded, so nothing is pending. The initialisers
// use members set before them, so the declaration order in the class matters.
PendingClear::PendingClear(std::uint8_t* bits, std::size_t pitch, int width, int height, int bytesPerPixel)
    : bits_(bits),
      pitch_(pitch),
      width_(width),
      height_(height),
      bytesPerPixel_(bytesPerPixel),
      tilesAcross_((width + kTileColumns - 1) / kTileColumns),
      tilesDown_((height + kTileRows - 1) / kTileRows),
      rowStride_((std::size_t(tilesAcross_) + kStatesPerLine - 1) / kStatesPerLine * kStatesPerLine),
      stateWords_(new (std::nothrow) std::uint32_t[rowStride_ * std::size_t(tilesDown_) + kStatesPerLine - 1]()),
      states_(stateWords_ == nullptr ? nullptr : Aligned(stateWords_.get())) {}

void PendingClear::Record(std::uint32_t value) {
    // Called only while no draw runs: published to the draw's threads as they are started. Before the
    // count runs out, every state is made "written for no clear" and the count starts again.
    if (clear_ == kLastClear) {
        // Without this reset, a restarted count could match a number left by an old clear, and
        // that tile would wrongly pass as written.
        std::memset(states_, 0, rowStride_ * std::size_t(tilesDown_) * sizeof(std::uint32_t));
        clear_ = 0;
    }
    // A tile written for clear 3 holds 6; once clear 4 is recorded, written means 8 and filling 9,
    // so 6 now reads as pending.
    ++clear_;
    value_ = value;
    pending_ = true;
}

void PendingClear::FillTile(int tileRow, int tileColumn) const {
    const int left = tileColumn * kTileColumns;
    // Tiles at the right and bottom edges may be partial: at width 800, column 12 starts at 768
    // and has 32 pixels.
    const std::size_t count = std::size_t(std::min(kTileColumns, width_ - left));
    const int bottom = std::min(height_, (tileRow + 1) * kTileRows);
    for (int y = tileRow * kTileRows; y < bottom; ++y) {
        FillPixels(bits_ + std::size_t(y) * pitch_ + std::size_t(left) * std::size_t(bytesPerPixel_), count, value_,
                   bytesPerPixel_);
    }
}

void PendingClear::TouchSlowly(std::uint32_t* state, int tileRow, int tileColumn) {
    std::uint32_t seen = __atomic_load_n(state, __ATOMIC_ACQUIRE);
    while (seen != Written()) {
        if (seen != Filling()) {
            // Only one thread can win this exchange, and it alone fills the tile. A failed
            // exchange reloads `seen`, so the loop decides again from the current state.
            if (__atomic_compare_exchange_n(state, &seen, Filling(), false, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE)) {
                FillTile(tileRow, tileColumn);
                // The release store pairs with the acquire loads in Touch and here: a thread that
                // sees the tile as written also sees its filled pixels.
                __atomic_store_n(state, Written(), __ATOMIC_RELEASE);
                return;
            }
            continue;  // `seen` now holds what another thread put there
        }
        // Another thread is filling the tile: its value must be in before this one's pixels go there.
        __builtin_ia32_pause();
        seen = __atomic_load_n(state, __ATOMIC_ACQUIRE);
    }
}

// Columns 60 to 130 reach tiles 0 to 2. The last column must lie inside the surface, as it is not
// clamped here. Tiles already written cost one load each.
void PendingClear::Touch(int y, int firstX, int lastX) {
    const int tileRow = y / kTileRows;
    const int last = lastX / kTileColumns;
    for (int column = firstX / kTileColumns; column <= last; ++column) {
        std::uint32_t* state = StateAt(tileRow, column);
        if (__atomic_load_n(state, __ATOMIC_ACQUIRE) != Written()) {
            TouchSlowly(state, tileRow, column);
        }
    }
}

// States are read and written plainly here, so no other thread may work on the same tile rows
// meanwhile. The pending flag stays set until the caller reports AllWritten.
void PendingClear::WriteRows(int begin, int end) {
    for (int tileRow = begin / kTileRows; tileRow * kTileRows < end; ++tileRow) {
        for (int column = 0; column < tilesAcross_; ++column) {
            std::uint32_t* state = StateAt(tileRow, column);
            if (*state != Written()) {
                FillTile(tileRow, column);
                *state = Written();
            }
        }
    }
}

void PendingClear::CopyRows(int begin, int end, std::uint8_t* to, std::size_t toPitch) const {
    const std::size_t pixel = std::size_t(bytesPerPixel_);
    for (int y = begin; y < end; ++y) {
        const std::uint8_t* from = bits_ + std::size_t(y) * pitch_;
        // `to` stands for the destination of row 0, not of row `begin`, so threads copying
        // different rows pass the same pointer.
        std::uint8_t* out = to + std::size_t(y) * toPitch;
        const std::uint32_t* states = StateAt(y / kTileRows, 0);
        // Runs of tiles in one state, each a single copy or fill.
        for (int column = 0; column < tilesAcross_;) {
            const bool pending = states[column] != Written();
            int next = column + 1;
            while (next < tilesAcross_ && (states[next] != Written()) == pending) ++next;
            const std::size_t left = std::size_t(column) * kTileColumns;
            // The run's end is cut to the width, since the last tile may reach past it: 13 tiles
            // span 832 columns, but a surface 800 wide ends at 800.
            const std::size_t count = std::min<std::size_t>(std::size_t(next) * kTileColumns, width_) - left;
            if (pending) {
                FillPixels(out + left * pixel, count, value_, bytesPerPixel_);
            } else {
                std::memcpy(out + left * pixel, from + left * pixel, count * pixel);
            }
            column = next;
        }
    }
}

}  // namespace d3d9::raster
