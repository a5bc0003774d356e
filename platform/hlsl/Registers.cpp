// Register allocation: virtual temporaries onto the 32 r# registers.
#include "platform/hlsl/Registers.hpp"

#include <algorithm>
#include <array>
#include <set>

#include "platform/hlsl/Optimizer.hpp"

namespace hlsl {
namespace {

// Turns the unbounded virtual temporaries of a shader into numbered hardware registers, editing
// the instruction list in place. AssignTemporaries runs everything: it first splits operands that
// compete for a read port, drops dead results, folds copies into the instructions that made the
// value, and drops dead results again. It then measures how long each remaining value lives,
// widens those spans around loops, and hands out registers in order of first use, packing lone
// scalars into free components. The last pass rewrites masks, swizzles and register numbers.
// ReadMask and ComponentWise are shared by these passes, so a new opcode has to be classified
// correctly in both.
constexpr int kTemporaryLimit = 32;

// Uniforms and literals form one group here, so a uniform and a literal in the same instruction
// compete for the same single slot.
bool IsConstantFile(ir::File f) { return f == ir::File::Uniform || f == ir::File::Literal; }

// Lets each instruction keep its first constant and its first input operand. A later operand that
// names a different register is copied to a new temporary by a mov placed just before the
// instruction. In "mad r0, c0, c1, c0" the c1 operand is moved out, while the last c0 matches the
// first and stays.
void LegalizeReadPorts(ir::Shader& shader) {
    std::vector<ir::Inst> out;
    out.reserve(shader.code.size());
    for (ir::Inst inst : shader.code) {
        std::vector<std::pair<ir::File, std::pair<int, int>>> seenConstant, seenInput;
        for (int i = 0; i < inst.srcCount; ++i) {
            ir::Src& s = inst.src[static_cast<std::size_t>(i)];
            bool constant = IsConstantFile(s.file);
            bool input = s.file == ir::File::Input;
            if (!constant && !input) continue;
            // An indexed read is keyed by -1 - offset, so offset 3 read through the index becomes
            // -4 and does not compare equal to a plain read of offset 3.
            auto key = std::make_pair(s.file, std::make_pair(s.reg, s.relative ? -1 - s.offset : s.offset));
            auto& seen = constant ? seenConstant : seenInput;
            // Just the first key is remembered. In "c0, c1, c1" both c1 operands therefore get a
            // mov and a temporary of their own.
            if (seen.empty() || std::find(seen.begin(), seen.end(), key) != seen.end()) {
                if (seen.empty()) seen.push_back(key);
                continue;
            }
            ir::Inst move;
            move.opcode = ir::kMov;
            move.hasDst = true;
            move.dst.file = ir::File::Temp;
            // The number is taken before the indexed case is ruled out, so some virtual numbers
            // may appear in no instruction. AssignTemporaries passes over them because their first
            // use stays at -1.
            move.dst.reg = shader.virtualCount++;
            move.dst.mask = 0xF;
            move.srcCount = 1;
            move.src[0] = s;
            // The copy takes the plain register, whole and without modifier, because the operand
            // being replaced keeps its own swizzle and modifier. Applying them here as well would
            // apply them twice. RemoveDeadCode later narrows the mask to the components in use.
            move.src[0].swizzle = {0, 1, 2, 3};
            move.src[0].modifier = ir::kNone;
            if (s.relative) continue;  // an indexed read stays where its a0 is valid
            out.push_back(move);
            s.file = ir::File::Temp;
            s.reg = move.dst.reg;
            s.offset = 0;
        }
        out.push_back(inst);
    }
    shader.code = std::move(out);
}

// Dot products: every result component the same whatever the mask, the sources read whole.
bool SameResultWherever(std::uint16_t op) { return op == ir::kDp3 || op == ir::kDp4; }
// Each result component from the same position of every source's swizzle.
bool ComponentOrdered(std::uint16_t op) {
    return ComponentWise(op) && !SameResultWherever(op) && op != ir::kRcp && op != ir::kRsq && op != ir::kExp &&
           op != ir::kLog && op != ir::kPow;
}

bool IsFlowControl(std::uint16_t op) {
    return op == ir::kIfc || op == ir::kElse || op == ir::kEndIf || op == ir::kRep || op == ir::kEndRep ||
           op == ir::kBreak || op == ir::kBreakc || op == ir::kTexKill;
}

// "op rT, ...; mov oN, rT" becomes "op oN, ...": results go straight to the output register (or the
// temporary copied into) when the temporary has no other use, is written in one straight run of code,
// and is copied whole, each component once, to whichever places; a saturating copy makes the writers
// saturate.
void CoalesceOutputs(ir::Shader& shader) {
    auto isOutput = [](ir::File f) {
        return f == ir::File::Output || f == ir::File::ColorOut || f == ir::File::DepthOut;
    };
    // Whether an instruction reads or writes components 'mask' of a register.
    auto touches = [](const ir::Inst& inst, ir::File file, int reg, std::uint8_t mask, bool& reads, bool& writes) {
        for (int k = 0; k < inst.srcCount; ++k) {
            const ir::Src& s = inst.src[static_cast<std::size_t>(k)];
            if (s.file == file && s.reg == reg && (ReadMask(inst, s) & mask)) reads = true;
        }
        if (inst.hasDst && inst.dst.file == file && inst.dst.reg == reg && (inst.dst.mask & mask))
            (inst.opcode == ir::kTexKill ? reads : writes) = true;
    };
    // Who reads and who writes each temporary, kept up to date as results are moved.
    std::vector<int> readersOf(static_cast<std::size_t>(shader.virtualCount), 0);
    std::vector<std::vector<std::size_t>> writersOf(static_cast<std::size_t>(shader.virtualCount));
    for (std::size_t i = 0; i < shader.code.size(); ++i) {
        const ir::Inst& inst = shader.code[i];
        for (int k = 0; k < inst.srcCount; ++k)
            if (inst.src[static_cast<std::size_t>(k)].file == ir::File::Temp)
                ++readersOf[static_cast<std::size_t>(inst.src[static_cast<std::size_t>(k)].reg)];
        if (inst.hasDst && inst.dst.file == ir::File::Temp) {
            if (inst.opcode == ir::kTexKill)
                ++readersOf[static_cast<std::size_t>(inst.dst.reg)];
            else
                writersOf[static_cast<std::size_t>(inst.dst.reg)].push_back(i);
        }
    }
    for (std::size_t m = 0; m < shader.code.size(); ++m) {
        ir::Inst& move = shader.code[m];
        if (move.opcode != ir::kMov) continue;
        bool toTemp = move.dst.file == ir::File::Temp;
        if (!isOutput(move.dst.file) && !toTemp) continue;
        const ir::Src& src = move.src[0];
        if (src.file != ir::File::Temp || src.modifier != ir::kNone || src.relative) continue;
        if (toTemp && move.dst.reg == src.reg) continue;
        // Where the copy puts each component of the temporary: each one read once, so that its writer
        // can write it in that place instead.
        std::array<int, 4> place{-1, -1, -1, -1};
        std::uint8_t copied = 0;
        bool once = true;
        for (int p = 0; p < 4; ++p) {
            if (!(move.dst.mask & (1 << p))) continue;
            const int c = src.swizzle[static_cast<std::size_t>(p)];
            once = once && place[static_cast<std::size_t>(c)] < 0;
            place[static_cast<std::size_t>(c)] = p;
            copied = static_cast<std::uint8_t>(copied | (1 << c));
        }
        if (!once) continue;
        const int t = src.reg;
        std::vector<std::size_t>& writers = writersOf[static_cast<std::size_t>(t)];
        std::uint8_t written = 0;
        bool ok = readersOf[static_cast<std::size_t>(t)] == 1;
        for (std::size_t i : writers) {
            const ir::Inst& inst = shader.code[i];
            if (i > m || !ComponentWise(inst.opcode)) ok = false;
            // A scalar operation reads the component its first result selects: one result moves whole.
            if (!ComponentOrdered(inst.opcode) && !SameResultWherever(inst.opcode) &&
                (inst.dst.mask & (inst.dst.mask - 1)))
                ok = false;
            written = static_cast<std::uint8_t>(written | inst.dst.mask);
        }
        if (!ok || writers.empty() || written != copied) continue;
        for (std::size_t i = writers.front(); i < m && ok; ++i) ok = !IsFlowControl(shader.code[i].opcode);
        if (!ok) continue;
        if (toTemp) {
            // Between the first result and the copy, nothing may look at or change the components
            // the copy writes, except a single writer reading them (an instruction reads before it
            // writes); the target's other components are free to be used meanwhile.
            for (std::size_t i = writers.front(); i < m && ok; ++i) {
                bool reads = false, writes = false;
                touches(shader.code[i], ir::File::Temp, move.dst.reg, move.dst.mask, reads, writes);
                bool isWriter = std::find(writers.begin(), writers.end(), i) != writers.end();
                if (writes || (reads && !(isWriter && writers.size() == 1))) ok = false;
            }
            if (!ok) continue;
        }
        for (std::size_t w : writers) {
            ir::Inst& writer = shader.code[w];
            std::uint8_t mask = 0;
            const ir::Inst before = writer;
            for (int c = 0; c < 4; ++c) {
                if (!(before.dst.mask & (1 << c))) continue;
                const std::size_t p = static_cast<std::size_t>(place[static_cast<std::size_t>(c)]);
                mask = static_cast<std::uint8_t>(mask | (1 << p));
                // Dot products read whole vectors wherever their result goes.
                if (!SameResultWherever(writer.opcode))
                    for (int k = 0; k < writer.srcCount; ++k)
                        writer.src[static_cast<std::size_t>(k)].swizzle[p] =
                            before.src[static_cast<std::size_t>(k)].swizzle[static_cast<std::size_t>(c)];
            }
            writer.dst.mask = mask;
            // A saturating copy saturates at the writer instead; saturating twice is saturating once.
            writer.dst.saturate = writer.dst.saturate || move.dst.saturate;
            writer.dst.file = move.dst.file;
            writer.dst.reg = move.dst.reg;
            if (toTemp) writersOf[static_cast<std::size_t>(move.dst.reg)].push_back(w);
        }
        if (toTemp) {
            auto& target = writersOf[static_cast<std::size_t>(move.dst.reg)];
            target.erase(std::remove(target.begin(), target.end(), m), target.end());
            std::sort(target.begin(), target.end());
        }
        writers.clear();
        readersOf[static_cast<std::size_t>(t)] = 0;
        move.opcode = ir::kNop;
    }
    std::vector<ir::Inst> kept;
    for (const ir::Inst& inst : shader.code)
        if (inst.opcode != ir::kNop) kept.push_back(inst);
    shader.code = std::move(kept);
}

}  // namespace

// Returns false, after reporting, when more than 32 registers are needed. The cleanup passes have
// changed the code by then, but its temporaries still carry virtual numbers and tempCount is not
// set. On success the operands hold physical numbers.
bool AssignTemporaries(ir::Shader& shader, Diagnostics& diagnostics) {
    // This comes first because it creates temporaries and full-width copies, which the following
    // passes then narrow or remove. The virtual count is read after all four passes.
    LegalizeReadPorts(shader);
    RemoveDeadCode(shader);
    CoalesceOutputs(shader);
    RemoveDeadCode(shader);
    const int count = shader.virtualCount;
    // First and last instruction index at which each temporary is read or written; -1 marks one
    // that does not occur.
    std::vector<int> first(static_cast<std::size_t>(count), -1), last(static_cast<std::size_t>(count), -1);
    auto touch = [&](int reg, int at) {
        std::size_t r = static_cast<std::size_t>(reg);
        if (first[r] < 0) first[r] = at;
        last[r] = at;
    };
    std::vector<std::pair<int, int>> loops;
    // A stack of loop starts, so each kEndRep pairs with the innermost kRep still open.
    std::vector<int> open;
    for (std::size_t i = 0; i < shader.code.size(); ++i) {
        const ir::Inst& inst = shader.code[i];
        int at = static_cast<int>(i);
        for (int k = 0; k < inst.srcCount; ++k)
            if (inst.src[static_cast<std::size_t>(k)].file == ir::File::Temp)
                touch(inst.src[static_cast<std::size_t>(k)].reg, at);
        if (inst.hasDst && inst.dst.file == ir::File::Temp) touch(inst.dst.reg, at);
        if (inst.opcode == ir::kRep) open.push_back(at);
        if (inst.opcode == ir::kEndRep && !open.empty()) {
            loops.push_back({open.back(), at});
            open.pop_back();
        }
    }
    // A value alive across a loop boundary stays alive for the whole loop: the next iteration
    // may read it again.
    bool changed = true;
    while (changed) {
        changed = false;
        for (auto [start, end] : loops) {
            for (int r = 0; r < count; ++r) {
                std::size_t i = static_cast<std::size_t>(r);
                // Skips temporaries that do not occur and spans that lie wholly outside the loop.
                // The next test skips spans wholly inside it.
                if (first[i] < 0 || last[i] < start || first[i] > end) continue;
                if (first[i] >= start && last[i] <= end) continue;
                // With a loop from 4 to 9, a value written at 2 and last read at 6 is held until
                // 9. Otherwise its register could be reused at 7 and the next iteration would read
                // the wrong value.
                int newFirst = std::min(first[i], start), newLast = std::max(last[i], end);
                if (newFirst != first[i] || newLast != last[i]) {
                    first[i] = newFirst;
                    last[i] = newLast;
                    changed = true;
                }
            }
        }
    }
    // Components each temporary holds, and which temporaries may move to another component: those
    // that hold one, written only by instructions whose result component can be chosen freely.
    std::vector<std::uint8_t> used(static_cast<std::size_t>(count), 0);
    std::vector<bool> movable(static_cast<std::size_t>(count), true);
    for (const ir::Inst& inst : shader.code) {
        for (int k = 0; k < inst.srcCount; ++k) {
            const ir::Src& s = inst.src[static_cast<std::size_t>(k)];
            if (s.file == ir::File::Temp) used[static_cast<std::size_t>(s.reg)] |= ReadMask(inst, s);
        }
        if (!inst.hasDst || inst.dst.file != ir::File::Temp) continue;
        std::size_t d = static_cast<std::size_t>(inst.dst.reg);
        used[d] |= inst.dst.mask;
        if (inst.opcode == ir::kTexKill ||
            !(ComponentWise(inst.opcode) || inst.opcode == ir::kDp3 || inst.opcode == ir::kDp4))
            movable[d] = false;
    }
    auto single = [](std::uint8_t mask) { return mask == 1 || mask == 2 || mask == 4 || mask == 8; };
    auto lowest = [](std::uint8_t mask) {
        int c = 0;
        while (c < 3 && !(mask & (1 << c))) ++c;
        return c;
    };

    // Going by first use means that a component whose last use lies before the current value's
    // start is free for good, so one "busy until" number per component is enough.
    std::vector<int> order;
    for (int r = 0; r < count; ++r)
        if (first[static_cast<std::size_t>(r)] >= 0) order.push_back(r);
    std::sort(order.begin(), order.end(),
              [&](int a, int b) { return first[static_cast<std::size_t>(a)] < first[static_cast<std::size_t>(b)]; });
    // Scalars share registers component by component, as the rest keep the components they use.
    std::vector<int> physical(static_cast<std::size_t>(count), -1);
    std::vector<int> component(static_cast<std::size_t>(count), -1);  // -1: kept where it is
    std::vector<std::array<int, 4>> busyUntil;  // per physical register and component: last instruction of its value
    int highest = 0;
    for (int r : order) {
        std::size_t i = static_cast<std::size_t>(r);
        // A packed value may land in any component. The others need the very components they
        // already use to be free together in one register.
        const bool packed = movable[i] && single(used[i]);
        int chosen = -1, chosenComponent = -1;
        for (std::size_t p = 0; p < busyUntil.size() && chosen < 0; ++p) {
            if (packed) {
                for (int c = 0; c < 4 && chosen < 0; ++c)
                    if (busyUntil[p][static_cast<std::size_t>(c)] < first[i])
                        chosen = static_cast<int>(p), chosenComponent = c;
            } else {
                bool fits = true;
                for (int c = 0; c < 4; ++c)
                    if ((used[i] & (1 << c)) && busyUntil[p][static_cast<std::size_t>(c)] >= first[i]) fits = false;
                if (fits) chosen = static_cast<int>(p);
            }
        }
        if (chosen < 0) {
            // The -1 entries mark all four components free even for a value that starts at
            // instruction 0.
            busyUntil.push_back({-1, -1, -1, -1});
            chosen = static_cast<int>(busyUntil.size() - 1);
            chosenComponent = packed ? 0 : -1;
        }
        for (int c = 0; c < 4; ++c) {
            bool holds = packed ? c == chosenComponent : (used[i] & (1 << c)) != 0;
            if (holds) busyUntil[static_cast<std::size_t>(chosen)][static_cast<std::size_t>(c)] = last[i];
        }
        physical[i] = chosen;
        component[i] = packed ? chosenComponent : -1;
        // Registers are numbered from 0, so this is the count in use, not the highest number.
        highest = std::max(highest, chosen + 1);
    }
    if (highest > kTemporaryLimit) {
        diagnostics.ReportUnpositioned(Diag::TooManyTemporaries);
        return false;
    }
    for (ir::Inst& inst : shader.code) {
        if (inst.hasDst && inst.dst.file == ir::File::Temp && inst.opcode != ir::kTexKill) {
            std::size_t d = static_cast<std::size_t>(inst.dst.reg);
            if (component[d] >= 0) {
                // The result moves to another component: each source reads, in that position, what
                // it read for the old one. Dot products read whole vectors whatever the mask.
                int from = lowest(inst.dst.mask);
                if (inst.opcode != ir::kDp3 && inst.opcode != ir::kDp4) {
                    for (int k = 0; k < inst.srcCount; ++k) {
                        ir::Src& s = inst.src[static_cast<std::size_t>(k)];
                        std::uint8_t selected = s.swizzle[static_cast<std::size_t>(from)];
                        s.swizzle = {selected, selected, selected, selected};
                    }
                }
                inst.dst.mask = static_cast<std::uint8_t>(1 << component[d]);
            }
        }
        for (int k = 0; k < inst.srcCount; ++k) {
            ir::Src& s = inst.src[static_cast<std::size_t>(k)];
            if (s.file != ir::File::Temp) continue;
            int c = component[static_cast<std::size_t>(s.reg)];
            // A packed value has one component, so every swizzle position can point at its new
            // place, whichever position the instruction reads.
            if (c >= 0)
                s.swizzle = {static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c), static_cast<std::uint8_t>(c),
                             static_cast<std::uint8_t>(c)};
            s.reg = physical[static_cast<std::size_t>(s.reg)];
        }
        // The destination is renumbered last because component[] above is looked up by virtual
        // number. A texkill operand is renumbered here too.
        if (inst.hasDst && inst.dst.file == ir::File::Temp)
            inst.dst.reg = physical[static_cast<std::size_t>(inst.dst.reg)];
    }
    shader.tempCount = highest;
    return true;
}

}  // namespace hlsl
