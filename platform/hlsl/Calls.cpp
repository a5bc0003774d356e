// Function calls: every call is inlined, its parameters becoming variables of a new frame, and its
// out and inout arguments written back through the casts they were passed with.

#include "platform/hlsl/Generator.hpp"

namespace hlsl::codegen {

Value Generator::EmitCall(const Expr& call) {
    const FunctionDecl& f = *call.function;
    if (frames_.size() > 64) {
        Error(Diag::NestingTooDeep, call.pos, {"64"});
        return Zeros(f.returnType);
    }
    std::vector<Value> args;
    for (std::size_t i = 0; i < f.params.size(); ++i) {
        const VarDecl& p = *f.params[i];
        if (i < call.operands.size()) {
            if (p.direction == ParamDirection::Out) args.push_back(Zeros(p.type));
            else if (p.direction == ParamDirection::InOut)
                args.push_back(Convert(Emit(*call.operands[i]), call.operands[i]->type, p.type));
            else args.push_back(Emit(*call.operands[i]));
        } else if (p.init) {
            args.push_back(Emit(*p.init));
        } else {
            args.push_back(Zeros(p.type));
        }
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
        if (p.direction == ParamDirection::In) continue;
        // Back through each cast the argument was written with: (int4)x truncates on the way.
        const Expr* target = call.operands[i].get();
        Value out = Convert(vars_[f.params[i].get()].value, p.type, target->type);
        while (target->kind == ExprKind::Cast) {
            out = Convert(out, target->type, target->operands[0]->type);
            target = target->operands[0].get();
        }
        Lvalue lv;
        if (ResolveLvalue(*target, lv)) WriteElements(lv.key, lv.indices, out);
    }
    Value result = vars_[&frame.retKey].value;
    vars_.erase(&frame.retKey);
    vars_.erase(&frame.retFlagKey);
    return result;
}

}  // namespace hlsl::codegen
