// Arithmetic on values: operations on literals fold at compile time, with the reference compiler's
// integer wrap-around; the others become instructions (cmp or slt/sge where each profile has them).

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/hlsl/ConstantFolding.hpp"
#include "platform/hlsl/codegen/Generator.hpp"

namespace hlsl::codegen {

// Two operands of one size, both literal: their lanes folded now, so that no instruction is needed.
std::optional<Value> Generator::FoldBoth(const Value& a, const Value& b, const Fold2& fold) {
    // An empty value counts as not literal, so it yields nullopt. The loop indexes b by a's size,
    // which is why callers broadcast both operands first.
    if (!AllLiteral(a) || !AllLiteral(b)) return std::nullopt;
    Value out;
    for (std::size_t i = 0; i < a.size(); ++i) out.push_back(Lit(fold(a[i].value, b[i].value)));
    return out;
}

// A literal fold ignores the saturate flag, so the fold function must include the clamp itself, as
// the one in Saturate does. Scalar opcodes go through EachScalar so that repeated elements share
// one instruction.
Value Generator::Op1(std::uint16_t opcode, const Value& a, const Fold1& fold, bool scalar, bool saturate) {
    if (AllLiteral(a)) {
        Value out;
        for (const Comp& c : a) out.push_back(Lit(fold(c.value)));
        return out;
    }
    if (scalar) return EachScalar(opcode, {a}, saturate);
    Value out = NewFlat(a.size());
    EmitGrouped(opcode, out, {a}, scalar, saturate);
    return out;
}

namespace {

// Literals are compared by their bits: 0.0 and -0.0 stay apart, since their reciprocals differ in
// sign, and a NaN matches an identical NaN. A relative element matches nothing, not even itself,
// so each one is computed on its own.
bool SameElement(const Comp& a, const Comp& b) {
    if (a.IsLiteral() || b.IsLiteral())
        return a.IsLiteral() && b.IsLiteral() && std::memcmp(&a.value, &b.value, sizeof a.value) == 0;
    return SameRegister(a, b) && a.comp == b.comp && !a.relative;
}

}  // namespace

// A scalar operation takes one element per instruction: elements that repeat (x / s over a vector
// divides each element by one reciprocal of s) are computed once.
Value Generator::EachScalar(std::uint16_t opcode, const std::vector<Value>& srcs, bool saturate) {
    // The first operand sets the count, so all operands must already have its size.
    const std::size_t n = srcs[0].size();
    std::vector<std::size_t> first(n);
    std::vector<std::size_t> distinct;
    for (std::size_t k = 0; k < n; ++k) {
        // Assume element k is new and would take the next slot in distinct; a match below replaces
        // that with the earlier slot. For elements x, y, x this gives first = {0, 1, 0} and
        // distinct = {0, 1}, so two results are computed and the first is used twice.
        first[k] = distinct.size();
        for (std::size_t d = 0; d < distinct.size(); ++d) {
            bool same = true;
            // Every operand has to repeat, not just one: pow(x, 2) and pow(x, 3) share a base but
            // remain two computations.
            for (const Value& s : srcs) same = same && SameElement(s[distinct[d]], s[k]);
            if (same) {
                first[k] = d;
                break;
            }
        }
        if (first[k] == distinct.size()) distinct.push_back(k);
    }
    std::vector<Value> picked(srcs.size());
    for (std::size_t j = 0; j < srcs.size(); ++j)
        for (std::size_t k : distinct) picked[j].push_back(srcs[j][k]);
    Value computed = NewFlat(distinct.size());
    EmitGrouped(opcode, computed, picked, true, saturate);
    Value out;
    // Spread the distinct results back to the original positions; repeated elements then name the
    // same register element.
    for (std::size_t k = 0; k < n; ++k) out.push_back(computed[first[k]]);
    return out;
}

Value Generator::Op2(std::uint16_t opcode, const Value& a0, const Value& b0, const Fold2& fold) {
    // The longer operand sets the result size. Broadcast repeats a single element and pads any
    // other shorter value with literal zeros.
    std::size_t n = std::max(a0.size(), b0.size());
    Value a = Broadcast(a0, n), b = Broadcast(b0, n);
    if (auto folded = FoldBoth(a, b, fold)) return *folded;
    Value out = NewFlat(n);
    EmitGrouped(opcode, out, {a, b});
    return out;
}

Value Generator::Op3(std::uint16_t opcode, const Value& a0, const Value& b0, const Value& c0, const Fold3& fold) {
    std::size_t n = std::max({a0.size(), b0.size(), c0.size()});
    Value a = Broadcast(a0, n), b = Broadcast(b0, n), c = Broadcast(c0, n);
    // Folding needs all three operands literal; with one register element among them the whole
    // operation becomes instructions.
    if (AllLiteral(a) && AllLiteral(b) && AllLiteral(c)) {
        Value out;
        for (std::size_t i = 0; i < n; ++i) out.push_back(Lit(fold(a[i].value, b[i].value, c[i].value)));
        return out;
    }
    Value out = NewFlat(n);
    EmitGrouped(opcode, out, {a, b, c});
    return out;
}

bool Generator::AllEqual(const Value& v, float f) {
    // Either sign of zero matches 0.0f, which lets Sub(x, 0) take the shortcut in Add although Neg
    // has turned the zero into -0.0. An empty value is equal to nothing.
    for (const Comp& c : v)
        if (!c.IsLiteral() || c.value != f) return false;
    return !v.empty();
}

// x + 0 and x * 1 need no instruction.
Value Generator::Add(const Value& a, const Value& b) {
    // The size test keeps the result's width: a scalar plus a three-element zero must still give
    // three elements, so it goes on to Op2. Two literal operands also go there, to be folded.
    if (!AllLiteral(a) && AllEqual(b, 0.0f) && a.size() >= b.size()) return a;
    if (!AllLiteral(b) && AllEqual(a, 0.0f) && b.size() >= a.size()) return b;
    return Op2(ir::kAdd, a, b, [](float x, float y) { return x + y; });
}

Value Generator::Mul(const Value& a, const Value& b) {
    if (!AllLiteral(a) && AllEqual(b, 1.0f) && a.size() >= b.size()) return a;
    if (!AllLiteral(b) && AllEqual(a, 1.0f) && b.size() >= a.size()) return b;
    return Op2(ir::kMul, a, b, [](float x, float y) { return x * y; });
}

Value Generator::Neg(const Value& a) {
    Value out;
    // No instruction is emitted: a literal changes sign, and a register element flips the negation
    // flag it is read with.
    for (const Comp& c : a) out.push_back(Negated(c));
    return out;
}

Value Generator::Sub(const Value& a, const Value& b) { return Add(a, Neg(b)); }

Value Generator::Mad(const Value& a, const Value& b, const Value& c) {
    return Op3(ir::kMad, a, b, c, [](float x, float y, float z) { return x * y + z; });
}

Value Generator::Min(const Value& a, const Value& b) {
    return Op2(ir::kMin, a, b, [](float x, float y) { return std::min(x, y); });
}

Value Generator::Max(const Value& a, const Value& b) {
    return Op2(ir::kMax, a, b, [](float x, float y) { return std::max(x, y); });
}

Value Generator::Frc(const Value& a) {
    // The fraction is measured from the floor, so it is not negative for negative input: -1.25
    // gives 0.75. Floor relies on this, as -1.25 - 0.75 = -2.
    return Op1(ir::kFrc, a, [](float x) { return x - std::floor(x); });
}

Value Generator::Abs(const Value& a) {
    return Op1(ir::kAbs, a, [](float x) { return std::fabs(x); });
}

Value Generator::Saturate(const Value& a) {
    return Op1(
        ir::kMov, a, [](float x) { return std::min(std::max(x, 0.0f), 1.0f); }, false, true);
}

Value Generator::Rcp(const Value& a) {
    return Op1(
        ir::kRcp, a, [](float x) { return 1.0f / x; }, true);
}

Value Generator::Rsq(const Value& a) {
    // The fold takes the magnitude first, as the rsq instruction does: -4 gives 0.5. Log2 treats
    // its operand the same way.
    return Op1(
        ir::kRsq, a, [](float x) { return 1.0f / std::sqrt(std::fabs(x)); }, true);
}

Value Generator::Exp2(const Value& a) {
    return Op1(
        ir::kExp, a, [](float x) { return std::exp2(x); }, true);
}

Value Generator::Log2(const Value& a) {
    return Op1(
        ir::kLog, a, [](float x) { return std::log2(std::fabs(x)); }, true);
}

Value Generator::Pow(const Value& a0, const Value& b0) {
    std::size_t n = std::max(a0.size(), b0.size());
    // EachScalar does no broadcasting of its own, so both operands are brought to one size here.
    Value a = Broadcast(a0, n), b = Broadcast(b0, n);
    if (auto folded = FoldBoth(a, b, [](float x, float y) { return std::pow(x, y); })) return *folded;
    return EachScalar(ir::kPow, {a, b}, false);
}

Value Generator::Floor(const Value& a) { return Sub(a, Frc(a)); }

Value Generator::Sqrt(const Value& a) {
    // Literals take the root directly, since chaining the folds of Rsq and Rcp would round twice.
    if (AllLiteral(a)) {
        Value out;
        for (const Comp& c : a) out.push_back(Lit(std::sqrt(c.value)));
        return out;
    }
    return Rcp(Rsq(a));
}

// Comparisons give 0 or 1. Vertex shaders have slt/sge; pixel shaders select with cmp.
Value Generator::Less(const Value& a, const Value& b) {
    if (!pixel_) return Op2(ir::kSlt, a, b, [](float x, float y) { return x < y ? 1.0f : 0.0f; });
    std::size_t n = std::max(a.size(), b.size());
    Value ba = Broadcast(a, n), bb = Broadcast(b, n);
    if (auto folded = FoldBoth(ba, bb, [](float x, float y) { return x < y ? 1.0f : 0.0f; })) return *folded;
    // a < b exactly when a - b is negative, so the non-negative side, which includes equality,
    // gives 0. GreaterEqual uses the same difference with the two results swapped.
    return Select01(Sub(ba, bb), 0.0f, 1.0f);
}

Value Generator::GreaterEqual(const Value& a, const Value& b) {
    if (!pixel_) return Op2(ir::kSge, a, b, [](float x, float y) { return x >= y ? 1.0f : 0.0f; });
    std::size_t n = std::max(a.size(), b.size());
    Value ba = Broadcast(a, n), bb = Broadcast(b, n);
    if (auto folded = FoldBoth(ba, bb, [](float x, float y) { return x >= y ? 1.0f : 0.0f; })) return *folded;
    return Select01(Sub(ba, bb), 1.0f, 0.0f);
}

// cmp(x, ifNonNegative, ifNegative) with literal results.
Value Generator::Select01(const Value& x, float nonNegative, float negative) {
    // This emits cmp, so it is called on the pixel shader paths only. A zero x counts as
    // non-negative.
    return Op3(ir::kCmp, x, Lits(x.size(), nonNegative), Lits(x.size(), negative),
               [](float v, float p, float q) { return v >= 0 ? p : q; });
}

Value Generator::Equal(const Value& a, const Value& b) {
    std::size_t n = std::max(a.size(), b.size());
    Value ba = Broadcast(a, n), bb = Broadcast(b, n);
    if (auto folded = FoldBoth(ba, bb, [](float x, float y) { return x == y ? 1.0f : 0.0f; })) return *folded;
    if (pixel_) {
        // -|a - b| >= 0 only when they are equal
        Value d = Sub(ba, bb);
        Value out = NewFlat(n);
        EmitCmpAbsNeg(out, d, 1.0f, 0.0f);
        return out;
    }
    // Both a >= b and b >= a hold only for equal elements, so the product of the two 0/1 results
    // is 1 just then.
    return Mul(GreaterEqual(ba, bb), GreaterEqual(bb, ba));
}

void Generator::EmitCmpAbsNeg(const Value& out, const Value& d, float equal, float different) {
    // One grouped operation may become several instructions, so the position before it is kept and
    // each one appended after it is patched.
    std::size_t start = shader_.code.size();
    EmitGrouped(ir::kCmp, out, {d, Lits(d.size(), equal), Lits(d.size(), different)});
    for (std::size_t i = start; i < shader_.code.size(); ++i) {
        Src& s = shader_.code[i].src[0];
        if (s.file == File::Literal) continue;
        s.modifier = ir::kAbsNegate;  // -|x|, whatever sign x carried
    }
    // A literal difference cannot reach here: both operands literal folds above.
}

Value Generator::NotEqual(const Value& a, const Value& b) {
    return Sub(Lits(std::max(a.size(), b.size()), 1.0f), Equal(a, b));
}

// Any nonzero element becomes 1, negatives and fractions included: -3.5 gives 1.
Value Generator::ToBool(const Value& a) { return NotEqual(a, Lits(a.size(), 0.0f)); }

// c ? a : b per element, c being 0 or 1.
Value Generator::Select(const Value& c0, const Value& a0, const Value& b0) {
    std::size_t n = std::max({c0.size(), a0.size(), b0.size()});
    Value c = Broadcast(c0, n), a = Broadcast(a0, n), b = Broadcast(b0, n);
    Value out;
    bool allLiteral = AllLiteral(c);
    // A literal condition picks elements without any instruction, even when a and b live in
    // registers. Here any nonzero condition selects a.
    if (allLiteral) {
        for (std::size_t i = 0; i < n; ++i) out.push_back(c[i].value != 0 ? a[i] : b[i]);
        return out;
    }
    // cmp tests for >= 0, so the condition is negated and the choices are swapped: c = 1 becomes
    // -1 and picks a, while c = 0 becomes -0, which still counts as >= 0, and picks b.
    if (pixel_) return Op3(ir::kCmp, Neg(c), b, a, [](float x, float p, float q) { return x >= 0 ? p : q; });
    // b + c * (a - b)
    return Mad(c, Sub(a, b), b);
}

// Halfway cases go to the even neighbour, as the language documents. Adding 2^23 with x's sign and taking
// it away again rounds x as IEEE addition rounds, to the nearest with ties to even; from 2^23 up every
// float is whole already and is kept (floor(x + 0.5) is wrong there, and just below each half).
Value Generator::Round(const Value& a) {
    if (AllLiteral(a)) {
        Value out;
        // nearbyint follows the current rounding mode, by default to nearest with ties to even:
        // 2.5 gives 2 and 3.5 gives 4.
        for (const Comp& c : a) out.push_back(Lit(std::nearbyint(c.value)));
        return out;
    }
    const std::size_t n = a.size();
    const float whole = 8388608.0f;
    // The vertex form turns the 0/1 comparison into a signed shift: 1 gives 2^24 - 2^23 = 2^23,
    // and 0 gives -2^23.
    Value shift =
        pixel_ ? Select01(a, whole, -whole) : Mad(GreaterEqual(a, Lits(n, 0)), Lits(n, 2 * whole), Lits(n, -whole));
    // For 2.5 the sum 8388610.5 is not representable and rounds to 8388610, leaving 2. The shift
    // needs x's sign: -2.5 + 2^23 = 8388605.5 is representable, so the fraction would survive.
    Value rounded = Sub(Add(a, shift), shift);
    return Select(GreaterEqual(Lits(n, whole), Abs(a)), rounded, a);
}

Value Generator::Trunc(const Value& a) {
    if (AllLiteral(a)) {
        Value out;
        for (const Comp& c : a) out.push_back(Lit(std::trunc(c.value)));
        return out;
    }
    // Flooring the magnitude and restoring the sign rounds toward zero: -2.75 becomes 2.75, then
    // 2, then -2, where a plain floor would give -3.
    Value magnitude = Abs(a);
    Value whole = Floor(magnitude);
    Value sign = pixel_ ? Select01(a, 1.0f, -1.0f)
                        : Mad(GreaterEqual(a, Lits(a.size(), 0)), Lits(a.size(), 2), Lits(a.size(), -1));
    return Mul(whole, sign);
}

Value Generator::Dot(const Value& a, const Value& b) {
    // The longer operand is cut to the shorter one's length, not padded.
    std::size_t n = std::min(a.size(), b.size());
    Value x(a.begin(), a.begin() + static_cast<long>(n)), y(b.begin(), b.begin() + static_cast<long>(n));
    if (AllLiteral(x) && AllLiteral(y)) {
        float sum = 0;
        for (std::size_t i = 0; i < n; ++i) sum += x[i].value * y[i].value;
        return {Lit(sum)};
    }
    if (n == 1) return Mul(x, y);
    // Two elements need no dot instruction: one multiply, then the sum of its two products.
    if (n == 2) {
        Value p = Mul(x, y);
        return Add({p[0]}, {p[1]});
    }
    // The sources and the result register are obtained before Append, so no other member is called
    // while the reference to the new instruction is held.
    Src sa = AsSource(x), sb = AsSource(y);
    Value out = NewFlat(1);
    // Every size other than 3 that gets here takes dp4, so operands must have at most four
    // elements.
    Inst& inst = Append(n == 3 ? ir::kDp3 : ir::kDp4);
    inst.hasDst = true;
    inst.dst.file = File::Temp;
    inst.dst.reg = out[0].reg;
    inst.dst.mask = 1;
    inst.srcCount = 2;
    inst.src[0] = sa;
    inst.src[1] = sb;
    return out;
}

// Literal integer arithmetic as the reference compiler folds it (ConstantFolding.hpp).
Value Generator::Wrap(const Value& v, BaseType base) {
    if (base != BaseType::Int && base != BaseType::Uint) return v;
    // Wrapping applies to wholly literal values; one register element leaves the entire value as
    // it is.
    if (!AllLiteral(v)) return v;
    Value out = v;
    for (Comp& c : out) c.value = IntegerResult(c.value, base);
    return out;
}

Value Generator::Arithmetic(Op op, const Value& a, const Value& b, const Type& type, SourcePos pos) {
    // Bool divides as an integer, although Wrap leaves Bool results alone.
    bool integral = type.base == BaseType::Int || type.base == BaseType::Uint || type.base == BaseType::Bool;
    switch (op) {
        case Op::Add: return Wrap(Add(a, b), type.base);
        case Op::Sub: return Wrap(Sub(a, b), type.base);
        case Op::Mul: return Wrap(Mul(a, b), type.base);
        case Op::Div:
        case Op::Mod: {
            std::size_t n = std::max(a.size(), b.size());
            Value x = Broadcast(a, n), y = Broadcast(b, n);
            // Only a divisor known at compile time can be reported, and once per operation however
            // many of its elements are zero.
            for (const Comp& c : y) {
                if (c.IsLiteral() && c.value == 0) {
                    if (integral)
                        Error(Diag::IntegerDivideByZero, pos);
                    else
                        Error(Diag::FloatDivideByZero, pos);
                    break;
                }
            }
            // Literals are divided directly rather than as x * (1 / y), whose two roundings can
            // miss the exact quotient.
            if (AllLiteral(x) && AllLiteral(y)) {
                Value out;
                for (std::size_t i = 0; i < n; ++i) {
                    // By zero (reported above) an integer gives 0 and a float what the division gives.
                    float r = integral ? 0.0f : (op == Op::Div ? x[i].value / y[i].value : std::fmod(x[i].value, 0.0f));
                    FoldBinary(op, type.base, x[i].value, y[i].value, r);
                    out.push_back(Lit(r));
                }
                return out;
            }
            Value quotient = Mul(x, Rcp(y));
            if (op == Op::Div && !integral) return quotient;
            // Float Mod needs this too: 7.5 mod 2 has the quotient 3.75, cut to 3, and leaves 1.5.
            // Truncation gives the remainder x's sign, so -7.5 mod 2 leaves -1.5.
            Value whole = Trunc(quotient);
            if (integral) {
                // rcp is not exact: the truncated quotient may be one off. The remainder tells:
                // too small when |r| >= |y|, too large when r and x differ in sign.
                Value r = Sub(x, Mul(whole, y));
                // If 6 / 3 was truncated to 1, r = 3 and |r| >= |y| makes low 1. If 5 / 3 came out
                // as 2, r = -1 and r * x = -5 makes high 1.
                Value low = GreaterEqual(Abs(r), Abs(y));
                Value high = Less(Mul(r, x), Lits(n, 0));
                // Direction is the quotient's sign, 1 or -1, so that the correction moves away
                // from zero when low is set and toward it when high is. For -6 / 3 cut to -1, r =
                // -3 sets low, and -1 * (1 - 0) + -1 = -2.
                Value direction = Mad(GreaterEqual(Mul(x, y), Lits(n, 0)), Lits(n, 2), Lits(n, -1));
                whole = Mad(direction, Sub(low, high), whole);
            }
            if (op == Op::Div) return whole;
            // The remainder is taken again from the corrected quotient; the earlier r may belong
            // to one that was off by one.
            return Sub(x, Mul(whole, y));
        }
        default: break;
    }
    return a;
}

}  // namespace hlsl::codegen
