// The code generator behind Native.hpp: SM3 instructions lowered to asmjit x86::Compiler code, one
// vector register per register component, with masks for divergent flow control.
#include "platform/direct3d/shader/Native.hpp"

#include <asmjit/x86.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/direct3d/shader/Batch.hpp"
#include "platform/direct3d/shader/Decoded.hpp"
#include "platform/direct3d/shader/Execute.hpp"
#include "platform/direct3d/shader/Lanes.hpp"
#include "platform/shaderformat/TokenStream.hpp"

// How a program becomes code. The function runs the batch two chunks of W lanes (16, 8 or 4) at a time,
// instruction by instruction, so that the processor has two independent chains of work to overlap (one
// chunk for long programs, whose allocation would take too long; four for SSE2 programs of narrow
// instructions or samples and few live values, FourChunksOfFourPay, and for short straight-line AVX2
// code, BetterInFours); each pass runs the whole program. Every component of a temporary, output, a0 and
// p0 is one virtual vector register that the compiler's allocator places; inputs, vPos, vFace and
// constants are read from memory where an instruction needs them. Outputs are stored at the end of the
// chunk (merged with what the batch held in lanes beyond the count).
//
// Flow control follows the interpreter's frames, settled while generating: an if narrows the execution
// mask and jumps over a branch no lane takes; a loop keeps its count and aL in general registers and runs
// until its count is spent or every lane of its chunks has left it (each chunk with its own mask, the
// jumps taken on all); a call inlines the subroutine under the mask of the lanes that call. Writes inside
// flow control or under a predicate merge by mask, except where the lanes left out never read the
// register again (LeftLanesUnread); writes outside them replace the register. A lane's result never
// depends on another lane's path (derivatives read their quad's values whatever the mask), so running 4,
// 8 or 16 lanes at a time gives the 32-lane batch's results.

namespace sm3::detail {

namespace {

using namespace asmjit;
using namespace shaderformat;
namespace Inst = x86::Inst;

constexpr int kRegisterBytes = kRegisterFloats * sizeof(float);
constexpr int kChannelBytes = kLanes * sizeof(float);
constexpr float kNearPi = 3.1416f;      // sincos of a value known to be within +-this: by symmetry alone
constexpr int kMaxWholePower = 32;      // pow by a defined whole exponent up to this multiplies (Native.hpp)
constexpr long kStepBudget = 1L << 20;  // the interpreter's: programs that could reach it stay there
constexpr long kMaxEmitted = 6000;      // instructions generated, calls inlined
constexpr int kLoopBound = 255;
constexpr int kMaxGroups = 4;                 // chunks run at once (four: SSE2's narrow programs, short AVX2 ones)
constexpr double kInputBound = 256;           // inputs within [0, this] or +-this get forms of their own (Generate)
constexpr long kFourChunkCode = 2400;         // instructions, up to which AVX2 code may run four chunks at a time
constexpr long kPairedLength = 600;           // instructions, calls inlined, up to which a program runs two chunks
constexpr int kCompilesBetweenReleases = 64;  // the compiler's memory goes back after so many programs
constexpr std::size_t kLongProgram = 500;     // instructions: such a program counts as 8

// Comparison predicates of cmpps.
enum : int { kEq = 0, kLt = 1, kLe = 2, kUnord = 3, kNeq = 4 };

JitRuntime& Runtime() {
  static JitRuntime* runtime = new JitRuntime();  // never destroyed: code may run until exit
  return *runtime;
}

// One code holder and compiler for the process (callers hold the cache's lock), reset softly between
// programs: their memory stays with them rather than going back to the C library and the system after
// each program, which would make the next program's allocations come back as fresh pages. A soft reset
// keeps every block of the compiler's zones, and a request larger than the next block adds one before it,
// so each long program leaves a little more behind; the memory goes back (ReleaseCompilerMemory) when the
// compiling thread is idle, and after every so many programs.
struct Compiling {
  CodeHolder holder;
  x86::Compiler* compiler = nullptr;
  int sinceRelease = 0;  // programs compiled since the memory last went back (long ones count as 8)
};

Compiling& TheCompiling() {
  static Compiling* compiling = new Compiling();  // never destroyed, as the runtime
  return *compiling;
}

// Per temp r0..r31, a bit per component.
using TempSet = std::array<std::uint8_t, 32>;

// The components of temps that instruction `in` reads when it works out components `mask` of its result
// (all of them for instructions without a temp destination), added to `live`.
void AddReads(const Instruction& in, std::uint8_t mask, TempSet& live) {
  const auto read = [&](int k, std::uint8_t components) {
    const Source& s = in.sources[k];
    if (s.space != Space::Temp) return;
    if (s.relative != Relative::None || s.index >= 32) {
      for (std::uint8_t& r : live) r = 0xF;
      return;
    }
    for (int c = 0; c < 4; ++c) {
      if (components & (1u << c)) live[s.index] |= std::uint8_t(1u << s.swizzle[c]);
    }
  };
  const int sources = std::min<int>(in.sourceCount, static_cast<int>(in.sources.size()));
  switch (in.op) {
    case kCall:
    case kCallNz:  // the subroutine may read any
      for (std::uint8_t& r : live) r = 0xF;
      return;
    case kIfC:
    case kBreakC:
      read(0, 1);
      read(1, 1);
      return;
    case kTexKill: read(0, in.destination.mask); return;
    case kMov:
    case kAdd:
    case kSub:
    case kMul:
    case kMad:
    case kMin:
    case kMax:
    case kSlt:
    case kSge:
    case kFrc:
    case kAbs:
    case kSgn:
    case kCmp:
    case kCnd:
    case kLrp:
    case kMova:
    case kSetP:
    case kDsx:
    case kDsy:  // component c of the result from component c of each source
      for (int k = 0; k < sources; ++k) read(k, mask);
      return;
    case kRcp:
    case kRsq:
    case kExp:
    case kExpP:
    case kLog:
    case kLogP:
    case kPow:
    case kSinCos:  // from the first component
      for (int k = 0; k < sources; ++k) read(k, 1);
      return;
    case kDp3:
    case kCrs:
      read(0, 7);
      read(1, 7);
      return;
    case kNrm: read(0, (mask & 8) ? 0xF : 7); return;
    case kDp2Add:
      read(0, 3);
      read(1, 3);
      read(2, 1);
      return;
    default:
      for (int k = 0; k < sources; ++k) read(k, 0xF);
      return;
  }
}

// The components of temps that are live (may be read before they are written again, on some lane's path)
// where each instruction of the main program begins, and at its end ([mainEnd], none): each lane follows
// the program alone, so what no path reads is worth nothing in any lane. A subroutine called may read any.
std::vector<TempSet> LiveTemps(const Code& code) {
  const std::int32_t end = code.mainEnd;
  std::vector<TempSet> live(end + 1, TempSet{});
  const auto next = [&](std::int32_t i) -> const TempSet& { return live[std::min(std::max(i, 0), end)]; };
  for (int pass = 0;; ++pass) {
    bool changed = false;
    for (std::int32_t i = end - 1; i >= 0; --i) {
      const Instruction& in = code.instructions[i];
      TempSet out{};
      const auto join = [&](std::int32_t to) {
        const TempSet& from = next(to);
        for (int r = 0; r < 32; ++r) out[r] |= from[r];
      };
      switch (in.op) {
        case kIf:
        case kIfC:
        case kLoop:
        case kRep:
        case kBreakC:
        case kBreakP:
          join(i + 1);
          join(in.target + 1);
          break;
        case kElse: join(in.target); break;
        case kEndLoop:
        case kEndRep:
          join(in.target + 1);
          join(i + 1);
          break;
        case kBreak: join(in.target + 1); break;
        case kRet: break;
        default: join(i + 1); break;
      }
      std::uint8_t mask = in.hasDestination && in.op != kTexKill ? in.destination.mask : 0xF;
      if (in.hasDestination && in.op != kTexKill && in.destination.space == Space::Temp && in.destination.index < 32) {
        mask = in.destination.mask & out[in.destination.index];
        if (!in.predicated) out[in.destination.index] &= std::uint8_t(~in.destination.mask);
      }
      if (mask != 0) AddReads(in, mask, out);  // a result no one reads is not worked out (DeadComponents)
      if (out != live[i]) {
        live[i] = out;
        changed = true;
      }
    }
    if (!changed) return live;
    if (pass == 64) {  // never seen; everything live is always right
      for (TempSet& set : live) set.fill(0xF);
      return live;
    }
  }
}

// The most register components (temps and outputs) one chunk keeps at once: the temps live where an
// instruction begins (LiveTemps) and the output components written before it, which stay to the end.
int PeakLiveComponents(const Code& code, const std::vector<TempSet>& live) {
  std::array<std::uint8_t, 16> outputs{};
  int written = 0, peak = 0;
  for (std::int32_t i = 0; i < code.mainEnd; ++i) {
    int count = written;
    for (const std::uint8_t r : live[i]) count += __builtin_popcount(r);
    peak = std::max(peak, count);
    const Instruction& in = code.instructions[i];
    if (in.hasDestination && in.destination.space == Space::Output && in.destination.index < 16) {
      const std::uint8_t fresh = in.destination.mask & ~outputs[in.destination.index];
      outputs[in.destination.index] |= fresh;
      written += __builtin_popcount(fresh);
    }
  }
  return peak;
}

// Whether SSE2 code pays for running four chunks at once: one chunk keeps at most 16 components live at
// once, and the program's instructions write two components or fewer on average, or it samples (a call
// of the sampling rules then takes 16 lanes, working out several quads' levels of detail side by side);
// programs that call subroutines are left out.
bool FourChunksOfFourPay(const Code& code, const std::vector<TempSet>& live) {
  int instructions = 0, components = 0;
  for (std::int32_t i = 0; i < code.mainEnd; ++i) {
    const Instruction& in = code.instructions[i];
    if (in.op == kCall || in.op == kCallNz) return false;
    if (!in.hasDestination || IsFlowControl(in.op)) continue;
    ++instructions;
    components += __builtin_popcount(in.destination.mask);
  }
  return (components <= 2 * instructions || code.samples) && PeakLiveComponents(code, live) <= 16;
}

class Generator {
 public:
  // set: 0 SSE2 (4 lanes), 1 AVX2 (8 lanes), 2 AVX-512 (16 lanes; F and DQ).
  // groups: chunks run side by side (1, 2 or 4), or 0 for the choice by length (Generate).
  Generator(x86::Compiler& cc, const Code& code, int set, int groups = 0)
      : cc_(cc),
        code_(code),
        avx_(set >= 1),
        wide_(set == 2),
        fma_(set >= 1 && __builtin_cpu_supports("fma")),
        width_(4 << set),
        vecBytes_(16u << set),
        live_(LiveTemps(code)) {
    groups_ = groups;
    ForgetRanges();
    for (const Instruction& in : code_.instructions)
      usesDerivatives_ = usesDerivatives_ || in.op == kDsx || in.op == kDsy || in.op == kTex;
  }

  bool failed() const { return failed_; }

  // Whether AVX2 code generated two chunks at a time would be better run four at a time: a straight-line
  // program (where every lane runs every instruction, so that no branch waits for more lanes to agree)
  // whose code for four chunks stays within kFourChunkCode instructions. Four chains of work side by side
  // hide more of each operation's latency than two, where the code still fits the processor's cache of
  // decoded instructions; a texture instruction then samples 32 lanes a call, and each call's setup is
  // paid half as often. (AVX-512 code keeps two: four chunks of sixteen made a five-tap shader 1.7x slower.)
  bool BetterInFours() const {
    if (!avx_ || wide_ || groups_ != 2 || !code_.straightLine || failed_) return false;
    long instructions = 0;
    for (const BaseNode* node = cc_.firstNode(); node != nullptr; node = node->next()) instructions += node->isInst();
    return 2 * instructions <= kFourChunkCode;
  }
  bool readsTable() const { return readsTable_; }
  bool readsIntegers() const { return readsIntegers_; }

  void Generate() {
    FuncNode* func = cc_.addFunc(FuncSignatureT<void, const NativeArgs*>(CallConvId::kHost));
    if (avx_) {
      func->frame().setAvxEnabled();
      func->frame().setAvxCleanup();
    }
    if (wide_) func->frame().setAvx512Enabled();
    // Two chunks at once doubles the code, and the allocator's time grows faster than the code; a long
    // program also keeps more values live than there are registers, so that a second chunk adds only
    // spills. Long programs, straight-line or not, run one chunk at a time (a 2,000-instruction
    // straight-line one then compiles in 0.4 of the time and draws in 0.6).
    if (groups_ == 0) {
      groups_ = InlinedLength(0, code_.mainEnd, 0, kPairedLength) <= kPairedLength ? 2 : 1;
      // SSE2's chunks are four lanes. Where most instructions work on one or two components (scalar code:
      // dot products, sin, frc chains), two chunks give the processor too few independent chains to
      // overlap, and four pay for the spills they add as long as one chunk keeps at most sixteen components
      // live; so they do for programs that sample, whose calls then each take 16 lanes. Programs of wider
      // instructions, or more live values, were measured slower with four.
      if (!avx_ && groups_ == 2 && FourChunksOfFourPay(code_, live_)) groups_ = 4;
    }
    args_ = cc_.newIntPtr("args");
    func->setArg(0, args_);
    batch_ = cc_.newIntPtr("batch");
    slots_ = cc_.newIntPtr("slots");
    offset_ = cc_.newIntPtr("offset");
    left_ = cc_.newInt32("left");
    discarded_ = cc_.newUInt32("discarded");
    scale_ = cc_.newUInt32("scale");
    cc_.mov(batch_, x86::ptr(args_, offsetof(NativeArgs, batch)));
    cc_.mov(slots_, x86::ptr(args_, offsetof(NativeArgs, slots)));
    cc_.mov(left_, x86::dword_ptr(args_, offsetof(NativeArgs, count)));
    cc_.xor_(offset_, offset_);
    cc_.xor_(discarded_, discarded_);
    cc_.mov(scale_, 1);

    // SSE2 has no rounding instruction, so frc of a value that may lie past 2^23 takes a longer way, or of
    // one that may be negative (floor is then not the truncation), as does sincos of one that may lie past
    // +-pi (RangeDecisions). Where inputs known to lie within [0, kInputBound] or +-kInputBound would
    // settle more of those, the function runs a form of the program generated for each such bound that
    // pays, for batches whose inputs all lie within it (checked in that order); other batches (and NaN or
    // an infinity in any lane) take the general form.
    const Label done = cc_.newLabel();
    if (!avx_ && groups_ >= 2) {
      const int none = RangeDecisions(0, 0), signedOnes = RangeDecisions(-kInputBound, kInputBound);
      const int nonNegative = RangeDecisions(0, kInputBound);
      const bool forms[2] = {nonNegative > std::max(none, signedOnes), signedOnes > none};
      const double lows[2] = {0, -kInputBound};
      for (int f = 0; f < 2; ++f) {
        if (!forms[f]) continue;
        const Label next = cc_.newLabel();
        JumpUnlessInputsWithin(lows[f], kInputBound, next);
        inputLow_ = lows[f];
        inputHigh_ = kInputBound;
        EmitChunks();
        cc_.jmp(done);
        cc_.bind(next);
        ResetForAnotherForm();
      }
    }
    EmitChunks();
    cc_.bind(done);
    cc_.mov(x86::dword_ptr(batch_, offsetof(Batch, discarded)), discarded_);
    cc_.endFunc();
  }

 private:
  // The chunk loop over the batch: every chunk runs the whole program.
  void EmitChunks() {
    const Label chunk = cc_.newLabel();
    end_ = cc_.newLabel();
    cc_.bind(chunk);
    // The chunk's active lanes: those below the count still left.
    {
      Vec count = New();
      if (avx_) {
        cc_.emit(Inst::kIdVmovd, count.xmm(), left_);
        cc_.emit(Inst::kIdVpbroadcastd, count, count.xmm());
      } else {
        cc_.emit(Inst::kIdMovd, count, left_);
        cc_.emit(Inst::kIdPshufd, count, count, Imm(0));
      }
      for (int g = 0; g < groups_; ++g) {
        std::vector<std::int32_t> iota(width_);
        for (int l = 0; l < width_; ++l) iota[l] = g * width_ + l;
        laneMasks_[g] = Int(Inst::kIdPcmpgtd, Inst::kIdVpcmpgtd, count,
                            Sized(cc_.newConst(ConstPoolScope::kLocal, iota.data(), vecBytes_)));
      }
    }
    for (int g = 0; g < groups_; ++g) {
      masks_[g] = New();
      Move(masks_[g], laneMasks_[g]);
      killeds_[g] = Zero();
    }
    initCursor_ = cc_.cursor();

    frames_.push_back(NewFrame(Frame::Call));
    for (int g = 0; g < groups_; ++g) frames_.back().left[g] = Zero();
    EmitRange(0, true);
    frames_.pop_back();
    cc_.bind(end_);
    StoreOutputs();
    if (code_.canDiscard) {
      for (int g = 0; g < groups_; ++g) {
        const x86::Gp bits = MaskBits(killeds_[g]);
        cc_.imul(bits, scale_);
        cc_.or_(discarded_, bits);
        cc_.shl(scale_, width_);
      }
    }
    cc_.add(offset_, groups_ * width_ * 4);
    cc_.sub(left_, groups_ * width_);
    cc_.jg(chunk);
  }

  // What generating the program again from the start needs cleared.
  void ResetForAnotherForm() {
    for (int g = 0; g < kMaxGroups; ++g) {
      for (auto& reg : temps_[g])
        for (Variable& v : reg) v = Variable{};
      for (auto& reg : outputs_[g])
        for (Variable& v : reg) v = Variable{};
      for (Variable& v : address_[g]) v = Variable{};
      for (Variable& v : predicate_[g]) v = Variable{};
    }
    frames_.clear();
    uniform_.clear();
    full_ = true;
    emitted_ = 0;
    steps_ = 0;
    multiplier_ = 1;
    inputLow_ = inputHigh_ = 0;
    ForgetRanges();
  }

  // How many frc components and sincos instructions of the main program take their short ways (a value
  // known below 2^23, and at least 0 besides; an argument known within +-kNearPi) with every input within
  // [low, high] (high 0: nothing known). Flow control forgets what is known, as generating does; programs
  // that call subroutines count none.
  int RangeDecisions(double low, double high) {
    inputLow_ = low;
    inputHigh_ = high;
    ForgetRanges();
    int decisions = 0;
    for (std::int32_t i = 0; i < code_.mainEnd && decisions >= 0; ++i) {
      const Instruction& in = code_.instructions[i];
      if (in.op == kCall || in.op == kCallNz) decisions = -1;
      if (IsFlowControl(in.op)) {
        ForgetRanges();
        continue;
      }
      if (in.op == kFrc) {
        for (int c = 0; c < 4; ++c) {
          const Range range = SourceRange(in.sources[0], c);
          if (in.destination.mask >> c & 1) decisions += Small(range) + (Small(range) && range.low >= 0);
        }
      }
      if (in.op == kSinCos) {
        const Range range = SourceRange(in.sources[0], 0);
        decisions += range.known && range.low >= -kNearPi && range.high <= kNearPi;
      }
      TrackRange(in);
    }
    inputLow_ = inputHigh_ = 0;
    ForgetRanges();
    return std::max(decisions, 0);
  }

  // Jumps to `to` unless every lane (the count's and those past it alike) of every input component the
  // program reads directly lies within [low, high], low being 0 or -high; NaN does not. (What v[aL + n]
  // reads is never taken as bounded: SourceRange knows nothing of relative reads.)
  void JumpUnlessInputsWithin(double low, double high, const Label& to) {
    std::array<std::uint8_t, 16> read{};
    for (std::int32_t i = 0; i < static_cast<std::int32_t>(code_.instructions.size()); ++i) {
      const Instruction& in = code_.instructions[i];
      for (int k = 0; k < std::min<int>(in.sourceCount, static_cast<int>(in.sources.size())); ++k) {
        const Source& source = in.sources[k];
        if (source.space != Space::Input || source.index >= 16) continue;
        for (int c = 0; c < 4; ++c) read[source.index] |= std::uint8_t(1u << source.swizzle[c]);
      }
    }
    Vec within = Compare(Zero(), Zero(), kEq);
    for (int r = 0; r < 16; ++r) {
      for (int c = 0; c < 4; ++c) {
        if (!(read[r] >> c & 1)) continue;
        for (int l = 0; l < kLanes; l += width_) {
          const Vec v = Load(x86::ptr(batch_, offsetof(Batch, in) + r * kRegisterBytes + c * kChannelBytes + l * 4));
          within = And(within, Compare(low < 0 ? Abs(v) : v, K(static_cast<float>(high)), kLe));
          if (low == 0) within = And(within, Compare(Zero(), v, kLe));
        }
      }
    }
    const x86::Gp bits = MaskBits(within);
    cc_.cmp(bits, (1 << width_) - 1);
    cc_.jne(to);
  }

 public:
 private:
  using Vec = x86::Vec;

  struct Frame {
    enum Kind { If, Loop, Call } kind = If;
    Vec saved[kMaxGroups], taken[kMaxGroups], left[kMaxGroups];  // per chunk run at once
    bool hasLeft = false;  // a break (loop) or ret (call) has added lanes to `left`
    bool wasFull = true;   // every lane of the chunk was running where the frame opened
    bool exits = false;    // a break, ret or call inside can take lanes out of the rest
    bool returns = false;  // loop: a ret inside can take lanes out of what follows the loop
    Label otherwise, end, head;
    x86::Gp remaining, counter, step;
    std::int32_t endIndex = 0;  // if: its endif
    // Per temp, the components that lanes left out of the frame never read again (LeftLanesUnread).
    TempSet deadAfter{};
  };

  static Frame NewFrame(Frame::Kind kind) {
    Frame frame;
    frame.kind = kind;
    return frame;
  }

  struct Variable {
    Vec v;
    bool exists = false;
  };

  // ---- vector operations -----------------------------------------------------------------------------
  Vec New() { return wide_ ? Vec(cc_.newZmmPs()) : avx_ ? Vec(cc_.newYmmPs()) : Vec(cc_.newXmmPs()); }

  void Move(const Vec& d, const Vec& s) { cc_.emit(avx_ ? Inst::kIdVmovaps : Inst::kIdMovaps, d, s); }

  Vec Copy(const Vec& s) {
    Vec d = New();
    Move(d, s);
    return d;
  }

  x86::Mem Sized(x86::Mem m) const {
    m.setSize(vecBytes_);
    return m;
  }

  Vec Load(const x86::Mem& m) {
    Vec d = New();
    cc_.emit(avx_ ? Inst::kIdVmovups : Inst::kIdMovups, d, Sized(m));
    return d;
  }

  void Store(const x86::Mem& m, const Vec& v) { cc_.emit(avx_ ? Inst::kIdVmovups : Inst::kIdMovups, Sized(m), v); }

  Vec Zero() {
    Vec d = New();
    if (avx_) {
      cc_.emit(Inst::kIdVxorps, d, d, d);
    } else {
      cc_.emit(Inst::kIdXorps, d, d);
    }
    return d;
  }

  // Two-operand float and bitwise operations; the result is always a new register.
  // b may be a constant in memory (K), which the instruction then reads directly.
  Vec Op(InstId sse, InstId vex, const Vec& a, const Operand_& b) {
    if (wide_) {
      // AVX-512 compares give mask registers, spread back into lanes; its integer logic names the width.
      if (vex == Inst::kIdVpcmpgtd || vex == Inst::kIdVpcmpeqd) return FromMask(vex, a, b, -1);
      if (vex == Inst::kIdVpand) vex = Inst::kIdVpandd;
      if (vex == Inst::kIdVpandn) vex = Inst::kIdVpandnd;
    }
    Vec d = New();
    if (avx_) {
      cc_.emit(vex, d, a, b);
    } else {
      Move(d, a);
      cc_.emit(sse, d, b);
    }
    return d;
  }
  Vec Int(InstId sse, InstId vex, const Vec& a, const Operand_& b) { return Op(sse, vex, a, b); }

  Vec Add(const Vec& a, const Operand_& b) { return Op(Inst::kIdAddps, Inst::kIdVaddps, a, b); }
  Vec Sub(const Vec& a, const Operand_& b) { return Op(Inst::kIdSubps, Inst::kIdVsubps, a, b); }
  Vec Mul(const Vec& a, const Operand_& b) { return Op(Inst::kIdMulps, Inst::kIdVmulps, a, b); }
  Vec Div(const Vec& a, const Operand_& b) { return Op(Inst::kIdDivps, Inst::kIdVdivps, a, b); }
  Vec Min(const Vec& a, const Operand_& b) { return Op(Inst::kIdMinps, Inst::kIdVminps, a, b); }
  Vec Max(const Vec& a, const Operand_& b) { return Op(Inst::kIdMaxps, Inst::kIdVmaxps, a, b); }
  Vec And(const Vec& a, const Operand_& b) { return Op(Inst::kIdAndps, Inst::kIdVandps, a, b); }
  Vec AndNot(const Vec& a, const Operand_& b) { return Op(Inst::kIdAndnps, Inst::kIdVandnps, a, b); }  // ~a & b
  Vec Or(const Vec& a, const Operand_& b) { return Op(Inst::kIdOrps, Inst::kIdVorps, a, b); }
  Vec Xor(const Vec& a, const Operand_& b) { return Op(Inst::kIdXorps, Inst::kIdVxorps, a, b); }

  Vec Unary(InstId sse, InstId vex, const Vec& a) {
    Vec d = New();
    cc_.emit(avx_ ? vex : sse, d, a);
    return d;
  }
  Vec Sqrt(const Vec& a) { return Unary(Inst::kIdSqrtps, Inst::kIdVsqrtps, a); }
  Vec Truncate(const Vec& a) { return Unary(Inst::kIdCvttps2dq, Inst::kIdVcvttps2dq, a); }
  Vec RoundToInt(const Vec& a) { return Unary(Inst::kIdCvtps2dq, Inst::kIdVcvtps2dq, a); }
  Vec ToFloat(const Vec& a) { return Unary(Inst::kIdCvtdq2ps, Inst::kIdVcvtdq2ps, a); }

  Vec Shift(InstId sse, InstId vex, const Vec& a, int bits) {
    Vec d = New();
    if (avx_) {
      cc_.emit(vex, d, a, Imm(bits));
    } else {
      Move(d, a);
      cc_.emit(sse, d, Imm(bits));
    }
    return d;
  }
  Vec ShiftLeft(const Vec& a, int bits) { return Shift(Inst::kIdPslld, Inst::kIdVpslld, a, bits); }
  Vec ShiftRight(const Vec& a, int bits) { return Shift(Inst::kIdPsrad, Inst::kIdVpsrad, a, bits); }
  Vec AddInt(const Vec& a, const Operand_& b) { return Int(Inst::kIdPaddd, Inst::kIdVpaddd, a, b); }
  Vec SubInt(const Vec& a, const Operand_& b) { return Int(Inst::kIdPsubd, Inst::kIdVpsubd, a, b); }

  // A comparison into a mask register, then all ones in the lanes it holds for.
  Vec FromMask(InstId compare, const Vec& a, const Operand_& b, int predicate) {
    const x86::KReg k = cc_.newKw();
    if (predicate >= 0) {
      cc_.emit(compare, k, a, b, Imm(predicate));
    } else {
      cc_.emit(compare, k, a, b);
    }
    Vec d = New();
    cc_.emit(Inst::kIdVpmovm2d, d, k);
    return d;
  }

  Vec Compare(const Vec& a, const Operand_& b, int predicate) {
    if (wide_) return FromMask(Inst::kIdVcmpps, a, b, predicate);
    Vec d = New();
    if (avx_) {
      cc_.emit(Inst::kIdVcmpps, d, a, b, Imm(predicate));
    } else {
      Move(d, a);
      cc_.emit(Inst::kIdCmpps, d, b, Imm(predicate));
    }
    return d;
  }

  // Lanes of `mask` (all ones or zeros) take ifTrue, the others ifFalse.
  Vec Select(const Vec& mask, const Vec& ifTrue, const Vec& ifFalse) {
    if (wide_) {
      Vec d = Copy(mask);
      cc_.emit(Inst::kIdVpternlogd, d, ifTrue, ifFalse, Imm(0xCA));  // mask ? ifTrue : ifFalse, bit by bit
      return d;
    }
    if (avx_) {
      Vec d = New();
      cc_.emit(Inst::kIdVblendvps, d, ifFalse, ifTrue, mask);
      return d;
    }
    return Or(And(mask, ifTrue), AndNot(mask, ifFalse));
  }

  Vec Shuffle(const Vec& a, int selector) {
    Vec d = New();
    if (avx_) {
      cc_.emit(Inst::kIdVshufps, d, a, a, Imm(selector));
    } else {
      Move(d, a);
      cc_.emit(Inst::kIdShufps, d, a, Imm(selector));
    }
    return d;
  }

  Vec Bits(std::uint32_t bits) {
    std::uint32_t data[16];
    for (std::uint32_t& b : data) b = bits;
    return Load(cc_.newConst(ConstPoolScope::kLocal, data, vecBytes_));
  }
  // A constant in every lane, as an operand in memory.
  x86::Mem KBits(std::uint32_t bits) {
    std::uint32_t data[16];
    for (std::uint32_t& b : data) b = bits;
    return Sized(cc_.newConst(ConstPoolScope::kLocal, data, vecBytes_));
  }
  x86::Mem K(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return KBits(bits);
  }
  Vec Constant(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return Bits(bits);
  }

  Vec Abs(const Vec& a) { return And(a, KBits(0x7FFFFFFFu)); }
  Vec Negate(const Vec& a) { return Xor(a, KBits(0x80000000u)); }
  Vec Saturate(const Vec& a) { return Min(Max(a, Zero()), K(1.0f)); }  // NaN becomes 0

  // A general register's value in every lane, as a float.
  Vec Broadcast(const x86::Gp& value) {
    Vec d = New();
    if (avx_) {
      cc_.emit(Inst::kIdVxorps, d, d, d);
      cc_.emit(Inst::kIdVcvtsi2ss, d.xmm(), d.xmm(), value);
      cc_.emit(Inst::kIdVbroadcastss, d, d.xmm());
    } else {
      cc_.emit(Inst::kIdXorps, d, d);
      cc_.emit(Inst::kIdCvtsi2ss, d, value);
      cc_.emit(Inst::kIdShufps, d, d, Imm(0));
    }
    return d;
  }

  Vec BroadcastMemory(const x86::Mem& m) {
    Vec d = New();
    x86::Mem scalar = m;
    scalar.setSize(4);
    if (avx_) {
      cc_.emit(Inst::kIdVbroadcastss, d, scalar);
    } else {
      cc_.emit(Inst::kIdMovss, d, scalar);
      cc_.emit(Inst::kIdShufps, d, d, Imm(0));
    }
    return d;
  }

  x86::Gp MaskBits(const Vec& mask) {
    x86::Gp bits = cc_.newUInt32();
    if (wide_) {
      const x86::KReg k = cc_.newKw();
      cc_.emit(Inst::kIdVpmovd2m, k, mask);
      cc_.emit(Inst::kIdKmovw, bits, k);
      return bits;
    }
    cc_.emit(avx_ ? Inst::kIdVmovmskps : Inst::kIdMovmskps, bits, mask);
    return bits;
  }

  // Jumps when no lane of either chunk's mask is set.
  void JumpIfNone(const Vec* masks, const Label& to) {
    const x86::Gp bits = MaskBits(masks[0]);
    for (int g = 1; g < groups_; ++g) cc_.or_(bits, MaskBits(masks[g]));
    cc_.test(bits, bits);
    cc_.jz(to);
  }

  Vec& Mask() { return masks_[group_]; }

  // Instructions from `from` to `end` (or a subroutine's label), with each call's subroutine counted where
  // it is called, as generating inlines it; counting stops past `limit`.
  long InlinedLength(std::int32_t from, std::int32_t end, int depth, long limit) const {
    long length = 0;
    for (std::int32_t i = from; i < end && length <= limit; ++i) {
      const Instruction& in = code_.instructions[i];
      if (in.op == kLabel) break;
      ++length;
      if ((in.op == kCall || in.op == kCallNz) && depth < kMaxFrames) {
        length += InlinedLength(in.target + 1, static_cast<std::int32_t>(code_.instructions.size()), depth + 1,
                                limit - length);
      }
    }
    return length;
  }

  // ---- the interpreter's per-lane functions ----------------------------------------------------------
  // Floor as the interpreter has it: through the integer conversion for |x| < 2^23, x itself beyond.
  // `small`: x is known to be below 2^23 in magnitude (or NaN never reaches it); `negativeZero`: x may be
  // -0.
  // `nonNegative` (SSE2): x is also known to be at least 0 (or -0), where floor is the truncation.
  Vec Floor(const Vec& x, bool small = false, bool negativeZero = true, bool nonNegative = false) {
    if (avx_) {
      // Rounding down, plus 0 so that -0 gives +0 as the integer conversion does (rounding gives -0 for
      // -0 alone).
      Vec floored = New();
      if (wide_) {
        cc_.emit(Inst::kIdVrndscaleps, floored, x, Imm(0x09));
      } else {
        cc_.emit(Inst::kIdVroundps, floored, x, Imm(1));
      }
      return negativeZero ? Add(floored, Zero()) : floored;
    }
    // floor of the truncation (exact below 2^31), then held within [x - 1, x]: that leaves it alone where
    // |x| < 2^23 and gives x itself beyond, where the conversion saturates, for the infinities and (each
    // operation passing on its second operand's NaN) for NaN; -0 stays the +0 the conversion gives.
    const Vec truncated = ToFloat(Truncate(x));
    if (small && nonNegative) return truncated;
    const Vec floored = Sub(truncated, And(Compare(x, truncated, kLt), K(1.0f)));
    if (small) return floored;
    return Min(x, Max(floored, Sub(x, K(1.0f))));
  }

  // a * b + c, fused where the processor can: for the approximations' own arithmetic only, whose bounds
  // hold either way (a program's mad rounds twice, as the interpreter's does).
  Vec MulAdd(const Vec& a, const Operand_& b, const Operand_& c) {
    if (!fma_) return Add(Mul(a, b), c);
    Vec d = Copy(a);
    if (b.isMem()) {
      cc_.emit(Inst::kIdVfmadd132ps, d, c.isMem() ? Load(c.as<x86::Mem>()) : c.as<Vec>(), b);  // d * b + c
    } else {
      cc_.emit(Inst::kIdVfmadd213ps, d, b, c);
    }
    return d;
  }
  // c - a * b, likewise.
  Vec NegMulAdd(const Vec& a, const Operand_& b, const Vec& c) {
    if (!fma_) return Sub(c, Mul(a, b));
    Vec d = Copy(a);
    cc_.emit(b.isMem() ? Inst::kIdVfnmadd132ps : Inst::kIdVfnmadd213ps, d, b.isMem() ? c : b.as<Vec>(),
             b.isMem() ? Operand(b) : Operand(c));
    return d;
  }

  Vec Polynomial(const Vec& x, std::initializer_list<float> highestFirst) {
    auto c = highestFirst.begin();
    Vec p = MulAdd(x, K(c[0]), K(c[1]));
    for (c += 2; c != highestFirst.end(); ++c) p = MulAdd(p, x, K(*c));
    return p;
  }

  // 2^x: 2^n for the nearest integer n, in two factors so that results below the normal range come out
  // as the denormals they are, times 2^f for |f| <= 1/2 by its series to the eighth term.
  Vec Exp2(const Vec& x) {
    const Vec nan = Compare(x, x, kUnord);
    const Vec clamped = Min(Max(x, K(-151.0f)), K(129.0f));
    const Vec n = RoundToInt(clamped);
    const Vec f = Sub(clamped, ToFloat(n));
    const double ln2 = 0.69314718055994530942;
    double term = 1.0;
    float c[8];
    for (int k = 0; k < 8; ++k) {
      c[k] = static_cast<float>(term);
      term *= ln2 / (k + 1);
    }
    const Vec p = Polynomial(f, {c[7], c[6], c[5], c[4], c[3], c[2], c[1], c[0]});
    const Vec half = ShiftRight(n, 1);
    const Vec rest = SubInt(n, half);
    const Vec scale1 = ShiftLeft(AddInt(half, KBits(127)), 23);
    const Vec scale2 = ShiftLeft(AddInt(rest, KBits(127)), 23);
    return Select(nan, x, Mul(Mul(p, scale1), scale2));
  }

  // log2 |x|: the exponent plus log2 of the mantissa in [sqrt(1/2), sqrt(2)), through the series of
  // atanh: ln m = 2 (t + t^3/3 + ...), t = (m - 1) / (m + 1).
  Vec Log2(const Vec& x) {
    const Vec v = Abs(x);
    const Vec denormal = Compare(v, K(1.17549435e-38f), kLt);
    const Vec scaled = Select(denormal, Mul(v, K(8388608.0f)), v);
    const Vec adjust = And(denormal, K(-23.0f));
    const Vec exponent = ToFloat(SubInt(ShiftRight(scaled, 23), KBits(127)));
    const Vec mantissa = Or(And(scaled, KBits(0x007FFFFFu)), KBits(0x3F800000u));
    const Vec large = Compare(mantissa, K(1.41421356f), 6);  // not <=: above sqrt(2)
    const Vec m = Select(large, Mul(mantissa, K(0.5f)), mantissa);
    const Vec e = Add(Add(exponent, And(large, K(1.0f))), adjust);
    const Vec t = Div(Sub(m, K(1.0f)), Add(m, K(1.0f)));
    const Vec t2 = Mul(t, t);
    const Vec series = Mul(t, Polynomial(t2, {2.0f / 11, 2.0f / 9, 2.0f / 7, 2.0f / 5, 2.0f / 3, 2.0f}));
    Vec r = Add(e, Mul(series, K(1.44269504f)));
    r = Select(Compare(v, Zero(), kEq), Constant(-kInfinity), r);
    r = Select(Compare(v, K(kInfinity), kEq), Constant(kInfinity), r);
    return Select(Compare(x, x, kUnord), x, r);
  }

  // |x|^y as the C library gives it at the edges: 1 when y is 0 or |x| is 1, whatever the other.
  Vec Pow(const Vec& x, const Vec& y) {
    const Vec r = Exp2(Mul(y, Log2(x)));
    const Vec one = Or(Compare(y, Zero(), kEq), Compare(Abs(x), K(1.0f), kEq));
    return Select(one, Constant(1.0f), r);
  }

  // |x|^n for a whole n from 1 to kMaxWholePower by squaring: a handful of multiplications instead of
  // a logarithm and an exponential, each rounding adding at most 2^-24 relative to the power's error.
  Vec WholePower(const Vec& x, int n) {
    Vec base = (n & 1) ? Abs(x) : x;  // even powers lose the sign by themselves
    Vec result;
    bool have = false;
    for (;;) {
      if (n & 1) {
        result = have ? Mul(result, base) : base;
        have = true;
      }
      n >>= 1;
      if (n == 0) return result;
      base = Mul(base, base);
    }
  }

  // The value a source component has wherever the program runs, when the program defines it.
  bool KnownValue(const Source& s, int c, float* value) const {
    if (s.space != Space::Uniform || s.relative != Relative::None || s.index >= code_.slots.size()) return false;
    const UniformSlot& slot = code_.slots[s.index];
    if (!slot.defined) return false;
    float v = slot.value[s.swizzle[c]];
    if (s.modifier == Modifier::Abs || s.modifier == Modifier::AbsNegate) v = std::fabs(v);
    if (s.modifier == Modifier::Negate || s.modifier == Modifier::AbsNegate) v = -v;
    *value = v;
    return true;
  }

  // sin r for |r| <= pi/2: near-minimax (a Chebyshev fit with r kept exact), below 2^-23.
  Vec SinNear(const Vec& r) {
    const Vec r2 = Mul(r, r);
    return MulAdd(Mul(r, r2), Polynomial(r2, {2.63474456e-06f, -0.000198227358f, 0.00833324211f, -0.16666666f}), r);
  }

  // ---- ranges ------------------------------------------------------------------------------------------
  // What a temporary component can hold in the lanes running, where that follows from the instructions
  // since the last flow control (which forgets it all: the lanes running change there): every finite
  // value it takes lies within [low, high]; it may also be NaN. Lanes outside the mask may hold anything,
  // which is harmless: their results are merged away or never read.
  struct Range {
    bool known = false;
    double low = 0, high = 0;
  };

  static Range Span(double low, double high) {
    // Wide enough for the roundings of the float operations that gave it.
    const double slack = std::ldexp(std::fmax(std::fabs(low), std::fabs(high)), -22) + 1e-30;
    Range r;
    r.known = std::fabs(low) < 1e30 && std::fabs(high) < 1e30;
    r.low = low - slack;
    r.high = high + slack;
    return r;
  }

  // Where frc takes SSE2's short way: floor through the integer conversion alone.
  static bool Small(const Range& r) { return r.known && r.low > -8388608.0 && r.high < 8388608.0; }

  Range SourceRange(const Source& s, int c) const {
    Range r;
    float value = 0.0f;
    if (KnownValue(s, c, &value)) {
      if (!std::isfinite(value)) return r;
      r.known = true;
      r.low = r.high = value;
      return r;
    }
    if (s.relative != Relative::None) return r;
    if (s.space == Space::Input && inputHigh_ > 0) {
      r = Range{true, inputLow_, inputHigh_};
    } else if (s.space == Space::Temp) {
      r = ranges_[s.index][s.swizzle[c]];
    }
    if (!r.known) return r;
    if (s.modifier == Modifier::Abs || s.modifier == Modifier::AbsNegate) {
      const double high = std::fmax(std::fabs(r.low), std::fabs(r.high));
      r.low = r.low > 0 ? r.low : r.high < 0 ? -r.high : 0.0;
      r.high = high;
    }
    if (s.modifier == Modifier::Negate || s.modifier == Modifier::AbsNegate) {
      const double low = -r.high;
      r.high = -r.low;
      r.low = low;
    }
    return r;
  }

  static Range Sum(const Range& a, const Range& b) {
    if (!a.known || !b.known) return Range{};
    return Span(a.low + b.low, a.high + b.high);
  }

  static Range Negated(const Range& a) { return a.known ? Range{true, -a.high, -a.low} : a; }

  static Range Magnitude(const Range& a) {
    if (!a.known) return a;
    return Range{true, a.low > 0 ? a.low : a.high < 0 ? -a.high : 0.0, std::fmax(std::fabs(a.low), std::fabs(a.high))};
  }

  static Range Union(const Range& a, const Range& b) {
    if (!a.known || !b.known) return Range{};
    return Range{true, std::fmin(a.low, b.low), std::fmax(a.high, b.high)};
  }

  static Range Product(const Range& a, const Range& b) {
    if (!a.known || !b.known) return Range{};
    const double p[4] = {a.low * b.low, a.low * b.high, a.high * b.low, a.high * b.high};
    return Span(std::fmin(std::fmin(p[0], p[1]), std::fmin(p[2], p[3])),
                std::fmax(std::fmax(p[0], p[1]), std::fmax(p[2], p[3])));
  }

  void ForgetRanges() {
    for (auto& reg : ranges_)
      for (Range& r : reg) r = Range{};
    for (auto& reg : negativeZeros_)
      for (bool& z : reg) z = true;
  }

  // Whether a value in the range may be zero (of either sign).
  static bool MayBeZero(const Range& r) { return !r.known || (r.low <= 0 && r.high >= 0); }

  // Whether component c of a source may be -0 in the lanes running, from what the instructions since
  // the last flow control wrote (as for ranges).
  bool SourceMayBeNegativeZero(const Source& s, int c) const {
    float value = 0.0f;
    if (KnownValue(s, c, &value)) return value == 0.0f && std::signbit(value);
    if (s.space != Space::Temp || s.relative != Relative::None) return true;
    const bool stored = negativeZeros_[s.index][s.swizzle[c]];
    const Range r = ranges_[s.index][s.swizzle[c]];
    switch (s.modifier) {
      case Modifier::None: return stored;
      case Modifier::Abs: return false;
      default: return MayBeZero(r);  // -x or -|x| is -0 where x is a zero
    }
  }

  // Whether component c of an instruction's result may be -0, from its sources (round to nearest: a sum
  // is -0 only where both terms are, a product only where the signs differ).
  bool MayBeNegativeZero(const Instruction& in, int c) const {
    const auto zero = [&](int k, int component) { return SourceMayBeNegativeZero(in.sources[k], component); };
    const auto product = [&](int k, int j, int component) {
      const Range a = SourceRange(in.sources[k], component), b = SourceRange(in.sources[j], component);
      const bool sameSign = a.known && b.known && ((a.low > 0 && b.low > 0) || (a.high < 0 && b.high < 0));
      return !sameSign;
    };
    if (in.destination.saturate) return false;  // max with +0 first
    switch (in.op) {
      case kMov:
      case kFrc: return zero(0, c);
      case kAbs: return false;
      case kAdd: return zero(0, c) && zero(1, c);
      case kSub: return zero(0, c) && MayBeZero(SourceRange(in.sources[1], c));
      case kMul: return product(0, 1, c);
      case kMad: return product(0, 1, c) && zero(2, c);
      case kMin:
      case kMax: return zero(0, c) || zero(1, c);
      case kDp3:
      case kDp4: {
        bool all = true;
        for (int k = 0; k < (in.op == kDp3 ? 3 : 4); ++k) all = all && product(0, 1, k);
        return all;
      }
      default: return true;
    }
  }

  // After an instruction has been emitted: what its destination components now hold.
  void TrackRange(const Instruction& in) {
    if (!in.hasDestination || in.destination.space != Space::Temp) return;
    bool negativeZero[4];  // worked out before any component changes, as the values are
    for (int c = 0; c < 4; ++c) negativeZero[c] = in.predicated || MayBeNegativeZero(in, c);
    Range next[4];
    for (int c = 0; c < 4; ++c) {
      if (!(in.destination.mask & (1u << c)) || in.predicated) continue;
      auto from = [&](int s) { return SourceRange(in.sources[s], c); };
      switch (in.op) {
        case kFrc: next[c] = Range{true, 0.0, 1.0}; break;
        case kMov: next[c] = from(0); break;
        case kAdd: next[c] = Sum(from(0), from(1)); break;
        case kMul: next[c] = Product(from(0), from(1)); break;
        case kMad: next[c] = Sum(Product(from(0), from(1)), from(2)); break;
        case kSub: next[c] = Sum(from(0), Negated(from(1))); break;
        case kAbs: next[c] = Magnitude(from(0)); break;
        case kMin:
        case kMax: next[c] = Union(from(0), from(1)); break;  // a NaN operand may leave the other's value
        case kDp3:
        case kDp4: {
          next[c] = Product(SourceRange(in.sources[0], 0), SourceRange(in.sources[1], 0));
          for (int k = 1; k < (in.op == kDp3 ? 3 : 4); ++k)
            next[c] = Sum(next[c], Product(SourceRange(in.sources[0], k), SourceRange(in.sources[1], k)));
          break;
        }
        case kSinCos: next[c] = Span(-1.0 - 0x1p-20, 1.0 + 0x1p-20); break;  // with the approximations' error
        default: break;
      }
      if (in.destination.saturate) {
        const Range r = next[c];
        next[c] = r.known ? Span(std::fmin(std::fmax(r.low, 0.0), 1.0), std::fmin(std::fmax(r.high, 0.0), 1.0))
                          : Span(0.0, 1.0);
      }
    }
    for (int c = 0; c < 4; ++c) {
      if (in.destination.mask & (1u << c)) ranges_[in.destination.index][c] = next[c];
    }
    for (int c = 0; c < 4; ++c) {
      if (in.destination.mask & (1u << c)) negativeZeros_[in.destination.index][c] = negativeZero[c];
    }
  }

  // sin and cos of x known to lie within [-kNearPi, kNearPi] (or to be NaN): by symmetry, sin x as sin
  // min(|x|, pi - |x|) with x's sign and cos x as sin(pi/2 - |x|), pi and pi/2 in two parts. Below 2^-22.
  void SinCosNear(const Vec& x, Vec* sine, Vec* cosine) {
    const Vec a = Abs(x);
    if (sine != nullptr) {
      const Vec reflected = Add(Sub(Constant(3.14159274f), a), K(-8.74227766e-08f));
      *sine = Xor(SinNear(Min(a, reflected)), And(x, KBits(0x80000000u)));
    }
    if (cosine != nullptr) *cosine = SinNear(Add(Sub(Constant(1.57079637f), a), K(-4.37113883e-08f)));
  }

  // sin and cos: x reduced by the nearest multiple k of pi/2 (in three parts, so that k pi/2 is exact
  // enough up to |x| = 8192), then their series on [-pi/4, pi/4], exchanged and negated by k's quadrant.
  void SinCos(const Vec& value, Vec* sine, Vec* cosine) {
    // x itself where finite, NaN for the infinities (x - x), so that every result of theirs is NaN.
    const Vec x = Sub(value, Sub(value, value));
    const Vec k = RoundToInt(Mul(x, K(0.636619772f)));
    const Vec kf = ToFloat(k);
    Vec r = NegMulAdd(kf, K(1.5703125f), x);
    r = NegMulAdd(kf, K(4.837512969970703125e-4f), r);
    r = NegMulAdd(kf, K(7.54978995489188216e-8f), r);
    const Vec r2 = Mul(r, r);
    // Near-minimax on [-pi/4, pi/4] (Chebyshev fits with sin's r and cos's 1 kept exact): below 2^-22 with
    // the reduction's and the roundings' error, to |x| = 8192.
    const Vec s = MulAdd(Mul(r, r2), Polynomial(r2, {-0.000195878657f, 0.00833274815f, -0.166666647f}), r);
    const Vec c = Polynomial(r2, {-0.00136611444f, 0.0416614095f, -0.49999982f, 1.0f});
    const Vec odd = Int(Inst::kIdPcmpeqd, Inst::kIdVpcmpeqd, Int(Inst::kIdPand, Inst::kIdVpand, k, KBits(1)), KBits(1));
    const Vec sinNegative = ShiftLeft(Int(Inst::kIdPand, Inst::kIdVpand, k, KBits(2)), 30);
    const Vec cosNegative = ShiftLeft(Int(Inst::kIdPand, Inst::kIdVpand, AddInt(k, KBits(1)), KBits(2)), 30);
    *sine = Xor(Select(odd, c, s), sinNegative);
    *cosine = Xor(Select(odd, s, c), cosNegative);
  }

  // sin x or cos x alone: x reduced by the nearest multiple k of pi, one series on [-pi/2, pi/2], the sign
  // flipped for odd k.
  Vec SinOrCos(const Vec& value, bool cosine) {
    // x itself where finite, NaN for the infinities (x - x), so that every result of theirs is NaN.
    const Vec x = Sub(value, Sub(value, value));
    const Vec k = RoundToInt(Mul(x, K(0.318309886f)));
    const Vec kf = ToFloat(k);
    Vec r = NegMulAdd(kf, K(3.140625f), x);
    r = NegMulAdd(kf, K(9.67502593994140625e-4f), r);
    r = NegMulAdd(kf, K(1.509957990978376432e-7f), r);
    const Vec r2 = Mul(r, r);
    // Near-minimax on [-pi/2, pi/2] as for SinCos: below 2^-22 with the reduction and the roundings.
    Vec result, flip;
    if (cosine) {
      // -cos r, so that the sign flips where k is even
      result = Polynomial(r2, {2.62973942e-07f, -2.47745744e-05f, 0.00138886516f, -0.0416666594f, 0.5f, -1.0f});
      flip = ShiftLeft(Int(Inst::kIdPandn, Inst::kIdVpandn, k, KBits(1)), 31);
    } else {
      result = SinNear(r);
      flip = ShiftLeft(Int(Inst::kIdPand, Inst::kIdVpand, k, KBits(1)), 31);
    }
    return Xor(result, flip);
  }

  // ---- registers ---------------------------------------------------------------------------------------
  x86::Mem BatchAt(int offset) const { return x86::ptr(batch_, offset_, 0, offset + group_ * width_ * 4); }

  // Outside every frame with every lane of the chunk still running: writes need no merge.
  bool TopLevel() const { return frames_.size() == 1 && !frames_.front().hasLeft; }

  // The variable behind a register component. One first met anywhere but as a whole write outside flow
  // control must have its value at the start of the chunk: 0 (registers start cleared), or for an output
  // what the batch holds.
  Vec& Var(Space space, int index, int c, bool wholeWrite) {
    Variable* v = nullptr;
    switch (space) {
      case Space::Temp: v = &temps_[group_][index][c]; break;
      case Space::Output: v = &outputs_[group_][index][c]; break;
      case Space::Address: v = &address_[group_][c]; break;
      default: v = &predicate_[group_][c]; break;
    }
    if (!v->exists) {
      v->exists = true;
      if (wholeWrite && TopLevel()) {
        v->v = New();  // bound by the write
      } else {
        BaseNode* resume = cc_.setCursor(initCursor_);
        v->v = space == Space::Output ? Load(BatchAt(offsetof(Batch, out) + index * kRegisterBytes + c * kChannelBytes))
                                      : Zero();
        initCursor_ = cc_.setCursor(resume);
      }
    }
    return v->v;
  }

  // The innermost open loop's counter (aL), or null outside every loop.
  const Frame* InnermostLoop() const {
    for (auto f = frames_.rbegin(); f != frames_.rend(); ++f) {
      if (f->kind == Frame::Loop) return &*f;
    }
    return nullptr;
  }
  Frame* InnermostLoop() { return const_cast<Frame*>(static_cast<const Generator*>(this)->InnermostLoop()); }
  Frame& InnermostCall() {
    for (auto f = frames_.rbegin(); f != frames_.rend(); ++f) {
      if (f->kind == Frame::Call) return *f;
    }
    return frames_.front();
  }

  x86::Gp LoopCounter() {
    x86::Gp value = cc_.newInt32();
    if (const Frame* loop = InnermostLoop()) {
      cc_.mov(value, loop->counter);
    } else {
      cc_.xor_(value, value);
    }
    return value;
  }

  // Component c of a source, swizzled and modified.
  Vec Fetch(const Source& s, int c) {
    const int component = s.space == Space::Face ? 0 : s.swizzle[c];
    Vec raw = Raw(s, component);
    switch (s.modifier) {
      case Modifier::None: return raw;
      case Modifier::Negate: return Negate(raw);
      case Modifier::Abs: return Abs(raw);
      default: return Or(raw, KBits(0x80000000u));
    }
  }

  // Component c of a source as an operand: memory itself for an input or constant read unmodified, so
  // that the instruction using it reads it directly.
  Operand Use(const Source& s, int c) {
    if (s.modifier == Modifier::None && s.relative == Relative::None) {
      const int component = s.space == Space::Face ? 0 : s.swizzle[c];
      switch (s.space) {
        case Space::Input:
          return Sized(BatchAt(offsetof(Batch, in) + s.index * kRegisterBytes + component * kChannelBytes));
        case Space::Uniform: return Sized(x86::ptr(slots_, s.index * kRegisterBytes + component * kChannelBytes));
        case Space::Position: return Sized(BatchAt(offsetof(Batch, position) + component * kChannelBytes));
        default: break;
      }
    }
    return Fetch(s, c);
  }

  // a + component c of s, where s may be negated: then a - s itself, the same bits without the negation.
  Vec AddSigned(const Operand& a, const Source& s, int c) {
    if (s.modifier == Modifier::Negate && s.relative == Relative::None) {
      Source unsigned_ = s;
      unsigned_.modifier = Modifier::None;
      return Sub(InRegister(a), Use(unsigned_, c));
    }
    return Commuting(&Generator::Add, a, Use(s, c));
  }

  Vec InRegister(const Operand& o) { return o.isMem() ? Load(o.as<x86::Mem>()) : o.as<Vec>(); }

  // a op b for an operation whose operands may change places (add, mul): a memory operand goes second.
  template <class F>
  Vec Commuting(F op, const Operand& a, const Operand& b) {
    if (a.isMem() && !b.isMem()) return (this->*op)(b.as<Vec>(), a);
    return (this->*op)(InRegister(a), b);
  }

  Vec Raw(const Source& s, int component) {
    if (s.relative != Relative::None) return RelativeRead(s, component);
    switch (s.space) {
      case Space::Temp:
      case Space::Output:
      case Space::Address:
      case Space::Predicate: {
        Vec& v = Var(s.space, s.index, component, false);
        aliases_.push_back(v.id());
        return v;
      }
      case Space::Input:
        return Load(BatchAt(offsetof(Batch, in) + s.index * kRegisterBytes + component * kChannelBytes));
      case Space::Uniform: return Load(x86::ptr(slots_, s.index * kRegisterBytes + component * kChannelBytes));
      case Space::Position: return Load(BatchAt(offsetof(Batch, position) + component * kChannelBytes));
      case Space::Face: return Load(BatchAt(offsetof(Batch, face)));
      case Space::LoopCounter: return Broadcast(LoopCounter());
      default: return Zero();
    }
  }

  Vec RelativeRead(const Source& s, int component) {
    if (s.file == kRegInput) {
      // v[aL + n]: the whole register, or zeros outside the inputs.
      const x86::Gp index = LoopCounter();
      cc_.add(index, s.number);
      const x86::Gp base = cc_.newIntPtr();
      const x86::Gp zero = cc_.newIntPtr();
      cc_.mov(zero, x86::ptr(args_, offsetof(NativeArgs, zero)));
      cc_.movsxd(base, index);
      cc_.shl(base, 9);  // kRegisterBytes
      static_assert(kRegisterBytes == 512);
      cc_.add(base, batch_);
      cc_.add(base, static_cast<int>(offsetof(Batch, in)));
      cc_.cmp(index, code_.inputLimit);
      cc_.cmovae(base, zero);
      return Load(x86::ptr(base, offset_, 0, component * kChannelBytes + group_ * width_ * 4));
    }
    readsTable_ = true;
    const x86::Gp table = cc_.newIntPtr();
    cc_.mov(table, x86::ptr(args_, offsetof(NativeArgs, table)));
    if (s.relative == Relative::Loop) {
      const x86::Gp index = LoopCounter();
      cc_.add(index, s.number);
      const x86::Gp limit = cc_.newInt32();
      cc_.mov(limit, code_.floatLimit);
      cc_.cmp(index, code_.floatLimit);
      cc_.cmovae(index, limit);
      const x86::Gp wide = cc_.newIntPtr();
      cc_.movsxd(wide, index);
      cc_.shl(wide, 4);  // 16 bytes a register
      return BroadcastMemory(x86::ptr(table, wide, 0, component * 4));
    }
    // c[a0.n + number]: each lane its own register, gathered through memory.
    const Vec a = Var(Space::Address, 0, s.relativeComponent, false);
    Vec index = AddInt(Truncate(a), Bits(static_cast<std::uint32_t>(s.number)));
    const Vec limit = Bits(static_cast<std::uint32_t>(code_.floatLimit));
    const Vec below = Int(Inst::kIdPcmpgtd, Inst::kIdVpcmpgtd, limit, index);
    const Vec above = Int(Inst::kIdPcmpgtd, Inst::kIdVpcmpgtd, index, Bits(0xFFFFFFFFu));
    index = ShiftLeft(Select(And(below, above), index, limit), 4);  // 16 bytes a register
    const x86::Mem lanes = cc_.newStack(vecBytes_ * 2, 64);
    x86::Mem indices = lanes;
    Store(indices, index);
    const x86::Gp lane = cc_.newIntPtr();
    const x86::Gp value = cc_.newUInt32();
    for (int l = 0; l < width_; ++l) {
      x86::Mem at = lanes;
      at.addOffset(4 * l);
      at.setSize(4);
      cc_.movsxd(lane, at);
      cc_.mov(value, x86::dword_ptr(table, lane, 0, component * 4));
      x86::Mem to = lanes;
      to.addOffset(vecBytes_ + 4 * l);
      to.setSize(4);
      cc_.mov(to, value);
    }
    x86::Mem gathered = lanes;
    gathered.addOffset(vecBytes_);
    return Load(gathered);
  }

  // Lanes (all ones) where a b#/p0 condition holds, before the execution mask.
  Vec Condition(const Instruction& in) {
    if (in.conditionOnPredicate) {
      const Vec p = Var(Space::Predicate, 0, in.conditionComponent, false);
      return Compare(p, Zero(), in.conditionNot ? kEq : kNeq);
    }
    readsIntegers_ = true;
    const x86::Gp bools = cc_.newIntPtr();
    cc_.mov(bools, x86::ptr(args_, offsetof(NativeArgs, bools)));
    const x86::Gp value = cc_.newInt32();
    cc_.mov(value, x86::dword_ptr(bools, in.constantRegister * 4));
    Vec lanes = Zero();
    const Label skip = cc_.newLabel();
    cc_.test(value, value);
    if (in.conditionNot) {
      cc_.jnz(skip);
    } else {
      cc_.jz(skip);
    }
    if (wide_) {
      cc_.emit(Inst::kIdVpternlogd, lanes, lanes, lanes, Imm(0xFF));
    } else if (avx_) {
      cc_.emit(Inst::kIdVcmpps, lanes, lanes, lanes, Imm(kEq));
    } else {
      cc_.emit(Inst::kIdCmpps, lanes, lanes, Imm(kEq));
    }
    cc_.bind(skip);
    return lanes;
  }

  Vec CompareBy(std::uint8_t comparison, const Vec& a, const Vec& b) {
    switch (comparison) {
      case kCmpGt: return Compare(b, a, kLt);
      case kCmpEq: return Compare(a, b, kEq);
      case kCmpGe: return Compare(b, a, kLe);
      case kCmpLt: return Compare(a, b, kLt);
      case kCmpNe: return Compare(a, b, kNeq);
      default: return Compare(a, b, kLe);
    }
  }

  // Lanes of `lanes` (all ones or zeros) of `to` take `value`, in place.
  void MergeInto(const Vec& to, const Vec& lanes, const Vec& value) {
    if (wide_) {
      cc_.emit(Inst::kIdVpternlogd, to, lanes, value, Imm(0xB8));  // lanes ? value : to, bit by bit
    } else if (avx_) {
      cc_.emit(Inst::kIdVblendvps, to, to, value, lanes);
    } else {
      const Vec changed = Xor(value, to);  // to ^ ((value ^ to) & lanes)
      cc_.emit(Inst::kIdAndps, changed, lanes);
      cc_.emit(Inst::kIdXorps, to, changed);
    }
  }

  // Writes the masked components of `values`, merged by the execution mask and predicate where either
  // can leave lanes out. Every value is worked out before any register changes, so a source that is also
  // the destination is read as it was.
  void Write(const Instruction& in, Vec* values) {
    const Destination& d = in.destination;
    // Outside every frame, with no lane returned, the mask is the whole chunk again.
    const bool merge = in.predicated || (!full_ && !TopLevel());
    Vec merged[4];
    Vec lanes[4];
    bool whole[4] = {};
    for (int c = 0; c < 4; ++c) {
      if (!(d.mask & (1u << c))) continue;
      Vec v = d.saturate ? Saturate(values[c]) : values[c];
      // A register bound to a variable must belong to it alone: later merges change it in place.
      bool shared = false;
      for (std::uint32_t id : aliases_) shared = shared || id == v.id();
      for (int k = 0; k < c; ++k) shared = shared || ((d.mask & (1u << k)) && merged[k].id() == v.id());
      merged[c] = shared ? Copy(v) : v;
      whole[c] = !merge || (!in.predicated && d.space == Space::Temp && LeftLanesUnread(d.index, c));
      if (whole[c]) continue;
      lanes[c] = masks_[group_];
      if (in.predicated) {
        const Vec p = Var(Space::Predicate, 0, in.predicate.swizzle[c], false);
        lanes[c] = And(Compare(p, Zero(), in.predicateNot ? kEq : kNeq), masks_[group_]);
      }
    }
    for (int c = 0; c < 4; ++c) {
      if (!(d.mask & (1u << c))) continue;
      if (TopLevel() && !in.predicated) {
        Var(d.space, d.index, c, true) = merged[c];
      } else if (whole[c]) {
        Move(Var(d.space, d.index, c, false), merged[c]);
      } else {
        MergeInto(Var(d.space, d.index, c, false), lanes[c], merged[c]);
      }
    }
  }

  // Whether lanes outside the execution mask no longer care what r<index>.<c> holds. Directly inside an
  // if or a loop that the main program opened with every lane running, the lanes left out are those on
  // the if's other branch (which they have yet to run, or have run) or that broke out of the loop; they
  // need nothing the rest of the program (the other branch included) writes before it reads. Derivatives
  // (dsx, dsy, and texld's level of detail) read their neighbours' lanes whatever the mask, so programs
  // with them merge every write.
  bool LeftLanesUnread(int index, int c) const {
    if (frames_.size() != 2 || frames_[0].hasLeft || frames_[1].kind == Frame::Call || !frames_[1].wasFull ||
        usesDerivatives_ || index >= 32)
      return false;
    return (frames_[1].deadAfter[index] >> c) & 1u;
  }

  void Spread(const Instruction& in, const Vec& value) {
    Vec values[4] = {value, value, value, value};
    Write(in, values);
  }

  Vec Dot(const Instruction& in, int components, int a, int b) {
    Vec sum = Commuting(&Generator::Mul, Use(in.sources[a], 0), Use(in.sources[b], 0));
    for (int c = 1; c < components; ++c)
      sum = Add(sum, Commuting(&Generator::Mul, Use(in.sources[a], c), Use(in.sources[b], c)));
    return sum;
  }

  // A texture instruction: its operands go to memory for the sampling rules (SampleChunk) to read over the
  // chunk's lanes, and the sample comes back through the sampler's swizzle. Every lane is sampled, as the
  // interpreter does, so that each quad sees its four coordinates whatever the mask. All the chunks run at
  // once are sampled in one call, made for the first: the rules work out several groups of lanes' levels of
  // detail side by side, and the other chunks' samples wait in the block for their turn.
  void Sample(const Instruction& in) {
    const int lanes = groups_ * width_;
    const auto at = [&](int component, int group) {
      x86::Mem m = sampleBlock_;
      m.addOffset(static_cast<std::int64_t>((component * groups_ + group) * vecBytes_));
      return m;
    };
    if (group_ == 0) {
      sampleBlock_ = cc_.newStack(vecBytes_ * 16 * groups_, 64);
      const int sources = in.op == kTexLdd ? 3 : 1;
      for (group_ = 0; group_ < groups_; ++group_) {
        for (int s = 0; s < sources; ++s) {
          for (int c = 0; c < 4; ++c) Store(at(4 * s + c, group_), Fetch(in.sources[s], c));
        }
      }
      group_ = 0;
      const x86::Gp address = cc_.newIntPtr();
      cc_.lea(address, sampleBlock_);
      InvokeNode* call = nullptr;
      const auto function = wide_ ? &SampleChunkAvx512 : avx_ ? &SampleChunkAvx : &SampleChunk;
      cc_.invoke(&call, Imm(reinterpret_cast<std::uint64_t>(function)),
                 FuncSignatureT<void, const NativeArgs*, std::uint32_t, float*, int>(CallConvId::kHost));
      call->setArg(0, args_);
      call->setArg(1, Imm(SampleWhat(in.sampler, in.sampleForm, code_.samplerTypes[in.sampler])));
      call->setArg(2, address);
      call->setArg(3, Imm(lanes));
    }
    Vec sample[4], values[4];
    for (int c = 0; c < 4; ++c) sample[c] = Load(at(12 + c, group_));
    for (int c = 0; c < 4; ++c) values[c] = sample[in.samplerSwizzle[c]];
    Write(in, values);
  }

  // ---- instructions --------------------------------------------------------------------------------------
  void Arithmetic(const Instruction& in) {
    aliases_.clear();
    const std::uint8_t mask = in.destination.mask;
    Vec r[4];
    auto each = [&](auto f) {
      for (int c = 0; c < 4; ++c) {
        if (mask & (1u << c)) r[c] = f(c);
      }
      Write(in, r);
    };
    auto src = [&](int s, int c) { return Fetch(in.sources[s], c); };
    auto use = [&](int s, int c) { return Use(in.sources[s], c); };
    switch (in.op) {
      case kNop: return;
      case kMov: each([&](int c) { return src(0, c); }); return;
      case kAdd: each([&](int c) { return AddSigned(use(0, c), in.sources[1], c); }); return;
      case kSub: each([&](int c) { return Sub(src(0, c), use(1, c)); }); return;
      case kMul: each([&](int c) { return Commuting(&Generator::Mul, use(0, c), use(1, c)); }); return;
      case kMad:
        each([&](int c) { return AddSigned(Commuting(&Generator::Mul, use(0, c), use(1, c)), in.sources[2], c); });
        return;
      case kMin: each([&](int c) { return Min(src(0, c), use(1, c)); }); return;
      case kMax: each([&](int c) { return Max(src(0, c), use(1, c)); }); return;
      case kSlt: each([&](int c) { return And(Compare(src(0, c), src(1, c), kLt), K(1.0f)); }); return;
      case kSge: each([&](int c) { return And(Compare(src(1, c), src(0, c), kLe), K(1.0f)); }); return;
      case kFrc:
        each([&](int c) {
          const Vec x = src(0, c);
          const Range range = SourceRange(in.sources[0], c);
          return Sub(x, Floor(x, Small(range), SourceMayBeNegativeZero(in.sources[0], c), range.low >= 0));
        });
        return;
      case kAbs: each([&](int c) { return Abs(src(0, c)); }); return;
      case kSgn:
        each([&](int c) {
          const Vec x = src(0, c);
          const Vec zero = Zero();
          return Or(And(Compare(zero, x, kLt), K(1.0f)), And(Compare(x, zero, kLt), K(-1.0f)));
        });
        return;
      case kCmp: each([&](int c) { return Select(Compare(Zero(), src(0, c), kLe), src(1, c), src(2, c)); }); return;
      case kCnd:
        each([&](int c) { return Select(Compare(Constant(0.5f), src(0, c), kLt), src(1, c), src(2, c)); });
        return;
      case kLrp:
        each([&](int c) {
          const Vec z = src(2, c);
          return Add(Mul(src(0, c), Sub(src(1, c), z)), z);
        });
        return;
      case kRcp: Spread(in, Div(Constant(1.0f), src(0, 0))); return;
      case kRsq: Spread(in, Div(Constant(1.0f), Sqrt(Abs(src(0, 0))))); return;
      case kExp:
      case kExpP: Spread(in, Exp2(src(0, 0))); return;
      case kLog:
      case kLogP: Spread(in, Log2(src(0, 0))); return;
      case kPow: {
        float power = 0.0f;
        if (KnownValue(in.sources[1], 0, &power) && power >= 1.0f && power <= float(kMaxWholePower) &&
            power == std::floor(power)) {
          Spread(in, WholePower(src(0, 0), int(power)));
          return;
        }
        Spread(in, Pow(src(0, 0), src(1, 0)));
        return;
      }
      case kDp3: Spread(in, Dot(in, 3, 0, 1)); return;
      case kDp4: Spread(in, Dot(in, 4, 0, 1)); return;
      case kDp2Add: Spread(in, Add(Dot(in, 2, 0, 1), src(2, 0))); return;
      case kM4x4:
      case kM4x3:
      case kM3x4:
      case kM3x3:
      case kM3x2: {
        const int components = (in.op == kM4x4 || in.op == kM4x3) ? 4 : 3;
        const int rows = in.sourceCount - 1;
        if (mask >> rows) {
          failed_ = true;  // a row the instruction does not have
          return;
        }
        for (int row = 0; row < rows; ++row) {
          if (mask & (1u << row)) r[row] = Dot(in, components, 0, 1 + row);
        }
        Write(in, r);
        return;
      }
      case kCrs: {
        const Vec a[3] = {src(0, 0), src(0, 1), src(0, 2)};
        const Vec b[3] = {src(1, 0), src(1, 1), src(1, 2)};
        r[0] = Sub(Mul(a[1], b[2]), Mul(a[2], b[1]));
        r[1] = Sub(Mul(a[2], b[0]), Mul(a[0], b[2]));
        r[2] = Sub(Mul(a[0], b[1]), Mul(a[1], b[0]));
        r[3] = Zero();
        Write(in, r);
        return;
      }
      case kNrm: {
        const Vec x = src(0, 0), y = src(0, 1), z = src(0, 2);
        const Vec scale = Div(Constant(1.0f), Sqrt(Add(Add(Mul(x, x), Mul(y, y)), Mul(z, z))));
        const Vec a[3] = {x, y, z};
        each([&](int c) { return Mul(c < 3 ? a[c] : src(0, 3), scale); });
        return;
      }
      case kLit: {
        const Vec x = src(0, 0), y = src(0, 1);
        Vec power = src(0, 3);
        const Vec low = Constant(-128.0f), high = Constant(128.0f);
        power = Select(Compare(power, low, kLt), low, Select(Compare(high, power, kLt), high, power));
        const Vec zero = Zero();
        const Vec xPositive = Compare(zero, x, kLt);
        r[0] = Constant(1.0f);
        r[1] = And(xPositive, x);
        r[2] = And(And(xPositive, Compare(zero, y, kLt)), Pow(y, power));
        r[3] = Constant(1.0f);
        Write(in, r);
        return;
      }
      case kDst: {
        r[0] = Constant(1.0f);
        r[1] = Mul(src(0, 1), src(1, 1));
        r[2] = src(0, 2);
        r[3] = src(1, 3);
        Write(in, r);
        return;
      }
      case kSinCos: {
        const Range range = SourceRange(in.sources[0], 0);
        if (range.known && range.low >= -kNearPi && range.high <= kNearPi) {
          SinCosNear(src(0, 0), (mask & 2) ? &r[1] : nullptr, (mask & 1) ? &r[0] : nullptr);
          Write(in, r);
          return;
        }
        if (mask == 1 || mask == 2) {
          r[mask - 1] = SinOrCos(src(0, 0), mask == 1);
          Write(in, r);
          return;
        }
        SinCos(src(0, 0), &r[1], &r[0]);
        Write(in, r);
        return;
      }
      case kMova:
        each([&](int c) {
          const Vec rounded = Floor(Add(src(0, c), K(0.5f)));
          const Vec high = Constant(4096.0f), low = Constant(-4096.0f);
          const Vec number = And(Compare(rounded, rounded, 7), rounded);  // NaN becomes 0
          return Select(Compare(high, rounded, kLt), high, Select(Compare(rounded, low, kLt), low, number));
        });
        return;
      case kSetP: each([&](int c) { return And(CompareBy(in.comparison, src(0, c), src(1, c)), K(1.0f)); }); return;
      case kDsx:
        each([&](int c) {
          const Vec x = src(0, c);
          return Sub(Shuffle(x, 0xF5), Shuffle(x, 0xA0));
        });
        return;
      case kDsy:
        each([&](int c) {
          const Vec x = src(0, c);
          return Sub(Shuffle(x, 0xEE), Shuffle(x, 0x44));
        });
        return;
      case kTex:
      case kTexLdl:
      case kTexLdd: Sample(in); return;
      case kTexKill: {
        for (int c = 0; c < 4; ++c) {
          if (!(mask & (1u << c))) continue;
          Vec lanes = masks_[group_];
          if (in.predicated) {
            const Vec p = Var(Space::Predicate, 0, in.predicate.swizzle[c], false);
            lanes = And(Compare(p, Zero(), in.predicateNot ? kEq : kNeq), lanes);
          }
          const Vec below = Compare(Fetch(in.sources[0], c), Zero(), kLt);
          Move(killeds_[group_], Or(killeds_[group_], And(below, lanes)));
        }
        return;
      }
      default: failed_ = true; return;
    }
  }

  // Instructions from `at` on: the main program to its end, a subroutine to its ret.
  void EmitRange(std::int32_t at, bool main) {
    const std::int32_t end = main ? code_.mainEnd : static_cast<std::int32_t>(code_.instructions.size());
    const std::size_t depth = frames_.size();
    for (; at < end && !failed_; ++at) {
      const Instruction& in = code_.instructions[at];
      if (++emitted_ > kMaxEmitted) failed_ = true;
      steps_ += multiplier_;
      if (steps_ > kStepBudget) failed_ = true;
      if (!IsFlowControl(in.op)) {
        if (const std::uint8_t dead = DeadComponents(in, at)) {
          Instruction trimmed = in;
          trimmed.destination.mask &= std::uint8_t(~dead);
          if (trimmed.destination.mask != 0) {
            for (group_ = 0; group_ < groups_; ++group_) Arithmetic(trimmed);
          }
          group_ = 0;
          TrackRange(trimmed);
          continue;
        }
        for (group_ = 0; group_ < groups_; ++group_) Arithmetic(in);
        group_ = 0;
        TrackRange(in);
        continue;
      }
      if (in.predicated) {
        failed_ = true;
        return;
      }
      if (in.op == kRet && frames_.size() == depth) {
        if (main) cc_.jmp(end_);
        return;
      }
      Flow(in, at);
    }
    if (!main) failed_ = true;  // a subroutine without its ret: the decoder refuses these
  }

  // Per temp, the components that no lane reads again from instruction `at` of the main program on.
  TempSet DeadAt(std::int32_t at) const {
    TempSet dead;
    for (int r = 0; r < 32; ++r) dead[r] = std::uint8_t(~live_[at][r] & 0xF);
    return dead;
  }

  // The components of instruction `at`'s temp destination worth working out: where the main program
  // runs without derivatives, only those read again (derivatives read their neighbours' registers whatever
  // the paths, so there every write stands).
  std::uint8_t DeadComponents(const Instruction& in, std::int32_t at) const {
    if (usesDerivatives_ || at >= code_.mainEnd || !in.hasDestination || in.op == kTexKill ||
        in.destination.space != Space::Temp || in.destination.index >= 32)
      return 0;
    return std::uint8_t(in.destination.mask & ~live_[at + 1][in.destination.index]);
  }

  // Whether instructions (from, to) hold a ret.
  bool Returns(std::int32_t from, std::int32_t to) const {
    for (std::int32_t i = from + 1; i < to && i < static_cast<std::int32_t>(code_.instructions.size()); ++i) {
      if (code_.instructions[i].op == kRet) return true;
    }
    return false;
  }

  // Whether instructions (from, to) hold a break, ret or call, which can take lanes out of what follows.
  bool Exits(std::int32_t from, std::int32_t to) const {
    for (std::int32_t i = from + 1; i < to && i < static_cast<std::int32_t>(code_.instructions.size()); ++i) {
      switch (code_.instructions[i].op) {
        case kBreak:
        case kBreakC:
        case kBreakP:
        case kRet:
        case kCall:
        case kCallNz: return true;
        default: break;
      }
    }
    return false;
  }

  void Flow(const Instruction& in, std::int32_t at) {
    aliases_.clear();
    ForgetRanges();
    switch (in.op) {
      case kIf:
      case kIfC: {
        Frame frame = NewFrame(Frame::If);
        for (group_ = 0; group_ < groups_; ++group_) {
          const Vec taken =
              in.op == kIf ? Condition(in) : CompareBy(in.comparison, Fetch(in.sources[0], 0), Fetch(in.sources[1], 0));
          frame.taken[group_] = And(taken, Mask());
          frame.saved[group_] = Copy(Mask());
        }
        group_ = 0;
        frame.wasFull = full_;
        frame.exits = Exits(at, in.target2 >= 0 ? in.target2 : in.target);
        // A b# condition holds in every lane or none: inside, the lanes are those that came in.
        uniform_.push_back(in.op == kIf && !in.conditionOnPredicate);
        full_ = full_ && uniform_.back() && !frame.exits;
        frame.endIndex = in.target2 >= 0 ? in.target2 : in.target;
        // The lanes left out run the else branch next, or go on after the endif.
        if (frames_.size() == 1) frame.deadAfter = DeadAt(in.target + 1);
        frame.otherwise = cc_.newLabel();
        frame.end = cc_.newLabel();
        frames_.push_back(frame);
        for (int g = 0; g < groups_; ++g) Move(masks_[g], frame.taken[g]);
        JumpIfNone(masks_, frames_.back().otherwise);
        return;
      }
      case kElse: {
        Frame& frame = frames_.back();
        cc_.bind(frame.otherwise);         // the taken branch falls through into the else's mask
        frame.otherwise = cc_.newLabel();  // endif binds it: nothing more jumps there
        for (group_ = 0; group_ < groups_; ++group_)
          Move(Mask(), Remaining(AndNot(frame.taken[group_], frame.saved[group_])));
        group_ = 0;
        if (frames_.size() == 2) frame.deadAfter = DeadAt(frame.endIndex);
        JumpIfNone(masks_, frame.end);
        full_ = frame.wasFull && uniform_.back() && !frame.exits;
        return;
      }
      case kEndIf: {
        Frame frame = frames_.back();
        frames_.pop_back();
        cc_.bind(frame.otherwise);
        cc_.bind(frame.end);
        for (group_ = 0; group_ < groups_; ++group_) Move(Mask(), Remaining(frame.saved[group_]));
        group_ = 0;
        full_ = frame.wasFull && !frame.exits;
        uniform_.pop_back();
        return;
      }
      case kLoop:
      case kRep: {
        readsIntegers_ = true;
        const x86::Gp integers = cc_.newIntPtr();
        cc_.mov(integers, x86::ptr(args_, offsetof(NativeArgs, integers)));
        Frame frame = NewFrame(Frame::Loop);
        frame.remaining = cc_.newInt32("remaining");
        frame.counter = cc_.newInt32("aL");
        frame.step = cc_.newInt32("step");
        frame.end = cc_.newLabel();
        frame.head = cc_.newLabel();
        cc_.mov(frame.remaining, x86::dword_ptr(integers, in.constantRegister * 16));
        Clamp(frame.remaining, 0, kLoopBound);
        if (in.op == kLoop) {
          cc_.mov(frame.counter, x86::dword_ptr(integers, in.constantRegister * 16 + 4));
          Clamp(frame.counter, 0, 255);
          cc_.mov(frame.step, x86::dword_ptr(integers, in.constantRegister * 16 + 8));
          Clamp(frame.step, -128, 127);
        } else {
          cc_.mov(frame.counter, LoopCounter());
          cc_.xor_(frame.step, frame.step);
        }
        cc_.test(frame.remaining, frame.remaining);
        cc_.jz(frame.end);
        JumpIfNone(masks_, frame.end);
        for (int g = 0; g < groups_; ++g) {
          frame.saved[g] = Copy(masks_[g]);
          frame.left[g] = Zero();
        }
        frame.wasFull = full_;
        frame.exits = Exits(at, in.target);
        if (frames_.size() == 1) frame.deadAfter = DeadAt(in.target + 1);
        frame.returns = Returns(at, in.target);
        full_ = full_ && !frame.exits;  // every lane runs every pass
        cc_.bind(frame.head);
        frames_.push_back(frame);
        multiplier_ *= kLoopBound;
        if (multiplier_ > kStepBudget) failed_ = true;
        return;
      }
      case kEndLoop:
      case kEndRep: {
        Frame frame = frames_.back();
        frames_.pop_back();
        multiplier_ /= kLoopBound;
        cc_.add(frame.counter, frame.step);
        full_ = frame.wasFull && !frame.returns;  // lanes that broke out run on after the loop
        Vec staying[kMaxGroups];
        for (group_ = 0; group_ < groups_; ++group_)
          staying[group_] = AndNot(Returned(), AndNot(frame.left[group_], frame.saved[group_]));
        group_ = 0;
        const Label exit = cc_.newLabel();
        cc_.dec(frame.remaining);
        cc_.jz(exit);
        JumpIfNone(staying, exit);
        for (int g = 0; g < groups_; ++g) Move(masks_[g], staying[g]);
        cc_.jmp(frame.head);
        cc_.bind(exit);
        for (group_ = 0; group_ < groups_; ++group_) Move(Mask(), AndNot(Returned(), frame.saved[group_]));
        group_ = 0;
        cc_.bind(frame.end);
        return;
      }
      case kBreak:
      case kBreakC:
      case kBreakP: {
        Frame* loop = InnermostLoop();
        if (loop == nullptr) {
          failed_ = true;
          return;
        }
        for (group_ = 0; group_ < groups_; ++group_) {
          Vec lanes = Mask();
          if (in.op == kBreakC)
            lanes = And(CompareBy(in.comparison, Fetch(in.sources[0], 0), Fetch(in.sources[1], 0)), Mask());
          if (in.op == kBreakP) lanes = And(Condition(in), Mask());
          Move(loop->left[group_], Or(loop->left[group_], lanes));
          Move(Mask(), AndNot(lanes, Mask()));
        }
        group_ = 0;
        loop->hasLeft = true;
        full_ = false;
        return;
      }
      case kCall:
      case kCallNz: {
        Vec lanes[kMaxGroups];
        for (group_ = 0; group_ < groups_; ++group_)
          lanes[group_] = in.op == kCall ? Copy(Mask()) : And(Condition(in), Mask());
        group_ = 0;
        const Label after = cc_.newLabel();
        JumpIfNone(lanes, after);
        Frame frame = NewFrame(Frame::Call);
        for (int g = 0; g < groups_; ++g) {
          frame.saved[g] = Copy(masks_[g]);
          frame.left[g] = Zero();
        }
        frame.wasFull = full_;
        full_ = full_ && (in.op == kCall || !in.conditionOnPredicate);
        frames_.push_back(frame);
        for (int g = 0; g < groups_; ++g) Move(masks_[g], lanes[g]);
        EmitRange(in.target + 1, false);
        ForgetRanges();  // what the subroutine left holds in the lanes that called it only
        if (failed_) return;
        for (int g = 0; g < groups_; ++g) Move(masks_[g], frames_.back().saved[g]);
        full_ = frames_.back().wasFull;
        frames_.pop_back();
        cc_.bind(after);
        return;
      }
      case kRet: {
        Frame& call = InnermostCall();
        for (int g = 0; g < groups_; ++g) {
          Move(call.left[g], Or(call.left[g], masks_[g]));
          Move(masks_[g], Zero());
        }
        call.hasLeft = true;
        full_ = false;
        return;
      }
      case kLabel: return;
      default: failed_ = true; return;
    }
  }

  Vec Returned() {
    Frame& call = InnermostCall();
    return call.hasLeft ? call.left[group_] : Zero();
  }

  // `lanes` without those that broke out of the innermost loop or returned from the current call.
  Vec Remaining(const Vec& lanes) {
    Vec r = lanes;
    if (const Frame* loop = InnermostLoop(); loop != nullptr && loop->hasLeft) r = AndNot(loop->left[group_], r);
    if (InnermostCall().hasLeft) r = AndNot(InnermostCall().left[group_], r);
    return r;
  }

  void Clamp(const x86::Gp& v, int low, int high) {
    const x86::Gp bound = cc_.newInt32();
    cc_.mov(bound, low);
    cc_.cmp(v, low);
    cc_.cmovl(v, bound);
    cc_.mov(bound, high);
    cc_.cmp(v, high);
    cc_.cmovg(v, bound);
  }

  // Outputs go to the batch whole when every lane of the chunk is active, else merged by lane.
  void StoreOutputs() {
    const Label partial = cc_.newLabel(), done = cc_.newLabel();
    bool any = false;
    for (const auto& reg : outputs_[0]) {
      for (const Variable& v : reg) any = any || v.exists;
    }
    if (!any) return;
    cc_.cmp(left_, groups_ * width_);
    cc_.jl(partial);
    for (group_ = 0; group_ < groups_; ++group_) {
      for (int r = 0; r < 12; ++r) {
        for (int c = 0; c < 4; ++c) {
          if (outputs_[group_][r][c].exists) Store(OutputAt(r, c), outputs_[group_][r][c].v);
        }
      }
    }
    cc_.jmp(done);
    cc_.bind(partial);
    for (group_ = 0; group_ < groups_; ++group_) {
      for (int r = 0; r < 12; ++r) {
        for (int c = 0; c < 4; ++c) {
          const Variable& v = outputs_[group_][r][c];
          if (v.exists) Store(OutputAt(r, c), Select(laneMasks_[group_], v.v, Load(OutputAt(r, c))));
        }
      }
    }
    group_ = 0;
    cc_.bind(done);
  }

  x86::Mem OutputAt(int r, int c) const {
    return BatchAt(offsetof(Batch, out) + r * kRegisterBytes + c * kChannelBytes);
  }

  x86::Compiler& cc_;
  const Code& code_;
  bool avx_;   // VEX or EVEX encodings: three operands
  bool wide_;  // AVX-512
  bool fma_;   // fused multiply-add, for the approximations
  int width_;
  std::uint32_t vecBytes_;
  bool failed_ = false;
  bool usesDerivatives_ = false;
  bool readsTable_ = false;
  bool readsIntegers_ = false;
  long emitted_ = 0;
  long steps_ = 0;
  long multiplier_ = 1;

  x86::Gp args_, batch_, slots_, offset_, left_, discarded_, scale_;
  Label end_;
  // Per chunk run at once (groups_ of them): its active lanes, execution mask and killed lanes.
  int groups_ = 0;
  int group_ = 0;
  Vec laneMasks_[kMaxGroups], masks_[kMaxGroups], killeds_[kMaxGroups];
  BaseNode* initCursor_ = nullptr;
  std::vector<Frame> frames_;
  // Every lane of the chunk is running, though inside flow control: writes need no merge.
  bool full_ = true;
  std::vector<TempSet> live_;           // LiveTemps of the program
  std::vector<bool> uniform_;           // per open if: on b#, the same for every lane
  x86::Mem sampleBlock_;                // operands and samples of the texture instruction being generated, every chunk
  std::vector<std::uint32_t> aliases_;  // registers that this instruction's sources read in place
  Variable temps_[kMaxGroups][32][4];
  Variable outputs_[kMaxGroups][12][4];
  Variable address_[kMaxGroups][4];
  Variable predicate_[kMaxGroups][4];
  Range ranges_[32][4];
  bool negativeZeros_[32][4];  // per temp component: may be -0 (SourceMayBeNegativeZero)
  // Every input lies within [inputLow_, inputHigh_] in the form being generated (inputHigh_ 0: not known).
  double inputLow_ = 0, inputHigh_ = 0;
};

}  // namespace

NativeProgram CompileNative(const Code& code, int set) {
  NativeProgram result;
  // sincos writing z or w keeps whatever the interpreter's scratch held before; o[aL] writes are left to
  // the interpreter.
  for (const Instruction& in : code.instructions) {
    if (in.op == kSinCos && (in.destination.mask & 0xC)) return result;
    if (in.hasDestination && in.destination.relativeLoop) return result;
  }
  Compiling& compiling = TheCompiling();
  if (compiling.compiler == nullptr) compiling.compiler = new x86::Compiler();
  CodeHolder& holder = compiling.holder;
  x86::Compiler& cc = *compiling.compiler;
  holder.reset(ResetPolicy::kSoft);
  holder.init(Runtime().environment());
  holder.attach(&cc);
  std::optional<Generator> generator(std::in_place, cc, code, set);
  generator->Generate();
  if (generator->BetterInFours()) {  // a short program: generated again, four chunks at a time
    holder.detach(&cc);
    holder.reset(ResetPolicy::kSoft);
    holder.init(Runtime().environment());
    holder.attach(&cc);
    generator.emplace(cc, code, set, 4);
    generator->Generate();
  }
  NativeFunction function = nullptr;
  const bool built = !generator->failed() && cc.finalize() == kErrorOk && Runtime().add(&function, &holder) == kErrorOk;
  holder.detach(&cc);
  // A long program counts for more, as it leaves more behind.
  compiling.sinceRelease += code.instructions.size() > kLongProgram ? 8 : 1;
  if (compiling.sinceRelease >= kCompilesBetweenReleases) ReleaseCompilerMemory();
  if (!built) return result;
  result.run = function;
  result.readsTable = generator->readsTable();
  result.readsIntegers = generator->readsIntegers();
  return result;
}

void ReleaseCompilerMemory() {
  Compiling& compiling = TheCompiling();
  delete compiling.compiler;
  compiling.compiler = nullptr;
  compiling.holder.reset(ResetPolicy::kHard);
  compiling.sinceRelease = 0;
}

void ReleaseNative(NativeFunction function) {
  if (function != nullptr) Runtime().release(function);
}

}  // namespace sm3::detail
