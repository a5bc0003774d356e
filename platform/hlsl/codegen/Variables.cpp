// What is known about each variable while code is generated, and the fixed registers a variable takes
// in a region with run-time control flow, so that every path leaves its value in the same place.

#include <algorithm>

#include "platform/hlsl/Intrinsics.hpp"
#include "platform/hlsl/codegen/Generator.hpp"

namespace hlsl::codegen {

// A value put into a variable must not alias the storage of a variable that may still change.
Value Generator::Stable(const Value& v) {
    bool aliased = false;
    for (const Comp& c : v) aliased = aliased || (c.file == File::Temp && mutable_[static_cast<std::size_t>(c.reg)]);
    return aliased ? Copy(v) : v;
}

void Generator::SetVar(const void* key, const Value& v) {
    std::vector<int> all;
    for (std::size_t i = 0; i < vars_[key].value.size(); ++i) all.push_back(static_cast<int>(i));
    if (all.empty()) {
        vars_[key].value = Stable(v);
        return;
    }
    WriteElements(key, all, v);
}

void Generator::WriteElements(const void* key, const std::vector<int>& indices, const Value& v) {
    Value stable = Stable(v);
    VarState& state = vars_[key];
    state.uninitialized = false;
    std::size_t n = std::min(indices.size(), stable.size());
    if (state.pinned) {
        Value dest;
        for (std::size_t k = 0; k < n; ++k) dest.push_back(state.storage[static_cast<std::size_t>(indices[k])]);
        EmitGrouped(ir::kMov, dest, {Value(stable.begin(), stable.begin() + static_cast<long>(n))});
    }
    for (std::size_t k = 0; k < n; ++k) state.value[static_cast<std::size_t>(indices[k])] = stable[k];
}

// A pinned variable's registers hold its value wherever control flow joins; in between, its
// latest value (often a literal) is known too, so that loops inside branches still unroll.
// Where paths join, a variable written on some path is what its registers hold; the others
// keep what is known about them.
void Generator::Join(const std::set<const void*>& written) {
    for (const void* key : written) {
        auto it = vars_.find(key);
        if (it != vars_.end() && it->second.pinned) it->second.value = it->second.storage;
    }
}

// Variables written inside a region with run-time control flow live in fixed registers
// while the region runs, so every path leaves its result in the same place.
std::vector<const void*> Generator::Pin(const std::set<const void*>& keys) {
    std::vector<const void*> ordered(keys.begin(), keys.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [&](const void* a, const void* b) { return vars_.Order(a) < vars_.Order(b); });
    std::vector<const void*> pinned;
    for (const void* key : ordered) {
        auto it = vars_.find(key);
        if (it == vars_.end() || it->second.pinned) continue;
        Value storage = NewFlat(it->second.value.size());
        if (!storage.empty()) EmitGrouped(ir::kMov, storage, {it->second.value});
        for (const Comp& c : storage) mutable_[static_cast<std::size_t>(c.reg)] = true;
        // The registers now hold the value; what is known about it stays known until a join.
        it->second.storage = storage;
        it->second.pinned = true;
        pinned.push_back(key);
    }
    return pinned;
}

void Generator::Unpin(const std::vector<const void*>& keys) {
    for (const void* key : keys) {
        VarState& state = vars_[key];
        state.pinned = false;
        state.value = state.storage;
        for (const Comp& c : state.value)
            if (c.file == File::Temp) mutable_[static_cast<std::size_t>(c.reg)] = false;
    }
}

Generator::WriteContext Generator::CurrentContext() const {
    WriteContext c;
    if (!frames_.empty()) {
        c.retKey = &frames_.back()->retKey;
        c.retFlagKey = &frames_.back()->retFlagKey;
    }
    if (!loops_.empty() && loopFrame_.back() == frames_.size()) {
        c.contKey = &loops_.back()->contKey;
        if (loops_.back()->unrolled) c.brkKey = &loops_.back()->brkKey;
    }
    return c;
}

// The walks keep their own stack rather than recursing per node, since an expression nests as
// deep as a chain of operators is long; a function's writes are found once per compile.
void Generator::CollectWrites(const Stmt* root, const WriteContext& rootContext, std::set<const void*>& out) {
    struct Item {
        const Stmt* stmt;
        WriteContext ctx;
    };
    std::vector<Item> stack{{root, rootContext}};
    while (!stack.empty()) {
        Item item = stack.back();
        stack.pop_back();
        const Stmt* s = item.stmt;
        const WriteContext& ctx = item.ctx;
        if (!s) continue;
        switch (s->kind) {
            case StmtKind::Return:
                if (ctx.retKey) {
                    out.insert(ctx.retKey);
                    out.insert(ctx.retFlagKey);
                }
                break;
            case StmtKind::Continue:
                if (ctx.contKey) out.insert(ctx.contKey);
                break;
            case StmtKind::Break:
                if (ctx.brkKey) out.insert(ctx.brkKey);
                break;
            default: break;
        }
        WriteContext inner = ctx;
        if (s->kind == StmtKind::For || s->kind == StmtKind::While || s->kind == StmtKind::DoWhile) {
            inner.contKey = nullptr;
            inner.brkKey = nullptr;
        }
        if (s->kind == StmtKind::Switch) inner.brkKey = nullptr;
        CollectWrites(s->expr.get(), out);
        CollectWrites(s->step.get(), out);
        for (auto& d : s->decls) CollectWrites(d->init.get(), out);
        for (auto& child : s->body) stack.push_back({child.get(), inner});
        for (auto& c : s->cases)
            for (auto& child : c.body) stack.push_back({child.get(), inner});
        stack.push_back({s->init.get(), inner});
        stack.push_back({s->then.get(), inner});
        stack.push_back({s->otherwise.get(), inner});
    }
}

const void* Generator::RootKey(const Expr* e) {
    while (e->kind == ExprKind::Member || e->kind == ExprKind::Index) e = e->operands[0].get();
    return e->kind == ExprKind::Name ? e->variable : nullptr;
}

void Generator::CollectWrites(const Expr* root, std::set<const void*>& out) {
    std::vector<const Expr*> stack{root};
    while (!stack.empty()) {
        const Expr* e = stack.back();
        stack.pop_back();
        if (!e) continue;
        if (e->kind == ExprKind::Assign ||
            (e->kind == ExprKind::Unary && e->op >= Op::PreIncrement && e->op <= Op::PostDecrement)) {
            if (const void* k = RootKey(e->operands[0].get())) out.insert(k);
        }
        if (e->kind == ExprKind::Call) {
            if (e->function) {
                for (std::size_t i = 0; i < e->operands.size() && i < e->function->params.size(); ++i)
                    if (e->function->params[i]->direction != ParamDirection::In)
                        if (const void* k = RootKey(e->operands[i].get())) out.insert(k);
                const std::set<const void*>& body = FunctionWrites(*e->function);
                out.insert(body.begin(), body.end());
            } else if (e->intrinsic == static_cast<int>(Intrinsic::Sincos) ||
                       e->intrinsic == static_cast<int>(Intrinsic::Modf)) {
                for (std::size_t i = 1; i < e->operands.size(); ++i)
                    if (const void* k = RootKey(e->operands[i].get())) out.insert(k);
            }
        }
        for (auto& op : e->operands) stack.push_back(op.get());
    }
}

// A call chain deeper than inlining allows is refused when it is generated, so what it writes
// past that depth does not matter.
const std::set<const void*>& Generator::FunctionWrites(const FunctionDecl& f) {
    auto found = functionWrites_.find(&f);
    if (found != functionWrites_.end()) return found->second;
    static const std::set<const void*> none;
    if (functionWalkDepth_ > kCallDepthLimit) return none;
    ++functionWalkDepth_;
    std::set<const void*> writes;
    CollectWrites(f.body.get(), WriteContext{}, writes);
    --functionWalkDepth_;
    return functionWrites_[&f] = std::move(writes);
}

void Generator::WarnIfUninitialized(const VarState& state, SourcePos pos) {
    if (state.uninitialized && !frames_.empty())
        Error(Diag::UninitializedVariable, pos, {frames_.back()->function->name});
}

// After a region that may not have run, what was uninitialized before may still be.
void Generator::MergeUninitialized(const VarTable& other, const std::set<const void*>& written) {
    for (const void* key : written) {
        auto here = vars_.find(key);
        auto there = other.find(key);
        if (here != vars_.end() && there != other.end() && there->second.uninitialized)
            here->second.uninitialized = true;
    }
}

}  // namespace hlsl::codegen
