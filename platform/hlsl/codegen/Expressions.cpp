// Expressions: literals, variables and lvalues, operators, conversions, initializer lists, indexing
// (through a0 for uniform arrays in vertex shaders, by comparison otherwise).

#include <algorithm>
#include <cmath>
#include <set>

#include "platform/hlsl/ConstantFolding.hpp"
#include "platform/hlsl/codegen/Generator.hpp"

namespace hlsl::codegen {
namespace {

// Offset of a struct field's first element.
int FieldOffset(const Type& t, int field) {
    int offset = 0;
    for (int i = 0; i < field; ++i) offset += t.structDef->fields[static_cast<std::size_t>(i)].type->Components();
    return offset;
}

}  // namespace

// The base type of each element, for conversions of whole structs and arrays.
void LeafBases(const Type& t, std::vector<BaseType>& out) {
    switch (t.cls) {
        case TypeClass::Array:
            for (int i = 0; i < t.length; ++i) LeafBases(*t.element, out);
            break;
        case TypeClass::Struct:
            for (const StructField& f : t.structDef->fields) LeafBases(*f.type, out);
            break;
        default:
            for (int i = 0; i < t.Components(); ++i) out.push_back(t.base);
    }
}

Value Generator::FlattenInit(const Expr& list, const Type& target) {
    Value flat;
    std::function<void(const Expr&)> walk = [&](const Expr& e) {
        if (e.kind == ExprKind::InitList) {
            for (const auto& op : e.operands) walk(*op);
            return;
        }
        Value v = Emit(e);
        flat.insert(flat.end(), v.begin(), v.end());
    };
    walk(list);
    std::vector<BaseType> bases;
    LeafBases(target, bases);
    if (flat.size() == 1 && bases.size() > 1) flat = Value(bases.size(), flat[0]);
    flat.resize(bases.size(), Lit(0));
    // Element conversions follow the source element types, which a flat list has lost; what
    // matters at shader model 3 is that integers truncate.
    std::vector<BaseType> sources;
    std::function<void(const Expr&)> walkTypes = [&](const Expr& e) {
        if (e.kind == ExprKind::InitList) {
            for (const auto& op : e.operands) walkTypes(*op);
            return;
        }
        std::vector<BaseType> b;
        LeafBases(e.type, b);
        sources.insert(sources.end(), b.begin(), b.end());
    };
    walkTypes(list);
    if (sources.size() == 1 && bases.size() > 1) sources = std::vector<BaseType>(bases.size(), sources[0]);
    sources.resize(bases.size(), BaseType::Float);
    Value out;
    for (std::size_t i = 0; i < flat.size(); ++i) {
        Value one = ConvertBase({flat[i]}, sources[i], bases[i]);
        out.push_back(one[0]);
    }
    return out;
}

Value Generator::ConvertBase(const Value& v, BaseType from, BaseType to) {
    if (AllLiteral(v)) {
        Value out = v;
        for (Comp& c : out) c.value = ConvertedTo(c.value, from, to);
        return out;
    }
    bool fromFloat = from == BaseType::Float || from == BaseType::Half || from == BaseType::Double;
    if (to == BaseType::Bool && from != BaseType::Bool) return ToBool(v);
    if ((to == BaseType::Int || to == BaseType::Uint) && fromFloat) return Trunc(v);
    return v;
}

Value Generator::Convert(const Value& v, const Type& from, const Type& to) {
    Value shaped;
    int n = to.Components();
    if (static_cast<int>(v.size()) == 1 && n > 1) {
        shaped = Value(static_cast<std::size_t>(n), v[0]);
    } else if (from.IsMatrix() && to.IsMatrix()) {
        for (int r = 0; r < to.rows; ++r)
            for (int c = 0; c < to.cols; ++c) shaped.push_back(v[static_cast<std::size_t>(r * from.cols + c)]);
    } else {
        shaped.assign(v.begin(), v.begin() + std::min<long>(n, static_cast<long>(v.size())));
    }
    if (to.IsNumeric() && (from.IsNumeric())) return ConvertBase(shaped, from.base, to.base);
    if (to.IsNumeric() || to.IsArray() || to.IsStruct()) {
        std::vector<BaseType> fromBases, toBases;
        LeafBases(from, fromBases);
        LeafBases(to, toBases);
        if (fromBases.size() == 1) fromBases.assign(toBases.size(), fromBases[0]);
        Value out;
        for (std::size_t i = 0; i < shaped.size() && i < toBases.size(); ++i) {
            Value one = ConvertBase({shaped[i]}, i < fromBases.size() ? fromBases[i] : BaseType::Float, toBases[i]);
            out.push_back(one[0]);
        }
        return out;
    }
    return shaped;
}

// Walked root first with a loop, not a call per step: a chain of subscripts may be as long as the
// source is.
bool Generator::ResolveLvalue(const Expr& target, Lvalue& out) {
    std::vector<const Expr*> chain;
    const Expr* root = &target;
    while (root->kind == ExprKind::Member || root->kind == ExprKind::Index) {
        chain.push_back(root);
        root = root->operands[0].get();
    }
    if (root->kind != ExprKind::Name) return false;
    out.key = root->variable;
    out.indices.clear();
    for (int i = 0; i < root->type.Components(); ++i) out.indices.push_back(i);
    if (!vars_.count(root->variable)) vars_[root->variable] = VarState{Zeros(root->type), false, {}};
    for (auto step = chain.rbegin(); step != chain.rend(); ++step) {
        const Expr& e = **step;
        std::vector<int> picked;
        if (e.kind == ExprKind::Member) {
            if (e.member == MemberKind::Field) {
                int offset = FieldOffset(e.operands[0]->type, e.fieldIndex);
                for (int i = 0; i < e.type.Components(); ++i)
                    picked.push_back(out.indices[static_cast<std::size_t>(offset + i)]);
            } else {
                for (int p : e.swizzle) picked.push_back(out.indices[static_cast<std::size_t>(p)]);
            }
        } else {
            Value index = Emit(*e.operands[1]);
            if (!AllLiteral(index)) {
                Error(Diag::NotAddressable, e.pos);
                return false;
            }
            int k = static_cast<int>(index[0].value);
            int size = e.type.Components();
            for (int i = 0; i < size; ++i) {
                std::size_t at = static_cast<std::size_t>(k * size + i);
                if (at < out.indices.size()) picked.push_back(out.indices[at]);
            }
        }
        out.indices = picked;
    }
    return true;
}

Value Generator::ReadLvalue(const Lvalue& lv) {
    const Value& all = vars_[lv.key].value;
    Value v;
    for (int i : lv.indices) v.push_back(all[static_cast<std::size_t>(i)]);
    return v;
}

Value Generator::ReadVariable(const Expr& e) {
    const VarDecl* decl = e.variable;
    if (decl->kind == VarKind::Uniform) {
        referencedUniform_ = true;
        auto it = uniformIndex_.find(decl);
        if (it == uniformIndex_.end()) return Zeros(e.type);
        return UniformValue(it->second);
    }
    auto it = vars_.find(decl);
    if (it == vars_.end()) {
        // A static const read by a uniform initializer before any code runs.
        if (decl->init && decl->isConst) {
            Value v = decl->init->kind == ExprKind::InitList ? FlattenInit(*decl->init, decl->type) : Emit(*decl->init);
            return v;
        }
        return Zeros(e.type);
    }
    WarnIfUninitialized(it->second, e.pos);
    return it->second.value;
}

Value Generator::Emit(const Expr& e) {
    if (!Spend()) return Zeros(e.type);
    switch (e.kind) {
        case ExprKind::IntLiteral:
            return {Lit(e.isUnsigned ? static_cast<float>(static_cast<std::uint32_t>(e.integer))
                                     : static_cast<float>(static_cast<std::int32_t>(e.integer)))};
        case ExprKind::FloatLiteral: return {Lit(static_cast<float>(e.number))};
        case ExprKind::BoolLiteral: return {Lit(e.integer ? 1.0f : 0.0f)};
        case ExprKind::Name: return ReadVariable(e);
        case ExprKind::Unary: return EmitUnary(e);
        case ExprKind::Binary: return EmitBinary(e);
        case ExprKind::Assign: return EmitAssign(e);
        case ExprKind::Conditional: {
            // Both sides are evaluated, whatever the condition, as without short-circuiting.
            Value c = EmitOperand(*e.operands[0], e.operands[1].get(), e.operands[2].get());
            Value a = EmitOperand(*e.operands[1], e.operands[2].get());
            Value b = Emit(*e.operands[2]);
            if (!e.type.IsNumeric()) return AllLiteral(c) && c[0].value == 0 ? b : a;
            return Select(c, a, b);
        }
        case ExprKind::Comma: {
            Value last;
            for (const auto& op : e.operands) last = Emit(*op);
            return last;
        }
        case ExprKind::Call: return e.function ? EmitCall(e) : e.sample ? EmitSample(e) : EmitIntrinsic(e);
        case ExprKind::Constructor: {
            Value out;
            for (std::size_t i = 0; i < e.operands.size(); ++i) {
                if (i > 0 && WritesPinned(e.operands[i].get())) out = Stable(out);
                const Expr& op = *e.operands[i];
                Value v = ConvertBase(Emit(op), op.type.base, e.type.base);
                out.insert(out.end(), v.begin(), v.end());
            }
            return out;
        }
        case ExprKind::Cast: return Convert(Emit(*e.operands[0]), e.operands[0]->type, e.type);
        case ExprKind::Member:
        case ExprKind::Index: return EmitAccess(e);
        case ExprKind::InitList: return FlattenInit(e, e.type);
        case ExprKind::String: break;  // the checker keeps strings out of programs
    }
    return {};
}

// Operands are evaluated left to right. A value read from a variable that lives in fixed registers
// is those registers, so when a later operand writes such a variable, what was read is copied
// first: a + (a = 5) adds the a from before the assignment.
Value Generator::EmitOperand(const Expr& e, const Expr* later, const Expr* after) {
    Value v = Emit(e);
    return WritesPinned(later) || WritesPinned(after) ? Stable(v) : v;
}

bool Generator::WritesPinned(const Expr* e) {
    if (!e) return false;
    std::set<const void*> writes;
    CollectWrites(e, writes);
    for (const void* key : writes) {
        auto it = vars_.find(key);
        if (it != vars_.end() && it->second.pinned) return true;
    }
    return false;
}

// For each operand, whether one after it writes a variable in fixed registers.
std::vector<bool> Generator::LaterOperandsWrite(const std::vector<ExprPtr>& operands) {
    std::vector<bool> later(operands.size(), false);
    for (std::size_t i = operands.size(); i-- > 1;) later[i - 1] = later[i] || WritesPinned(operands[i].get());
    return later;
}

// Member accesses and subscripts, walked as one chain from its root with a loop. A chain rooted at
// a variable reads the variable once all its subscripts are evaluated, so that x[x[1] = 1] reads
// the x its subscript left; any other root is evaluated first, each subscript after it.
Value Generator::EmitAccess(const Expr& outer) {
    std::vector<const Expr*> chain;
    const Expr* root = &outer;
    while (root->kind == ExprKind::Member || root->kind == ExprKind::Index) {
        chain.push_back(root);
        root = root->operands[0].get();
    }
    // The subscripts are evaluated before what they index, as the reference compiler does: in f()[f().x]
    // the call in the subscript runs first. A value computed earlier is copied when a later part writes
    // the variable it lives in.
    bool variable = root->kind == ExprKind::Name;
    std::vector<Value> subscripts(chain.size());
    for (std::size_t i = chain.size(); i-- > 0;) {
        if (chain[i]->kind != ExprKind::Index) continue;
        if (WritesPinned(chain[i]->operands[1].get()))
            for (std::size_t k = chain.size(); k-- > i + 1;) subscripts[k] = Stable(subscripts[k]);
        subscripts[i] = Emit(*chain[i]->operands[1]);
    }
    if (!Spend()) return Zeros(outer.type);
    Value value;
    if (variable) {
        value = ReadVariable(*root);
    } else {
        if (WritesPinned(root))
            for (Value& subscript : subscripts) subscript = Stable(subscript);
        value = Emit(*root);
    }
    for (std::size_t i = chain.size(); i-- > 0;) {
        const Expr& e = *chain[i];
        if (i + 1 < chain.size() && !Spend()) return Zeros(outer.type);
        if (e.kind == ExprKind::Member) {
            Value out;
            if (e.member == MemberKind::Field) {
                int offset = FieldOffset(e.operands[0]->type, e.fieldIndex);
                out.assign(value.begin() + offset, value.begin() + offset + e.type.Components());
            } else {
                for (int p : e.swizzle) out.push_back(value[static_cast<std::size_t>(p)]);
            }
            value = out;
            continue;
        }
        value = Subscript(e, value, subscripts[i]);
    }
    return value;
}

Value Generator::Subscript(const Expr& e, const Value& base, Value index) {
    if (e.operands[1]->type.IsFloat()) index = Trunc(index);
    int size = e.type.Components();
    int count = static_cast<int>(base.size()) / std::max(size, 1);
    auto element = [&](int k) { return Value(base.begin() + k * size, base.begin() + (k + 1) * size); };
    if (AllLiteral(index)) {
        int k = std::clamp(static_cast<int>(index[0].value), 0, count - 1);
        return element(k);
    }
    if (!pixel_ && count > 1 && IsUniformArray(base, size, count)) return IndexUniform(base, size, count, index);
    // No addressable temporaries at shader model 3: pick the element by comparison.
    Value result = element(0);
    for (int k = 1; k < count; ++k) result = Select(Equal(index, Lits(1, static_cast<float>(k))), element(k), result);
    return result;
}

// A uniform array whose elements are laid out evenly: vertex shaders index it through a0.
bool Generator::IsUniformArray(const Value& base, int size, int count) {
    if (base.empty() || base[0].file != File::Uniform) return false;
    int stride = base[static_cast<std::size_t>(size)].offset - base[0].offset;
    if (stride <= 0) return false;
    for (int k = 0; k < count; ++k)
        for (int i = 0; i < size; ++i) {
            const Comp& c = base[static_cast<std::size_t>(k * size + i)];
            const Comp& first = base[static_cast<std::size_t>(i)];
            if (c.file != File::Uniform || c.reg != first.reg || c.offset != first.offset + k * stride ||
                c.comp != first.comp)
                return false;
        }
    return true;
}

Value Generator::IndexUniform(const Value& base, int size, int, const Value& index) {
    int stride = base[static_cast<std::size_t>(size)].offset - base[0].offset;
    Value scaled = stride == 1 ? index : Mul(index, Lits(1, static_cast<float>(stride)));
    Src s = AsSource({scaled[0]});
    Inst& mova = Append(ir::kMova);
    mova.hasDst = true;
    mova.dst.file = File::Address;
    mova.dst.reg = 0;
    mova.dst.mask = 1;
    mova.srcCount = 1;
    mova.src[0] = s;
    Value element(base.begin(), base.begin() + size);
    for (Comp& c : element) c.relative = true;
    return Copy(element);
}

Value Generator::EmitUnary(const Expr& e) {
    switch (e.op) {
        case Op::Negate: return Wrap(Neg(Emit(*e.operands[0])), e.type.base);
        case Op::Plus: return Emit(*e.operands[0]);
        case Op::Not: {
            Value v = Emit(*e.operands[0]);
            return Equal(v, Lits(v.size(), 0));
        }
        default: {
            Lvalue lv;
            if (!ResolveLvalue(*e.operands[0], lv)) return Zeros(e.type);
            WarnIfUninitialized(vars_[lv.key], e.operands[0]->pos);
            Value current = ReadLvalue(lv);
            // The old value outlives the write only for x++ used as a value; unused, the copy is dropped.
            bool post = e.op == Op::PostIncrement || e.op == Op::PostDecrement;
            Value old = post ? Stable(current) : current;
            float delta = e.op == Op::PreIncrement || e.op == Op::PostIncrement ? 1.0f : -1.0f;
            Value updated = Add(current, Lits(current.size(), delta));
            WriteElements(lv.key, lv.indices, updated);
            return e.op == Op::PreIncrement || e.op == Op::PreDecrement ? ReadLvalue(lv) : old;
        }
    }
}

// A chain like 1 + 1 + ... + 1 nests to the left as deep as it is long: it is walked with a loop,
// through the conversions the checker put between its links.
Value Generator::EmitBinary(const Expr& outer) {
    std::vector<const Expr*> chain;
    const Expr* leaf = &outer;
    while (leaf->kind == ExprKind::Binary || (leaf != &outer && leaf->kind == ExprKind::Cast)) {
        chain.push_back(leaf);
        leaf = leaf->operands[0].get();
    }
    Value a = Emit(*leaf);
    for (std::size_t i = chain.size(); i-- > 0;) {
        const Expr& e = *chain[i];
        if (i + 1 < chain.size() && !Spend()) return Zeros(outer.type);
        if (e.kind == ExprKind::Cast) {
            a = Convert(a, e.operands[0]->type, e.type);
            continue;
        }
        if (WritesPinned(e.operands[1].get())) a = Stable(a);
        Value b = Emit(*e.operands[1]);
        a = Combine(e, a, b);
    }
    return a;
}

Value Generator::Combine(const Expr& e, const Value& a, const Value& b) {
    switch (e.op) {
        case Op::Add:
        case Op::Sub:
        case Op::Mul:
        case Op::Div:
        case Op::Mod: return Arithmetic(e.op, a, b, e.type, e.pos);
        case Op::Less: return Less(a, b);
        case Op::Greater: return Less(b, a);
        case Op::LessEqual: return GreaterEqual(b, a);
        case Op::GreaterEqual: return GreaterEqual(a, b);
        case Op::Equal: return Equal(a, b);
        case Op::NotEqual: return NotEqual(a, b);
        case Op::LogicalAnd: return Mul(a, b);
        case Op::LogicalOr: return Max(a, b);
        default: return a;
    }
}

Value Generator::EmitAssign(const Expr& e) {
    Value v = EmitOperand(*e.operands[1], e.operands[0].get());
    Lvalue lv;
    if (!ResolveLvalue(*e.operands[0], lv)) return v;
    if (e.op != Op::Assign) {
        WarnIfUninitialized(vars_[lv.key], e.operands[0]->pos);
        Value current = ReadLvalue(lv);
        Op op = e.op == Op::AddAssign   ? Op::Add
                : e.op == Op::SubAssign ? Op::Sub
                : e.op == Op::MulAssign ? Op::Mul
                : e.op == Op::DivAssign ? Op::Div
                                        : Op::Mod;
        const Type& target = e.operands[0]->type;
        const Type& computed = e.operands[1]->type;  // a float type when an integer target takes a float value
        v = Arithmetic(op, current, v, computed, e.pos);
        if (computed.base != target.base) v = Convert(v, computed, target);
    }
    WriteElements(lv.key, lv.indices, v);
    return ReadLvalue(lv);
}

}  // namespace hlsl::codegen
