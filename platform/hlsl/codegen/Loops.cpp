// Loops: unrolled when the trip count folds to a constant within the limits, otherwise a rep loop
// whose condition becomes a breakc.

#include <algorithm>
#include <string>

#include "platform/hlsl/codegen/Generator.hpp"

namespace hlsl::codegen {
namespace {

// Loops with a constant trip count unroll up to this many iterations, within this much code.
constexpr int kUnrollIterationLimit = 1023;
constexpr std::size_t kUnrollCodeLimit = 16384;
// Unrolling is tried only while this much of the budget is left.
constexpr long kUnrollWorkReserve = 1'000'000;
// The count of every rep loop (the i0 register); shader model 3 allows no more.
constexpr int kRepIterations = 255;
// Shader model 3 nests if blocks 24 deep; unrolled iterations after a run-time break nest one each.
constexpr std::size_t kUnrollGuardLimit = 16;

}  // namespace

Generator::Snapshot Generator::Save() { return {shader_.code.size(), mutable_.size(), vars_, pending_.size()}; }

void Generator::Restore(Snapshot& s) {
    shader_.code.resize(s.code);
    vars_ = std::move(s.vars);
    pending_.resize(s.pending);
}

void Generator::EmitLoop(const Stmt& s) {
    if (s.kind == StmtKind::For && s.init) EmitStatement(*s.init);
    if (!s.loop && (s.unroll || work_ < kWorkLimit - kUnrollWorkReserve)) {
        Snapshot snapshot = Save();
        int iterations = 0;
        if (Unroll(s, iterations)) {
            if (iterations <= 1 && !s.unroll) Error(Diag::LoopUnrolled, s.pos, {std::to_string(iterations)});
            return;
        }
        Restore(snapshot);
        if (s.unroll) {
            Error(Diag::UnrollFailed, s.pos, {std::to_string(kUnrollIterationLimit + 1)});
            return;
        }
        // A rep loop stops after 255 iterations: a loop known to run longer would be cut short.
        if (iterations > kRepIterations) {
            Error(Diag::LoopTooLong, s.pos, {std::to_string(kRepIterations)});
            return;
        }
    }
    EmitRep(s);
}

bool Generator::Unroll(const Stmt& s, int& iterations) {
    const int iterationLimit = std::max(kUnrollIterationLimit, s.unrollLimit + 1);
    Loop loop;
    loop.unrolled = true;
    loops_.push_back(&loop);
    loopFrame_.push_back(frames_.size());
    breakTargets_.push_back(BreakKind::Flag);
    breakKeys_.push_back(&loop.brkKey);
    breakFrame_.push_back(frames_.size());
    vars_[&loop.brkKey] = VarState{Lits(1, 0), false, {}};
    vars_[&loop.contKey] = VarState{Lits(1, 0), false, {}};
    std::vector<std::vector<const void*>> guards;
    std::vector<std::set<const void*>> guardWrites;
    bool ok = true;
    std::size_t start = shader_.code.size();
    for (int iteration = 0;; ++iteration) {
        if (s.unrollLimit > 0 && iteration >= s.unrollLimit) break;  // [unroll(n)]: n iterations, no more
        if (iteration >= iterationLimit || shader_.code.size() - start > kUnrollCodeLimit || Failed() ||
            work_ > kWorkLimit - kUnrollWorkReserve / 2) {
            ok = false;
            break;
        }
        iterations = iteration;
        if (s.expr && (s.kind != StmtKind::DoWhile || iteration > 0)) {
            Value c = Emit(*s.expr);
            if (!AllLiteral(c)) {
                // [unroll(n)] bounds a loop whose trip count is known only when it runs: each of the n
                // iterations runs only where the condition still holds.
                if (s.unrollLimit == 0 || guards.size() >= kUnrollGuardLimit) {
                    ok = false;
                    break;
                }
                GuardRest(s, loop, guards, guardWrites);
                EmitIfc(ir::kNotEqual, Value{c[0]}, Lits(1, 0));
            } else if (c[0].value == 0) {
                break;
            }
        }
        SetVar(&loop.contKey, Lits(1, 0));
        iterations = iteration + 1;
        EmitStatement(*s.then);
        Value leave = Add(vars_[&loop.brkKey].value, vars_[&frames_.back()->retFlagKey].value);
        if (AllLiteral(leave) && leave[0].value != 0) break;
        if (!AllLiteral(leave)) {
            // A break or return under a run-time condition: the iterations that follow run
            // only where it did not happen.
            if (guards.size() >= kUnrollGuardLimit) {
                ok = false;
                break;
            }
            GuardRest(s, loop, guards, guardWrites);
            EmitIfc(ir::kEqual, leave, Lits(1, 0));
        }
        if (s.step) Emit(*s.step);
        if (!s.expr && s.kind != StmtKind::DoWhile && iteration + 1 >= kUnrollIterationLimit) {
            ok = false;
            break;
        }
    }
    for (std::size_t g = guards.size(); g-- > 0;) {
        Append(ir::kEndIf);
        Join(guardWrites[g]);
        Unpin(guards[g]);
    }
    vars_.erase(&loop.contKey);
    vars_.erase(&loop.brkKey);
    loops_.pop_back();
    loopFrame_.pop_back();
    breakTargets_.pop_back();
    breakKeys_.pop_back();
    breakFrame_.pop_back();
    return ok;
}

// What the iterations after a run-time guard write is pinned, so that both ways meet where it closes.
void Generator::GuardRest(const Stmt& s, Loop& loop, std::vector<std::vector<const void*>>& guards,
                          std::vector<std::set<const void*>>& guardWrites) {
    std::set<const void*> writes;
    WriteContext ctx = CurrentContext();
    ctx.brkKey = &loop.brkKey;
    CollectWrites(s.then.get(), ctx, writes);
    CollectWrites(s.step.get(), writes);
    CollectWrites(s.expr.get(), writes);
    writes.insert(&loop.brkKey);
    writes.insert(&loop.contKey);
    guards.push_back(Pin(writes));
    guardWrites.push_back(writes);
}

void Generator::EmitRep(const Stmt& s) {
    Loop loop;
    std::set<const void*> writes;
    WriteContext ctx = CurrentContext();
    ctx.contKey = &loop.contKey;
    ctx.brkKey = nullptr;
    CollectWrites(s.expr.get(), writes);
    CollectWrites(s.step.get(), writes);
    CollectWrites(s.then.get(), ctx, writes);
    vars_[&loop.contKey] = VarState{Lits(1, 0), false, {}};
    auto pinned = Pin(writes);
    auto beforeLoop = vars_;
    Frame& frame = *frames_.back();
    shader_.usesRepCounter = true;
    Append(ir::kRep);
    Join(writes);
    loops_.push_back(&loop);
    loopFrame_.push_back(frames_.size());
    breakTargets_.push_back(BreakKind::Rep);
    breakKeys_.push_back(nullptr);
    breakFrame_.push_back(frames_.size());
    ++frame.repDepth;
    auto condition = [&] {
        if (!s.expr) return;
        Condition c = EvaluateCondition(*s.expr);
        if (c.literal) {
            if (!c.value) Append(ir::kBreak);
            return;
        }
        Src a = AsSource({c.a[0]});
        Src b = AsSource({c.b[0]});
        Inst& inst = Append(ir::kBreakc);
        inst.control = Negate(c.compare);  // leave when the condition fails
        inst.srcCount = 2;
        inst.src[0] = a;
        inst.src[1] = b;
    };
    if (s.kind != StmtKind::DoWhile) condition();
    if (writes.count(&loop.contKey)) SetVar(&loop.contKey, Lits(1, 0));
    if (EmitStatement(*s.then)) {
        if (s.kind == StmtKind::DoWhile) {
            condition();
        }
        if (s.step) Emit(*s.step);
    }
    --frame.repDepth;
    Append(ir::kEndRep);
    Join(writes);
    if (s.kind != StmtKind::DoWhile) MergeUninitialized(beforeLoop, writes);
    loops_.pop_back();
    loopFrame_.pop_back();
    breakTargets_.pop_back();
    breakKeys_.pop_back();
    breakFrame_.pop_back();
    Unpin(pinned);
    vars_.erase(&loop.contKey);
    if (writes.count(&frame.retFlagKey) && frame.repDepth > 0) {
        Value flag = vars_[&frame.retFlagKey].value;
        Src a = AsSource({flag[0]});
        Src zero = AsSource(Lits(1, 0));
        Inst& inst = Append(ir::kBreakc);
        inst.control = ir::kNotEqual;
        inst.srcCount = 2;
        inst.src[0] = a;
        inst.src[1] = zero;
    }
}

}  // namespace hlsl::codegen
