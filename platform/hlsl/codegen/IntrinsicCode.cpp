// The built-in functions as instructions: mul as dp3/dp4 or mad chains, sincos with range reduction,
// polynomial approximations where shader model 3 has no instruction.

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "platform/hlsl/Intrinsics.hpp"
#include "platform/hlsl/codegen/Generator.hpp"

namespace hlsl::codegen {

// Values are flat and row-major: element (r, c) sits at r * cols + c. A scalar on either side
// gives an element-wise product and two vectors give a one-element dot product. Everything else is
// a matrix product, built one result row at a time in one of three ways, chosen by how b lies in
// registers.
Value Generator::EmitMul(const Expr& e) {
    const Type& ta = e.operands[0]->type;
    const Type& tb = e.operands[1]->type;
    Value a = EmitOperand(*e.operands[0], e.operands[1].get());
    Value b = Emit(*e.operands[1]);
    if (ta.IsScalar() || tb.IsScalar()) return Mul(a, b);
    auto at = [](const Value& v, const Type& t, int r, int c) { return v[static_cast<std::size_t>(r * t.cols + c)]; };
    if (ta.IsVector() && tb.IsVector()) return Dot(a, b);
    // Treat a row vector as a 1xN matrix and a column vector as Nx1.
    int aRows = ta.IsVector() ? 1 : ta.rows, aCols = ta.cols;
    // A vector on the right turns its element count into rows, so a float4x4 times a float4 has
    // bRows 4 and bCols 1 and yields four elements.
    int bRows = tb.IsVector() ? tb.cols : tb.rows, bCols = tb.IsVector() ? 1 : tb.cols;
    Type ma = Type::Matrix(ta.base, aRows, aCols);
    Type mb = Type::Matrix(tb.base, bRows, bCols);
    // With unequal inner sizes only the shared part counts: a 3x4 matrix times a float3 gives
    // inner 3, and the last column of a is ignored.
    int inner = std::min(aCols, bRows);
    Value out;
    for (int r = 0; r < aRows; ++r) {
        Value row;
        for (int k = 0; k < inner; ++k) row.push_back(at(a, ma, r, k));
        // Each result element is a dot product of the row with a column; columns of a
        // column-major uniform sit in one register each, which is what dp4 wants.
        Value rowResult;
        // True when every column of b can be read as one source operand. Literals are refused
        // here, and with inner 1 there is nothing to compare, so it stays true.
        bool columnsInOneRegister = true;
        for (int c = 0; c < bCols && columnsInOneRegister; ++c)
            for (int k = 1; k < inner; ++k)
                columnsInOneRegister = columnsInOneRegister && SameRegister(at(b, mb, k, c), at(b, mb, 0, c)) &&
                                       !at(b, mb, 0, c).IsLiteral();
        // The same question for the rows of b. A single column passes trivially, which is why the
        // mad chain below also asks for bCols > 1.
        bool rowsInOneRegister = true;
        for (int k = 0; k < inner && rowsInOneRegister; ++k)
            for (int c = 1; c < bCols; ++c)
                rowsInOneRegister = rowsInOneRegister && SameRegister(at(b, mb, k, c), at(b, mb, k, 0));
        // With rows but not columns in registers, as in a matrix made by NewValue, a dp per column
        // would first need movs to gather each column. Scaling whole rows avoids that: a row times
        // a 4x4 matrix takes one mul and three mads.
        if (!columnsInOneRegister && rowsInOneRegister && bCols > 1 && !AllLiteral(row)) {
            // r = sum over k of row[k] * b[k]: mul then mad chain
            Value acc;
            for (int k = 0; k < inner; ++k) {
                Value bk;
                for (int c = 0; c < bCols; ++c) bk.push_back(at(b, mb, k, c));
                // row[k] is repeated bCols times so that it scales the whole of row k. The first
                // step has no sum to add to, so it must be a mul.
                acc = k == 0 ? Mul(Value(static_cast<std::size_t>(bCols), row[static_cast<std::size_t>(k)]), bk)
                             : Mad(Value(static_cast<std::size_t>(bCols), row[static_cast<std::size_t>(k)]), bk, acc);
            }
            rowResult = acc;
        } else if ((inner == 3 || inner == 4) && !AllLiteral(row) && bCols <= 4) {
            // One register for the row, one dp per column into one register of results.
            Src rowSource = AsSource(row);
            // The results share the single register result[0].reg, one mask bit per column. This
            // holds only because bCols is at most 4 in this branch.
            Value result = NewFlat(static_cast<std::size_t>(bCols));
            for (int c = 0; c < bCols; ++c) {
                Value column;
                for (int k = 0; k < inner; ++k) column.push_back(at(b, mb, k, c));
                // AsSource may append movs of its own, so it has to run before Append: the movs
                // must come ahead of the dp that reads them, and inst must refer to the dp.
                Src columnSource = AsSource(column);
                Inst& inst = Append(inner == 3 ? ir::kDp3 : ir::kDp4);
                inst.hasDst = true;
                inst.dst.file = File::Temp;
                inst.dst.reg = result[0].reg;
                inst.dst.mask = static_cast<std::uint8_t>(1 << c);
                inst.srcCount = 2;
                inst.src[0] = rowSource;
                inst.src[1] = columnSource;
            }
            rowResult = result;
        } else {
            // What remains is mainly inner sizes without a dp3 or dp4 and rows made entirely of
            // literals. Each column then goes through Dot, which returns one element.
            for (int c = 0; c < bCols; ++c) {
                Value column;
                for (int k = 0; k < inner; ++k) column.push_back(at(b, mb, k, c));
                Value d = Dot(row, column);
                rowResult.push_back(d[0]);
            }
        }
        out.insert(out.end(), rowResult.begin(), rowResult.end());
    }
    return out;
}

// sin and cos through sincos, whose operand must lie in [-pi, pi].
Value Generator::SinCos(const Value& x, bool wantSin) {
    // Literal operands are computed here with the C++ functions, so they need neither the range
    // reduction nor any instruction.
    if (AllLiteral(x)) {
        Value out;
        for (const Comp& c : x) out.push_back(Lit(wantSin ? std::sin(c.value) : std::cos(c.value)));
        return out;
    }
    // The reduction is frac(x / 2pi + 0.5) * 2pi - pi, which shifts x by whole turns. For x = 7: 7
    // / 2pi + 0.5 is about 1.614, its fraction 0.614 scales to 3.858, and subtracting pi leaves
    // 0.717, which is 7 - 2pi.
    const float twoPi = 6.28318530717958647692f;
    Value reduced = Mad(Frc(Mad(x, Lits(x.size(), 1.0f / twoPi), Lits(x.size(), 0.5f))), Lits(x.size(), twoPi),
                        Lits(x.size(), -3.14159265358979323846f));
    Value out;
    // sincos reads one scalar through a replicated swizzle, so each element gets its own
    // instruction and its own temporary.
    for (const Comp& c : reduced) {
        int reg = NewTemp();
        Inst& inst = Append(ir::kSinCos);
        inst.hasDst = true;
        inst.dst.file = File::Temp;
        inst.dst.reg = reg;
        // sincos puts the cosine in x and the sine in y. The mask (2 is y, 1 is x) must agree with
        // r.comp below, or the result would name a component that was not written.
        inst.dst.mask = wantSin ? 2 : 1;
        inst.srcCount = 1;
        Src s;
        s.file = c.file;
        s.reg = c.reg;
        s.offset = c.offset;
        s.swizzle = {c.comp, c.comp, c.comp, c.comp};
        s.modifier = c.neg ? ir::kNegate : ir::kNone;
        inst.src[0] = s;
        Comp r;
        r.file = File::Temp;
        r.reg = reg;
        r.comp = wantSin ? 1 : 0;
        out.push_back(r);
    }
    return out;
}

// atan for any argument: reduce to [0, 1], a polynomial, then undo the reduction.
Value Generator::Atan2(const Value& y, const Value& x) {
    std::size_t n = std::max(y.size(), x.size());
    Value Y = Broadcast(y, n), X = Broadcast(x, n);
    if (auto folded = FoldBoth(Y, X, [](float y, float x) { return std::atan2(y, x); })) return *folded;
    Value ax = Abs(X), ay = Abs(Y);
    // Dividing the smaller magnitude by the larger keeps t within [0, 1], the range the polynomial
    // covers.
    Value big = Max(ax, ay), small = Min(ax, ay);
    Value t = Mul(small, Rcp(big));
    Value t2 = Mul(t, t);
    // minimax polynomial for atan on [0, 1]
    Value p = Mad(t2, Lits(n, -0.0134804f), Lits(n, 0.0574773f));
    // Horner steps in t squared; the final multiplication by t makes the polynomial odd.
    p = Mad(p, t2, Lits(n, -0.1212390f));
    p = Mad(p, t2, Lits(n, 0.1956359f));
    p = Mad(p, t2, Lits(n, -0.3329946f));
    p = Mad(p, t2, Lits(n, 0.9999956f));
    Value r = Mul(p, t);
    // The reduction is undone in this order: swapped magnitudes, then negative x, then the sign of
    // y. For y = -2, x = -1: t is 0.5 and r about 0.464, then pi/2 - r = 1.107, pi - r = 2.034,
    // and finally -2.034. Negating before the pi - r step would give a wrong angle.
    r = Select(Less(ax, ay), Sub(Lits(n, 1.57079637f), r), r);
    r = Select(Less(X, Lits(n, 0)), Sub(Lits(n, 3.14159274f), r), r);
    r = Select(Less(Y, Lits(n, 0)), Neg(r), r);
    return r;
}

// Non-literal input uses a polynomial in |x| times sqrt(1 - |x|), mirrored as pi - r for negative
// x. At x = 0 the result is about 1.5707, and at x = -1 the root is 0, so the result is pi.
Value Generator::Acos(const Value& x) {
    if (AllLiteral(x)) {
        Value out;
        for (const Comp& c : x) out.push_back(Lit(std::acos(c.value)));
        return out;
    }
    std::size_t n = x.size();
    Value a = Abs(x);
    Value p = Mad(a, Lits(n, -0.0187293f), Lits(n, 0.0742610f));
    p = Mad(p, a, Lits(n, -0.2121144f));
    p = Mad(p, a, Lits(n, 1.5707288f));
    Value r = Mul(p, Sqrt(Sub(Lits(n, 1), a)));
    return Select(Less(x, Lits(n, 0)), Sub(Lits(n, 3.14159274f), r), r);
}

Value Generator::Length(const Value& v) { return Sqrt(Dot(v, v)); }

// nrm divides by the length of xyz, so it serves only three-element values. Other sizes, and
// literals, multiply by the reciprocal square root of the dot product, with its one element
// repeated across the vector.
Value Generator::Normalize(const Value& v) {
    if (v.size() == 3 && !AllLiteral(v)) {
        Src s = AsSource(v);
        Value out = NewFlat(3);
        Inst& inst = Append(ir::kNrm);
        inst.hasDst = true;
        inst.dst.file = File::Temp;
        inst.dst.reg = out[0].reg;
        inst.dst.mask = 0x7;
        inst.srcCount = 1;
        inst.src[0] = s;
        return out;
    }
    Value inv = Rsq(Dot(v, v));
    return Mul(v, Value(v.size(), inv[0]));
}

// Expands along the first row, recursing on minors until the 2x2 formula applies. m must hold n *
// n elements in row-major order. A 4x4 matrix comes down to twelve 2x2 determinants, so the code
// grows quickly with n.
Value Generator::Determinant(const Value& m, int n) {
    if (n == 1) return {m[0]};
    auto at = [&](int r, int c) { return Value{m[static_cast<std::size_t>(r * n + c)]}; };
    if (n == 2) return Sub(Mul(at(0, 0), at(1, 1)), Mul(at(0, 1), at(1, 0)));
    Value sum = Lits(1, 0);
    for (int c = 0; c < n; ++c) {
        Value minor;
        // Leaves out row 0 and column c and keeps the order of the rest, so the minor is again
        // row-major, as the recursive call expects.
        for (int r = 1; r < n; ++r)
            for (int k = 0; k < n; ++k)
                if (k != c) minor.push_back(m[static_cast<std::size_t>(r * n + k)]);
        Value term = Mul(at(0, c), Determinant(minor, n - 1));
        // Cofactor signs alternate, starting with plus at column 0.
        sum = c % 2 == 0 ? Add(sum, term) : Sub(sum, term);
    }
    return sum;
}

// Operands are emitted first, in order, and the switch then combines the values. mul leaves before
// that because EmitMul emits its own operands; emitting them here too would repeat their code and
// side effects.
Value Generator::EmitIntrinsic(const Expr& e) {
    using I = Intrinsic;
    I which = static_cast<I>(e.intrinsic);
    if (which == I::Mul) return EmitMul(e);
    std::vector<Value> a;
    // These three have output arguments. Only operand 0 is read as a value; the others are targets
    // handed to WriteOut.
    if (which != I::Sincos && which != I::Modf && which != I::Frexp) {
        std::vector<bool> laterWrites = LaterOperandsWrite(e.operands);
        for (std::size_t i = 0; i < e.operands.size(); ++i) {
            Value v = Emit(*e.operands[i]);
            // A value can still refer to a variable's register. In max(x, x++) the first operand
            // has to go through Stable before the second is emitted, or it could pick up the
            // changed x.
            a.push_back(laterWrites[i] ? Stable(v) : v);
        }
    } else {
        a.push_back(Emit(*e.operands[0]));
    }
    // Constants made by lits take the width of the first operand, so that they match it element by
    // element.
    std::size_t n = a.empty() ? 1 : a[0].size();
    auto lits = [&](float v) { return Lits(n, v); };
    switch (which) {
        case I::Sin: return SinCos(a[0], true);
        case I::Cos: return SinCos(a[0], false);
        case I::Tan: return Mul(SinCos(a[0], true), Rcp(SinCos(a[0], false)));
        case I::Asin: return Sub(lits(1.57079637f), Acos(a[0]));
        case I::Acos: return Acos(a[0]);
        case I::Atan: return Atan2(a[0], lits(1));
        case I::Atan2: return Atan2(a[0], a[1]);
        case I::Sinh:
        case I::Cosh: {
            // e^x is computed as 2^(x / ln 2), where 1.4427 is 1 / ln 2. The reciprocal supplies
            // e^-x without a second exponential.
            Value ex = Exp2(Mul(a[0], lits(1.44269504f)));
            Value enx = Rcp(ex);
            return Mul(which == I::Sinh ? Sub(ex, enx) : Add(ex, enx), lits(0.5f));
        }
        case I::Tanh: {
            // Uses (e^2x - 1) / (e^2x + 1), with 2.8854 being 2 / ln 2. At x = 0 the exponential
            // is 1 and the result 0.
            Value e2 = Exp2(Mul(a[0], lits(2.88539008f)));
            return Mul(Sub(e2, lits(1)), Rcp(Add(e2, lits(1))));
        }
        case I::Exp: return Exp2(Mul(a[0], lits(1.44269504f)));
        case I::Exp2: return Exp2(a[0]);
        case I::Log: return Mul(Log2(a[0]), lits(0.693147182f));
        case I::Log2: return Log2(a[0]);
        case I::Log10: return Mul(Log2(a[0]), lits(0.301029996f));
        case I::Sqrt: return Sqrt(a[0]);
        case I::Rsqrt: return Rsq(a[0]);
        case I::Rcp: return Rcp(a[0]);
        case I::Frac: return Frc(a[0]);
        case I::Floor: return Floor(a[0]);
        // ceil(x) is -floor(-x): 1.2 becomes -1.2, floors to -2 and negates to 2.
        case I::Ceil: return Neg(Floor(Neg(a[0])));
        case I::Round: return Round(a[0]);
        case I::Trunc: return Trunc(a[0]);
        case I::Saturate: return Saturate(a[0]);
        case I::Radians: return Mul(a[0], lits(0.0174532924f));
        case I::Degrees: return Mul(a[0], lits(57.2957802f));
        case I::Ddx:
        case I::Ddy: {
            // A literal is the same for every pixel, so its derivative is zero and needs no
            // instruction.
            if (AllLiteral(a[0])) return lits(0);
            return Op1(which == I::Ddx ? ir::kDsx : ir::kDsy, a[0], [](float) { return 0.0f; });
        }
        case I::Fwidth: {
            if (AllLiteral(a[0])) return lits(0);
            Value dx = Op1(ir::kDsx, a[0], [](float) { return 0.0f; });
            Value dy = Op1(ir::kDsy, a[0], [](float) { return 0.0f; });
            return Add(Abs(dx), Abs(dy));
        }
        case I::Normalize: return Normalize(a[0]);
        case I::Abs: return Abs(a[0]);
        // Relies on comparisons yielding 1 or 0: the difference is 1, 0 or -1.
        case I::Sign: return Sub(Less(lits(0), a[0]), Less(a[0], lits(0)));
        case I::Max: return Max(a[0], a[1]);
        case I::Min: return Min(a[0], a[1]);
        case I::Pow: return Pow(a[0], a[1]);
        // The operands are swapped on purpose: step(edge, x) is 1 where x >= edge.
        case I::Step: return GreaterEqual(a[1], a[0]);
        case I::Fmod: return Arithmetic(Op::Mod, a[0], a[1], e.type, e.pos);
        case I::Ldexp: return Mul(a[0], Exp2(a[1]));
        case I::Lerp: return Mad(a[2], Sub(a[1], a[0]), a[0]);
        // The upper bound is applied last, so it wins when the bounds are reversed: x = 3 with
        // bounds 5 and 2 gives 2.
        case I::Clamp: return Min(Max(a[0], a[1]), a[2]);
        case I::Smoothstep: {
            // The operands are the two edges, then x. With edges 0 and 1 and x = 0.25, t is 0.25
            // and t * t * (3 - 2t) gives 0.15625.
            Value t = Saturate(Mul(Sub(a[2], a[0]), Rcp(Sub(a[1], a[0]))));
            return Mul(Mul(t, t), Mad(t, Lits(t.size(), -2), Lits(t.size(), 3)));
        }
        case I::Mad: return Mad(a[0], a[1], a[2]);
        case I::Dot: return Dot(a[0], a[1]);
        case I::Length: return Length(a[0]);
        case I::Distance: return Length(Sub(a[0], a[1]));
        case I::Cross: {
            auto pick = [](const Value& v, int i, int j, int k) {
                return Value{v[static_cast<std::size_t>(i)], v[static_cast<std::size_t>(j)],
                             v[static_cast<std::size_t>(k)]};
            };
            // The first products are a.yzx * b.zxy. The mad then subtracts a.zxy * b.yzx by
            // negating one factor, so the whole cross product is one mul and one mad.
            Value p = Mul(pick(a[0], 1, 2, 0), pick(a[1], 2, 0, 1));
            return Mad(pick(a[0], 2, 0, 1), Neg(pick(a[1], 1, 2, 0)), p);
        }
        case I::Reflect: {
            Value d = Dot(a[1], a[0]);
            // Computes i - 2 * dot(n, i) * n, which mirrors i only if n has unit length.
            return Mad(Value(a[1].size(), Mul(d, Lits(1, -2))[0]), a[1], a[0]);
        }
        case I::Refract: {
            Value d = Dot(a[1], a[0]);
            Value eta = a[2];
            // k is the squared cosine of the refracted angle. A negative k means total internal
            // reflection, and the Select at the end then returns a zero vector.
            Value k = Sub(Lits(1, 1), Mul(Mul(eta, eta), Sub(Lits(1, 1), Mul(d, d))));
            Value scaleN = Add(Mul(eta, d), Sqrt(k));
            Value r = Sub(Mul(Value(a[0].size(), eta[0]), a[0]), Mul(Value(a[1].size(), scaleN[0]), a[1]));
            return Select(Value(r.size(), Less(k, Lits(1, 0))[0]), Lits(r.size(), 0), r);
        }
        case I::Faceforward: {
            Value d = Dot(a[2], a[1]);
            return Select(Value(a[0].size(), Less(d, Lits(1, 0))[0]), a[0], Neg(a[0]));
        }
        case I::Any:
        case I::All: {
            // Elements must be 0 or 1 before they are combined: Max then acts as "or" and Mul as
            // "and". For (1, 0, 1) any gives 1 and all gives 0.
            Value b = e.operands[0]->type.base == BaseType::Bool ? a[0] : ToBool(a[0]);
            Value r = {b[0]};
            for (std::size_t i = 1; i < b.size(); ++i) r = which == I::Any ? Max(r, {b[i]}) : Mul(r, {b[i]});
            return r;
        }
        // Comparisons may be made by subtracting, and inf - inf is NaN: so no infinity is ever
        // subtracted from another here. NaN alone is neither >= 0 nor <= 0.
        case I::IsNan: return Sub(lits(1), Max(GreaterEqual(a[0], lits(0)), GreaterEqual(lits(0), a[0])));
        case I::IsInf: return Less(lits(FLT_MAX), Abs(a[0]));
        case I::IsFinite: return GreaterEqual(lits(FLT_MAX), Abs(a[0]));
        case I::Transpose: {
            const Type& t = e.operands[0]->type;
            if (!t.IsMatrix()) return a[0];
            Value out;
            // Only reorders components, so no instruction is emitted. A 2x3 matrix is read in the
            // order 0, 3, 1, 4, 2, 5.
            for (int c = 0; c < t.cols; ++c)
                for (int r = 0; r < t.rows; ++r) out.push_back(a[0][static_cast<std::size_t>(r * t.cols + c)]);
            return out;
        }
        case I::Determinant: {
            // A non-square matrix gives the determinant of its upper-left square.
            const Type& t = e.operands[0]->type;
            if (!t.IsMatrix()) return a[0];
            int n = std::min(t.rows, t.cols);
            Value square;
            // The stride remains t.cols, not n: a 3x4 matrix contributes elements 0-2, 4-6 and
            // 8-10.
            for (int r = 0; r < n; ++r)
                for (int c = 0; c < n; ++c) square.push_back(a[0][static_cast<std::size_t>(r * t.cols + c)]);
            return Determinant(square, n);
        }
        case I::Lit: {
            Value diffuse = Max(a[0], Lits(1, 0));
            // The product of the two comparisons acts as "and": the power counts only when both
            // inputs are non-negative, otherwise specular is 0.
            Value specular = Select(Mul(GreaterEqual(a[0], Lits(1, 0)), GreaterEqual(a[1], Lits(1, 0))),
                                    Pow(a[1], a[2]), Lits(1, 0));
            return {Lit(1), diffuse[0], specular[0], Lit(1)};
        }
        case I::Sincos: {
            // Both results are computed before either is written, so sincos(x, x, c) still takes
            // the cosine of the old x.
            Value s = SinCos(a[0], true);
            Value c = SinCos(a[0], false);
            WriteOut(*e.operands[1], e.operands[0]->type, s);
            WriteOut(*e.operands[2], e.operands[0]->type, c);
            return {};
        }
        case I::Modf: {
            Value whole = Trunc(a[0]);
            WriteOut(*e.operands[1], e.operands[0]->type, whole);
            return Sub(a[0], whole);
        }
        case I::Frexp: {
            // x = mantissa * 2^exponent with 0.5 <= |mantissa| < 1; zero gives zero for both.
            Value exponent = Add(Floor(Log2(Abs(a[0]))), lits(1));
            // log2(0) is not finite, so zero gets exponent 0 explicitly. For 6, floor(log2 6) + 1
            // is 3 and the mantissa is 6 / 8 = 0.75.
            exponent = Select(Equal(a[0], lits(0)), lits(0), exponent);
            WriteOut(*e.operands[1], e.operands[0]->type, exponent);
            return Mul(a[0], Exp2(Neg(exponent)));
        }
        case I::Clip: EmitKill(a[0]); return {};
        case I::Dst: {
            Value y = Mul({a[0][1]}, {a[1][1]});
            return {Lit(1), y[0], a[0][2], a[1][3]};
        }
        case I::D3DColorToUByte4: {
            // Swaps the first and third channels. The scale lies slightly above 255 so that
            // rounding error in a value such as n / 255 does not make Trunc drop to n - 1.
            Value swizzled = {a[0][2], a[0][1], a[0][0], a[0][3]};
            return Trunc(Mul(swizzled, Lits(4, 255.001953f)));
        }
        default: break;
    }
    // An intrinsic without a case yields zeros of the result type, so the caller still gets the
    // expected number of elements.
    return Zeros(e.type);
}

// Stores v in an output argument, converting it from type from, which must describe v, to the
// target's own type. If the target does not resolve to an lvalue, nothing is written.
void Generator::WriteOut(const Expr& target, const Type& from, const Value& v) {
    Lvalue lv;
    if (ResolveLvalue(target, lv)) WriteElements(lv.key, lv.indices, Convert(v, from, target.type));
}

}  // namespace hlsl::codegen
