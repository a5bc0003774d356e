// Function calls: every call is inlined, its parameters becoming variables of a new frame, and its
// out and inout arguments written back through the casts they were passed with.

#include <algorithm>
#include <string>
#include <vector>

#include "platform/hlsl/codegen/Generator.hpp"

namespace hlsl::codegen {

// Arguments are evaluated in order, each once: an out or inout argument's place (subscripts and
// all) is found where the argument stands, and the same place takes the value back.
Value Generator::EmitCall(const Expr& call) {
    const FunctionDecl& f = *call.function;
    if (frames_.size() > kCallDepthLimit) {
        Error(Diag::NestingTooDeep, call.pos, {std::to_string(kCallDepthLimit)});
        return Zeros(f.returnType);
    }
    std::vector<Value> args;
    std::vector<Lvalue> places(f.params.size());
    std::vector<bool> placed(f.params.size(), false);
    std::vector<bool> laterWrites = LaterOperandsWrite(call.operands);
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        const VarDecl& p = *f.params[i];
        if (i < call.operands.size()) {
            const Expr& operand = *call.operands[i];
            Value v;
            if (p.direction == ParamDirection::In) {
                v = Emit(operand);
            } else {
                std::vector<const Expr*> casts;
                const Expr* target = &operand;
                while (target->kind == ExprKind::Cast) {
                    casts.push_back(target);
                    target = target->operands[0].get();
                }
                placed[i] = ResolveLvalue(*target, places[i]);
                if (p.direction == ParamDirection::InOut && placed[i]) {
                    WarnIfUninitialized(vars_[places[i].key], target->pos);
                    v = ReadLvalue(places[i]);
                    for (std::size_t c = casts.size(); c-- > 0;)
                        v = Convert(v, casts[c]->operands[0]->type, casts[c]->type);
                    v = Convert(v, operand.type, p.type);
                }
                // A float4 passed as a float3 takes back its first three elements, and no others.
                for (std::size_t c = casts.size(); c-- > 0;)
                    places[i].indices = NarrowPlace(places[i].indices, casts[c]->operands[0]->type, casts[c]->type);
                if (p.direction == ParamDirection::Out) {
                    v = Zeros(p.type);
                } else if (!placed[i]) {
                    v = Convert(Emit(operand), operand.type, p.type);
                }
            }
            args.push_back(laterWrites[i] ? Stable(v) : v);
        } else if (p.init) {
            args.push_back(Emit(*p.init));
        } else {
            args.push_back(Zeros(p.type));
        }
    }
    // A sampler or texture parameter stands for what the call passed.
    for (std::size_t i = 0; i < f.params.size() && i < call.operands.size(); ++i) {
        if (!f.params[i]->type.IsObject() && !(f.params[i]->type.IsArray() && f.params[i]->type.element->IsObject()))
            continue;
        ObjectRef passed;
        if (!ResolveObject(*call.operands[i], passed)) passed = ObjectRef{};
        objects_[f.params[i].get()] = passed;
    }
    Frame frame;
    frame.function = &f;
    for (std::size_t i = 0; i < f.params.size(); ++i) vars_[f.params[i].get()] = VarState{Stable(args[i]), false, {}};
    vars_[&frame.retKey] = VarState{Zeros(f.returnType), false, {}};
    vars_[&frame.retFlagKey] = VarState{Lits(1, 0), false, {}};
    frames_.push_back(&frame);
    EmitStatement(*f.body);
    frames_.pop_back();
    for (std::size_t i = 0; i < f.params.size() && i < call.operands.size(); ++i) {
        const VarDecl& p = *f.params[i];
        if (p.direction == ParamDirection::In || !placed[i]) continue;
        // Back through each cast the argument was written with: (int4)x truncates on the way.
        const Expr* target = call.operands[i].get();
        Value out = ConvertElements(vars_[f.params[i].get()].value, p.type, target->type);
        while (target->kind == ExprKind::Cast) {
            out = ConvertElements(out, target->type, target->operands[0]->type);
            target = target->operands[0].get();
        }
        if (out.size() > places[i].indices.size()) out.resize(places[i].indices.size());
        WriteElements(places[i].key, places[i].indices, out);
    }
    Value result = vars_[&frame.retKey].value;
    vars_.erase(&frame.retKey);
    vars_.erase(&frame.retFlagKey);
    return result;
}

// The elements of a place of type 'from' that a conversion to 'to' keeps.
std::vector<int> Generator::NarrowPlace(const std::vector<int>& indices, const Type& from, const Type& to) {
    std::vector<int> kept;
    if (from.IsMatrix() && to.IsMatrix()) {
        for (int r = 0; r < to.rows && r < from.rows; ++r)
            for (int c = 0; c < to.cols && c < from.cols; ++c) {
                std::size_t at = static_cast<std::size_t>(r * from.cols + c);
                if (at < indices.size()) kept.push_back(indices[at]);
            }
        return kept;
    }
    std::size_t n = std::min(indices.size(), static_cast<std::size_t>(std::max(to.Components(), 0)));
    return std::vector<int>(indices.begin(), indices.begin() + static_cast<long>(n));
}

// Element by element, keeping the count: the base conversions of a cast without its reshaping.
Value Generator::ConvertElements(const Value& v, const Type& from, const Type& to) {
    if (from.IsNumeric() && to.IsNumeric()) return ConvertBase(v, from.base, to.base);
    std::vector<BaseType> fromBases, toBases;
    LeafBases(from, fromBases);
    LeafBases(to, toBases);
    if (fromBases.empty() || toBases.empty()) return v;
    Value out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        BaseType a = fromBases[std::min(i, fromBases.size() - 1)], b = toBases[std::min(i, toBases.size() - 1)];
        out.push_back(ConvertBase({v[i]}, a, b)[0]);
    }
    return out;
}

}  // namespace hlsl::codegen
