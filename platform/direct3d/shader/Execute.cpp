// The general interpreter, lane loop by lane loop, and the Runner that binds a program to its constants.
#include "platform/direct3d/shader/Execute.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/direct3d/shader/Decoded.hpp"
#include "platform/direct3d/shader/Lanes.hpp"
#include "platform/direct3d/shader/Native.hpp"
#include "platform/direct3d/shader/Sampling.hpp"
#include "platform/shaderformat/TokenStream.hpp"

// How a batch runs: every instruction computes all lanes at once, component by component, into a result
// register; the write then keeps only the lanes that are active (the execution mask) and, for predicated
// instructions, whose predicate holds. (When every lane is active and no source reads the destination,
// the result goes straight into the destination.) Divergent flow control only changes the mask: an if runs both
// branches under complementary masks, a loop runs until its count is spent or every lane has left it.
// When the mask becomes empty, execution jumps straight to the end of the innermost open frame.

namespace sm3 {
namespace {

using namespace shaderformat;
using detail::Blend;
using detail::Code;
using detail::Copy;
using detail::Destination;
using detail::Dot3;
using detail::Dot4;
using detail::Instruction;
using detail::kInfinity;
using detail::kMaxFrames;
using detail::Map1;
using detail::Map2;
using detail::Modifier;
using detail::Relative;
using detail::Saturate;
using detail::SaturateInPlace;
using detail::Source;
using detail::Space;

constexpr int kRegister = detail::kRegisterFloats;
static_assert(kLanes <= 32, "lane masks are 32-bit");
constexpr std::uint32_t kEveryLane = kLanes == 32 ? 0xFFFFFFFFu : (1u << kLanes) - 1;
constexpr long kStepBudget = 1L << 20;  // instructions one run may execute

using Lanes = float[kLanes];

struct Frame {
  enum Kind : std::uint8_t { If, Loop, Call } kind;
  bool inElse = false;
  std::uint32_t saved = 0;      // lanes active when the frame opened
  std::uint32_t taken = 0;      // if: lanes whose condition held
  std::uint32_t left = 0;       // loop: lanes that broke out;  call: lanes that returned
  std::int32_t at = 0;          // the opening instruction
  std::int32_t returnTo = 0;    // call: where to continue, -1 to end the program
  std::int32_t outerLoop = -1;  // call: the loop frame to restore on return
  std::int32_t outerCall = -1;  // call: the call frame to restore on return
  int remaining = 0;            // loop: iterations still to run
  int counter = 0;              // loop: aL
  int step = 0;                 // loop: aL's increment
};

// Scratch for one thread's runs; kept between calls so that a run allocates nothing.
struct Workspace {
  alignas(64) float temps[32][4][kLanes];
  alignas(64) float address[4][kLanes];
  alignas(64) float predicate[4][kLanes];
  alignas(64) float loopCounter[4][kLanes];
  alignas(64) float zero[4][kLanes];
  alignas(64) float gathered[5][4][kLanes];
  alignas(64) float modified[5][4][kLanes];
  alignas(64) float result[4][kLanes];
  // Execute's uniform slots, one register each, and the value each was last filled from: batch after
  // batch of a draw reads the same constants, so only slots whose value changed are spread again.
  std::vector<float> slots;
  std::vector<std::array<float, 4>> slotValues;
  Frame frames[kMaxFrames + 1];
};

Workspace& ThisThreadsWorkspace() {
  thread_local Workspace workspace{};
  return workspace;
}

// Component pointers of a source after swizzle and modifier: c[channel] points at kLanes floats.
struct Operand {
  const float* c[4];
};

// 1.0 where a (comparison) b holds, else 0.0; the comparison is chosen once, outside the lane loop.
inline void CompareLanes(std::uint8_t comparison, float* __restrict r, const float* __restrict a,
                         const float* __restrict b) {
  switch (comparison) {
    case kCmpGt:
      for (int l = 0; l < kLanes; ++l) r[l] = a[l] > b[l] ? 1.0f : 0.0f;
      return;
    case kCmpEq:
      for (int l = 0; l < kLanes; ++l) r[l] = a[l] == b[l] ? 1.0f : 0.0f;
      return;
    case kCmpGe:
      for (int l = 0; l < kLanes; ++l) r[l] = a[l] >= b[l] ? 1.0f : 0.0f;
      return;
    case kCmpLt:
      for (int l = 0; l < kLanes; ++l) r[l] = a[l] < b[l] ? 1.0f : 0.0f;
      return;
    case kCmpNe:
      for (int l = 0; l < kLanes; ++l) r[l] = a[l] != b[l] ? 1.0f : 0.0f;
      return;
    default:
      for (int l = 0; l < kLanes; ++l) r[l] = a[l] <= b[l] ? 1.0f : 0.0f;
      return;
  }
}

const float* SlotValue(const detail::UniformSlot& slot, const Constants& constants) {
  static const float kZero4[4] = {0, 0, 0, 0};
  if (slot.defined) return slot.value.data();
  return (constants.f != nullptr && slot.reg < constants.floatCount) ? constants.f[slot.reg] : kZero4;
}

void SpreadConstant(const float* value, float* out) {
  for (int c = 0; c < 4; ++c) {
    const float v = value[c];
    for (int l = 0; l < kLanes; ++l) out[c * kLanes + l] = v;
  }
}

}  // namespace

// Each constant a program reads directly, spread over the lanes so that instructions see it as lanes.
struct detail::SpreadSlots {
  std::vector<std::array<float, 4>> values;
  std::vector<float> lanes;
};

namespace {

using detail::SpreadSlots;

bool SpreadsValues(const SpreadSlots& spread, const Code& code, const Constants& constants) {
  if (spread.values.size() != code.slots.size()) return false;
  for (std::size_t s = 0; s < code.slots.size(); ++s) {
    if (std::memcmp(SlotValue(code.slots[s], constants), spread.values[s].data(), sizeof(float) * 4) != 0) {
      return false;
    }
  }
  return true;
}

// The lanes depend on the values alone (compared as bits), whatever program they were spread for, so
// runners of any program share the spreads of the last few sets of values: a frame's draws run with few,
// and spreading them anew made every draw's setup, which its workers wait for, longer.
std::shared_ptr<const SpreadSlots> SpreadFor(const Code& code, const Constants& constants) {
  constexpr std::size_t kKept = 8;
  static std::mutex mutex;
  static std::array<std::shared_ptr<const SpreadSlots>, kKept> kept;
  static std::size_t next = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex);
    for (const std::shared_ptr<const SpreadSlots>& spread : kept) {
      if (spread != nullptr && SpreadsValues(*spread, code, constants)) return spread;
    }
  }
  auto spread = std::make_shared<SpreadSlots>();
  spread->values.resize(code.slots.size());
  spread->lanes.resize(code.slots.size() * kRegister);
  for (std::size_t s = 0; s < code.slots.size(); ++s) {
    const float* value = SlotValue(code.slots[s], constants);
    std::memcpy(spread->values[s].data(), value, sizeof(float) * 4);
    SpreadConstant(value, &spread->lanes[s * kRegister]);
  }
  const std::lock_guard<std::mutex> lock(mutex);
  kept[next] = spread;
  next = (next + 1) % kKept;
  return spread;
}

// The same for Execute's per-thread slots, which keep what they held unless the value differs. Comparing
// the bits is what makes reuse safe whatever program ran before: a slot's lanes depend on its value only.
void RefreshSlots(const Code& code, const Constants& constants, Workspace& workspace) {
  const std::size_t count = code.slots.size();
  const std::size_t filled = std::min(count, workspace.slotValues.size());
  if (workspace.slotValues.size() < count) {
    workspace.slots.resize(count * kRegister);
    workspace.slotValues.resize(count);
  }
  for (std::size_t s = 0; s < count; ++s) {
    const float* value = SlotValue(code.slots[s], constants);
    if (s < filled && std::memcmp(value, workspace.slotValues[s].data(), sizeof(float) * 4) == 0) continue;
    std::memcpy(workspace.slotValues[s].data(), value, sizeof(float) * 4);
    SpreadConstant(value, &workspace.slots[s * kRegister]);
  }
}

class Machine {
 public:
  Machine(const Code& code, const Constants& constants, const float* slots, Batch& batch, Workspace& workspace)
      : code_(code), constants_(constants), slots_(slots), batch_(batch), w_(workspace) {}

  void Run() {
    Prepare();
    if (code_.straightLine && code_.mainEnd <= kStepBudget) {
      for (std::int32_t at = 0; at < code_.mainEnd; ++at) Arithmetic(code_.instructions[at]);
      return;
    }
    Frame& main = w_.frames[0];
    main = Frame{Frame::Call};
    main.saved = mask_;
    main.returnTo = -1;
    top_ = 0;
    call_ = 0;
    loop_ = -1;
    pc_ = 0;
    // Loops nest to 255^n iterations; like the hardware's limit on executed instructions, a budget
    // ends a run that would otherwise take minutes. Its outputs are then whatever was written so far.
    for (long steps = 0; pc_ >= 0 && steps < kStepBudget; ++steps) {
      if (pc_ == code_.mainEnd && call_ == 0) break;
      Step(code_.instructions[pc_]);
    }
  }

 private:
  // ---- set-up ------------------------------------------------------------------------------------------
  void Prepare() {
    batch_.discarded = 0;
    int count = batch_.count < 1 ? 1 : (batch_.count > kLanes ? kLanes : batch_.count);
    if (code_.stage == Stage::Pixel) count = (count + 3) & ~3;  // whole quads, so derivatives see neighbours
    SetMask(count == 32 ? 0xFFFFFFFFu : (1u << count) - 1);

    // Registers start at zero, so that a program reading what it never wrote still gives the same
    // result every time; only the registers this program can touch are cleared. (w_.zero is never
    // written.)
    for (int r = 0; r < code_.temps; ++r) Clear(&w_.temps[r][0][0]);
    if (code_.usesAddress) Clear(&w_.address[0][0]);
    if (code_.usesPredicate) Clear(&w_.predicate[0][0]);
    if (code_.usesLoopCounterLanes) Clear(&w_.loopCounter[0][0]);

    base_[static_cast<int>(Space::Temp)] = &w_.temps[0][0][0];
    base_[static_cast<int>(Space::Input)] = &batch_.in[0][0][0];
    base_[static_cast<int>(Space::Output)] = &batch_.out[0][0][0];
    base_[static_cast<int>(Space::Uniform)] = const_cast<float*>(slots_);  // never a destination
    base_[static_cast<int>(Space::Position)] = &batch_.position[0][0];
    base_[static_cast<int>(Space::Face)] = &batch_.face[0];
    base_[static_cast<int>(Space::Address)] = &w_.address[0][0];
    base_[static_cast<int>(Space::LoopCounter)] = &w_.loopCounter[0][0];
    base_[static_cast<int>(Space::Predicate)] = &w_.predicate[0][0];
    base_[static_cast<int>(Space::Zero)] = &w_.zero[0][0];
  }

  static void Clear(float* __restrict reg) {
    for (int i = 0; i < kRegister; ++i) reg[i] = 0.0f;
  }

  // The mask as bits changes at every branch; its per-lane form is only needed by masked writes, so it
  // is rebuilt on first use after a change.
  void SetMask(std::uint32_t mask) {
    mask_ = mask;
    lanesStale_ = true;
  }

  const int* ActiveLanes() {
    if (lanesStale_) {
      static constexpr int kNibbles[16][4] = {{0, 0, 0, 0},   {-1, 0, 0, 0},   {0, -1, 0, 0},   {-1, -1, 0, 0},
                                              {0, 0, -1, 0},  {-1, 0, -1, 0},  {0, -1, -1, 0},  {-1, -1, -1, 0},
                                              {0, 0, 0, -1},  {-1, 0, 0, -1},  {0, -1, 0, -1},  {-1, -1, 0, -1},
                                              {0, 0, -1, -1}, {-1, 0, -1, -1}, {0, -1, -1, -1}, {-1, -1, -1, -1}};
      for (int n = 0; n < kLanes / 4; ++n)
        std::memcpy(&laneOn_[4 * n], kNibbles[(mask_ >> (4 * n)) & 0xFu], sizeof kNibbles[0]);
      lanesStale_ = false;
    }
    return laneOn_;
  }

  const int* IntegerConstant(int reg) const {
    static const int kZero[4] = {0, 0, 0, 0};
    if (code_.definedIntMask & (1u << reg)) return code_.definedInts[reg].data();
    return constants_.i != nullptr ? constants_.i[reg] : kZero;
  }

  bool BoolConstant(int reg) const {
    if (code_.definedBoolMask & (1u << reg)) return code_.definedBools[reg] != 0;
    return constants_.b != nullptr && constants_.b[reg] != 0;
  }

  int LoopCounter() const { return loop_ >= 0 ? w_.frames[loop_].counter : 0; }

  const float* ConstantRegister(int reg) const {
    static const float kZero4[4] = {0, 0, 0, 0};
    if (reg < 0 || reg >= code_.floatLimit) return kZero4;
    if (code_.isDefinedFloat[reg]) return code_.definedFloats[reg].data();
    if (constants_.f != nullptr && reg < constants_.floatCount) return constants_.f[reg];
    return kZero4;
  }

  // ---- operands ----------------------------------------------------------------------------------------
  // Most sources are a register read as it is: four pointers, nothing copied.
  [[gnu::always_inline]] Operand Fetch(const Source& source, int scratch) {
    if (source.relative == Relative::None && source.modifier == Modifier::None) {
      const float* reg = base_[static_cast<int>(source.space)] + source.index * kRegister;
      return Operand{{reg + source.offset[0], reg + source.offset[1], reg + source.offset[2], reg + source.offset[3]}};
    }
    return FetchModified(source, scratch);
  }

  Operand FetchModified(const Source& source, int scratch) {
    const float* reg;
    if (source.relative == Relative::None) {
      reg = base_[static_cast<int>(source.space)] + source.index * kRegister;
    } else if (source.file == kRegInput) {
      const int index = source.number + LoopCounter();
      reg = (index >= 0 && index < code_.inputLimit) ? &batch_.in[index][0][0] : &w_.zero[0][0];
    } else if (source.relative == Relative::Loop) {
      const float* value = ConstantRegister(source.number + LoopCounter());
      float* out = &w_.gathered[scratch][0][0];
      for (int c = 0; c < 4; ++c) {
        for (int l = 0; l < kLanes; ++l) out[c * kLanes + l] = value[c];
      }
      reg = out;
    } else {
      // c[a0.n + number]: each lane picks its own register.
      float* out = &w_.gathered[scratch][0][0];
      const float* offsets = w_.address[source.relativeComponent];
      for (int l = 0; l < kLanes; ++l) {
        const float* value = ConstantRegister(source.number + static_cast<int>(offsets[l]));
        for (int c = 0; c < 4; ++c) out[c * kLanes + l] = value[c];
      }
      reg = out;
    }
    Operand operand;
    for (int c = 0; c < 4; ++c) operand.c[c] = reg + source.offset[c];
    if (source.modifier == Modifier::None) return operand;

    float(*out)[kLanes] = w_.modified[scratch];
    for (int c = 0; c < 4; ++c) {
      switch (source.modifier) {
        case Modifier::Negate: Map1(out[c], operand.c[c], detail::NegateLane{}); break;
        case Modifier::Abs: Map1(out[c], operand.c[c], detail::AbsLane{}); break;
        default: Map1(out[c], operand.c[c], detail::AbsNegateLane{}); break;
      }
      operand.c[c] = out[c];
    }
    return operand;
  }

  // Lanes (as 0/-1) where a predicated instruction may write channel c.
  void PredicateLanes(const Instruction& instruction, int c, int* lanes) {
    const float* p = w_.predicate[instruction.predicate.swizzle[c]];
    const bool invert = instruction.predicateNot;
    const int* active = ActiveLanes();
    for (int l = 0; l < kLanes; ++l) lanes[l] = active[l] & (((p[l] != 0.0f) != invert) ? -1 : 0);
  }

  // Writes the masked components of w_.result to the destination, in active lanes only.
  void Write(const Instruction& instruction) {
    const Destination& d = instruction.destination;
    int index = d.index;
    if (d.relativeLoop) {
      index += LoopCounter();
      if (index < 0 || index >= 12) return;  // outside o0..o11: the write goes nowhere
    }
    float* reg = base_[static_cast<int>(d.space)] + index * kRegister;
    const bool everyLane = mask_ == kEveryLane && !instruction.predicated;
    for (int c = 0; c < 4; ++c) {
      if (!(d.mask & (1u << c))) continue;
      const float* value = w_.result[c];
      float* to = reg + c * kLanes;
      if (everyLane) {
        if (d.saturate) {
          Map1(to, value, Saturate);
        } else {
          Copy(to, value);
        }
        continue;
      }
      alignas(64) int lanesBuffer[kLanes];
      const int* lanes = ActiveLanes();
      if (instruction.predicated) {
        PredicateLanes(instruction, c, lanesBuffer);
        lanes = lanesBuffer;
      }
      Blend(to, value, lanes, d.saturate);
    }
  }

  // ---- arithmetic --------------------------------------------------------------------------------------
  // Where an instruction computes its components: straight into the destination register when every lane
  // is active and no source reads that register, otherwise into w_.result for Write to merge by mask.
  float* Target(const Instruction& in) {
    if (in.direct && mask_ == kEveryLane && !in.predicated) {
      return base_[static_cast<int>(in.destination.space)] + in.destination.index * kRegister;
    }
    return &w_.result[0][0];
  }

  void Commit(const Instruction& in, float* target) {
    if (target == &w_.result[0][0]) {
      Write(in);
      return;
    }
    if (!in.destination.saturate) return;
    for (int c = 0; c < 4; ++c) {
      if (in.destination.mask & (1u << c)) SaturateInPlace(target + c * kLanes);
    }
  }

  template <class F>
  void Componentwise1(const Instruction& in, F f) {
    const Operand a = Fetch(in.sources[0], 0);
    float* target = Target(in);
    for (int c = 0; c < 4; ++c) {
      if (!(in.destination.mask & (1u << c))) continue;
      Map1(target + c * kLanes, a.c[c], f);
    }
    Commit(in, target);
  }

  template <class F>
  void Componentwise2(const Instruction& in, F f) {
    const Operand a = Fetch(in.sources[0], 0);
    const Operand b = Fetch(in.sources[1], 1);
    float* target = Target(in);
    for (int c = 0; c < 4; ++c) {
      if (!(in.destination.mask & (1u << c))) continue;
      Map2(target + c * kLanes, a.c[c], b.c[c], f);
    }
    Commit(in, target);
  }

  template <class F>
  void Componentwise3(const Instruction& in, F f) {
    const Operand a = Fetch(in.sources[0], 0);
    const Operand b = Fetch(in.sources[1], 1);
    const Operand e = Fetch(in.sources[2], 2);
    float* target = Target(in);
    for (int c = 0; c < 4; ++c) {
      if (!(in.destination.mask & (1u << c))) continue;
      Map3(target + c * kLanes, a.c[c], b.c[c], e.c[c], f);
    }
    Commit(in, target);
  }

  // One value per lane, written to every masked component.
  void Spread(const Instruction& in, const float* __restrict value) {
    float* target = Target(in);
    for (int c = 0; c < 4; ++c) {
      if (in.destination.mask & (1u << c)) std::memcpy(target + c * kLanes, value, sizeof(Lanes));
    }
    Commit(in, target);
  }

  template <class F>
  void Scalar1(const Instruction& in, F f) {
    const Operand a = Fetch(in.sources[0], 0);
    alignas(64) float value[kLanes];
    Map1(value, a.c[0], f);
    Spread(in, value);
  }

  static void Dot(int components, float* r, const Operand& a, const Operand& b) {
    if (components == 4) {
      Dot4(r, a.c[0], a.c[1], a.c[2], a.c[3], b.c[0], b.c[1], b.c[2], b.c[3]);
    } else {
      Dot3(r, a.c[0], a.c[1], a.c[2], b.c[0], b.c[1], b.c[2]);
    }
  }

  void Matrix(const Instruction& in, int components) {
    const Operand a = Fetch(in.sources[0], 0);
    const int rows = in.sourceCount - 1;
    float* target = Target(in);
    for (int row = 0; row < rows; ++row) {
      if (!(in.destination.mask & (1u << row))) continue;
      const Operand b = Fetch(in.sources[1 + row], 1);
      Dot(components, target + row * kLanes, a, b);
    }
    Commit(in, target);
  }

  void Derivative(const Instruction& in, bool alongX) {
    const Operand a = Fetch(in.sources[0], 0);
    for (int c = 0; c < 4; ++c) {
      if (!(in.destination.mask & (1u << c))) continue;
      const float* x = a.c[c];
      detail::Derivative(w_.result[c], x, alongX);
    }
    Write(in);
  }

  // Every lane is sampled, active or not, as every lane is computed: a quad's level of detail needs all four.
  void Sample(const Instruction& in) {
    const Operand at = Fetch(in.sources[0], 0);
    detail::SampleRequest request{};
    request.binding = in.sampler < constants_.samplerCount ? &constants_.samplers[in.sampler] : nullptr;
    request.declared = detail::ShapeOf(code_.samplerTypes[in.sampler]);
    request.form = static_cast<detail::SampleForm>(in.sampleForm);
    request.lanes = kLanes;
    Operand ddx{}, ddy{};
    if (request.form == detail::SampleForm::Gradients) {
      ddx = Fetch(in.sources[1], 1);
      ddy = Fetch(in.sources[2], 2);
    }
    alignas(64) float sample[4][kLanes];
    for (int c = 0; c < 4; ++c) {
      request.coord[c] = at.c[c];
      request.ddx[c] = ddx.c[c];
      request.ddy[c] = ddy.c[c];
      request.out[c] = sample[c];
    }
    detail::SampleLanes(request);
    for (int c = 0; c < 4; ++c) std::memcpy(w_.result[c], sample[in.samplerSwizzle[c]], sizeof sample[0]);
    Write(in);
  }

  void Arithmetic(const Instruction& in) {
    switch (in.op) {
      case kMov: Componentwise1(in, detail::MovLane{}); return;
      case kAdd: Componentwise2(in, detail::AddLane{}); return;
      case kSub: Componentwise2(in, detail::SubLane{}); return;
      case kMul: Componentwise2(in, detail::MulLane{}); return;
      case kMad: Componentwise3(in, detail::MadLane{}); return;
      case kMin: Componentwise2(in, detail::MinLane{}); return;
      case kMax: Componentwise2(in, detail::MaxLane{}); return;
      case kSlt: Componentwise2(in, detail::SltLane{}); return;
      case kSge: Componentwise2(in, detail::SgeLane{}); return;
      case kFrc: Componentwise1(in, detail::FrcLane{}); return;
      case kAbs: Componentwise1(in, detail::AbsLane{}); return;
      case kSgn: Componentwise1(in, detail::SgnLane{}); return;
      case kCmp: Componentwise3(in, detail::CmpLane{}); return;
      case kCnd: Componentwise3(in, detail::CndLane{}); return;
      case kLrp: Componentwise3(in, detail::LrpLane{}); return;
      case kRcp: Scalar1(in, detail::RcpLane{}); return;
      case kRsq: Scalar1(in, detail::RsqLane{}); return;
      case kExp:
      case kExpP: Scalar1(in, detail::ExpLane{}); return;
      case kLog:
      case kLogP: Scalar1(in, detail::LogLane{}); return;
      case kPow: {
        const Operand a = Fetch(in.sources[0], 0);
        const Operand b = Fetch(in.sources[1], 1);
        alignas(64) float value[kLanes];
        Map2(value, a.c[0], b.c[0], detail::PowLane{});
        Spread(in, value);
        return;
      }
      case kDp3:
      case kDp4: {
        const Operand a = Fetch(in.sources[0], 0);
        const Operand b = Fetch(in.sources[1], 1);
        alignas(64) float value[kLanes];
        Dot(in.op == kDp3 ? 3 : 4, value, a, b);
        Spread(in, value);
        return;
      }
      case kDp2Add: {
        const Operand a = Fetch(in.sources[0], 0);
        const Operand b = Fetch(in.sources[1], 1);
        const Operand e = Fetch(in.sources[2], 2);
        alignas(64) float value[kLanes];
        detail::Dp2Add(value, a.c[0], a.c[1], b.c[0], b.c[1], e.c[0]);
        Spread(in, value);
        return;
      }
      case kM4x4:
      case kM4x3: Matrix(in, 4); return;
      case kM3x4:
      case kM3x3:
      case kM3x2: Matrix(in, 3); return;
      case kCrs: {
        const Operand a = Fetch(in.sources[0], 0);
        const Operand b = Fetch(in.sources[1], 1);
        for (int l = 0; l < kLanes; ++l) {
          w_.result[0][l] = a.c[1][l] * b.c[2][l] - a.c[2][l] * b.c[1][l];
          w_.result[1][l] = a.c[2][l] * b.c[0][l] - a.c[0][l] * b.c[2][l];
          w_.result[2][l] = a.c[0][l] * b.c[1][l] - a.c[1][l] * b.c[0][l];
          w_.result[3][l] = 0.0f;
        }
        Write(in);
        return;
      }
      case kNrm: {
        const Operand a = Fetch(in.sources[0], 0);
        float scale[kLanes];
        for (int l = 0; l < kLanes; ++l) {
          const float lengthSquared = a.c[0][l] * a.c[0][l] + a.c[1][l] * a.c[1][l] + a.c[2][l] * a.c[2][l];
          scale[l] = 1.0f / std::sqrt(lengthSquared);
        }
        for (int c = 0; c < 4; ++c) {
          for (int l = 0; l < kLanes; ++l) w_.result[c][l] = a.c[c][l] * scale[l];
        }
        Write(in);
        return;
      }
      case kLit: {
        const Operand a = Fetch(in.sources[0], 0);
        for (int l = 0; l < kLanes; ++l) {
          const float x = a.c[0][l], y = a.c[1][l];
          float power = a.c[3][l];
          power = power < -128.0f ? -128.0f : (power > 128.0f ? 128.0f : power);
          w_.result[0][l] = 1.0f;
          w_.result[1][l] = x > 0.0f ? x : 0.0f;
          w_.result[2][l] = (x > 0.0f && y > 0.0f) ? std::pow(y, power) : 0.0f;
          w_.result[3][l] = 1.0f;
        }
        Write(in);
        return;
      }
      case kDst: {
        const Operand a = Fetch(in.sources[0], 0);
        const Operand b = Fetch(in.sources[1], 1);
        for (int l = 0; l < kLanes; ++l) {
          w_.result[0][l] = 1.0f;
          w_.result[1][l] = a.c[1][l] * b.c[1][l];
          w_.result[2][l] = a.c[2][l];
          w_.result[3][l] = b.c[3][l];
        }
        Write(in);
        return;
      }
      case kSinCos: {
        const Operand a = Fetch(in.sources[0], 0);
        for (int l = 0; l < kLanes; ++l) {
          w_.result[0][l] = std::cos(a.c[0][l]);
          w_.result[1][l] = std::sin(a.c[0][l]);
        }
        Write(in);
        return;
      }
      case kMova: Componentwise1(in, detail::MovaLane{}); return;
      case kSetP: {
        const Operand a = Fetch(in.sources[0], 0);
        const Operand b = Fetch(in.sources[1], 1);
        for (int c = 0; c < 4; ++c) {
          if (!(in.destination.mask & (1u << c))) continue;
          CompareLanes(in.comparison, w_.result[c], a.c[c], b.c[c]);
        }
        Write(in);
        return;
      }
      case kDsx: Derivative(in, true); return;
      case kDsy: Derivative(in, false); return;
      case kTex:
      case kTexLdl:
      case kTexLdd: Sample(in); return;
      case kTexKill: {
        const Operand a = Fetch(in.sources[0], 0);
        std::uint32_t killed = 0;
        for (int c = 0; c < 4; ++c) {
          if (!(in.destination.mask & (1u << c))) continue;
          int lanesBuffer[kLanes];
          const int* lanes = ActiveLanes();
          if (in.predicated) {
            PredicateLanes(in, c, lanesBuffer);
            lanes = lanesBuffer;
          }
          for (int l = 0; l < kLanes; ++l) {
            if (lanes[l] && a.c[c][l] < 0.0f) killed |= 1u << l;
          }
        }
        batch_.discarded |= killed;
        return;
      }
      default: return;
    }
  }

  // ---- flow control ------------------------------------------------------------------------------------
  // Lanes of the current mask for which a b#/p0 condition holds.
  std::uint32_t ConditionLanes(const Instruction& in) const {
    if (!in.conditionOnPredicate) return (BoolConstant(in.constantRegister) != in.conditionNot) ? mask_ : 0u;
    const float* p = w_.predicate[in.conditionComponent];
    std::uint32_t lanes = 0;
    for (int l = 0; l < kLanes; ++l) {
      if ((p[l] != 0.0f) != in.conditionNot) lanes |= 1u << l;
    }
    return lanes & mask_;
  }

  std::uint32_t ComparisonLanes(const Instruction& in) {
    const Operand a = Fetch(in.sources[0], 0);
    const Operand b = Fetch(in.sources[1], 1);
    alignas(64) float holds[kLanes];
    CompareLanes(in.comparison, holds, a.c[0], b.c[0]);
    std::uint32_t lanes = 0;
    for (int l = 0; l < kLanes; ++l) lanes |= (holds[l] != 0.0f ? 1u : 0u) << l;
    return lanes & mask_;
  }

  std::uint32_t Returned() const { return w_.frames[call_].left; }
  std::uint32_t Broken() const { return loop_ >= 0 ? w_.frames[loop_].left : 0u; }

  Frame& Push(Frame::Kind kind) {
    Frame& frame = w_.frames[++top_];
    frame = Frame{kind};
    frame.saved = mask_;
    frame.at = pc_;
    return frame;
  }

  // No lane is active: go to where the innermost frame closes, whose handler finds the lanes that resume.
  void SkipToFrameEnd() {
    const Frame& frame = w_.frames[top_];
    const Instruction& opener = code_.instructions[frame.at];
    switch (frame.kind) {
      case Frame::If: pc_ = frame.inElse ? opener.target2 : opener.target; return;
      case Frame::Loop: pc_ = opener.target; return;
      case Frame::Call: Return(); return;
    }
  }

  void Return() {
    const Frame& frame = w_.frames[call_];
    top_ = call_ - 1;
    SetMask(frame.saved);
    loop_ = frame.outerLoop;
    pc_ = frame.returnTo;
    call_ = frame.outerCall;
  }

  void EnterLoop(const Instruction& in, bool setsCounter) {
    const int* value = IntegerConstant(in.constantRegister);
    // Each field is held to its documented range (count and start 0..255, step -128..127), so no constant
    // can make a loop run without end or aL overflow.
    auto clamp = [](int v, int low, int high) { return v < low ? low : (v > high ? high : v); };
    const int count = clamp(value[0], 0, 255);
    if (count == 0 || mask_ == 0) {
      pc_ = in.target + 1;
      return;
    }
    const int outer = loop_;
    Frame& frame = Push(Frame::Loop);
    frame.remaining = count;
    frame.counter = setsCounter ? clamp(value[1], 0, 255) : LoopCounter();
    frame.step = setsCounter ? clamp(value[2], -128, 127) : 0;
    frame.outerLoop = outer;
    loop_ = top_;
    if (code_.usesLoopCounterLanes) BroadcastLoopCounter();
    ++pc_;
  }

  void BroadcastLoopCounter() {
    const float counter = static_cast<float>(LoopCounter());
    for (int c = 0; c < 4; ++c) {
      for (int l = 0; l < kLanes; ++l) w_.loopCounter[c][l] = counter;
    }
  }

  void EndLoop() {
    Frame& frame = w_.frames[top_];
    --frame.remaining;
    frame.counter += frame.step;
    const std::uint32_t staying = frame.saved & ~frame.left & ~Returned();
    if (frame.remaining > 0 && staying != 0) {
      SetMask(staying);
      pc_ = frame.at + 1;
      if (code_.usesLoopCounterLanes) BroadcastLoopCounter();
      return;
    }
    loop_ = frame.outerLoop;
    --top_;
    SetMask(frame.saved & ~Returned());
    if (code_.usesLoopCounterLanes) BroadcastLoopCounter();
    ++pc_;
    if (mask_ == 0) SkipToFrameEnd();
  }

  void Break(std::uint32_t lanes) {
    if (lanes == 0) {
      ++pc_;
      return;
    }
    w_.frames[loop_].left |= lanes;
    SetMask(mask_ & ~lanes);
    ++pc_;
    if (mask_ == 0) SkipToFrameEnd();
  }

  void Call(const Instruction& in, std::uint32_t lanes) {
    if (lanes == 0) {
      ++pc_;
      return;
    }
    const int outerCall = call_;
    Frame& frame = Push(Frame::Call);
    frame.returnTo = pc_ + 1;
    frame.outerLoop = loop_;
    frame.outerCall = outerCall;
    call_ = top_;
    SetMask(lanes);
    pc_ = in.target + 1;
  }

  void Step(const Instruction& in) {
    switch (in.op) {
      case kIf:
      case kIfC: {
        const std::uint32_t taken = in.op == kIf ? ConditionLanes(in) : ComparisonLanes(in);
        Frame& frame = Push(Frame::If);
        frame.taken = taken;
        SetMask(taken);
        if (taken == 0) {
          pc_ = in.target;  // straight to else or endif
          return;
        }
        ++pc_;
        return;
      }
      case kElse: {
        Frame& frame = w_.frames[top_];
        frame.inElse = true;
        SetMask(frame.saved & ~frame.taken & ~Broken() & ~Returned());
        if (mask_ == 0) {
          pc_ = in.target;
          return;
        }
        ++pc_;
        return;
      }
      case kEndIf: {
        const Frame& frame = w_.frames[top_];
        --top_;
        SetMask(frame.saved & ~Broken() & ~Returned());
        ++pc_;
        if (mask_ == 0) SkipToFrameEnd();
        return;
      }
      case kLoop: EnterLoop(in, true); return;
      case kRep: EnterLoop(in, false); return;
      case kEndLoop:
      case kEndRep: EndLoop(); return;
      case kBreak: Break(mask_); return;
      case kBreakC: Break(ComparisonLanes(in)); return;
      case kBreakP: Break(ConditionLanes(in)); return;
      case kCall: Call(in, mask_); return;
      case kCallNz: Call(in, ConditionLanes(in)); return;
      case kRet:
        if (top_ == call_) {
          Return();
          return;
        }
        w_.frames[call_].left |= mask_;
        SetMask(0);
        SkipToFrameEnd();
        return;
      case kLabel: ++pc_; return;
      default:
        if (mask_ != 0) Arithmetic(in);
        ++pc_;
        return;
    }
  }

  const Code& code_;
  const Constants& constants_;
  const float* slots_;
  Batch& batch_;
  Workspace& w_;
  float* base_[static_cast<int>(Space::Count)];  // every entry set by Prepare
  std::uint32_t mask_ = 0;
  alignas(64) int laneOn_[kLanes];
  bool lanesStale_ = true;
  int top_ = 0;
  int call_ = 0;
  int loop_ = -1;
  std::int32_t pc_ = 0;
};

}  // namespace

// What compiled code reads besides the batch and the slots, as the interpreter would see it.
struct detail::NativeConstants {
  std::vector<float> table;  // relative reads: every c# register, then one of zeros
  int integers[16][4] = {};
  int bools[16] = {};
};

namespace {

using detail::NativeConstants;

void FillNativeConstants(const Code& code, const Constants& constants, const detail::NativeProgram& native,
                         NativeConstants& out) {
  if (native.readsTable) {
    out.table.assign((code.floatLimit + 1) * 4, 0.0f);
    for (int r = 0; r < code.floatLimit; ++r) {
      const float* value = code.isDefinedFloat[r]                                 ? code.definedFloats[r].data()
                           : (constants.f != nullptr && r < constants.floatCount) ? constants.f[r]
                                                                                  : nullptr;
      if (value != nullptr) std::memcpy(&out.table[r * 4], value, sizeof(float) * 4);
    }
  }
  if (native.readsIntegers) {
    for (int r = 0; r < 16; ++r) {
      const int* value = (code.definedIntMask & (1u << r)) ? code.definedInts[r].data()
                         : constants.i != nullptr          ? constants.i[r]
                                                           : nullptr;
      if (value != nullptr) std::memcpy(out.integers[r], value, sizeof out.integers[r]);
      out.bools[r] = (code.definedBoolMask & (1u << r)) ? code.definedBools[r]
                     : constants.b != nullptr           ? constants.b[r]
                                                        : 0;
    }
  }
}

int LanesToRun(const Code& code, int count) {
  count = count < 1 ? 1 : (count > kLanes ? kLanes : count);
  return code.stage == Stage::Pixel ? (count + 3) & ~3 : count;
}

void RunNative(const detail::NativeProgram& native, const Code& code, const float* slots,
               const NativeConstants& constants, const Constants& bound, Batch& batch) {
  static const float kZeroRegister alignas(64)[4 * kLanes] = {};
  const detail::NativeArgs args{&batch,
                                slots,
                                constants.table.data(),
                                &constants.integers[0][0],
                                constants.bools,
                                kZeroRegister,
                                LanesToRun(code, batch.count),
                                bound.samplers,
                                bound.samplerCount};
  native.run(&args);
}

}  // namespace

void Prepare(const Program& program) { detail::StartNative(program.code()); }

void Execute(const Program& program, const Constants& constants, Batch& batch) {
  Workspace& workspace = ThisThreadsWorkspace();
  const Code& code = program.code();
  RefreshSlots(code, constants, workspace);
  const detail::NativeProgram& native = detail::NativeIfReady(code);
  if (native.run != nullptr) {
    thread_local NativeConstants bound;
    FillNativeConstants(code, constants, native, bound);
    RunNative(native, code, workspace.slots.data(), bound, constants, batch);
    return;
  }
  Machine(code, constants, workspace.slots.data(), batch, workspace).Run();
}

Runner::Runner(const Program& program, const Constants& constants)
    : program_(&program), constants_(constants), slots_(SpreadFor(program.code(), constants)) {
  const detail::NativeProgram& native = detail::NativeIfReady(program.code());
  if (native.run == nullptr) {
    awaiting_.store(detail::NativeIfDone(program.code()) == nullptr, std::memory_order_relaxed);
    return;
  }
  auto bound = std::make_shared<NativeConstants>();
  FillNativeConstants(program.code(), constants, native, *bound);
  nativeConstants_ = std::move(bound);
  native_.store(&native, std::memory_order_relaxed);
}

const detail::NativeProgram* Runner::CodeIfReady() const {
  if (const detail::NativeProgram* native = native_.load(std::memory_order_acquire)) return native;
  if (!awaiting_.load(std::memory_order_relaxed)) return nullptr;
  // An atomic load while the compile runs: cheap beside a batch of the long programs this is for.
  const detail::NativeProgram* done = detail::NativeIfDone(program_->code());
  if (done == nullptr) return nullptr;
  const std::lock_guard<std::mutex> lock(taking_);
  if (const detail::NativeProgram* native = native_.load(std::memory_order_acquire)) return native;
  if (done->run == nullptr) {
    awaiting_.store(false, std::memory_order_relaxed);  // it did not compile: the interpreter it stays
    return nullptr;
  }
  auto bound = std::make_shared<NativeConstants>();
  FillNativeConstants(program_->code(), constants_, *done, *bound);
  nativeConstants_ = std::move(bound);
  native_.store(done, std::memory_order_release);
  return done;
}

void Runner::Run(Batch& batch) const {
  if (const detail::NativeProgram* native = CodeIfReady()) {
    RunNative(*native, program_->code(), slots_->lanes.data(), *nativeConstants_, constants_, batch);
    return;
  }
  Machine(program_->code(), constants_, slots_->lanes.data(), batch, ThisThreadsWorkspace()).Run();
}

bool Runner::RunsCode() const { return CodeIfReady() != nullptr; }

}  // namespace sm3
