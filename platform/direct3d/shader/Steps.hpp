// A straight-line program resolved for a Runner: a flat list of steps, each a kernel for one operation
// and shape, with every operand already turned into byte offsets from one of three bases. A batch then
// costs one indirect call per step and the lane loops themselves; nothing is decoded or checked per batch.
//
// Programs with flow control, relative addressing, predication, mova or setp are not resolved; a Runner
// runs those through the general interpreter.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/direct3d/shader/Program.hpp"

namespace sm3::detail {

struct Code;

// What the offsets of a step are measured from.
enum StepBase : std::uint8_t {
  kBatchBase,    // the Batch being run: inputs, outputs, vPos, vFace
  kScratchBase,  // this thread's StepScratch
  kSlotsBase,    // the Runner's uniform slots
  kStepBases
};

struct StepBases {
  char* at[kStepBases];
  const int* lanes;    // the active lanes as 0/-1 each; only set (and only read) when some lane is off
  std::uint32_t mask;  // the active lanes as bits
};

struct Step;
using StepKernel = void (*)(const Step&, const StepBases&);

// Offsets are in bytes from at[base]. Listed channels: a componentwise operation lists the components it
// writes, and its sources list the (swizzled) components feeding each; an operation that reads whole
// registers (dp4, m4x4, nrm...) has its sources' four components in order and lists the written ones.
struct Step {
  StepKernel run = nullptr;
  std::uint8_t count = 0;        // listed channels
  std::uint8_t channel[4] = {};  // the component each listed destination channel is
  // Componentwise steps: the consecutive channels each listed one spans, when its destination and sources
  // continue into the next components alike (mul r0.xyz, r1, c0 is one span of three).
  std::uint8_t span[4] = {1, 1, 1, 1};
  std::uint8_t destinationBase = kScratchBase;
  std::uint8_t sourceBase[5] = {};
  std::uint32_t destination[4] = {};
  std::uint32_t source[5][4] = {};
};

// Registers a thread's steps compute in. Temporaries the program reads before it writes them are read
// from the zero register instead, so nothing here is cleared per batch: every other register is written
// (in every lane) before it is read, and zero, like all thread storage, starts as zeros and is never written.
struct StepScratch {
  alignas(64) float zero[4][kLanes];
  alignas(64) float temps[32][4][kLanes];
  alignas(64) float result[4][kLanes];       // a destination that is also a source, until it is written
  alignas(64) float modified[5][4][kLanes];  // sources with a negate/abs modifier applied
};

// Resolves code for batches with every lane active (whole) and with some off (partial: outputs are then
// merged by lane mask). False when the program needs the general interpreter.
// unreadColor: components of oC0 (bit 0 = x) that the caller never reads; instructions that write only
// those are left out.
bool ResolveSteps(const Code& code, std::vector<Step>& whole, std::vector<Step>& partial, std::uint8_t unreadColor = 0);

// Steps use AVX2 kernels where the processor has them. For tests: true makes later resolving use the
// baseline (SSE2) kernels everywhere, so that both sets can be checked on one machine.
void ResolveWithBaselineKernels(bool baseline);

}  // namespace sm3::detail
