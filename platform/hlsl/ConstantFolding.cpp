// The number rules of constant arithmetic, as the reference compiler folds literals at shader model 3.

#include "platform/hlsl/ConstantFolding.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace hlsl {

// Folds constant expressions on 32-bit floats, from single operations up to whole expression
// trees. EvaluateConstantInt starts EvaluateComponents, which recurses through the tree and
// flattens every value, scalar or struct, into one list of floats. On the way, FoldBinary does the
// arithmetic for each component pair, ConvertedTo changes bases and ConvertConstant fits a list to
// a type's size. Failure travels back up as false, and an output may then hold a partial list, so
// callers must test the result before reading it. No state is kept between calls.
float IntegerResult(float value, BaseType base) {
    if (base == BaseType::Int)
        return static_cast<float>(std::clamp(static_cast<double>(value), -2147483648.0, 2147483647.0));
    if (base != BaseType::Uint) return value;
    // fmod keeps the sign of its input, so a negative remainder is lifted by 2^32 before the cast,
    // which needs a value in range: -256 becomes 4294967040. Working in double keeps that sum
    // exact for whole numbers, where a float could not.
    double d = std::fmod(static_cast<double>(value), 4294967296.0);
    if (d < 0) d += 4294967296.0;
    return static_cast<float>(static_cast<std::uint32_t>(d));
}

// Truncation applies to floating sources only, since the other bases are taken to hold whole
// numbers already. Bringing a value into the range of int or uint is left to IntegerResult.
float ConvertedTo(float value, BaseType from, BaseType to) {
    const bool fromFloat = from == BaseType::Float || from == BaseType::Half || from == BaseType::Double;
    if (to == BaseType::Bool && from != BaseType::Bool) return value != 0 ? 1.0f : 0.0f;
    if ((to == BaseType::Int || to == BaseType::Uint) && fromFloat) return std::trunc(value);
    return value;
}

// The operands are already floats, so integer sums round as floats do: 16777216 + 1 stays
// 16777216. Comparisons and logical operators write 1 or 0 whatever the base, and out is left
// alone when the result is false.
bool FoldBinary(Op op, BaseType base, float a, float b, float& out) {
    const bool integral = base == BaseType::Int || base == BaseType::Uint || base == BaseType::Bool;
    switch (op) {
        case Op::Add: out = IntegerResult(a + b, base); return true;
        case Op::Sub: out = IntegerResult(a - b, base); return true;
        case Op::Mul: out = IntegerResult(a * b, base); return true;
        case Op::Div:
            if (b == 0) return false;
            // The quotient is cut toward zero, so -7 / 2 gives -3; the fmod below matches it, with
            // -7 % 2 giving -1.
            out = integral ? std::trunc(a / b) : a / b;
            return true;
        case Op::Mod:
            if (b == 0) return false;
            out = std::fmod(a, b);
            return true;
        case Op::Less: out = a < b; return true;
        case Op::Greater: out = a > b; return true;
        case Op::LessEqual: out = a <= b; return true;
        case Op::GreaterEqual: out = a >= b; return true;
        case Op::Equal: out = a == b; return true;
        case Op::NotEqual: out = a != b; return true;
        case Op::LogicalAnd: out = a != 0 && b != 0; return true;
        case Op::LogicalOr: out = a != 0 || b != 0; return true;
        default: return false;
    }
}

namespace {

// A value converted to a numeric type as a declaration or cast converts it: one component spreads,
// more are cut to the leading ones, and each converts from its base.
bool ConvertConstant(std::vector<float>& values, BaseType from, const Type& type) {
    const std::size_t count = static_cast<std::size_t>(type.Components());
    if (values.size() == 1 && count > 1 && type.IsNumeric()) values.assign(count, values[0]);
    // Too few components is a failure, not a cue to pad with zeros: two values cannot fill a
    // three-component type. After this test the resize can only shrink the list.
    if (values.size() < count) return false;
    values.resize(count);
    // A type that is not numeric keeps its components as they are, because a single base cannot
    // describe members of different bases.
    if (!type.IsNumeric()) return true;
    for (float& v : values) v = ConvertedTo(v, from, type.base);
    return true;
}

// The components of a constant expression in brace-list order (struct members, array elements and
// matrix rows one after another); false when the value is not known at compile time.
bool EvaluateComponents(const Expr& e, std::vector<float>& out, int depth) {
    // Bounds the recursion, so a chain of names that leads back to itself ends as "not known"
    // instead of exhausting the stack.
    if (depth > 64) return false;
    out.clear();
    switch (e.kind) {
        case ExprKind::IntLiteral:
            // As code generation writes the literal: the checker has cut an unsuffixed one to 32 bits.
            out.push_back(e.isUnsigned ? static_cast<float>(static_cast<std::uint32_t>(e.integer))
                                       : static_cast<float>(static_cast<std::int32_t>(e.integer)));
            return true;
        case ExprKind::BoolLiteral: out.push_back(e.integer ? 1.0f : 0.0f); return true;
        case ExprKind::FloatLiteral: out.push_back(static_cast<float>(e.number)); return true;
        case ExprKind::Name: {
            const VarDecl* v = e.variable;
            // A uniform's initializer is only a default that the application may replace, so it
            // does not count as known, even on a const variable.
            if (!v || !v->isConst || v->kind == VarKind::Uniform || !v->init) return false;
            return EvaluateComponents(*v->init, out, depth + 1) && ConvertConstant(out, v->init->type.base, v->type);
        }
        case ExprKind::InitList:
        case ExprKind::Constructor: {
            std::vector<float> part;
            for (const auto& op : e.operands) {
                if (!EvaluateComponents(*op, part, depth + 1)) return false;
                // Operands may differ in base, so each part is converted from its own before
                // joining the list: int2(1.7, 2) gives 1, 2.
                for (float& v : part) v = ConvertedTo(v, op->type.base, e.type.base);
                out.insert(out.end(), part.begin(), part.end());
            }
            // An initializer list is returned at whatever length it has; the Name case then fits
            // it to the declared type. A constructor knows its type and is fitted here.
            return e.kind == ExprKind::InitList || ConvertConstant(out, e.type.base, e.type);
        }
        case ExprKind::Cast:
            return EvaluateComponents(*e.operands[0], out, depth + 1) &&
                   ConvertConstant(out, e.operands[0]->type.base, e.type);
        case ExprKind::Member: {
            const Expr& base = *e.operands[0];
            std::vector<float> whole;
            if (!EvaluateComponents(base, whole, depth + 1)) return false;
            if (e.member == MemberKind::Swizzle) {
                // Indices may repeat or change the order, so .zx of 1, 2, 3 gives 3, 1.
                for (int index : e.swizzle) {
                    if (index < 0 || static_cast<std::size_t>(index) >= whole.size()) return false;
                    out.push_back(whole[static_cast<std::size_t>(index)]);
                }
                return !out.empty();
            }
            if (e.member != MemberKind::Field || !base.type.IsStruct() || e.fieldIndex < 0) return false;
            const auto& fields = base.type.structDef->fields;
            std::size_t offset = 0;
            // The field starts after the components of all fields before it: with a float2
            // followed by a float3, the second starts at 2 and takes components 2 to 4.
            for (int f = 0; f < e.fieldIndex; ++f)
                offset += static_cast<std::size_t>(fields[static_cast<std::size_t>(f)].type->Components());
            const std::size_t size = static_cast<std::size_t>(e.type.Components());
            if (offset + size > whole.size()) return false;
            out.assign(whole.begin() + static_cast<long>(offset), whole.begin() + static_cast<long>(offset + size));
            return true;
        }
        case ExprKind::Index: {
            // An element of an array, a row of a matrix or a component of a vector.
            std::vector<float> whole, index;
            if (!EvaluateComponents(*e.operands[0], whole, depth + 1) ||
                !EvaluateComponents(*e.operands[1], index, depth + 1) || index.size() != 1 || index[0] < 0)
                return false;
            const std::size_t size = static_cast<std::size_t>(e.type.Components());
            // The subscript drops its fraction, then counts in units of the result's size: row 1
            // of a float2x3 starts at component 3. Row 2 would need components 6 to 8 of six, and
            // the next test refuses it.
            const std::size_t at = static_cast<std::size_t>(index[0]) * size;
            if (size == 0 || at + size > whole.size()) return false;
            out.assign(whole.begin() + static_cast<long>(at), whole.begin() + static_cast<long>(at + size));
            return true;
        }
        case ExprKind::Unary: {
            if (!EvaluateComponents(*e.operands[0], out, depth + 1)) return false;
            for (float& v : out) {
                if (e.op == Op::Negate)
                    v = IntegerResult(-v, e.type.base);
                else if (e.op == Op::Not)
                    v = v == 0 ? 1.0f : 0.0f;
                else if (e.op != Op::Plus)
                    return false;
            }
            return true;
        }
        case ExprKind::Binary: {
            std::vector<float> a, b;
            if (!EvaluateComponents(*e.operands[0], a, depth + 1) || !EvaluateComponents(*e.operands[1], b, depth + 1))
                return false;
            // A single component pairs with each one of the other side, so 1, 2, 3 times 2 gives
            // 2, 4, 6; otherwise the longer side is cut to the shorter.
            const std::size_t count = a.size() == 1   ? b.size()
                                      : b.size() == 1 ? a.size()
                                                      : std::min(a.size(), b.size());
            // The left operand's base selects the integer or float rules for both sides; the
            // result type would not do, as a comparison yields bool.
            const BaseType base = e.operands[0]->type.base;
            for (std::size_t i = 0; i < count; ++i) {
                float value = 0;
                // One component without a value fails the whole expression, as in 4, 6 divided by
                // 2, 0.
                if (!FoldBinary(e.op, base, a[a.size() == 1 ? 0 : i], b[b.size() == 1 ? 0 : i], value)) return false;
                out.push_back(value);
            }
            return true;
        }
        default: return false;
    }
}

}  // namespace

// The number passes through a float on its way, so integers beyond 2^24 may come back rounded. On
// failure, value keeps what it held.
bool EvaluateConstantInt(const Expr& expr, std::int64_t& value) {
    std::vector<float> components;
    if (!EvaluateComponents(expr, components, 0) || components.size() != 1) return false;
    const double d = components[0];
    // Float arithmetic can overflow to infinity, as 1e30 * 1e30 does, and that has no integer to
    // return.
    if (!std::isfinite(d)) return false;
    // Far outside every range a caller accepts, and still defined to convert.
    constexpr double kLimit = 4611686018427387904.0;  // 2^62
    value = static_cast<std::int64_t>(std::clamp(std::trunc(d), -kLimit, kLimit));
    return true;
}

}  // namespace hlsl
