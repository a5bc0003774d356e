// Resolving straight-line programs into steps, and the kernels those steps call.
#include "platform/direct3d/shader/Steps.hpp"

#include <atomic>
#include <cstddef>
#include <type_traits>

#include "platform/direct3d/shader/Batch.hpp"
#include "platform/direct3d/shader/Decoded.hpp"
#include "platform/direct3d/shader/Lanes.hpp"
#include "platform/shaderformat/TokenStream.hpp"

// Each instruction becomes one kernel step, preceded by a step per source with a modifier (which applies
// it into scratch) and followed, when its result cannot go straight to the destination, by a step that
// copies or merges it there:
//   mul oC0.xyz, v0, -c0   ->   negate c0 into modified[1];  mul into oC0 from v0 and modified[1]
//   add r0.xy, r0.yx, c0   ->   add into result (r0 is read);  copy result to r0
// With some lanes off, only writes to outputs are merged by mask; temporaries are computed in every lane,
// which no active lane can see (lanes only meet inside a quad, and a pixel batch runs whole quads).

namespace sm3::detail {
namespace {

using namespace shaderformat;

constexpr std::uint32_t kRegisterBytes = kRegisterFloats * sizeof(float);
constexpr std::uint32_t kChannelBytes = kLanes * sizeof(float);

// Every register and channel starts on a 16-byte boundary (Batch's arrays and the scratch are aligned,
// the slots are a heap block, every offset is a whole channel), so vector loads fold into arithmetic.
inline float* Aligned(char* p) { return static_cast<float*>(__builtin_assume_aligned(p, 16)); }
inline const float* Aligned(const char* p) { return static_cast<const float*>(__builtin_assume_aligned(p, 16)); }

// A kernel takes its bases into locals first: its stores could otherwise, as far as the compiler can tell,
// change the step's base numbers, and every channel would load them again.
class Bases {
 public:
  Bases(const Step& s, const StepBases& b, int sources) : s_(s), target_(b.at[s.destinationBase]) {
    for (int i = 0; i < sources; ++i) source_[i] = b.at[s.sourceBase[i]];
  }
  float* To(int k) const { return Aligned(target_ + s_.destination[k]); }
  const float* From(int source, int k) const { return Aligned(source_[source] + s_.source[source][k]); }

 private:
  const Step& s_;
  char* target_;
  const char* source_[5] = {};
};

// The operation's value, saturated when the instruction says so.
template <class F, bool Saturated>
struct Result {
  template <class... X>
  float operator()(X... x) const {
    return Saturated ? Saturate(F{}(x...)) : F{}(x...);
  }
};

enum class Shape {
  Componentwise,  // listed channel k: destination component channel[k] from each source's same component
  Whole,          // sources' components in order; the kernel writes the listed destination channels
  ThroughResult,  // sources' components in order; the kernel writes all of scratch result, a copy follows
};

struct Operation {
  Shape shape = Shape::Componentwise;
  StepKernel kernel = nullptr;  // null: the general interpreter must run this program
  bool saturates = false;       // the kernel applies the destination's saturate itself
  // Kernels that read Step::span have these too, for a step of one span of 1..4 channels.
  StepKernel oneSpan[4] = {};
};

// Joins listed channels whose destination and first `sources` sources each continue where the previous
// channel's end, into spans the kernel runs as one loop.
void JoinSpans(Step& step, int sources) {
  constexpr std::uint32_t kChannel = kLanes * sizeof(float);
  int spans = 0;
  for (int k = 0; k < step.count; ++k) {
    if (spans > 0) {
      const int first = spans - 1;
      const std::uint32_t ahead = step.span[first] * kChannel;
      bool continues = step.destination[k] == step.destination[first] + ahead;
      for (int i = 0; i < sources; ++i) continues = continues && step.source[i][k] == step.source[i][first] + ahead;
      if (continues) {
        ++step.span[first];
        continue;
      }
    }
    step.channel[spans] = step.channel[k];
    step.destination[spans] = step.destination[k];
    for (int i = 0; i < sources; ++i) step.source[i][spans] = step.source[i][k];
    step.span[spans] = 1;
    ++spans;
  }
  step.count = static_cast<std::uint8_t>(spans);
}

}  // namespace
}  // namespace sm3::detail

// Every kernel twice: for the x86-64 baseline, and for AVX2 (eight lanes a vector instead of four) where
// the processor has it. Only the instruction set differs, not the operations or their order (AVX2 does
// not bring fused multiply-add with it), so both give the same bits.
namespace sm3::detail {
namespace {
namespace baseline {
#include "platform/direct3d/shader/StepKernels.inc"
}  // namespace baseline
}  // namespace
}  // namespace sm3::detail

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define SM3_STEPS_AVX2 1
#pragma GCC push_options
#pragma GCC target("avx2")
namespace sm3::detail {
namespace {
namespace avx2 {
#include "platform/direct3d/shader/StepKernels.inc"
}  // namespace avx2
}  // namespace
}  // namespace sm3::detail
#pragma GCC pop_options
#endif

namespace sm3::detail {
namespace {

struct KernelSet {
  Operation (*operation)(const Instruction&);
  StepKernel (*modify)(Modifier);
  StepKernel (*store)(bool merged, bool saturate);
};

std::atomic<bool> forceBaseline{false};

const KernelSet& Kernels() {
  static constexpr KernelSet kBaseline{&baseline::OperationOf, &baseline::ModifyKernel, &baseline::StoreKernel};
#if defined(SM3_STEPS_AVX2)
  static constexpr KernelSet kAvx2{&avx2::OperationOf, &avx2::ModifyKernel, &avx2::StoreKernel};
  static const bool hasAvx2 = __builtin_cpu_supports("avx2");
  if (hasAvx2 && !forceBaseline) return kAvx2;
#endif
  return kBaseline;
}

class Resolver {
 public:
  Resolver(const Code& code, std::vector<Step>& whole, std::vector<Step>& partial, std::uint8_t unreadColor)
      : code_(code), whole_(whole), partial_(partial), unreadColor_(unreadColor) {}

  bool Resolve() {
    if (!code_.straightLine) return false;
    whole_.clear();
    partial_.clear();
    for (std::int32_t at = 0; at < code_.mainEnd; ++at) {
      const Instruction& in = code_.instructions[at];
      if (WritesOnlyUnreadColor(in)) continue;
      if (!ResolveInstruction(in)) return false;
    }
    return true;
  }

 private:
  static constexpr std::uint32_t kResult = offsetof(StepScratch, result);

  // An instruction whose only effect is on oC0 channels that nobody reads (output registers are never
  // sources) can be left out.
  bool WritesOnlyUnreadColor(const Instruction& in) const {
    const Destination& d = in.destination;
    return code_.stage == Stage::Pixel && in.hasDestination && d.space == Space::Output && d.index == 0 &&
           !d.relativeLoop && (d.mask & ~unreadColor_) == 0;
  }

  static bool Readable(const Source& source) {
    if (source.relative != Relative::None) return false;
    switch (source.space) {
      case Space::Temp:
      case Space::Input:
      case Space::Uniform:
      case Space::Position:
      case Space::Face:
      case Space::Zero: return true;
      default: return false;
    }
  }

  // Where component c of a source is read, before any modifier.
  void Locate(const Source& source, int c, std::uint8_t& base, std::uint32_t& offset) {
    const std::uint32_t channel = source.offset[c] * sizeof(float);
    const std::uint32_t reg = source.index * kRegisterBytes;
    switch (source.space) {
      case Space::Temp:
        if (!(written_[source.index] & (1u << source.swizzle[c]))) break;  // never written: still zero
        base = kScratchBase;
        offset = offsetof(StepScratch, temps) + reg + channel;
        return;
      case Space::Input:
        base = kBatchBase;
        offset = offsetof(Batch, in) + reg + channel;
        return;
      case Space::Uniform:
        base = kSlotsBase;
        offset = reg + channel;
        return;
      case Space::Position:
        base = kBatchBase;
        offset = offsetof(Batch, position) + channel;
        return;
      case Space::Face:
        base = kBatchBase;
        offset = offsetof(Batch, face) + channel;
        return;
      default: break;
    }
    base = kScratchBase;
    offset = offsetof(StepScratch, zero) + channel;
  }

  // Fills source s of the step; listed channel k reads component components[k] (or k itself when null).
  void ResolveSource(const Source& source, int s, Step& step, const std::uint8_t* components, int count) {
    for (int k = 0; k < count; ++k) {
      // The channels of one source share a base: a temporary's unwritten components read the zero
      // register, which is scratch as the temporaries are.
      Locate(source, components ? components[k] : k, step.sourceBase[s], step.source[s][k]);
    }
    if (source.modifier == Modifier::None) return;
    Step modify;
    modify.run = kernels_.modify(source.modifier);
    modify.count = static_cast<std::uint8_t>(count);
    modify.sourceBase[0] = step.sourceBase[s];
    modify.destinationBase = kScratchBase;
    for (int k = 0; k < count; ++k) {
      modify.source[0][k] = step.source[s][k];
      modify.destination[k] =
          static_cast<std::uint32_t>(offsetof(StepScratch, modified) + s * kRegisterBytes + k * kChannelBytes);
      step.source[s][k] = modify.destination[k];
    }
    step.sourceBase[s] = kScratchBase;
    JoinSpans(modify, 1);
    Emit(modify);
  }

  bool ResolveInstruction(const Instruction& in) {
    if (in.predicated || in.destination.relativeLoop) return false;
    const Operation operation = kernels_.operation(in);
    if (operation.kernel == nullptr) return false;
    const Destination& d = in.destination;
    if (in.hasDestination && d.space != Space::Temp && d.space != Space::Output) return false;
    for (int s = 0; s < in.sourceCount; ++s) {
      if (!Readable(in.sources[s])) return false;
    }

    Step step;
    step.run = operation.kernel;
    std::uint8_t listed[4];
    int count = 0;
    for (int c = 0; c < 4; ++c) {
      if (d.mask & (1u << c)) listed[count++] = static_cast<std::uint8_t>(c);
    }
    const bool componentwise = operation.shape == Shape::Componentwise;
    for (int s = 0; s < in.sourceCount; ++s) {
      ResolveSource(in.sources[s], s, step, componentwise ? listed : nullptr, componentwise ? count : 4);
    }
    for (int k = 0; k < count; ++k) step.channel[k] = listed[k];

    if (!in.hasDestination) {  // texkill
      step.count = static_cast<std::uint8_t>(count);
      Emit(step);
      return true;
    }
    const std::uint32_t reg = d.index * kRegisterBytes;
    const std::uint8_t finalBase = d.space == Space::Temp ? kScratchBase : kBatchBase;
    const std::uint32_t finalOffset =
        static_cast<std::uint32_t>(d.space == Space::Temp ? offsetof(StepScratch, temps) : offsetof(Batch, out)) + reg;

    // Whole batches: straight into the destination when nothing reads it; partial ones also merge
    // outputs by lane.
    for (const bool partial : {false, true}) {
      const bool merged = partial && d.space == Space::Output;
      const bool viaResult = operation.shape == Shape::ThroughResult || !in.direct || merged;
      Step compute = step;
      if (operation.shape == Shape::ThroughResult) {
        compute.count = 4;
        compute.destinationBase = kScratchBase;
        for (int c = 0; c < 4; ++c) compute.destination[c] = kResult + c * kChannelBytes;
      } else {
        compute.count = static_cast<std::uint8_t>(count);
        compute.destinationBase = viaResult ? std::uint8_t{kScratchBase} : finalBase;
        for (int k = 0; k < count; ++k)
          compute.destination[k] = (viaResult ? kResult : finalOffset) + listed[k] * kChannelBytes;
      }
      if (operation.oneSpan[0] != nullptr) {
        JoinSpans(compute, in.sourceCount);
        if (compute.count == 1) compute.run = operation.oneSpan[compute.span[0] - 1];
      }
      (partial ? partial_ : whole_).push_back(compute);
      if (!viaResult) continue;
      const bool saturate = d.saturate && !operation.saturates;
      Step store;
      store.run = kernels_.store(merged, saturate);
      store.count = static_cast<std::uint8_t>(count);
      store.sourceBase[0] = kScratchBase;
      store.destinationBase = finalBase;
      for (int k = 0; k < count; ++k) {
        store.channel[k] = listed[k];
        store.source[0][k] = kResult + listed[k] * kChannelBytes;
        store.destination[k] = finalOffset + listed[k] * kChannelBytes;
      }
      (partial ? partial_ : whole_).push_back(store);
    }
    if (d.space == Space::Temp) written_[d.index] |= d.mask;
    return true;
  }

  void Emit(const Step& step) {
    whole_.push_back(step);
    partial_.push_back(step);
  }

  const Code& code_;
  const KernelSet& kernels_ = Kernels();
  std::vector<Step>& whole_;
  std::vector<Step>& partial_;
  std::uint8_t written_[32] = {};  // components of each r# written so far, in every lane
  std::uint8_t unreadColor_;       // oC0 components the caller never reads, bit 0 = x
};

}  // namespace

void ResolveWithBaselineKernels(bool baseline) { forceBaseline = baseline; }

bool ResolveSteps(const Code& code, std::vector<Step>& whole, std::vector<Step>& partial, std::uint8_t unreadColor) {
  Resolver resolver(code, whole, partial, unreadColor);
  const bool resolved = resolver.Resolve();
  if (!resolved) {
    whole.clear();
    partial.clear();
  }
  return resolved;
}

}  // namespace sm3::detail
