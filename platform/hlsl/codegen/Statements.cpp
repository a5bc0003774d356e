// Statements: blocks, declarations, if and switch, exits (break, continue, return, discard) as flags
// that guard what follows them, and conditions as the comparison of ifc itself.

#include "platform/hlsl/Intrinsics.hpp"
#include "platform/hlsl/codegen/Generator.hpp"

namespace hlsl::codegen {

// Returns false when control cannot reach past the statement (an unconditional break).
bool Generator::EmitStatement(const Stmt& s) {
    // Returning false here too makes EmitList stop at once, so no more code is produced after a
    // limit is hit.
    if (shader_.code.size() > kCodeLimit || !Spend()) return false;
    switch (s.kind) {
        case StmtKind::Block: return EmitList(s.body, 0);
        case StmtKind::Declaration:
            for (const auto& d : s.decls) {
                // Skipped before vars_ is touched, so reaching the declaration again in an
                // unrolled iteration does not reset the variable.
                if (staticLocals_.count(d.get())) continue;
                Value v;
                if (d->init)
                    v = d->init->kind == ExprKind::InitList ? FlattenInit(*d->init, d->type) : Emit(*d->init);
                else
                    v = Zeros(d->type);
                // A local without an initializer reads as zeros but carries the uninitialized
                // mark, which WriteElements clears on the first write.
                vars_[d.get()] = VarState{Stable(v), false, {}, !d->init && d->kind == VarKind::Local};
            }
            return true;
        case StmtKind::Expression: Emit(*s.expr); return true;
        case StmtKind::If: return EmitIf(s);
        case StmtKind::For:
        case StmtKind::While:
        case StmtKind::DoWhile: EmitLoop(s); return true;
        case StmtKind::Switch: EmitSwitch(s); return true;
        case StmtKind::Break: {
            if (breakTargets_.empty()) return false;
            // A rep loop is left by a real break instruction, so nothing after it in the list can
            // run. In an unrolled loop or a switch the break only sets a flag, and EmitList guards
            // what follows.
            if (breakTargets_.back() == BreakKind::Rep) {
                Append(ir::kBreak);
                return false;
            }
            SetVar(breakKeys_.back(), Lits(1, 1));
            return true;
        }
        case StmtKind::Continue: SetVar(&loops_.back()->contKey, Lits(1, 1)); return true;
        case StmtKind::Return: {
            Frame& frame = *frames_.back();
            // The value and the flag must both be written before the break below, as nothing after
            // that instruction runs. The break leaves only the innermost rep loop; EmitRep tests
            // the flag after endrep to leave the next one out.
            if (s.expr) SetVar(&frame.retKey, Emit(*s.expr));
            SetVar(&frame.retFlagKey, Lits(1, 1));
            if (frame.repDepth > 0) Append(ir::kBreak);
            return true;
        }
        // texkill drops the pixel when a component is below zero, so a constant -1 discards
        // unconditionally.
        case StmtKind::Discard: EmitKill(Lits(1, -1.0f)); return true;
        case StmtKind::Empty: return true;
    }
    return true;
}

// Sum of the exit flags that can be set at this point; literal 0 when nothing exits.
Value Generator::ExitFlag() {
    // Flags are set to 1 and summed, so the result is only good for a test against zero: a return
    // and a continue both taken give 2.
    Value g = Lits(1, 0);
    if (!frames_.empty()) g = Add(g, vars_[&frames_.back()->retFlagKey].value);
    // The frame test keeps a function inlined inside a loop from reacting to the continue flag of
    // its caller's loop.
    if (!loops_.empty() && loopFrame_.back() == frames_.size()) {
        g = Add(g, vars_[&loops_.back()->contKey].value);
    }
    if (!breakKeys_.empty() && breakTargets_.back() == BreakKind::Flag && breakFrame_.back() == frames_.size())
        g = Add(g, vars_[breakKeys_.back()].value);
    return g;
}

// Asks which flags the statement could write on some path, not whether it does; ExitFlag then
// tells what is known about them.
bool Generator::MayExit(const Stmt& s) {
    WriteContext ctx = CurrentContext();
    // CurrentContext gives the break flag of an unrolled loop, but a break belongs to the
    // innermost target, which may be a switch inside that loop. With a rep loop innermost there is
    // no flag at all.
    if (!breakKeys_.empty() && breakTargets_.back() == BreakKind::Flag && breakFrame_.back() == frames_.size())
        ctx.brkKey = breakKeys_.back();
    else
        ctx.brkKey = nullptr;
    // With no flag to set there is no exit to find: spares a walk per statement of straight-line code.
    if (!ctx.retFlagKey && !ctx.contKey && !ctx.brkKey) return false;
    std::set<const void*> writes;
    CollectWrites(&s, ctx, writes);
    return (ctx.retFlagKey && writes.count(ctx.retFlagKey)) || (ctx.contKey && writes.count(ctx.contKey)) ||
           (ctx.brkKey && writes.count(ctx.brkKey));
}

// Emits the statements from index from on. After one that may exit at run time, the whole rest
// goes inside a single ifc through a recursive call, so "if (x) return a; b; c;" becomes the if,
// then b and c under "flag == 0". Further exits in the rest nest deeper.
bool Generator::EmitList(const std::vector<StmtPtr>& list, std::size_t from) {
    for (std::size_t i = from; i < list.size(); ++i) {
        if (!EmitStatement(*list[i])) return false;
        if (i + 1 < list.size() && MayExit(*list[i])) {
            Value g = ExitFlag();
            if (AllLiteral(g)) {
                // The exit is certain, so the rest is dropped. The result is still true: an
                // enclosing list checks the flags itself.
                if (g[0].value != 0) return true;
                continue;
            }
            std::set<const void*> writes;
            WriteContext ctx = CurrentContext();
            if (!breakKeys_.empty() && breakTargets_.back() == BreakKind::Flag) ctx.brkKey = breakKeys_.back();
            for (std::size_t k = i + 1; k < list.size(); ++k) CollectWrites(list[k].get(), ctx, writes);
            // Pinning emits moves that both paths need, so it comes before the ifc. If the guarded
            // part is skipped, the registers still hold the earlier values.
            auto pinned = Pin(writes);
            EmitIfc(ir::kEqual, g, Lits(1, 0));
            EmitList(list, i + 1);
            Append(ir::kEndIf);
            Join(writes);
            Unpin(pinned);
            return true;
        }
    }
    return true;
}

// Compares only the first component of each side.
void Generator::EmitIfc(std::uint8_t compare, const Value& a, const Value& b) {
    Src sa = AsSource({a[0]});
    Src sb = AsSource({b[0]});
    Inst& inst = Append(ir::kIfc);
    inst.control = compare;
    inst.srcCount = 2;
    inst.src[0] = sa;
    inst.src[1] = sb;
}

// Gives the opposite comparison, used to leave a loop when its condition fails: "i < n" breaks on
// "i >= n".
std::uint8_t Generator::Negate(std::uint8_t compare) {
    switch (compare) {
        case ir::kGreater: return ir::kLessEqual;
        case ir::kLessEqual: return ir::kGreater;
        case ir::kLess: return ir::kGreaterEqual;
        case ir::kGreaterEqual: return ir::kLess;
        case ir::kEqual: return ir::kNotEqual;
        default: return ir::kEqual;
    }
}

bool Generator::CompareLiterals(std::uint8_t compare, float a, float b) {
    switch (compare) {
        case ir::kGreater: return a > b;
        case ir::kEqual: return a == b;
        case ir::kGreaterEqual: return a >= b;
        case ir::kLess: return a < b;
        case ir::kLessEqual: return a <= b;
        default: return !(a == b);
    }
}

Generator::Condition Generator::EvaluateCondition(const Expr& e) {
    const Expr* c = &e;
    // Looks through a scalar cast so that a comparison beneath it can go straight into the ifc or
    // breakc.
    if (c->kind == ExprKind::Cast && c->type.IsScalar() && c->operands[0]->type.IsScalar()) c = c->operands[0].get();
    Condition out;
    static const std::map<Op, std::uint8_t> comparisons = {
        {Op::Less, ir::kLess},           {Op::Greater, ir::kGreater},
        {Op::LessEqual, ir::kLessEqual}, {Op::GreaterEqual, ir::kGreaterEqual},
        {Op::Equal, ir::kEqual},         {Op::NotEqual, ir::kNotEqual}};
    auto found = c->kind == ExprKind::Binary ? comparisons.find(c->op) : comparisons.end();
    if (found != comparisons.end() && c->operands[0]->type.IsScalar() && c->operands[1]->type.IsScalar()) {
        Value a = EmitOperand(*c->operands[0], c->operands[1].get());
        Value b = Emit(*c->operands[1]);
        if (!AllLiteral(a) || !AllLiteral(b)) {
            out.compare = found->second;
            out.a = a;
            out.b = b;
            return out;
        }
        // Both sides are known: the operands' side effects have happened and must not happen again.
        out.literal = true;
        out.value = CompareLiterals(found->second, a[0].value, b[0].value);
        return out;
    }
    // Emits e with its cast, not c, because the cast can change the answer: (int)0.5 is 0 and so
    // false. Nothing has been emitted yet on this path, so no side effect happens twice.
    Value v = Emit(e);
    if (AllLiteral(v)) {
        out.literal = true;
        out.value = v[0].value != 0;
        return out;
    }
    out.a = v;
    out.b = Lits(1, 0);
    return out;
}

bool Generator::EmitIf(const Stmt& s) {
    Condition condition = EvaluateCondition(*s.expr);
    if (condition.literal) {
        // Only the chosen branch is generated, and its result is passed on: a certain break out of
        // a rep loop also ends the enclosing list.
        if (condition.value) return EmitStatement(*s.then);
        if (s.otherwise) return EmitStatement(*s.otherwise);
        return true;
    }
    std::set<const void*> writes;
    WriteContext ctx = CurrentContext();
    // Inside a switch the flag a break sets is the switch's own. It has to be among the pinned
    // keys, or a break in one branch would be lost where the branches meet.
    if (!breakKeys_.empty() && breakTargets_.back() == BreakKind::Flag) ctx.brkKey = breakKeys_.back();
    CollectWrites(s.then.get(), ctx, writes);
    CollectWrites(s.otherwise.get(), ctx, writes);
    auto pinned = Pin(writes);
    EmitIfc(condition.compare, condition.a, condition.b);
    // Inside a branch the values known before it still hold; only where paths join do the
    // pinned registers become the truth.
    auto before = vars_;
    EmitStatement(*s.then);
    if (s.otherwise) {
        auto afterThen = vars_;
        Append(ir::kElse);
        // The copy was taken after Pin, so the else branch starts from the earlier values yet
        // writes to the same fixed registers as the then branch.
        vars_ = before;
        EmitStatement(*s.otherwise);
        // A variable stays marked uninitialized if either branch left it so.
        MergeUninitialized(afterThen, writes);
    } else {
        MergeUninitialized(before, writes);
    }
    Append(ir::kEndIf);
    // With x = 1 in one branch and x = 2 in the other, vars_ still says 2 here; from now on only
    // the register is right.
    Join(writes);
    Unpin(pinned);
    return true;
}

// switch: each case runs when its label matched or an earlier case fell through into it.
void Generator::EmitSwitch(const Stmt& s) {
    // Kept apart from the variable it came from, so a case body that assigns to that variable does
    // not alter later label tests.
    Value selector = Stable(Emit(*s.expr));
    // Only the address serves, as the key of this switch's break flag.
    char brkKey = 0;
    vars_[&brkKey] = VarState{Lits(1, 0), false, {}};
    breakTargets_.push_back(BreakKind::Flag);
    breakKeys_.push_back(&brkKey);
    breakFrame_.push_back(frames_.size());
    // Computed over all labels first, since default may stand before the label that matches.
    Value anyLabel = Lits(1, 0);
    for (const SwitchCase& c : s.cases)
        if (!c.isDefault) anyLabel = Max(anyLabel, Equal(selector, Lits(1, static_cast<float>(c.checkedValue))));
    Value running = Lits(1, 0);
    for (const SwitchCase& c : s.cases) {
        Value match =
            c.isDefault ? Sub(Lits(1, 1), anyLabel) : Equal(selector, Lits(1, static_cast<float>(c.checkedValue)));
        // Once 1, it stays 1, which is the fall-through. With selector 1 and cases 1 and 2, case 2
        // has match 0 but running max(1, 0) = 1; a break in case 1 makes active 1 * (1 - 1) = 0.
        running = Stable(Max(running, match));
        Value active = Mul(running, Sub(Lits(1, 1), vars_[&brkKey].value));
        // A return, or a continue of the loop around the switch, also ends the fall-through.
        Value left = vars_[&frames_.back()->retFlagKey].value;
        // Max rather than a sum: two flags set would give 2, and 1 - 2 = -1 would count as active.
        if (!loops_.empty() && loopFrame_.back() == frames_.size())
            left = Max(left, vars_[&loops_.back()->contKey].value);
        active = Mul(active, Sub(Lits(1, 1), left));
        if (AllLiteral(active)) {
            // With a constant selector, bodies that run are emitted without an ifc and the others
            // vanish.
            if (active[0].value != 0) EmitList(c.body, 0);
            continue;
        }
        std::set<const void*> writes;
        WriteContext ctx = CurrentContext();
        ctx.brkKey = &brkKey;
        for (const auto& st : c.body) CollectWrites(st.get(), ctx, writes);
        writes.insert(&brkKey);
        auto pinned = Pin(writes);
        EmitIfc(ir::kNotEqual, active, Lits(1, 0));
        EmitList(c.body, 0);
        Append(ir::kEndIf);
        Join(writes);
        Unpin(pinned);
    }
    breakTargets_.pop_back();
    breakKeys_.pop_back();
    breakFrame_.pop_back();
    // The key is a stack address that a later switch may reuse, so its entry must not outlive this
    // call.
    vars_.erase(&brkKey);
}

// Only pixel shaders get here: the checker refuses discard and clip in vertex shaders.
void Generator::EmitKill(const Value& v) {
    Value reg = NewFlat(std::min<std::size_t>(v.size(), 4));
    EmitGrouped(ir::kMov, reg, {Value(v.begin(), v.begin() + static_cast<long>(reg.size()))});
    Inst& inst = Append(ir::kTexKill);
    inst.hasDst = true;
    inst.dst.file = File::Temp;
    inst.dst.reg = reg[0].reg;
    // One bit per component tested: 1 component gives mask 1, 3 give 7.
    inst.dst.mask = static_cast<std::uint8_t>((1 << reg.size()) - 1);
}

}  // namespace hlsl::codegen
