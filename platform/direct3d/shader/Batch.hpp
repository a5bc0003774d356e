// The registers of one batch of vertices or pixels that a program runs over: what the caller fills in and
// reads back, shared by the interpreter and the compiled code.
#pragma once

#include <cstdint>

#include "platform/direct3d/shader/Program.hpp"

namespace sm3 {

// Registers are laid out as structure of arrays: [register][component][lane], each array on a cache line
// (64 bytes) so that the interpreter's lane loops work in whole aligned vectors and no vector of the
// compiled code or the pixel stage, AVX-512's included, straddles two lines.
struct Batch {
  int count;                              // active lanes, 1..kLanes
  alignas(64) float in[16][4][kLanes];    // v0..v15
  alignas(64) float out[12][4][kLanes];   // vs: o0..o11;  ps: oC0..oC3 in out[0..3], oDepth in out[4][0]
  alignas(64) float position[4][kLanes];  // ps: vPos (x, y of the pixel centre)
  alignas(64) float face[kLanes];         // ps: vFace (+1 front, -1 back)
  std::uint32_t discarded;                // ps: bit per lane killed by texkill/discard
};

}  // namespace sm3
