// The entry point's interface: uniforms and their defaults in the constant file, inputs bound to
// v# (or vPos/vFace) by semantic, outputs written to o#/oC#/oDepth, statics initialised.

#include <algorithm>

#include "platform/hlsl/Semantics.hpp"
#include "platform/hlsl/codegen/Generator.hpp"

namespace hlsl::codegen {
namespace {

// Register offset and component of each element of a uniform in the constant file.
void UniformLayout(const Type& t, Packing packing, int base, std::vector<std::pair<int, int>>& out) {
    Packing p = t.packing != Packing::Default ? t.packing : packing;
    switch (t.cls) {
        case TypeClass::Scalar: out.push_back({base, 0}); break;
        case TypeClass::Vector:
            for (int i = 0; i < t.cols; ++i) out.push_back({base, i});
            break;
        case TypeClass::Matrix:
            for (int r = 0; r < t.rows; ++r)
                for (int c = 0; c < t.cols; ++c)
                    out.push_back(p == Packing::RowMajor ? std::make_pair(base + r, c) : std::make_pair(base + c, r));
            break;
        case TypeClass::Array: {
            int size = t.element->RegisterCount(p);
            for (int i = 0; i < t.length; ++i) UniformLayout(*t.element, p, base + i * size, out);
            break;
        }
        case TypeClass::Struct:
            for (const StructField& f : t.structDef->fields) {
                UniformLayout(*f.type, p, base, out);
                base += f.type->RegisterCount(p);
            }
            break;
        default: break;
    }
}

}  // namespace

void Generator::CollectUniforms() {
    for (const auto& g : input_.program->globals) {
        if (g->kind != VarKind::Uniform || g->type.IsObject() || g->type.IsVoid()) continue;
        AddUniform(*g, g->name);
    }
}

int Generator::AddUniform(const VarDecl& decl, const std::string& name) {
    ir::Uniform u;
    u.decl = &decl;
    u.name = name;
    u.type = decl.type;
    u.packing = input_.defaultPacking;
    u.registerCount = decl.type.RegisterCount(input_.defaultPacking);
    u.order = static_cast<int>(shader_.uniforms.size());
    if (decl.registerSet == 'c') u.fixedRegister = decl.registerIndex;
    u.wrongSetBinding =
        (decl.registerSet == 'i' && decl.readAsNumber) || decl.registerSet == 's' || decl.registerSet == 't';
    u.pos = decl.pos;
    if (decl.init) {
        Value v = EvaluateInitializer(decl);
        if (!AllLiteral(v) && !v.empty()) {
            Error(Diag::NotLiteralInitializer, decl.init->pos, {decl.name});
        } else if (!v.empty()) {
            u.hasDefault = true;
            u.defaults.assign(static_cast<std::size_t>(u.registerCount) * 4, 0.0f);
            std::vector<std::pair<int, int>> layout;
            UniformLayout(decl.type, input_.defaultPacking, 0, layout);
            for (std::size_t i = 0; i < layout.size() && i < v.size(); ++i)
                u.defaults[static_cast<std::size_t>(layout[i].first * 4 + layout[i].second)] = v[i].value;
        }
    }
    shader_.uniforms.push_back(std::move(u));
    int index = static_cast<int>(shader_.uniforms.size() - 1);
    uniformIndex_[&decl] = index;
    return index;
}

// A uniform's initializer may name only literals and static constants: evaluated with no code.
Value Generator::EvaluateInitializer(const VarDecl& decl) {
    std::size_t codeBefore = shader_.code.size();
    referencedUniform_ = false;  // what binding an earlier uniform parameter read is no part of this value
    Value v = decl.init->kind == ExprKind::InitList ? FlattenInit(*decl.init, decl.type) : Emit(*decl.init);
    if (shader_.code.size() != codeBefore || referencedUniform_) {
        shader_.code.resize(codeBefore);
        referencedUniform_ = false;
        return Value(1, Comp{File::Temp, 0, 0, 0, false, 0});
    }
    return v;
}

Value Generator::UniformValue(int index) {
    const ir::Uniform& u = shader_.uniforms[static_cast<std::size_t>(index)];
    std::vector<std::pair<int, int>> layout;
    UniformLayout(u.type, u.packing, 0, layout);
    Value v;
    for (auto [reg, comp] : layout) {
        Comp c;
        c.file = File::Uniform;
        c.reg = index;
        c.offset = reg;
        c.comp = static_cast<std::uint8_t>(comp);
        v.push_back(c);
    }
    referencedUniform_ = true;
    return v;
}

// Binds entry inputs to v# (or vPos/vFace), uniform parameters to "$name" constants. The checker
// has seen that every input and output has a semantic the profile takes.
void Generator::BindEntry(const FunctionDecl& entry) {
    for (const auto& param : entry.params) {
        if (param->qualifiers.isUniform && param->type.IsObject()) {
            // A uniform sampler of the entry point is a sampler of the program, named "$name" as its
            // numbers are.
            objects_[param.get()] = ObjectRef{param.get(), 0};
            continue;
        }
        if (param->qualifiers.isUniform) {
            int index = AddUniform(*param, "$" + param->name);
            vars_[param.get()] = VarState{UniformValue(index), false, {}};
            continue;
        }
        Value v;
        if (param->direction != ParamDirection::Out)
            BindInput(param->type, param->semantic, v);
        else
            v = Zeros(param->type);
        vars_[param.get()] = VarState{v, false, {}};
    }
}

void Generator::BindInput(const Type& type, const std::string& semantic, Value& out) {
    if (type.IsStruct()) {
        for (const StructField& f : type.structDef->fields) BindInput(*f.type, f.semantic, out);
        return;
    }
    // Every element of an array of structs reads the same registers.
    const Type* leaf = &type;
    while (leaf->IsArray()) leaf = leaf->element.get();
    if (type.IsArray() && leaf->IsStruct()) {
        for (int i = 0; i < type.length; ++i) BindInput(*type.element, semantic, out);
        return;
    }
    Semantic s = ParseSemantic(semantic);
    if (pixel_) s = PixelInput(s, semantic);
    int n = type.Components();
    // A POSITION the pixel shader takes but never reads (the checker saw to that) has no register.
    if (pixel_ && s.name == "POSITION") {
        for (int i = 0; i < n; ++i) out.push_back(Lit(0.0f));
        return;
    }
    if (pixel_ && (s.name == "VPOS" || s.name == "VFACE")) {
        int reg = s.name == "VPOS" ? 0 : 1;
        for (int i = 0; i < n; ++i) {
            if (reg == 0 && i >= 2) {
                out.push_back(Lit(i == 3 ? 1.0f : 0.0f));  // vPos has x and y only
                continue;
            }
            Comp c;
            c.file = File::Misc;
            c.reg = reg;
            c.comp = static_cast<std::uint8_t>(reg == 1 ? 0 : i);
            out.push_back(c);
        }
        // vFace is one component; a wider VFACE input reads it in every component (each Comp above
        // names component 0), so that its .y or .w reads the face too instead of past the value.
        bool declared = false;
        for (const auto& d : shader_.inputs) declared = declared || (d.file == File::Misc && d.reg == reg);
        if (!declared)
            shader_.inputs.push_back({File::Misc, reg, 0, 0, static_cast<std::uint8_t>(reg == 0 ? 0x3 : 0x1)});
        return;
    }
    // Varyings are laid out as uniforms are: a matrix takes one register per column, and each
    // register takes the next semantic index.
    std::vector<std::pair<int, int>> layout;
    UniformLayout(type, Packing::ColumnMajor, 0, layout);
    int registers = type.RegisterCount(Packing::ColumnMajor);
    std::vector<int> physical(static_cast<std::size_t>(registers), -1);
    std::vector<std::uint8_t> masks(static_cast<std::size_t>(registers), 0);
    for (auto [reg, comp] : layout) masks[static_cast<std::size_t>(reg)] |= static_cast<std::uint8_t>(1 << comp);
    int usage = UsageOf(s.name);
    for (int r = 0; r < registers; ++r) {
        int usageIndex = s.index + r;
        int found = -1;
        for (const auto& d : shader_.inputs)
            if (d.file == File::Input && d.usage == usage && d.usageIndex == usageIndex) found = d.reg;
        if (found < 0) {
            found = nextInput_++;
            shader_.inputs.push_back({File::Input, found, static_cast<std::uint8_t>(usage),
                                      static_cast<std::uint8_t>(usageIndex), masks[static_cast<std::size_t>(r)]});
        }
        physical[static_cast<std::size_t>(r)] = found;
    }
    for (auto [reg, comp] : layout) {
        Comp c;
        c.file = File::Input;
        c.reg = physical[static_cast<std::size_t>(reg)];
        c.comp = static_cast<std::uint8_t>(comp);
        out.push_back(c);
    }
}

void Generator::WriteOutput(const Type& type, const std::string& semantic, const Value& v, std::size_t& offset) {
    if (type.IsStruct()) {
        for (const StructField& f : type.structDef->fields) WriteOutput(*f.type, f.semantic, v, offset);
        return;
    }
    Semantic s = ParseSemantic(semantic);
    std::vector<std::pair<int, int>> layout;
    UniformLayout(type, Packing::ColumnMajor, 0, layout);
    int registers = type.RegisterCount(Packing::ColumnMajor);
    std::vector<std::uint8_t> masks(static_cast<std::size_t>(registers), 0);
    for (auto [reg, comp] : layout) masks[static_cast<std::size_t>(reg)] |= static_cast<std::uint8_t>(1 << comp);
    std::vector<int> physical(static_cast<std::size_t>(registers), 0);
    File file = File::Output;
    for (int r = 0; r < registers; ++r) {
        int usageIndex = s.index + r;
        int reg = 0;
        if (pixel_) {
            file = s.name == "DEPTH" ? File::DepthOut : File::ColorOut;
            reg = file == File::DepthOut ? 0 : usageIndex;
            bool seen = false;
            for (const auto& d : shader_.outputs) seen = seen || (d.file == file && d.reg == reg);
            if (!seen) shader_.outputs.push_back({file, reg, 0, 0, masks[static_cast<std::size_t>(r)]});
        } else {
            int usage = UsageOf(s.name);
            reg = -1;
            for (const auto& d : shader_.outputs)
                if (d.usage == usage && d.usageIndex == usageIndex) reg = d.reg;
            if (reg < 0) {
                reg = static_cast<int>(shader_.outputs.size());
                shader_.outputs.push_back({File::Output, reg, static_cast<std::uint8_t>(usage),
                                           static_cast<std::uint8_t>(usageIndex), masks[static_cast<std::size_t>(r)]});
            }
        }
        physical[static_cast<std::size_t>(r)] = reg;
    }
    Value dest, part;
    for (std::size_t i = 0; i < layout.size(); ++i) {
        if (file == File::DepthOut && i > 0) break;
        Comp c;
        c.file = file;
        c.reg = physical[static_cast<std::size_t>(layout[i].first)];
        c.comp = static_cast<std::uint8_t>(file == File::DepthOut ? 0 : layout[i].second);
        dest.push_back(c);
        part.push_back(v[offset + i]);
    }
    offset += layout.size();
    EmitGrouped(ir::kMov, dest, {part});
}

void Generator::WriteOutputs(const FunctionDecl& entry, const Value& returned) {
    for (const auto& param : entry.params) {
        if (param->direction == ParamDirection::In || param->qualifiers.isUniform) continue;
        std::size_t offset = 0;
        WriteOutput(param->type, param->semantic, vars_[param.get()].value, offset);
    }
    if (!entry.returnType.IsVoid()) {
        std::size_t offset = 0;
        WriteOutput(entry.returnType, entry.returnSemantic, returned, offset);
    }
    if (!pixel_) {
        bool position = false;
        for (const auto& d : shader_.outputs) position = position || d.usage == 0;
        (void)position;  // a vertex shader without POSITION is legal to compile; the device rejects it
    }
}

namespace {

// Whether an expression can be evaluated before any function runs with the same result: it reads no
// local variable or parameter, and changes nothing (no assignment, no increment, no user function).
bool CanRunFirst(const Expr& e) {
    if (e.variable != nullptr && (e.variable->kind == VarKind::Local || e.variable->kind == VarKind::Parameter))
        return false;
    if (e.kind == ExprKind::Assign || (e.kind == ExprKind::Call && e.function != nullptr)) return false;
    if (e.op == Op::PreIncrement || e.op == Op::PreDecrement || e.op == Op::PostIncrement || e.op == Op::PostDecrement)
        return false;
    for (const auto& operand : e.operands)
        if (operand && !CanRunFirst(*operand)) return false;
    return true;
}

void CollectStaticLocals(const Stmt& s, std::vector<const VarDecl*>& out) {
    if (s.kind == StmtKind::Declaration)
        for (const auto& d : s.decls)
            if (d->kind == VarKind::Static && (!d->init || CanRunFirst(*d->init))) out.push_back(d.get());
    for (const auto& child : s.body) CollectStaticLocals(*child, out);
    for (const Stmt* child : {s.init.get(), s.then.get(), s.otherwise.get()})
        if (child) CollectStaticLocals(*child, out);
    for (const auto& c : s.cases)
        for (const auto& child : c.body) CollectStaticLocals(*child, out);
}

}  // namespace

void Generator::InitializeStatics() {
    auto initialize = [&](const VarDecl& d) {
        Value v = d.init ? (d.init->kind == ExprKind::InitList ? FlattenInit(*d.init, d.type) : Emit(*d.init))
                         : Zeros(d.type);
        vars_[&d] = VarState{Stable(v), false, {}};
    };
    for (const auto& g : input_.program->globals)
        if (g->kind == VarKind::Static) initialize(*g);
    // A static local keeps its value from one call to the next, so it is set once, before the entry runs.
    std::vector<const VarDecl*> locals;
    for (const auto& f : input_.program->functions)
        if (f->body) CollectStaticLocals(*f->body, locals);
    for (const VarDecl* d : locals) {
        initialize(*d);
        staticLocals_.insert(d);
    }
}

}  // namespace hlsl::codegen
