#include "platform/direct3d/shader/Steps.hpp"

#include <cstddef>
#include <cstring>

#include "platform/direct3d/shader/Decoded.hpp"
#include "platform/direct3d/shader/Encoding.hpp"
#include "platform/direct3d/shader/Execute.hpp"
#include "platform/direct3d/shader/Lanes.hpp"

// Each instruction becomes one kernel step, preceded by a step per source with a modifier (which applies
// it into scratch) and followed, when its result cannot go straight to the destination, by a step that
// copies or merges it there:
//   mul oC0.xyz, v0, -c0   ->   negate c0 into modified[1];  mul into oC0 from v0 and modified[1]
//   add r0.xy, r0.yx, c0   ->   add into result (r0 is read);  copy result to r0
// With some lanes off, only writes to outputs are merged by mask; temporaries are computed in every lane,
// which no active lane can see (lanes only meet inside a quad, and a pixel batch runs whole quads).

namespace sm3::detail {
namespace {

using namespace encoding;

constexpr std::uint32_t kRegisterBytes = kRegisterFloats * sizeof(float);
constexpr std::uint32_t kChannelBytes = kLanes * sizeof(float);

inline float* At(const StepBases& bases, std::uint8_t base, std::uint32_t offset) {
  return reinterpret_cast<float*>(bases.at[base] + offset);
}
inline float* Target(const Step& s, const StepBases& b, int k) { return At(b, s.destinationBase, s.destination[k]); }
inline const float* Operand(const Step& s, const StepBases& b, int source, int k) { return At(b, s.sourceBase[source], s.source[source][k]); }

// The operation's value, saturated when the instruction says so.
template <class F, bool Saturated>
struct Result {
  template <class... X>
  float operator()(X... x) const {
    return Saturated ? Saturate(F{}(x...)) : F{}(x...);
  }
};

// ---- kernels ----------------------------------------------------------------------------------------
template <class F, bool S>
void Componentwise1(const Step& s, const StepBases& b) {
  for (int k = 0; k < s.count; ++k) Map1(Target(s, b, k), Operand(s, b, 0, k), Result<F, S>{});
}

template <class F, bool S>
void Componentwise2(const Step& s, const StepBases& b) {
  for (int k = 0; k < s.count; ++k) Map2(Target(s, b, k), Operand(s, b, 0, k), Operand(s, b, 1, k), Result<F, S>{});
}

template <class F, bool S>
void Componentwise3(const Step& s, const StepBases& b) {
  for (int k = 0; k < s.count; ++k) {
    Map3(Target(s, b, k), Operand(s, b, 0, k), Operand(s, b, 1, k), Operand(s, b, 2, k), Result<F, S>{});
  }
}

template <bool S>
void Spread(const Step& s, const StepBases& b, float* __restrict value) {
  if (S) SaturateInPlace(value);
  for (int k = 0; k < s.count; ++k) Copy(Target(s, b, k), value);
}

template <class F, bool S>
void Scalar1(const Step& s, const StepBases& b) {
  alignas(64) float value[kLanes];
  Map1(value, Operand(s, b, 0, 0), F{});
  Spread<S>(s, b, value);
}

template <bool S>
void Pow(const Step& s, const StepBases& b) {
  alignas(64) float value[kLanes];
  Map2(value, Operand(s, b, 0, 0), Operand(s, b, 1, 0), PowLane{});
  Spread<S>(s, b, value);
}

template <int N, bool S>
void Dot(const Step& s, const StepBases& b) {
  alignas(64) float value[kLanes];
  if (N == 4) {
    Dot4(value, Operand(s, b, 0, 0), Operand(s, b, 0, 1), Operand(s, b, 0, 2), Operand(s, b, 0, 3), Operand(s, b, 1, 0),
         Operand(s, b, 1, 1), Operand(s, b, 1, 2), Operand(s, b, 1, 3));
  } else if (N == 3) {
    Dot3(value, Operand(s, b, 0, 0), Operand(s, b, 0, 1), Operand(s, b, 0, 2), Operand(s, b, 1, 0), Operand(s, b, 1, 1),
         Operand(s, b, 1, 2));
  } else {
    Dp2Add(value, Operand(s, b, 0, 0), Operand(s, b, 0, 1), Operand(s, b, 1, 0), Operand(s, b, 1, 1), Operand(s, b, 2, 0));
  }
  Spread<S>(s, b, value);
}

// Row r of the matrix is source 1 + r; listed channel k is row channel[k].
template <int N, bool S>
void Matrix(const Step& s, const StepBases& b) {
  for (int k = 0; k < s.count; ++k) {
    const int row = 1 + s.channel[k];
    float* r = Target(s, b, k);
    if (N == 4) {
      Dot4(r, Operand(s, b, 0, 0), Operand(s, b, 0, 1), Operand(s, b, 0, 2), Operand(s, b, 0, 3), Operand(s, b, row, 0),
           Operand(s, b, row, 1), Operand(s, b, row, 2), Operand(s, b, row, 3));
    } else {
      Dot3(r, Operand(s, b, 0, 0), Operand(s, b, 0, 1), Operand(s, b, 0, 2), Operand(s, b, row, 0), Operand(s, b, row, 1),
           Operand(s, b, row, 2));
    }
    if (S) SaturateInPlace(r);
  }
}

// The operations below compute all their components into the scratch result (destination[0..3]); a
// copy step takes the masked ones to the destination, as for an instruction that reads its destination.
void Cross(const Step& s, const StepBases& b) {
  const float *x0 = Operand(s, b, 0, 0), *x1 = Operand(s, b, 0, 1), *x2 = Operand(s, b, 0, 2);
  const float *y0 = Operand(s, b, 1, 0), *y1 = Operand(s, b, 1, 1), *y2 = Operand(s, b, 1, 2);
  float *r0 = Target(s, b, 0), *r1 = Target(s, b, 1), *r2 = Target(s, b, 2), *r3 = Target(s, b, 3);
  for (int l = 0; l < kLanes; ++l) {
    r0[l] = x1[l] * y2[l] - x2[l] * y1[l];
    r1[l] = x2[l] * y0[l] - x0[l] * y2[l];
    r2[l] = x0[l] * y1[l] - x1[l] * y0[l];
    r3[l] = 0.0f;
  }
}

void Normalize(const Step& s, const StepBases& b) {
  const float *x0 = Operand(s, b, 0, 0), *x1 = Operand(s, b, 0, 1), *x2 = Operand(s, b, 0, 2);
  alignas(64) float scale[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    const float lengthSquared = x0[l] * x0[l] + x1[l] * x1[l] + x2[l] * x2[l];
    scale[l] = 1.0f / std::sqrt(lengthSquared);
  }
  for (int c = 0; c < 4; ++c) Map2(Target(s, b, c), Operand(s, b, 0, c), scale, MulLane{});
}

void Light(const Step& s, const StepBases& b) {
  const float *x = Operand(s, b, 0, 0), *y = Operand(s, b, 0, 1), *w = Operand(s, b, 0, 3);
  float *r0 = Target(s, b, 0), *r1 = Target(s, b, 1), *r2 = Target(s, b, 2), *r3 = Target(s, b, 3);
  for (int l = 0; l < kLanes; ++l) {
    float power = w[l];
    power = power < -128.0f ? -128.0f : (power > 128.0f ? 128.0f : power);
    r0[l] = 1.0f;
    r1[l] = x[l] > 0.0f ? x[l] : 0.0f;
    r2[l] = (x[l] > 0.0f && y[l] > 0.0f) ? std::pow(y[l], power) : 0.0f;
    r3[l] = 1.0f;
  }
}

void Distance(const Step& s, const StepBases& b) {
  const float *x1 = Operand(s, b, 0, 1), *x2 = Operand(s, b, 0, 2), *y1 = Operand(s, b, 1, 1), *y3 = Operand(s, b, 1, 3);
  float *r0 = Target(s, b, 0), *r1 = Target(s, b, 1), *r2 = Target(s, b, 2), *r3 = Target(s, b, 3);
  for (int l = 0; l < kLanes; ++l) {
    r0[l] = 1.0f;
    r1[l] = x1[l] * y1[l];
    r2[l] = x2[l];
    r3[l] = y3[l];
  }
}

void SinCos(const Step& s, const StepBases& b) {
  const float* x = Operand(s, b, 0, 0);
  float *r0 = Target(s, b, 0), *r1 = Target(s, b, 1);
  for (int l = 0; l < kLanes; ++l) {
    r0[l] = std::cos(x[l]);
    r1[l] = std::sin(x[l]);
  }
}

template <bool AlongX, bool S>
void Derivative(const Step& s, const StepBases& b) {
  for (int k = 0; k < s.count; ++k) {
    float* r = Target(s, b, k);
    detail::Derivative(r, Operand(s, b, 0, k), AlongX);
    if (S) SaturateInPlace(r);
  }
}

void TexKill(const Step& s, const StepBases& b) {
  std::uint32_t killed = 0;
  for (int k = 0; k < s.count; ++k) {
    const float* x = Operand(s, b, 0, k);
    for (int l = 0; l < kLanes; ++l) killed |= (x[l] < 0.0f ? 1u : 0u) << l;
  }
  reinterpret_cast<Batch*>(b.at[kBatchBase])->discarded |= killed & b.mask;
}

template <class F>
void Modify(const Step& s, const StepBases& b) {
  for (int k = 0; k < s.count; ++k) Map1(Target(s, b, k), Operand(s, b, 0, k), F{});
}

template <bool S>
void CopyOut(const Step& s, const StepBases& b) {
  for (int k = 0; k < s.count; ++k) {
    if (S) {
      Map1(Target(s, b, k), Operand(s, b, 0, k), [](float x) { return Saturate(x); });
    } else {
      Copy(Target(s, b, k), Operand(s, b, 0, k));
    }
  }
}

template <bool S>
void BlendOut(const Step& s, const StepBases& b) {
  for (int k = 0; k < s.count; ++k) Blend(Target(s, b, k), Operand(s, b, 0, k), b.lanes, S);
}

template <class F>
StepKernel Unary(bool saturate) { return saturate ? &Componentwise1<F, true> : &Componentwise1<F, false>; }
template <class F>
StepKernel Binary(bool saturate) { return saturate ? &Componentwise2<F, true> : &Componentwise2<F, false>; }
template <class F>
StepKernel Ternary(bool saturate) { return saturate ? &Componentwise3<F, true> : &Componentwise3<F, false>; }
template <class F>
StepKernel Scalar(bool saturate) { return saturate ? &Scalar1<F, true> : &Scalar1<F, false>; }

// ---- resolving ----------------------------------------------------------------------------------------
enum class Shape {
  Componentwise,  // listed channel k: destination component channel[k] from each source's same component
  Whole,          // sources' components in order; the kernel writes the listed destination channels
  ThroughResult,  // sources' components in order; the kernel writes all of scratch result, a copy follows
};

struct Operation {
  Shape shape = Shape::Componentwise;
  StepKernel kernel = nullptr;  // null: the general interpreter must run this program
  bool saturates = false;       // the kernel applies the destination's saturate itself
};

Operation OperationOf(const Instruction& in) {
  const bool sat = in.destination.saturate;
  const Shape cw = Shape::Componentwise;
  switch (in.op) {
    case kMov: return {cw, Unary<MovLane>(sat), true};
    case kFrc: return {cw, Unary<FrcLane>(sat), true};
    case kAbs: return {cw, Unary<AbsLane>(sat), true};
    case kSgn: return {cw, Unary<SgnLane>(sat), true};
    case kAdd: return {cw, Binary<AddLane>(sat), true};
    case kSub: return {cw, Binary<SubLane>(sat), true};
    case kMul: return {cw, Binary<MulLane>(sat), true};
    case kMin: return {cw, Binary<MinLane>(sat), true};
    case kMax: return {cw, Binary<MaxLane>(sat), true};
    case kSlt: return {cw, Binary<SltLane>(sat), true};
    case kSge: return {cw, Binary<SgeLane>(sat), true};
    case kMad: return {cw, Ternary<MadLane>(sat), true};
    case kCmp: return {cw, Ternary<CmpLane>(sat), true};
    case kCnd: return {cw, Ternary<CndLane>(sat), true};
    case kLrp: return {cw, Ternary<LrpLane>(sat), true};
    case kDsx: return {cw, sat ? &Derivative<true, true> : &Derivative<true, false>, true};
    case kDsy: return {cw, sat ? &Derivative<false, true> : &Derivative<false, false>, true};
    case kTexKill: return {cw, &TexKill, true};
    case kRcp: return {Shape::Whole, Scalar<RcpLane>(sat), true};
    case kRsq: return {Shape::Whole, Scalar<RsqLane>(sat), true};
    case kExp: case kExpP: return {Shape::Whole, Scalar<ExpLane>(sat), true};
    case kLog: case kLogP: return {Shape::Whole, Scalar<LogLane>(sat), true};
    case kPow: return {Shape::Whole, sat ? &Pow<true> : &Pow<false>, true};
    case kDp3: return {Shape::Whole, sat ? &Dot<3, true> : &Dot<3, false>, true};
    case kDp4: return {Shape::Whole, sat ? &Dot<4, true> : &Dot<4, false>, true};
    case kDp2Add: return {Shape::Whole, sat ? &Dot<2, true> : &Dot<2, false>, true};
    case kM4x4: case kM4x3: return {Shape::Whole, sat ? &Matrix<4, true> : &Matrix<4, false>, true};
    case kM3x4: case kM3x3: case kM3x2: return {Shape::Whole, sat ? &Matrix<3, true> : &Matrix<3, false>, true};
    case kCrs: return {Shape::ThroughResult, &Cross, false};
    case kNrm: return {Shape::ThroughResult, &Normalize, false};
    case kLit: return {Shape::ThroughResult, &Light, false};
    case kDst: return {Shape::ThroughResult, &Distance, false};
    // sincos leaves z and w of the result as they were, which only the general interpreter keeps.
    case kSinCos: return {Shape::ThroughResult, (in.destination.mask & ~0x3u) ? nullptr : &SinCos, false};
    default: return {};  // mova and setp write registers only relative reads and predicates use
  }
}

class Resolver {
 public:
  Resolver(const Code& code, std::vector<Step>& whole, std::vector<Step>& partial)
      : code_(code), whole_(whole), partial_(partial) {}

  bool Resolve() {
    if (!code_.straightLine) return false;
    whole_.clear();
    partial_.clear();
    for (std::int32_t at = 0; at < code_.mainEnd; ++at) {
      if (!ResolveInstruction(code_.instructions[at])) return false;
    }
    return true;
  }

  bool usesScratch() const { return usesScratch_; }

 private:
  static constexpr std::uint32_t kResult = offsetof(StepScratch, result);

  static bool Readable(const Source& source) {
    if (source.relative != Relative::None) return false;
    switch (source.space) {
      case Space::Temp: case Space::Input: case Space::Uniform: case Space::Position: case Space::Face: case Space::Zero:
        return true;
      default:
        return false;
    }
  }

  // Where component c of a source is read, before any modifier.
  void Locate(const Source& source, int c, std::uint8_t& base, std::uint32_t& offset) {
    const std::uint32_t channel = source.offset[c] * sizeof(float);
    const std::uint32_t reg = source.index * kRegisterBytes;
    switch (source.space) {
      case Space::Temp:
        if (!(written_[source.index] & (1u << source.swizzle[c]))) break;  // never written: still zero
        usesScratch_ = true;
        base = kScratchBase;
        offset = offsetof(StepScratch, temps) + reg + channel;
        return;
      case Space::Input: base = kBatchBase; offset = offsetof(Batch, in) + reg + channel; return;
      case Space::Uniform: base = kSlotsBase; offset = reg + channel; return;
      case Space::Position: base = kBatchBase; offset = offsetof(Batch, position) + channel; return;
      case Space::Face: base = kBatchBase; offset = offsetof(Batch, face) + channel; return;
      default: break;
    }
    usesScratch_ = true;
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
    switch (source.modifier) {
      case Modifier::Negate: modify.run = &Modify<NegateLane>; break;
      case Modifier::Abs: modify.run = &Modify<AbsLane>; break;
      default: modify.run = &Modify<AbsNegateLane>; break;
    }
    modify.count = static_cast<std::uint8_t>(count);
    modify.sourceBase[0] = step.sourceBase[s];
    modify.destinationBase = kScratchBase;
    for (int k = 0; k < count; ++k) {
      modify.source[0][k] = step.source[s][k];
      modify.destination[k] = static_cast<std::uint32_t>(offsetof(StepScratch, modified) + s * kRegisterBytes + k * kChannelBytes);
      step.source[s][k] = modify.destination[k];
    }
    step.sourceBase[s] = kScratchBase;
    usesScratch_ = true;
    Emit(modify);
  }

  bool ResolveInstruction(const Instruction& in) {
    if (in.predicated || in.destination.relativeLoop) return false;
    const Operation operation = OperationOf(in);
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
    const std::uint32_t finalOffset = static_cast<std::uint32_t>(d.space == Space::Temp ? offsetof(StepScratch, temps) : offsetof(Batch, out)) + reg;
    if (d.space == Space::Temp) usesScratch_ = true;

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
        for (int k = 0; k < count; ++k) compute.destination[k] = (viaResult ? kResult : finalOffset) + listed[k] * kChannelBytes;
      }
      (partial ? partial_ : whole_).push_back(compute);
      if (!viaResult) continue;
      usesScratch_ = true;
      const bool saturate = d.saturate && !operation.saturates;
      Step store;
      store.run = merged ? (saturate ? &BlendOut<true> : &BlendOut<false>) : (saturate ? &CopyOut<true> : &CopyOut<false>);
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
  std::vector<Step>& whole_;
  std::vector<Step>& partial_;
  std::uint8_t written_[32] = {};  // components of each r# written so far, in every lane
  bool usesScratch_ = false;
};

}  // namespace

bool ResolveSteps(const Code& code, std::vector<Step>& whole, std::vector<Step>& partial,
                  bool& usesScratch) {
  Resolver resolver(code, whole, partial);
  const bool resolved = resolver.Resolve();
  usesScratch = resolver.usesScratch();
  if (!resolved) {
    whole.clear();
    partial.clear();
  }
  return resolved;
}

}  // namespace sm3::detail
