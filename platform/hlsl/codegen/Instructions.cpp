// Virtual registers, literal slots and the instructions over them: one operation on a value becomes
// as few instructions as the registers allow.

#include <algorithm>
#include <cstring>

#include "platform/hlsl/codegen/Generator.hpp"

namespace hlsl::codegen {
namespace {

// Flat element layout of a type in temporaries: one register per vector, per matrix row, per
// array element and struct field.
void RowSizes(const Type& t, std::vector<int>& rows) {
    switch (t.cls) {
        case TypeClass::Scalar: rows.push_back(1); break;
        case TypeClass::Vector: rows.push_back(t.cols); break;
        case TypeClass::Matrix:
            for (int r = 0; r < t.rows; ++r) rows.push_back(t.cols);
            break;
        case TypeClass::Array:
            for (int i = 0; i < t.length; ++i) RowSizes(*t.element, rows);
            break;
        case TypeClass::Struct:
            for (const StructField& f : t.structDef->fields) RowSizes(*f.type, rows);
            break;
        default: break;
    }
}

}  // namespace

int Generator::NewTemp() {
    mutable_.push_back(false);
    return static_cast<int>(mutable_.size() - 1);
}

Value Generator::NewValue(const Type& t) {
    std::vector<int> rows;
    RowSizes(t, rows);
    Value v;
    for (int n : rows) {
        int reg = NewTemp();
        for (int i = 0; i < n; ++i) {
            Comp c;
            c.file = File::Temp;
            c.reg = reg;
            c.comp = static_cast<std::uint8_t>(i);
            v.push_back(c);
        }
    }
    return v;
}

// A fresh value of n elements packed in registers of up to four.
Value Generator::NewFlat(std::size_t n) {
    Value v;
    int reg = -1;
    for (std::size_t i = 0; i < n; ++i) {
        if (i % 4 == 0) reg = NewTemp();
        Comp c;
        c.file = File::Temp;
        c.reg = reg;
        c.comp = static_cast<std::uint8_t>(i % 4);
        v.push_back(c);
    }
    return v;
}

Value Generator::Zeros(const Type& t) { return Lits(static_cast<std::size_t>(std::max(t.Components(), 0)), 0.0f); }

Src Generator::LiteralSource(const std::array<float, 4>& values, std::uint8_t usedMask) {
    // Find or make one literal register holding every value this operand needs.
    std::array<std::uint32_t, 4> bits;
    std::memcpy(bits.data(), values.data(), sizeof bits);
    std::vector<std::uint32_t> needed;
    for (std::size_t i = 0; i < 4; ++i)
        if ((usedMask & (1 << i)) && std::find(needed.begin(), needed.end(), bits[i]) == needed.end())
            needed.push_back(bits[i]);
    const std::size_t reg = literals_.Place(needed);
    for (std::uint32_t b : needed) literals_.Put(reg, b);
    Src s;
    s.file = File::Literal;
    s.reg = static_cast<int>(reg);
    int first = -1;
    for (std::size_t i = 0; i < 4; ++i) {
        if (usedMask & (1 << i)) {
            const int k = literals_.Find(reg, bits[i]);
            s.swizzle[i] = static_cast<std::uint8_t>(k);
            if (first < 0) first = k;
        }
    }
    for (std::size_t i = 0; i < 4; ++i)
        if (!(usedMask & (1 << i))) s.swizzle[i] = static_cast<std::uint8_t>(first < 0 ? 0 : first);
    return s;
}

// Counts a unit of work; once the budget is spent the shader is reported too complex and
// generation winds down quickly.
bool Generator::Spend(long units) {
    work_ += units;
    if (work_ > kWorkLimit && !exhausted_) {
        exhausted_ = true;
        diagnostics_.Report(Diag::TooComplex, input_.program->functions.empty() ? SourcePos{} : SourcePos{0, 1, 1});
    }
    return !exhausted_;
}

Inst& Generator::Append(std::uint16_t opcode) {
    Spend();
    shader_.code.emplace_back();
    shader_.code.back().opcode = opcode;
    return shader_.code.back();
}

// Emits op over dest[i] = op(srcs[j][i]...), splitting into as few instructions as the
// registers allow. 'scalar' ops take one element per instruction (replicated swizzle).
void Generator::EmitGrouped(std::uint16_t opcode, const Value& dest, const std::vector<Value>& srcs, bool scalar,
                            bool saturate) {
    std::size_t n = dest.size();
    for (const Value& s : srcs)
        if (s.size() < n) throw InternalError("an operand has fewer elements than its destination");
    std::vector<bool> done(n, false);
    for (std::size_t i = 0; i < n; ++i) {
        if (done[i]) continue;
        std::vector<std::size_t> group{i};
        done[i] = true;
        std::uint8_t usedComps = static_cast<std::uint8_t>(1 << dest[i].comp);
        if (!scalar) {
            for (std::size_t k = i + 1; k < n; ++k) {
                if (done[k] || dest[k].file != dest[i].file || dest[k].reg != dest[i].reg ||
                    (usedComps & (1 << dest[k].comp)))
                    continue;
                bool fits = true;
                for (const Value& s : srcs) fits = fits && SameRegister(s[k], s[i]);
                if (!fits) continue;
                // Each source register component is read once per destination component; no
                // further restriction in shader model 3.
                group.push_back(k);
                done[k] = true;
                usedComps = static_cast<std::uint8_t>(usedComps | (1 << dest[k].comp));
            }
        }
        Inst& inst = Append(opcode);
        inst.hasDst = true;
        inst.dst.file = dest[i].file;
        inst.dst.reg = dest[i].reg;
        inst.dst.mask = usedComps;
        inst.dst.saturate = saturate;
        inst.srcCount = static_cast<int>(srcs.size());
        for (std::size_t j = 0; j < srcs.size(); ++j) {
            const Value& s = srcs[j];
            Src src;
            if (s[i].IsLiteral()) {
                std::array<float, 4> values{0, 0, 0, 0};
                for (std::size_t k : group) values[dest[k].comp] = s[k].value;
                src = LiteralSource(values, usedComps);
            } else {
                src.file = s[i].file;
                src.reg = s[i].reg;
                src.offset = s[i].offset;
                src.modifier = s[i].neg ? ir::kNegate : ir::kNone;
                src.relative = s[i].relative;
                std::uint8_t fill = s[i].comp;
                for (int c = 0; c < 4; ++c) src.swizzle[static_cast<std::size_t>(c)] = fill;
                for (std::size_t k : group) src.swizzle[dest[k].comp] = s[k].comp;
            }
            inst.src[j] = src;
        }
    }
}

// Any value as one source register: used by instructions that read whole vectors (dp4, nrm).
Src Generator::AsSource(const Value& v) {
    bool single = true;
    for (const Comp& c : v) single = single && SameRegister(c, v[0]) && !c.IsLiteral();
    if (AllLiteral(v)) {
        std::array<float, 4> values{0, 0, 0, 0};
        std::uint8_t mask = 0;
        for (std::size_t i = 0; i < v.size() && i < 4; ++i) {
            values[i] = v[i].value;
            mask = static_cast<std::uint8_t>(mask | (1 << i));
        }
        return LiteralSource(values, mask);
    }
    Value copy = v;
    if (!single || v.size() > 4) {
        copy = NewFlat(std::min<std::size_t>(v.size(), 4));
        EmitGrouped(ir::kMov, copy, {Value(v.begin(), v.begin() + static_cast<long>(copy.size()))});
    }
    Src s;
    s.file = copy[0].file;
    s.reg = copy[0].reg;
    s.offset = copy[0].offset;
    s.modifier = copy[0].neg ? ir::kNegate : ir::kNone;
    for (std::size_t c = 0; c < 4; ++c) s.swizzle[c] = copy[std::min(c, copy.size() - 1)].comp;
    return s;
}

Value Generator::Copy(const Value& v) {
    Value out = NewFlat(v.size());
    EmitGrouped(ir::kMov, out, {v});
    return out;
}

}  // namespace hlsl::codegen
