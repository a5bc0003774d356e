// Rewrites of the generated code before register allocation. Code generation makes a fresh virtual
// register for nearly every value and lowers each operation on its own; what that leaves behind is
// cleaned up here, on the instructions themselves, so that every construct gains:
// - a source read through the mov that copied it;
// - an instruction that repeats an earlier one, with the same operands holding the same values,
//   read from the earlier one's result;
// - mul then add of its product, the product read nowhere else, as one mad;
// - the literals each instruction reads placed together in one def'd register, so that none has to
//   be moved into a temporary first (shader model 3 reads one constant register per instruction).
// Every rewrite keeps each result bit for bit on this system's engines, whose mad rounds the product
// before the add as mul then add do. The reference compiler makes the same fusion; rewrites that
// would round differently (reassociating sums, a zero addend) are not made.
//
// A value may be read in place of another only where both are known to hold: the instruction that
// produced it runs before the reader on every path (it sits in the reader's branch or one enclosing
// it), and nothing in between writes the registers involved. A reader inside a loop that the
// producer is outside of sees the registers as the whole loop leaves them, so writes anywhere in
// that loop count too.
#include "platform/hlsl/Optimizer.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <span>
#include <tuple>
#include <vector>

#include "platform/hlsl/Constants.hpp"
#include "platform/hlsl/LiteralRegisters.hpp"

namespace hlsl {
namespace {

using ir::File;
using ir::Inst;
using ir::Src;

// Swizzle positions a source is read at: each position p reads component swizzle[p].
std::uint8_t ReadPositions(const Inst& inst) {
    switch (inst.opcode) {
        case ir::kTex:
        case ir::kTexLdl:
        case ir::kTexLdd:  // coordinates and gradients are read whole, whatever the sample's mask
        case ir::kDp4: return 0xF;
        case ir::kDp3:
        case ir::kNrm: return 0x7;
        case ir::kIfc:
        case ir::kBreakc:
        case ir::kMova:
        case ir::kSinCos:
        case ir::kRcp:
        case ir::kRsq:
        case ir::kExp:
        case ir::kLog:
        case ir::kPow: {
            // One component, the one the first result component selects.
            if (!inst.hasDst) return 1;
            int first = 0;
            while (first < 4 && !(inst.dst.mask & (1 << first))) ++first;
            return static_cast<std::uint8_t>(1 << (first < 4 ? first : 0));
        }
        default: return inst.hasDst ? inst.dst.mask : 1;
    }
}

std::uint8_t SwizzledMask(const Src& s, std::uint8_t positions) {
    std::uint8_t mask = 0;
    for (int p = 0; p < 4; ++p)
        if (positions & (1 << p))
            mask = static_cast<std::uint8_t>(mask | (1 << s.swizzle[static_cast<std::size_t>(p)]));
    return mask;
}

int Lowest(std::uint8_t mask) {
    int c = 0;
    while (c < 3 && !(mask & (1 << c))) ++c;
    return c;
}

bool WritesTemp(const Inst& inst) { return inst.hasDst && inst.opcode != ir::kTexKill && inst.dst.file == File::Temp; }

bool IsOpen(std::uint16_t op) { return op == ir::kIfc || op == ir::kRep; }

// A modifier applied to a value that already carries one: -(-x) is x, |-x| is |x|, -|x| stays.
bool ComposeModifier(std::uint8_t outer, std::uint8_t inner, std::uint8_t& out) {
    const bool innerAbs = inner == ir::kAbsolute || inner == ir::kAbsNegate;
    const bool innerNeg = inner == ir::kNegate || inner == ir::kAbsNegate;
    switch (outer) {
        case ir::kNone: out = inner; return true;
        case ir::kNegate:
            if (innerAbs)
                out = innerNeg ? ir::kAbsolute : ir::kAbsNegate;
            else
                out = innerNeg ? ir::kNone : ir::kNegate;
            return true;
        case ir::kAbsolute: out = ir::kAbsolute; return true;
        case ir::kAbsNegate: out = ir::kAbsNegate; return true;
        default: return false;
    }
}

// The source 'outer' reads of a value that 'inner' produced by copying or by one position of a
// component-wise instruction: positions p of outer read inner at outer.swizzle[p].
bool ReadThrough(const Src& outer, const Src& inner, Src& out) {
    out = inner;
    for (std::size_t p = 0; p < 4; ++p) out.swizzle[p] = inner.swizzle[outer.swizzle[p] & 3];
    return ComposeModifier(outer.modifier, inner.modifier, out.modifier);
}

// Shader model 3 reads one constant register and one input register per instruction. Literals count
// as one, as long as four values hold them all: they are placed together at the end.
bool PortsAllowed(const Inst& inst, const std::vector<std::array<float, 4>>& literals) {
    std::vector<std::tuple<int, int, bool>> uniforms;
    std::vector<int> inputs;
    std::vector<std::uint32_t> values;
    const std::uint8_t positions = ReadPositions(inst);
    for (int k = 0; k < inst.srcCount; ++k) {
        const Src& s = inst.src[static_cast<std::size_t>(k)];
        if (s.file == File::Uniform) {
            auto key = std::make_tuple(s.reg, s.offset, s.relative);
            if (std::find(uniforms.begin(), uniforms.end(), key) == uniforms.end()) uniforms.push_back(key);
        } else if (s.file == File::Input) {
            if (std::find(inputs.begin(), inputs.end(), s.reg) == inputs.end()) inputs.push_back(s.reg);
        } else if (s.file == File::Literal) {
            for (int p = 0; p < 4; ++p) {
                if (!(positions & (1 << p))) continue;
                std::uint32_t bits;
                std::memcpy(&bits, &literals[static_cast<std::size_t>(s.reg)][s.swizzle[static_cast<std::size_t>(p)]],
                            4);
                if (std::find(values.begin(), values.end(), bits) == values.end()) values.push_back(bits);
            }
        }
    }
    const std::size_t constants = uniforms.size() + (values.empty() ? 0 : 1);
    return constants <= 1 && values.size() <= 4 && inputs.size() <= 1;
}

// What an instruction may read in place of a temporary, by opcode: samples take their coordinates
// unmodified from a temporary or an input, sincos from a temporary.
bool AcceptsSource(const Inst& inst, int k, const Src& s) {
    if (s.relative || s.file == File::Misc || s.file == File::Output || s.file == File::ColorOut ||
        s.file == File::DepthOut || s.file == File::Sampler || s.file == File::Address || s.file == File::IntConst)
        return false;
    switch (inst.opcode) {
        case ir::kTex:
        case ir::kTexLdl:
        case ir::kTexLdd: return k != 1 && s.modifier == ir::kNone && (s.file == File::Temp || s.file == File::Input);
        case ir::kSinCos: return s.file == File::Temp;
        case ir::kIfc:
        case ir::kBreakc: return s.file != File::Input;
        default: return true;
    }
}

// Where each instruction sits in the nesting of branches and loops, and where each temporary is
// written, for the questions the rewrites ask.
class Flow {
public:
    explicit Flow(const ir::Shader& shader) : code_(shader.code) {
        parent_.push_back(-1);
        loopEnd_.push_back(-1);
        region_.resize(code_.size());
        const std::size_t registers = static_cast<std::size_t>(shader.virtualCount);
        // Writes and first readers are laid out per register in one array each (counted first), as
        // most registers have one writer and a reader or two; readers the rewrites add go on a list
        // of their own per register.
        writeStart_.assign(registers + 1, 0);
        readerStart_.assign(registers + 1, 0);
        added_.resize(registers);
        auto eachRead = [](const Inst& inst, auto&& visit) {
            for (int k = 0; k < inst.srcCount; ++k)
                if (inst.src[static_cast<std::size_t>(k)].file == File::Temp)
                    visit(inst.src[static_cast<std::size_t>(k)].reg, k);
            if (inst.opcode == ir::kTexKill && inst.dst.file == File::Temp) visit(inst.dst.reg, -1);
        };
        for (const Inst& inst : code_) {
            if (WritesTemp(inst)) ++writeStart_[static_cast<std::size_t>(inst.dst.reg) + 1];
            eachRead(inst, [&](int reg, int) { ++readerStart_[static_cast<std::size_t>(reg) + 1]; });
        }
        for (std::size_t r = 0; r < registers; ++r) {
            writeStart_[r + 1] += writeStart_[r];
            readerStart_[r + 1] += readerStart_[r];
        }
        writes_.resize(static_cast<std::size_t>(writeStart_[registers]));
        readers_.resize(static_cast<std::size_t>(readerStart_[registers]));
        std::vector<int> nextWrite(writeStart_.begin(), writeStart_.end() - 1);
        std::vector<int> nextReader(readerStart_.begin(), readerStart_.end() - 1);
        std::vector<int> open{0};
        std::vector<std::size_t> loopStarts;
        for (std::size_t i = 0; i < code_.size(); ++i) {
            const Inst& inst = code_[i];
            const std::uint16_t op = inst.opcode;
            if (op == ir::kElse || op == ir::kEndIf || op == ir::kEndRep) {
                if (open.size() > 1) open.pop_back();
                if (op == ir::kEndRep && !loopStarts.empty()) {
                    loopEnd_[static_cast<std::size_t>(loopRegion_[loopStarts.back()])] = static_cast<int>(i);
                    loopStarts.pop_back();
                }
            }
            region_[i] = open.back();
            if (IsOpen(op) || op == ir::kElse) {
                parent_.push_back(open.back());
                loopEnd_.push_back(-1);
                open.push_back(static_cast<int>(parent_.size() - 1));
                if (op == ir::kRep) {
                    loopStarts.push_back(i);
                    loopRegion_[i] = open.back();
                }
            }
            if (WritesTemp(inst))
                writes_[static_cast<std::size_t>(nextWrite[static_cast<std::size_t>(inst.dst.reg)]++)] =
                    static_cast<int>(i);
            eachRead(inst, [&](int reg, int k) {
                readers_[static_cast<std::size_t>(nextReader[static_cast<std::size_t>(reg)]++)] = {static_cast<int>(i),
                                                                                                   k};
            });
        }
        // A loop left open (code generation gave up) ends with the code.
        for (std::size_t r = 0; r < loopEnd_.size(); ++r)
            if (loopEnd_[r] < 0 && IsLoop(static_cast<int>(r))) loopEnd_[r] = static_cast<int>(code_.size());
    }

    // Whether 'before' runs ahead of 'at' on every path that reaches 'at'.
    bool Dominates(int before, int at) const {
        if (before >= at) return false;
        for (int r = region_[static_cast<std::size_t>(at)]; r >= 0; r = parent_[static_cast<std::size_t>(r)])
            if (r == region_[static_cast<std::size_t>(before)]) return true;
        return false;
    }

    // Whether the components 'mask' of temporary 'reg' hold at 'at' what they held right after 'from'
    // wrote them, or, 'readAtFrom', what 'from' read of them before it wrote.
    bool Unchanged(int reg, std::uint8_t mask, int from, int at, bool readAtFrom = false) const {
        int end = at;
        bool wholeLoop = false;
        const int stop = region_[static_cast<std::size_t>(from)];
        for (int r = region_[static_cast<std::size_t>(at)]; r >= 0 && r != stop;
             r = parent_[static_cast<std::size_t>(r)])
            if (loopEnd_[static_cast<std::size_t>(r)] >= 0) {
                end = std::max(end, loopEnd_[static_cast<std::size_t>(r)]);
                wholeLoop = true;
            }
        const std::span<const int> w = Writers(reg);
        auto it = readAtFrom ? std::lower_bound(w.begin(), w.end(), from) : std::upper_bound(w.begin(), w.end(), from);
        for (; it != w.end() && *it <= end; ++it) {
            if (*it == at && !wholeLoop) break;
            if (code_[static_cast<std::size_t>(*it)].dst.mask & mask) return false;
        }
        return true;
    }

    // The one instruction whose result components 'mask' of 'reg' are when 'at' reads them, or -1.
    int ReachingWrite(int reg, std::uint8_t mask, int at) const {
        const std::span<const int> w = Writers(reg);
        auto it = std::lower_bound(w.begin(), w.end(), at);
        while (it != w.begin()) {
            --it;
            const Inst& inst = code_[static_cast<std::size_t>(*it)];
            if (!(inst.dst.mask & mask)) continue;
            if ((inst.dst.mask & mask) != mask || !Dominates(*it, at) || !Unchanged(reg, mask, *it, at)) return -1;
            return *it;
        }
        return -1;
    }

    // Instructions reading a temporary, as (instruction, source) pairs; texkill's operand is source -1.
    // Entries go stale when a source is rewritten; callers check the source still reads the register.
    // Adding a reader to one register leaves a walk over another's readers valid.
    class ReaderRange {
    public:
        using Entry = std::pair<int, int>;
        class Iterator {
        public:
            Iterator(const Entry* at, const Entry* firstEnd, const Entry* second)
                : at_(at), firstEnd_(firstEnd), second_(second) {
                if (at_ == firstEnd_) at_ = second_;
            }
            const Entry& operator*() const { return *at_; }
            Iterator& operator++() {
                if (++at_ == firstEnd_) at_ = second_;
                return *this;
            }
            bool operator!=(const Iterator& other) const { return at_ != other.at_; }

        private:
            const Entry* at_;
            const Entry* firstEnd_;
            const Entry* second_;
        };
        ReaderRange(std::span<const Entry> first, const std::vector<Entry>& second) : first_(first), second_(second) {}
        Iterator begin() const { return {first_.data(), first_.data() + first_.size(), second_.data()}; }
        Iterator end() const {
            const Entry* last = second_.data() + second_.size();
            return {last, nullptr, last};
        }

    private:
        std::span<const Entry> first_;
        const std::vector<Entry>& second_;
    };
    ReaderRange Readers(int reg) const {
        const std::size_t r = static_cast<std::size_t>(reg);
        return {std::span<const std::pair<int, int>>(readers_).subspan(
                    static_cast<std::size_t>(readerStart_[r]),
                    static_cast<std::size_t>(readerStart_[r + 1] - readerStart_[r])),
                added_[r]};
    }
    void AddReader(int reg, int at, int k) { added_[static_cast<std::size_t>(reg)].push_back({at, k}); }
    std::span<const int> Writers(int reg) const {
        const std::size_t r = static_cast<std::size_t>(reg);
        return std::span<const int>(writes_).subspan(static_cast<std::size_t>(writeStart_[r]),
                                                     static_cast<std::size_t>(writeStart_[r + 1] - writeStart_[r]));
    }
    int Region(int at) const { return region_[static_cast<std::size_t>(at)]; }

private:
    bool IsLoop(int r) const {
        for (const auto& [start, region] : loopRegion_)
            if (region == r) return true;
        return false;
    }

    const std::vector<Inst>& code_;
    std::vector<int> region_;   // per instruction
    std::vector<int> parent_;   // per region; region 0 is the whole program
    std::vector<int> loopEnd_;  // per region: its endrep when it is a loop's body, else -1
    std::map<std::size_t, int> loopRegion_;
    std::vector<int> writeStart_;  // per register, into writes_
    std::vector<int> writes_;
    std::vector<int> readerStart_;  // per register, into readers_
    std::vector<std::pair<int, int>> readers_;
    std::vector<std::vector<std::pair<int, int>>> added_;
};

// Whether a source of 'at' still reads temporary 'reg' (reader lists go stale as sources change).
bool StillReads(const Inst& inst, int k, int reg) {
    if (k < 0) return inst.opcode == ir::kTexKill && inst.dst.file == File::Temp && inst.dst.reg == reg;
    const Src& s = inst.src[static_cast<std::size_t>(k)];
    return s.file == File::Temp && s.reg == reg;
}

// Whether what 'from' read through 'inner' is what 'inner' reads at 'at'.
bool SourceHolds(const Flow& flow, const Src& inner, std::uint8_t mask, int from, int at) {
    if (inner.relative) return false;
    if (inner.file != File::Temp) return true;
    return flow.Unchanged(inner.reg, mask, from, at, true);
}

// Reads through movs: a source that reads a copy reads what was copied.
bool PropagateCopies(ir::Shader& shader) {
    Flow flow(shader);
    bool changed = false;
    for (std::size_t u = 0; u < shader.code.size(); ++u) {
        Inst& user = shader.code[u];
        const std::uint8_t positions = ReadPositions(user);
        for (int k = 0; k < user.srcCount; ++k) {
            Src& s = user.src[static_cast<std::size_t>(k)];
            if (s.file != File::Temp) continue;
            const std::uint8_t mask = SwizzledMask(s, positions);
            const int d = flow.ReachingWrite(s.reg, mask, static_cast<int>(u));
            if (d < 0) continue;
            const Inst& copy = shader.code[static_cast<std::size_t>(d)];
            if (copy.opcode != ir::kMov || copy.dst.saturate) continue;
            Src through;
            if (!ReadThrough(s, copy.src[0], through) || !AcceptsSource(user, k, through)) continue;
            if (through.file == File::Temp && through.reg == s.reg) continue;
            if (!SourceHolds(flow, through, SwizzledMask(through, positions), d, static_cast<int>(u))) continue;
            Inst candidate = user;
            candidate.src[static_cast<std::size_t>(k)] = through;
            if (!PortsAllowed(candidate, shader.literals)) continue;
            s = through;
            if (through.file == File::Temp) flow.AddReader(through.reg, static_cast<int>(u), k);
            changed = true;
        }
    }
    return changed;
}

// For each result component of 'later', the component of 'earlier' holding the same value, when
// both apply one opcode to the same registers; empty when some component has none.
bool MatchComponents(const Inst& earlier, const Inst& later, std::array<int, 4>& map) {
    map = {-1, -1, -1, -1};
    const std::uint16_t op = later.opcode;
    for (int q = 0; q < 4; ++q) {
        if (!(later.dst.mask & (1 << q))) continue;
        for (int c = 0; c < 4 && map[static_cast<std::size_t>(q)] < 0; ++c) {
            if (!(earlier.dst.mask & (1 << c))) continue;
            bool same = true;
            for (int k = 0; k < later.srcCount && same; ++k) {
                const Src& a = earlier.src[static_cast<std::size_t>(k)];
                const Src& b = later.src[static_cast<std::size_t>(k)];
                if (op == ir::kDp3 || op == ir::kDp4 || op == ir::kNrm) {
                    // Whole vectors: the same ones, and nrm's components stay in place.
                    const int width = op == ir::kDp4 ? 4 : 3;
                    for (int p = 0; p < width; ++p)
                        same = same && a.swizzle[static_cast<std::size_t>(p)] == b.swizzle[static_cast<std::size_t>(p)];
                    if (op == ir::kNrm) same = same && c == q;
                } else if (op == ir::kSinCos) {
                    same = a.swizzle[static_cast<std::size_t>(Lowest(earlier.dst.mask))] ==
                               b.swizzle[static_cast<std::size_t>(Lowest(later.dst.mask))] &&
                           c == q;
                } else if (ComponentWise(op) && op != ir::kRcp && op != ir::kRsq && op != ir::kExp && op != ir::kLog &&
                           op != ir::kPow) {
                    same = a.swizzle[static_cast<std::size_t>(c)] == b.swizzle[static_cast<std::size_t>(q)];
                } else {
                    // One value replicated: the component the first result component selects.
                    same = a.swizzle[static_cast<std::size_t>(Lowest(earlier.dst.mask))] ==
                           b.swizzle[static_cast<std::size_t>(Lowest(later.dst.mask))];
                }
            }
            if (same) map[static_cast<std::size_t>(q)] = c;
        }
        if (map[static_cast<std::size_t>(q)] < 0) return false;
    }
    return true;
}

bool Reusable(const Inst& inst) {
    if (!WritesTemp(inst)) return false;
    const std::uint16_t op = inst.opcode;
    if (!(ComponentWise(op) || op == ir::kNrm || op == ir::kSinCos)) return false;
    for (int k = 0; k < inst.srcCount; ++k) {
        const Src& s = inst.src[static_cast<std::size_t>(k)];
        if (s.relative || s.file == File::Misc) return false;
    }
    return true;
}

// The operands two instructions must share to compute the same thing, swizzles aside.
// The source count is part of the key, so the unused places (zero) never make two keys equal.
using OperandKey = std::array<int, 4 + 4 * std::tuple_size_v<decltype(Inst::src)>>;
OperandKey KeyOf(const Inst& inst) {
    OperandKey key{inst.opcode, inst.control, inst.dst.saturate ? 1 : 0, inst.srcCount};
    for (int k = 0; k < inst.srcCount; ++k) {
        const Src& s = inst.src[static_cast<std::size_t>(k)];
        const std::size_t at = 4 + 4 * static_cast<std::size_t>(k);
        key[at] = static_cast<int>(s.file);
        key[at + 1] = s.reg;
        key[at + 2] = s.offset;
        key[at + 3] = s.modifier;
    }
    return key;
}

// Reads an earlier result instead of computing it again.
bool ReuseResults(ir::Shader& shader) {
    Flow flow(shader);
    bool changed = false;
    std::map<OperandKey, std::vector<int>> seen;
    constexpr std::size_t kCandidates = 32;  // the most recent ones, which bounds the work per instruction
    for (std::size_t j = 0; j < shader.code.size(); ++j) {
        const Inst& later = shader.code[j];
        if (!Reusable(later)) continue;
        std::vector<int>& candidates = seen[KeyOf(later)];
        const std::uint8_t positions = ReadPositions(later);
        bool reused = false;
        for (std::size_t n = candidates.size(); n-- > 0 && n + kCandidates >= candidates.size() && !reused;) {
            const int i = candidates[n];
            const Inst& earlier = shader.code[static_cast<std::size_t>(i)];
            if (earlier.dst.reg == later.dst.reg || !flow.Dominates(i, static_cast<int>(j))) continue;
            std::array<int, 4> map;
            if (!MatchComponents(earlier, later, map)) continue;
            bool holds = true;
            for (int k = 0; k < later.srcCount && holds; ++k) {
                const Src& s = later.src[static_cast<std::size_t>(k)];
                holds = SourceHolds(flow, s, SwizzledMask(s, positions), i, static_cast<int>(j));
            }
            if (!holds) continue;
            // Every reader of the later result must read it, and only it, and see the earlier one intact.
            std::uint8_t mapped = 0;
            for (int q = 0; q < 4; ++q)
                if (later.dst.mask & (1 << q))
                    mapped = static_cast<std::uint8_t>(mapped | (1 << map[static_cast<std::size_t>(q)]));
            std::vector<std::pair<int, int>> rewrites;
            bool ok = true;
            for (const auto& [v, k] : flow.Readers(later.dst.reg)) {
                const Inst& reader = shader.code[static_cast<std::size_t>(v)];
                if (!StillReads(reader, k, later.dst.reg)) continue;
                if (k < 0) {
                    ok = false;
                    break;
                }
                const std::uint8_t mask = SwizzledMask(reader.src[static_cast<std::size_t>(k)], ReadPositions(reader));
                if (!(mask & later.dst.mask)) continue;
                if (flow.ReachingWrite(later.dst.reg, mask, v) != static_cast<int>(j) ||
                    !flow.Unchanged(earlier.dst.reg, mapped, i, v)) {
                    ok = false;
                    break;
                }
                rewrites.push_back({v, k});
            }
            if (!ok) continue;
            for (const auto& [v, k] : rewrites) {
                Src& s = shader.code[static_cast<std::size_t>(v)].src[static_cast<std::size_t>(k)];
                s.reg = earlier.dst.reg;
                for (std::size_t p = 0; p < 4; ++p) {
                    const int m = map[s.swizzle[p] & 3];
                    s.swizzle[p] = static_cast<std::uint8_t>(m >= 0 ? m : Lowest(mapped));
                }
                flow.AddReader(earlier.dst.reg, v, k);
            }
            reused = true;
            changed = true;
        }
        if (!reused) candidates.push_back(static_cast<int>(j));
    }
    return changed;
}

// The same component-wise operation on the same registers, in different temporaries (code generation
// lowers each element of a vector made of parts on its own): the later one moves up into free
// components of the earlier one's register, so one instruction computes both. What reads the two
// results then reads one register, which lets the next operations on them merge in turn.
bool MergeScalarOperations(ir::Shader& shader) {
    Flow flow(shader);
    bool changed = false;
    constexpr int kWindow = 32;  // instructions looked back for a partner
    std::vector<bool> gone(shader.code.size(), false);
    // Components of each temporary that some instruction writes or reads.
    std::vector<std::uint8_t> touched(static_cast<std::size_t>(shader.virtualCount), 0);
    for (const Inst& inst : shader.code) {
        if (inst.hasDst && inst.dst.file == File::Temp)
            touched[static_cast<std::size_t>(inst.dst.reg)] |= inst.dst.mask;
        for (int k = 0; k < inst.srcCount; ++k) {
            const Src& src = inst.src[static_cast<std::size_t>(k)];
            if (src.file == File::Temp)
                touched[static_cast<std::size_t>(src.reg)] |= SwizzledMask(src, ReadPositions(inst));
        }
    }
    for (std::size_t j = 0; j < shader.code.size(); ++j) {
        const Inst& later = shader.code[j];
        if (!WritesTemp(later) || !ComponentWise(later.opcode) || later.opcode == ir::kDp3 ||
            later.opcode == ir::kDp4 || later.opcode == ir::kRcp || later.opcode == ir::kRsq ||
            later.opcode == ir::kExp || later.opcode == ir::kLog || later.opcode == ir::kPow)
            continue;
        const int u = later.dst.reg;
        if (flow.Writers(u).size() != 1) continue;
        bool plain = true;
        for (const auto& [v, k] : flow.Readers(u)) plain = plain && k >= 0;
        for (int k = 0; k < later.srcCount; ++k) plain = plain && !later.src[static_cast<std::size_t>(k)].relative;
        if (!plain) continue;
        const std::uint8_t positions = ReadPositions(later);
        for (int i = static_cast<int>(j) - 1; i >= 0 && i >= static_cast<int>(j) - kWindow; --i) {
            if (gone[static_cast<std::size_t>(i)]) continue;
            Inst& earlier = shader.code[static_cast<std::size_t>(i)];
            if (flow.Region(i) != flow.Region(static_cast<int>(j))) break;
            if (earlier.opcode != later.opcode || !WritesTemp(earlier) || earlier.dst.saturate != later.dst.saturate ||
                earlier.control != later.control || earlier.srcCount != later.srcCount || earlier.dst.reg == u)
                continue;
            const int t = earlier.dst.reg;
            // Components of t nobody touches, for the later result.
            const std::uint8_t used = touched[static_cast<std::size_t>(t)];
            std::array<int, 4> place{-1, -1, -1, -1};
            int free = 0;
            for (int q = 0; q < 4; ++q) {
                if (!(later.dst.mask & (1 << q))) continue;
                while (free < 4 && (used & (1 << free))) ++free;
                if (free == 4) break;
                place[static_cast<std::size_t>(q)] = free++;
            }
            bool fits = free <= 4;
            for (int q = 0; q < 4; ++q)
                if ((later.dst.mask & (1 << q)) && place[static_cast<std::size_t>(q)] < 0) fits = false;
            if (!fits) continue;
            // One source per operand for both: the same register, or literals put together.
            Inst merged = earlier;
            bool ok = true;
            for (int k = 0; k < later.srcCount && ok; ++k) {
                const Src& a = earlier.src[static_cast<std::size_t>(k)];
                const Src& b = later.src[static_cast<std::size_t>(k)];
                Src& m = merged.src[static_cast<std::size_t>(k)];
                if (a.file == File::Literal && b.file == File::Literal && a.modifier == b.modifier) {
                    std::vector<float> values;
                    std::array<std::uint8_t, 4> swizzle{0, 0, 0, 0};
                    auto add = [&](float value) {
                        for (std::size_t n = 0; n < values.size(); ++n)
                            if (std::memcmp(&values[n], &value, 4) == 0) return static_cast<std::uint8_t>(n);
                        values.push_back(value);
                        return static_cast<std::uint8_t>(values.size() - 1);
                    };
                    for (std::size_t p = 0; p < 4; ++p)
                        if (earlier.dst.mask & (1 << p))
                            swizzle[p] = add(shader.literals[static_cast<std::size_t>(a.reg)][a.swizzle[p] & 3]);
                    for (std::size_t q = 0; q < 4; ++q)
                        if (later.dst.mask & (1 << q))
                            swizzle[static_cast<std::size_t>(place[q])] =
                                add(shader.literals[static_cast<std::size_t>(b.reg)][b.swizzle[q] & 3]);
                    if (values.size() > 4) {
                        ok = false;
                        break;
                    }
                    std::array<float, 4> registerValues{0, 0, 0, 0};
                    std::copy(values.begin(), values.end(), registerValues.begin());
                    shader.literals.push_back(registerValues);
                    m.reg = static_cast<int>(shader.literals.size() - 1);
                    m.swizzle = swizzle;
                    continue;
                }
                if (a.file != b.file || a.reg != b.reg || a.offset != b.offset || a.modifier != b.modifier ||
                    a.relative || (b.file == File::Temp && b.reg == t)) {
                    ok = false;
                    break;
                }
                // The later operation moves up to the earlier one: what it reads must already be there.
                if (!SourceHolds(flow, b, SwizzledMask(b, positions), i, static_cast<int>(j))) {
                    ok = false;
                    break;
                }
                for (std::size_t q = 0; q < 4; ++q)
                    if (later.dst.mask & (1 << q)) m.swizzle[static_cast<std::size_t>(place[q])] = b.swizzle[q];
            }
            if (!ok) continue;
            for (std::size_t q = 0; q < 4; ++q)
                if (later.dst.mask & (1 << q)) merged.dst.mask |= static_cast<std::uint8_t>(1 << place[q]);
            touched[static_cast<std::size_t>(t)] |= merged.dst.mask;
            earlier = merged;
            for (int k = 0; k < earlier.srcCount; ++k)
                if (earlier.src[static_cast<std::size_t>(k)].file == File::Temp)
                    flow.AddReader(earlier.src[static_cast<std::size_t>(k)].reg, i, k);
            for (const auto& [v, k] : flow.Readers(u)) {
                Inst& reader = shader.code[static_cast<std::size_t>(v)];
                if (!StillReads(reader, k, u)) continue;
                Src& s = reader.src[static_cast<std::size_t>(k)];
                s.reg = t;
                for (std::size_t p = 0; p < 4; ++p) {
                    const int to = place[s.swizzle[p] & 3];
                    s.swizzle[p] = static_cast<std::uint8_t>(
                        to >= 0 ? to : place[static_cast<std::size_t>(Lowest(later.dst.mask))]);
                }
                flow.AddReader(t, v, k);
            }
            gone[j] = true;
            changed = true;
            break;
        }
    }
    if (changed) {
        std::vector<Inst> kept;
        for (std::size_t i = 0; i < shader.code.size(); ++i)
            if (!gone[i]) kept.push_back(shader.code[i]);
        shader.code = std::move(kept);
    }
    return changed;
}

// mul t, a, b; add d, t, c  ->  mad d, a, b, c, when nothing else reads t.
bool FuseMultiplyAdd(ir::Shader& shader) {
    Flow flow(shader);
    bool changed = false;
    for (std::size_t u = 0; u < shader.code.size(); ++u) {
        Inst& add = shader.code[u];
        if (add.opcode != ir::kAdd) continue;
        for (int k = 0; k < 2; ++k) {
            const Src& s = add.src[static_cast<std::size_t>(k)];
            const Src& other = add.src[static_cast<std::size_t>(1 - k)];
            if (s.file != File::Temp || (s.modifier != ir::kNone && s.modifier != ir::kNegate)) continue;
            if (other.file == File::Temp && other.reg == s.reg) continue;
            const std::uint8_t mask = SwizzledMask(s, add.dst.mask);
            const int m = flow.ReachingWrite(s.reg, mask, static_cast<int>(u));
            if (m < 0) continue;
            const Inst& mul = shader.code[static_cast<std::size_t>(m)];
            if (mul.opcode != ir::kMul || mul.dst.saturate) continue;
            bool alone = true;
            for (const auto& [v, j] : flow.Readers(s.reg)) {
                const Inst& reader = shader.code[static_cast<std::size_t>(v)];
                if (v == static_cast<int>(u) || !StillReads(reader, j, s.reg)) continue;
                const std::uint8_t read =
                    j < 0 ? reader.dst.mask
                          : SwizzledMask(reader.src[static_cast<std::size_t>(j)], ReadPositions(reader));
                if (read & mul.dst.mask) {
                    alone = false;
                    break;
                }
            }
            if (!alone) continue;
            Inst mad = add;
            mad.opcode = ir::kMad;
            mad.srcCount = 3;
            bool ok = true;
            for (int j = 0; j < 2 && ok; ++j) {
                Src through;
                ok = ReadThrough(s, mul.src[static_cast<std::size_t>(j)], through);
                if (j == 1) through.modifier = mul.src[1].modifier;  // the sign goes on the first factor only
                ok = ok && SourceHolds(flow, through, SwizzledMask(through, add.dst.mask), m, static_cast<int>(u));
                mad.src[static_cast<std::size_t>(j)] = through;
            }
            mad.src[2] = other;
            if (!ok || !PortsAllowed(mad, shader.literals)) continue;
            add = mad;
            for (int j = 0; j < 3; ++j)
                if (add.src[static_cast<std::size_t>(j)].file == File::Temp)
                    flow.AddReader(add.src[static_cast<std::size_t>(j)].reg, static_cast<int>(u), j);
            changed = true;
            break;
        }
    }
    return changed;
}

// cmp d, -t, a, b where t = cmp(x, 0, 1) or cmp(x, 1, 0) (a comparison as 0 or 1, then a selection
// by it: c ? a : b) becomes cmp d, x, a, b or cmp d, x, b, a. -t >= 0 exactly where t is 0, and t is
// 0 exactly where x >= 0 (first form) or x < 0 or NaN (second): the same choice for every x.
bool FoldSelections(ir::Shader& shader) {
    Flow flow(shader);
    bool changed = false;
    for (std::size_t u = 0; u < shader.code.size(); ++u) {
        Inst& select = shader.code[u];
        if (select.opcode != ir::kCmp) continue;
        const Src& s = select.src[0];
        if (s.file != File::Temp || s.modifier != ir::kNegate) continue;
        const std::uint8_t positions = ReadPositions(select);
        const int d = flow.ReachingWrite(s.reg, SwizzledMask(s, positions), static_cast<int>(u));
        if (d < 0) continue;
        const Inst& compare = shader.code[static_cast<std::size_t>(d)];
        if (compare.opcode != ir::kCmp || compare.dst.saturate || compare.src[1].file != File::Literal ||
            compare.src[2].file != File::Literal)
            continue;
        // The same literal pair at every component read, 0 then 1 or 1 then 0.
        int order = -1;
        for (std::size_t p = 0; p < 4; ++p) {
            if (!(positions & (1 << p))) continue;
            const std::size_t c = s.swizzle[p] & 3;
            const float ifNonNegative =
                shader.literals[static_cast<std::size_t>(compare.src[1].reg)][compare.src[1].swizzle[c] & 3];
            const float ifNegative =
                shader.literals[static_cast<std::size_t>(compare.src[2].reg)][compare.src[2].swizzle[c] & 3];
            const int here = ifNonNegative == 0.0f && ifNegative == 1.0f   ? 0
                             : ifNonNegative == 1.0f && ifNegative == 0.0f ? 1
                                                                           : -2;
            if (here < 0 || (order >= 0 && here != order)) order = -2;
            if (order == -2) break;
            order = here;
        }
        if (order < 0) continue;
        Src tested = compare.src[0];
        for (std::size_t p = 0; p < 4; ++p) tested.swizzle[p] = compare.src[0].swizzle[s.swizzle[p] & 3];
        if (!SourceHolds(flow, tested, SwizzledMask(tested, positions), d, static_cast<int>(u))) continue;
        Inst folded = select;
        folded.src[0] = tested;
        if (order == 1) std::swap(folded.src[1], folded.src[2]);
        if (!PortsAllowed(folded, shader.literals)) continue;
        select = folded;
        if (tested.file == File::Temp) flow.AddReader(tested.reg, static_cast<int>(u), 0);
        changed = true;
    }
    return changed;
}

// Where control goes after each instruction, over the structured flow of shader model 3.
std::vector<std::array<int, 2>> Successors(const std::vector<Inst>& code) {
    const int n = static_cast<int>(code.size());
    std::vector<std::array<int, 2>> next(code.size(), {-1, -1});
    std::vector<int> open, loops;
    std::vector<int> match(code.size(), -1);  // if -> else or endif, else -> endif, rep <-> endrep
    for (int i = 0; i < n; ++i) {
        const std::uint16_t op = code[static_cast<std::size_t>(i)].opcode;
        if (op == ir::kIfc || op == ir::kRep) open.push_back(i);
        if ((op == ir::kElse || op == ir::kEndIf || op == ir::kEndRep) && !open.empty()) {
            match[static_cast<std::size_t>(open.back())] = i;
            if (op == ir::kEndRep) match[static_cast<std::size_t>(i)] = open.back();
            open.pop_back();
            if (op == ir::kElse) open.push_back(i);
        }
    }
    std::vector<int> loopOf(code.size(), -1);  // the endrep of the innermost loop around each instruction
    for (int i = n - 1; i >= 0; --i) {
        const std::uint16_t op = code[static_cast<std::size_t>(i)].opcode;
        if (op == ir::kEndRep) loops.push_back(i);
        loopOf[static_cast<std::size_t>(i)] = loops.empty() ? -1 : loops.back();
        if (op == ir::kRep && !loops.empty()) loops.pop_back();
    }
    for (int i = 0; i < n; ++i) {
        const Inst& inst = code[static_cast<std::size_t>(i)];
        std::array<int, 2>& to = next[static_cast<std::size_t>(i)];
        const int after = i + 1 < n ? i + 1 : -1;
        const int m = match[static_cast<std::size_t>(i)];
        const int exit = loopOf[static_cast<std::size_t>(i)] >= 0 && loopOf[static_cast<std::size_t>(i)] + 1 < n
                             ? loopOf[static_cast<std::size_t>(i)] + 1
                             : -1;
        switch (inst.opcode) {
            case ir::kIfc: to = {after, m >= 0 ? m + 1 : -1}; break;
            case ir::kElse: to = {m >= 0 ? m : -1, -1}; break;
            case ir::kEndRep: to = {after, m >= 0 ? m + 1 : -1}; break;
            case ir::kBreak: to = {exit, -1}; break;
            case ir::kBreakc: to = {after, exit}; break;
            default: to = {after, -1}; break;
        }
    }
    return next;
}

// Components of two temporaries live (still to be read) after each instruction and before the
// first: bits 0-3 the first register's, 4-7 the second's.
void Liveness(const std::vector<Inst>& code, const std::vector<std::array<int, 2>>& next, int a, int b,
              std::vector<std::uint8_t>& liveOut, std::uint8_t& atEntry) {
    const std::size_t n = code.size();
    auto bits = [&](int reg, std::uint8_t mask) {
        return static_cast<std::uint8_t>((reg == a ? mask : 0) | (reg == b ? mask << 4 : 0));
    };
    std::vector<std::uint8_t> uses(n, 0), defs(n, 0), liveIn(n, 0);
    for (std::size_t i = 0; i < n; ++i) {
        const Inst& inst = code[i];
        for (int k = 0; k < inst.srcCount; ++k) {
            const Src& s = inst.src[static_cast<std::size_t>(k)];
            if (s.file == File::Temp) uses[i] |= bits(s.reg, SwizzledMask(s, ReadPositions(inst)));
        }
        if (inst.opcode == ir::kTexKill && inst.dst.file == File::Temp) uses[i] |= bits(inst.dst.reg, inst.dst.mask);
        if (WritesTemp(inst)) defs[i] = bits(inst.dst.reg, inst.dst.mask);
    }
    liveOut.assign(n, 0);
    for (bool again = true; again;) {
        again = false;
        for (std::size_t i = n; i-- > 0;) {
            std::uint8_t out = 0;
            for (int to : next[i])
                if (to >= 0) out = static_cast<std::uint8_t>(out | liveIn[static_cast<std::size_t>(to)]);
            liveOut[i] = out;
            const std::uint8_t in = static_cast<std::uint8_t>(uses[i] | (out & ~defs[i]));
            if (in != liveIn[i]) {
                liveIn[i] = in;
                again = true;
            }
        }
    }
    atEntry = n ? liveIn[0] : 0;
}

// Flow analysis costs a pass over the code per register: past this many instruction visits a shader
// keeps what it has.
constexpr long kLivenessBudget = 20'000'000;

// mov b, a where a and b never hold different values that are both needed later: b becomes a.
// Code generation copies a variable into fresh storage before each branch or loop that may change it;
// the copy is only needed when the old value is still read after the new one is written.
bool CoalesceCopies(ir::Shader& shader) {
    bool changed = false;
    const std::vector<std::array<int, 2>> next = Successors(shader.code);
    const std::size_t n = shader.code.size();
    long budget = kLivenessBudget;
    std::vector<std::uint8_t> liveOut;
    for (std::size_t m = 0; m < n && budget > 0; ++m) {
        Inst& copy = shader.code[m];
        if (copy.opcode != ir::kMov || !WritesTemp(copy) || copy.dst.saturate) continue;
        const Src& from = copy.src[0];
        if (from.file != File::Temp || from.modifier != ir::kNone || from.relative || from.reg == copy.dst.reg)
            continue;
        bool identity = true;
        for (int p = 0; p < 4; ++p)
            if ((copy.dst.mask & (1 << p)) && from.swizzle[static_cast<std::size_t>(p)] != p) identity = false;
        if (!identity) continue;
        const int a = from.reg, b = copy.dst.reg;
        budget -= static_cast<long>(n) * 4;
        std::uint8_t atEntry = 0;
        Liveness(shader.code, next, a, b, liveOut, atEntry);
        // They interfere where one is written while the other is still to be read (the copy aside), and
        // a register read before anything writes it keeps its own (zero) value.
        bool interfere = atEntry != 0;
        for (std::size_t i = 0; i < n && !interfere; ++i) {
            const Inst& inst = shader.code[i];
            if (i == m || !WritesTemp(inst)) continue;
            if (inst.dst.reg == a) interfere = (inst.dst.mask & (liveOut[i] >> 4)) != 0;
            if (inst.dst.reg == b) interfere = (inst.dst.mask & liveOut[i] & 0xF) != 0;
        }
        if (interfere) continue;
        for (Inst& inst : shader.code) {
            for (int k = 0; k < inst.srcCount; ++k) {
                Src& s = inst.src[static_cast<std::size_t>(k)];
                if (s.file == File::Temp && s.reg == b) s.reg = a;
            }
            if (inst.hasDst && inst.dst.file == File::Temp && inst.dst.reg == b) inst.dst.reg = a;
        }
        copy.opcode = ir::kNop;
        copy.hasDst = false;
        copy.srcCount = 0;
        changed = true;
    }
    if (changed) {
        std::vector<Inst> kept;
        for (const Inst& inst : shader.code)
            if (inst.opcode != ir::kNop) kept.push_back(inst);
        shader.code = std::move(kept);
    }
    return changed;
}

// Whether an instruction reads a uniform: its only read may be what keeps the uniform in the table.
bool ReadsUniform(const Inst& inst) {
    for (int k = 0; k < inst.srcCount; ++k)
        if (inst.src[static_cast<std::size_t>(k)].file == File::Uniform) return true;
    return false;
}

// A write that every path overwrites before reading (a variable's first value, replaced in both
// branches of an if) is dropped, or narrowed to the components still read. Registers written once
// are the dead-code pass's; this looks at those written more than once.
bool RemoveDeadWrites(ir::Shader& shader) {
    const std::vector<std::array<int, 2>> next = Successors(shader.code);
    const std::size_t n = shader.code.size();
    std::vector<int> writes(static_cast<std::size_t>(shader.virtualCount), 0);
    for (const Inst& inst : shader.code)
        if (WritesTemp(inst)) ++writes[static_cast<std::size_t>(inst.dst.reg)];
    bool changed = false;
    long budget = kLivenessBudget;
    std::vector<std::uint8_t> liveOut;
    for (int reg = 0; reg < shader.virtualCount && budget > 0; ++reg) {
        if (writes[static_cast<std::size_t>(reg)] < 2) continue;
        budget -= static_cast<long>(n) * 4;
        std::uint8_t atEntry = 0;
        Liveness(shader.code, next, reg, -1, liveOut, atEntry);
        for (std::size_t i = 0; i < n; ++i) {
            Inst& inst = shader.code[i];
            if (!WritesTemp(inst) || inst.dst.reg != reg || ReadsUniform(inst)) continue;
            const std::uint8_t live = inst.dst.mask & liveOut[i] & 0xF;
            if (live == inst.dst.mask) continue;
            if (live == 0) {
                inst.opcode = ir::kNop;
                inst.hasDst = false;
                inst.srcCount = 0;
                changed = true;
            } else if (ComponentWise(inst.opcode)) {
                inst.dst.mask = live;
                changed = true;
            }
        }
    }
    if (changed) {
        std::vector<Inst> kept;
        for (const Inst& inst : shader.code)
            if (inst.opcode != ir::kNop) kept.push_back(inst);
        shader.code = std::move(kept);
    }
    return changed;
}

// Places the literals anew: each instruction's literals in one register where four values hold them,
// registers filled in the order the code first reads them, values no code reads any more dropped.
void PackLiterals(ir::Shader& shader) {
    const std::vector<std::array<float, 4>> old = std::move(shader.literals);
    shader.literals.clear();
    LiteralRegisters placed(shader.literals);
    auto bitsOf = [&](const Src& s, std::size_t p) {
        std::uint32_t bits;
        std::memcpy(&bits, &old[static_cast<std::size_t>(s.reg)][s.swizzle[p] & 3], 4);
        return bits;
    };
    for (Inst& inst : shader.code) {
        const std::uint8_t positions = ReadPositions(inst);
        std::vector<std::uint32_t> all;
        for (int k = 0; k < inst.srcCount; ++k) {
            const Src& s = inst.src[static_cast<std::size_t>(k)];
            if (s.file != File::Literal) continue;
            for (std::size_t p = 0; p < 4; ++p)
                if (positions & (1 << p)) {
                    const std::uint32_t bits = bitsOf(s, p);
                    if (std::find(all.begin(), all.end(), bits) == all.end()) all.push_back(bits);
                }
        }
        if (all.empty()) continue;
        const bool together = all.size() <= 4;
        std::size_t shared = together ? placed.Place(all) : 0;
        for (int k = 0; k < inst.srcCount; ++k) {
            Src& s = inst.src[static_cast<std::size_t>(k)];
            if (s.file != File::Literal) continue;
            std::vector<std::uint32_t> needed;
            for (std::size_t p = 0; p < 4; ++p)
                if (positions & (1 << p)) {
                    const std::uint32_t bits = bitsOf(s, p);
                    if (std::find(needed.begin(), needed.end(), bits) == needed.end()) needed.push_back(bits);
                }
            const std::size_t reg = together ? shared : placed.Place(needed);
            std::array<std::uint8_t, 4> swizzle{0, 0, 0, 0};
            int first = -1;
            for (std::size_t p = 0; p < 4; ++p) {
                if (!(positions & (1 << p))) continue;
                const int at = placed.Put(reg, bitsOf(s, p));
                swizzle[p] = static_cast<std::uint8_t>(at);
                if (first < 0) first = at;
            }
            for (std::size_t p = 0; p < 4; ++p)
                if (!(positions & (1 << p))) swizzle[p] = static_cast<std::uint8_t>(first < 0 ? 0 : first);
            s.reg = static_cast<int>(reg);
            s.swizzle = swizzle;
        }
    }
}

// Whether an instruction reads components 'mask' of a register, or writes any of them.
bool Reads(const Inst& inst, File file, int reg, std::uint8_t mask) {
    for (int k = 0; k < inst.srcCount; ++k) {
        const Src& s = inst.src[static_cast<std::size_t>(k)];
        if (s.file == file && s.reg == reg && (SwizzledMask(s, ReadPositions(inst)) & mask)) return true;
    }
    return inst.opcode == ir::kTexKill && inst.dst.file == file && inst.dst.reg == reg && (inst.dst.mask & mask);
}
bool Writes(const Inst& inst, File file, int reg, std::uint8_t mask) {
    return inst.hasDst && inst.opcode != ir::kTexKill && inst.dst.file == file && inst.dst.reg == reg &&
           (inst.dst.mask & mask);
}

// Whether 'later' can be computed together with 'earlier': the same component-wise operation on the
// same registers into other components of the same register.
bool Joinable(const Inst& earlier, const Inst& later) {
    if (earlier.opcode != later.opcode || !ComponentWise(later.opcode) || !later.hasDst || later.opcode == ir::kDp3 ||
        later.opcode == ir::kDp4 || later.opcode == ir::kRcp || later.opcode == ir::kRsq || later.opcode == ir::kExp ||
        later.opcode == ir::kLog || later.opcode == ir::kPow || later.opcode == ir::kTexKill)
        return false;
    if (earlier.dst.file != later.dst.file || earlier.dst.reg != later.dst.reg ||
        earlier.dst.saturate != later.dst.saturate || (earlier.dst.mask & later.dst.mask) ||
        earlier.srcCount != later.srcCount || earlier.control != later.control)
        return false;
    for (int k = 0; k < later.srcCount; ++k) {
        const Src& a = earlier.src[static_cast<std::size_t>(k)];
        const Src& b = later.src[static_cast<std::size_t>(k)];
        if (a.file != b.file || a.reg != b.reg || a.offset != b.offset || a.modifier != b.modifier || a.relative ||
            b.relative)
            return false;
        // The joined instruction reads before it writes; the later one read what the earlier wrote.
        if (b.file == later.dst.file && b.reg == later.dst.reg &&
            (SwizzledMask(b, ReadPositions(later)) & earlier.dst.mask))
            return false;
    }
    return true;
}

}  // namespace

std::uint8_t ReadMask(const ir::Inst& inst, const ir::Src& s) { return SwizzledMask(s, ReadPositions(inst)); }

bool ComponentWise(std::uint16_t op) {
    return op == ir::kMov || op == ir::kAdd || op == ir::kMad || op == ir::kMul || op == ir::kMin || op == ir::kMax ||
           op == ir::kSlt || op == ir::kSge || op == ir::kFrc || op == ir::kAbs || op == ir::kCmp || op == ir::kDsx ||
           op == ir::kDsy || op == ir::kDp3 || op == ir::kDp4 || op == ir::kRcp || op == ir::kRsq || op == ir::kExp ||
           op == ir::kLog || op == ir::kPow;
}

namespace {

// The rounds RemoveDeadCode's result is defined by: each round takes what the whole code reads and
// drops or narrows every write nothing reads, until a round changes nothing.
void RemoveDeadCodeByRounds(ir::Shader& shader) {
    bool changed = true;
    while (changed) {
        changed = false;
        std::vector<std::uint8_t> read(static_cast<std::size_t>(shader.virtualCount), 0);
        for (const ir::Inst& inst : shader.code) {
            for (int i = 0; i < inst.srcCount; ++i) {
                const ir::Src& s = inst.src[static_cast<std::size_t>(i)];
                if (s.file == ir::File::Temp) read[static_cast<std::size_t>(s.reg)] |= ReadMask(inst, s);
            }
            if (inst.opcode == ir::kTexKill) read[static_cast<std::size_t>(inst.dst.reg)] |= inst.dst.mask;
        }
        std::vector<ir::Inst> kept;
        kept.reserve(shader.code.size());
        for (ir::Inst inst : shader.code) {
            if (inst.hasDst && inst.opcode != ir::kTexKill && inst.dst.file == ir::File::Temp) {
                std::uint8_t live = inst.dst.mask & read[static_cast<std::size_t>(inst.dst.reg)];
                if (live == 0) {
                    changed = true;
                    continue;
                }
                if (live != inst.dst.mask && ComponentWise(inst.opcode)) {
                    inst.dst.mask = live;
                    changed = true;
                }
            }
            kept.push_back(inst);
        }
        shader.code = std::move(kept);
    }
}

// What the rounds reach, found in time proportional to the code: a count of readers per component,
// and only the writers of a component whose last reader went are looked at again. Narrowing a write
// only ever takes reads away, so the order the writes are looked at in does not change the end
// state; the one exception (an operation reading the component its first result selects, narrowed
// past that one) hands over to the rounds.
bool RemoveDeadCodeByCounts(std::vector<ir::Inst>& code, int virtualCount) {
    const std::size_t registers = static_cast<std::size_t>(virtualCount);
    std::vector<int> readers(registers * 4, 0);
    std::vector<int> writerStart(registers + 1, 0);
    auto forEachRead = [](const ir::Inst& inst, auto&& visit) {
        for (int i = 0; i < inst.srcCount; ++i) {
            const ir::Src& s = inst.src[static_cast<std::size_t>(i)];
            if (s.file == ir::File::Temp) visit(s.reg, ReadMask(inst, s));
        }
        if (inst.opcode == ir::kTexKill) visit(inst.dst.reg, inst.dst.mask);
    };
    for (const ir::Inst& inst : code) {
        forEachRead(inst, [&](int reg, std::uint8_t mask) {
            for (int c = 0; c < 4; ++c)
                if (mask & (1 << c)) ++readers[static_cast<std::size_t>(reg) * 4 + static_cast<std::size_t>(c)];
        });
        if (WritesTemp(inst)) ++writerStart[static_cast<std::size_t>(inst.dst.reg) + 1];
    }
    for (std::size_t r = 0; r < registers; ++r) writerStart[r + 1] += writerStart[r];
    std::vector<int> writers(static_cast<std::size_t>(writerStart[registers]));
    {
        std::vector<int> next(writerStart.begin(), writerStart.end() - 1);
        for (std::size_t i = 0; i < code.size(); ++i)
            if (WritesTemp(code[i]))
                writers[static_cast<std::size_t>(next[static_cast<std::size_t>(code[i].dst.reg)]++)] =
                    static_cast<int>(i);
    }
    std::vector<bool> gone(code.size(), false);
    std::vector<int> work;
    work.reserve(code.size());
    for (std::size_t i = code.size(); i-- > 0;)
        if (WritesTemp(code[i])) work.push_back(static_cast<int>(i));
    auto drop = [&](const ir::Inst& inst) {
        forEachRead(inst, [&](int reg, std::uint8_t mask) {
            for (int c = 0; c < 4; ++c)
                if ((mask & (1 << c)) &&
                    --readers[static_cast<std::size_t>(reg) * 4 + static_cast<std::size_t>(c)] == 0)
                    for (int w = writerStart[static_cast<std::size_t>(reg)];
                         w < writerStart[static_cast<std::size_t>(reg) + 1]; ++w)
                        work.push_back(writers[static_cast<std::size_t>(w)]);
        });
    };
    auto add = [&](const ir::Inst& inst) {
        forEachRead(inst, [&](int reg, std::uint8_t mask) {
            for (int c = 0; c < 4; ++c)
                if (mask & (1 << c)) ++readers[static_cast<std::size_t>(reg) * 4 + static_cast<std::size_t>(c)];
        });
    };
    while (!work.empty()) {
        const std::size_t i = static_cast<std::size_t>(work.back());
        work.pop_back();
        if (gone[i]) continue;
        ir::Inst& inst = code[i];
        std::uint8_t read = 0;
        for (int c = 0; c < 4; ++c)
            if (readers[static_cast<std::size_t>(inst.dst.reg) * 4 + static_cast<std::size_t>(c)] > 0)
                read = static_cast<std::uint8_t>(read | (1 << c));
        const std::uint8_t live = inst.dst.mask & read;
        if (live == 0) {
            gone[i] = true;
            drop(inst);
        } else if (live != inst.dst.mask && ComponentWise(inst.opcode)) {
            ir::Inst narrowed = inst;
            narrowed.dst.mask = live;
            for (int k = 0; k < inst.srcCount; ++k) {
                const ir::Src& s = inst.src[static_cast<std::size_t>(k)];
                if (s.file == ir::File::Temp && (ReadMask(narrowed, s) & ~ReadMask(inst, s))) return false;
            }
            add(narrowed);
            drop(inst);
            inst = narrowed;
        }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < code.size(); ++i)
        if (!gone[i]) code[kept++] = code[i];
    code.resize(kept);
    return true;
}

}  // namespace

void RemoveDeadCode(ir::Shader& shader) {
    std::vector<ir::Inst> counted = shader.code;
    if (RemoveDeadCodeByCounts(counted, shader.virtualCount)) {
        shader.code = std::move(counted);
        return;
    }
    RemoveDeadCodeByRounds(shader);
}

void Optimize(ir::Shader& shader) {
    RemoveDeadCode(shader);
    // The uniforms read, and how far, decide the constant table and the allocation; the rewrites move
    // reads but must not lose one (a dead first value may be a uniform's only read). Code whose
    // rewriting would change them keeps its generated form.
    const std::vector<int> uniformSizes = UsedUniformSizes(shader);
    const ir::Shader generated = shader;
    // Each rewrite can open the way for another (a copy read through leaves a mul with one reader);
    // a few rounds reach what there is.
    for (int round = 0; round < 4; ++round) {
        bool changed = PropagateCopies(shader);
        changed = ReuseResults(shader) || changed;
        changed = FuseMultiplyAdd(shader) || changed;
        changed = FoldSelections(shader) || changed;
        RemoveDeadCode(shader);
        if (!changed) break;
    }
    // Merged operations let the operations on their results merge: a few rounds follow chains through.
    for (int round = 0; round < 8 && MergeScalarOperations(shader); ++round) {
        FuseMultiplyAdd(shader);
        RemoveDeadCode(shader);
    }
    const bool coalesced = CoalesceCopies(shader);
    if (RemoveDeadWrites(shader) || coalesced) RemoveDeadCode(shader);
    // Copies into one vector from one register (each part of a vector made of parts) become one copy,
    // which register allocation can then write in place.
    JoinNeighbours(shader);
    if (UsedUniformSizes(shader) != uniformSizes) {
        shader = generated;
        return;
    }
    PackLiterals(shader);
}

}  // namespace hlsl

namespace hlsl {

void JoinNeighbours(ir::Shader& shader) {
    constexpr std::size_t kWindow = 8;  // instructions looked past for a partner
    std::vector<bool> gone(shader.code.size(), false);
    for (std::size_t i = 0; i < shader.code.size(); ++i) {
        if (gone[i]) continue;
        Inst& earlier = shader.code[i];
        for (std::size_t j = i + 1; j < shader.code.size() && j <= i + kWindow; ++j) {
            if (gone[j]) continue;
            const Inst& later = shader.code[j];
            const std::uint16_t op = later.opcode;
            if (op == ir::kIfc || op == ir::kElse || op == ir::kEndIf || op == ir::kRep || op == ir::kEndRep ||
                op == ir::kBreak || op == ir::kBreakc || op == ir::kTexKill || op == ir::kMova)
                break;
            if (Joinable(earlier, later)) {
                // 'later' moves up to 'earlier': nothing in between may see or change its result, or
                // change what it reads.
                bool free = true;
                for (std::size_t m = i + 1; m < j && free; ++m) {
                    if (gone[m]) continue;
                    const Inst& between = shader.code[m];
                    free = !Reads(between, later.dst.file, later.dst.reg, later.dst.mask) &&
                           !Writes(between, later.dst.file, later.dst.reg, later.dst.mask);
                    for (int k = 0; k < later.srcCount && free; ++k) {
                        const Src& s = later.src[static_cast<std::size_t>(k)];
                        free = !Writes(between, s.file, s.reg, SwizzledMask(s, ReadPositions(later)));
                    }
                }
                if (free) {
                    for (int k = 0; k < later.srcCount; ++k)
                        for (std::size_t p = 0; p < 4; ++p)
                            if (later.dst.mask & (1 << p))
                                earlier.src[static_cast<std::size_t>(k)].swizzle[p] =
                                    later.src[static_cast<std::size_t>(k)].swizzle[p];
                    earlier.dst.mask = static_cast<std::uint8_t>(earlier.dst.mask | later.dst.mask);
                    gone[j] = true;
                    continue;
                }
            }
        }
    }
    std::vector<Inst> kept;
    kept.reserve(shader.code.size());
    for (std::size_t i = 0; i < shader.code.size(); ++i)
        if (!gone[i]) kept.push_back(shader.code[i]);
    shader.code = std::move(kept);
}

}  // namespace hlsl
