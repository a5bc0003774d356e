// A whole-surface clear kept as its value until each part of the surface is first needed.
//
// A frame clears the whole target and depth buffer and then draws over a part of them. Writing the value
// at Clear streams both through memory once for the clear and once more for the draws and the read-back
// (an 800x600 target is larger than a core's L2). Instead Clear records the value, and the surface, cut into
// tiles of kTileRows x kTileColumns pixels from its top-left corner, gets the value written tile by tile
// when something first needs that tile's memory:
//   a draw         as its quads reach the tile, just before they read or write there
//   a read-back    into its destination instead: the surface's own tile stays pending
//   anything else  (a lock, a clear of a part, Present) the whole surface at once
// Tiles go from pending through filling to written atomically, so draws shared over threads, however they
// are cut, write each tile's value once and before any of their pixels land there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace d3d9::raster {

// Fills `count` pixels from `bytes` with `value`, pixels of bytesPerPixel (2 or 4) bytes: many bytes to a
// store, as a plain loop of 16-bit stores runs at a fraction of the memory's speed. Surfaces are at least
// pixel-aligned.
void FillPixels(std::uint8_t* bytes, std::size_t count, std::uint32_t value, int bytesPerPixel);

class PendingClear {
public:
    // A tile's rows are one row of 2x2 quads (quads start on even rows), so a quad's pixels and the
    // quad rows of a band of draw rows always fall in tiles of their own.
    static constexpr int kTileRows = 2;
    static constexpr int kTileColumns = 64;

    // For a surface of width x height pixels of bytesPerPixel (2 or 4) bytes at `bits`, rows `pitch` bytes
    // apart. Nothing is pending at first. Without host memory for its tiles' states it is not usable.
    PendingClear(std::uint8_t* bits, std::size_t pitch, int width, int height, int bytesPerPixel);
    bool usable() const { return states_ != nullptr; }

    int width() const { return width_; }
    int height() const { return height_; }
    int bytesPerPixel() const { return bytesPerPixel_; }

    // From now on every pixel is `value` (the pixel's bits, in the low bytes), none of it written yet.
    void Record(std::uint32_t value);
    // True while some tile may still be pending since the last Record.
    bool pending() const { return pending_; }

    // Writes the value into the pending tiles that pixels [firstX, lastX] of the tile row holding row y lie
    // in, before a draw reads or writes any of them. Any number of threads may touch at once.
    void Touch(int y, int firstX, int lastX);

    // Writes the value into the pending tiles of the rows [begin, end), both on tile-row boundaries (or
    // `end` the height). Several threads may write different rows at once; once every row has been
    // written, AllWritten says so.
    void WriteRows(int begin, int end);
    void AllWritten() { pending_ = false; }

    // The surface's rows [begin, end) copied to `to`, rows toPitch bytes apart: written tiles as they are,
    // the value in place of pending ones (which stay pending). Rows may be copied by several threads at once.
    void CopyRows(int begin, int end, std::uint8_t* to, std::size_t toPitch) const;

private:
    // A tile's state is the number of the clear whose value it holds, or is being filled with: 2n once
    // written for clear n, 2n + 1 while a thread fills it; anything else is pending. A new clear only
    // counts one more, so that no state needs rewriting: each stays on the core of the thread that
    // drew its tiles.
    std::uint32_t Written() const { return 2 * clear_; }
    std::uint32_t Filling() const { return 2 * clear_ + 1; }

    std::uint32_t* StateAt(int tileRow, int tileColumn) const {
        return &states_[std::size_t(tileRow) * rowStride_ + std::size_t(tileColumn)];
    }
    void FillTile(int tileRow, int tileColumn) const;
    void TouchSlowly(std::uint32_t* state, int tileRow, int tileColumn);

    std::uint8_t* bits_;
    std::size_t pitch_;
    int width_;
    int height_;
    int bytesPerPixel_;
    int tilesAcross_;
    int tilesDown_;
    // One state a tile, read and written through __atomic builtins, each row of tiles on cache lines of its
    // own: draws shared over threads give each thread whole rows of tiles, and a line that two threads
    // write moves between their cores at every write.
    std::size_t rowStride_;  // states a row of tiles
    std::unique_ptr<std::uint32_t[]> stateWords_;
    std::uint32_t* states_;    // in stateWords_, on a cache line boundary
    std::uint32_t clear_ = 0;  // the clears recorded so far (states of 0 are written for none: not pending)
    std::uint32_t value_ = 0;
    bool pending_ = false;
};

}  // namespace d3d9::raster
