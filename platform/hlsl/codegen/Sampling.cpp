// Texture samples: tex1D ... texCUBEgrad and the Sample methods of texture objects, each one texture
// instruction on a sampler register.
//
// A sampler or texture in an expression is resolved to the variable it names and the element of it, with
// literal subscripts only, through function parameters that received one: shader model 3 has no way to
// choose a sampler at run time. A texture's Sample method samples through a sampler register of its own
// that combines the texture with the sampler, one for each pair the shader uses.

#include <algorithm>

#include "platform/hlsl/codegen/Generator.hpp"

namespace hlsl::codegen {
namespace {

// Object elements of a type: 1 for a sampler or texture, the product of the lengths for arrays of them.
int ObjectElements(const Type& t) { return t.IsArray() ? t.length * ObjectElements(*t.element) : 1; }

std::uint8_t TextureTypeOf(SamplerShape shape) {
    switch (shape) {
        case SamplerShape::Dim3: return shaderformat::kTextureVolume;
        case SamplerShape::Cube: return shaderformat::kTextureCube;
        default: return shaderformat::kTexture2D;
    }
}

}  // namespace

bool Generator::ResolveObject(const Expr& e, ObjectRef& out) {
    switch (e.kind) {
        case ExprKind::Name: {
            auto bound = objects_.find(e.variable);
            if (bound != objects_.end()) {
                out = bound->second;
                return out.decl != nullptr;
            }
            if (e.variable == nullptr || e.variable->kind != VarKind::Uniform) return false;
            out = ObjectRef{e.variable, 0};
            return true;
        }
        case ExprKind::Index: {
            if (!ResolveObject(*e.operands[0], out)) return false;
            Value index = Emit(*e.operands[1]);
            if (!AllLiteral(index)) return false;
            const int count = e.operands[0]->type.IsArray() ? e.operands[0]->type.length : 1;
            const int k = std::clamp(static_cast<int>(index[0].value), 0, count - 1);
            out.element += k * ObjectElements(e.type);
            return true;
        }
        case ExprKind::Cast: return ResolveObject(*e.operands[0], out);
        default: return false;
    }
}

int Generator::SamplerFor(const ObjectRef& sampler, const ObjectRef* texture) {
    for (std::size_t i = 0; i < shader_.samplers.size(); ++i) {
        const ir::Sampler& s = shader_.samplers[i];
        if (s.decl != sampler.decl) continue;
        if (texture == nullptr ? s.texture == nullptr
                               : s.texture == texture->decl && s.textureElement == texture->element &&
                                     s.samplerElement == sampler.element)
            return static_cast<int>(i);
    }
    // Ties in the allocation go by declaration order; a combined sampler stands where its texture is declared.
    auto orderOf = [&](const VarDecl* decl) {
        const auto& globals = input_.program->globals;
        for (std::size_t g = 0; g < globals.size(); ++g)
            if (globals[g].get() == decl) return static_cast<int>(g);
        return static_cast<int>(globals.size());
    };
    ir::Sampler s;
    s.decl = sampler.decl;
    s.type = sampler.decl->type;
    if (texture == nullptr) {
        s.name = (sampler.decl->kind == VarKind::Parameter ? "$" : "") + sampler.decl->name;
        s.length = ObjectElements(sampler.decl->type);
        s.order = orderOf(sampler.decl);
        if (sampler.decl->registerSet == 's') s.fixedRegister = sampler.decl->registerIndex;
    } else {
        s.texture = texture->decl;
        s.textureElement = texture->element;
        s.samplerElement = sampler.element;
        s.name = texture->decl->name + "+" + sampler.decl->name;
        s.order = orderOf(texture->decl);
        const Type* leaf = &sampler.decl->type;
        while (leaf->IsArray()) leaf = leaf->element.get();
        s.type = *leaf;
    }
    s.elementTypes.assign(static_cast<std::size_t>(s.length), 0);
    shader_.samplers.push_back(std::move(s));
    return static_cast<int>(shader_.samplers.size() - 1);
}

Value Generator::EmitSample(const Expr& e) {
    const SampleCall call = e.sampleCall;
    const std::size_t first = e.method ? 2 : 1;  // the coordinates' operand
    ObjectRef sampler, texture;
    const bool resolved =
        ResolveObject(*e.operands[first - 1], sampler) && (!e.method || ResolveObject(*e.operands[0], texture));
    std::vector<Value> args;
    for (std::size_t i = first; i < e.operands.size(); ++i) args.push_back(Emit(*e.operands[i]));
    if (!resolved) {
        Error(Diag::SamplerNotLiteral, e.pos, {e.name});
        return Lits(4, 0);
    }
    const bool implicit =
        call.kind == SampleKind::Plain || call.kind == SampleKind::Project || call.kind == SampleKind::Bias;
    if (implicit && !pixel_) {
        Error(Diag::UnsupportedFeature, e.pos,
              {"'" + e.name + "'", "vs_3_0 (vertex programs sample at a given level)"});
        return Lits(4, 0);
    }
    const int index = SamplerFor(sampler, e.method ? &texture : nullptr);
    ir::Sampler& entry = shader_.samplers[static_cast<std::size_t>(index)];
    const int element = e.method ? 0 : sampler.element;
    const std::uint8_t type = TextureTypeOf(call.shape);
    std::uint8_t& used = entry.elementTypes[static_cast<std::size_t>(element)];
    if (used != 0 && used != type) {
        Error(Diag::SamplerShapeConflict, e.pos, {entry.name});
        return Lits(4, 0);
    }
    used = type;

    // The coordinates as they come: the instruction reads the elements the dimension needs, and a
    // shorter vector's swizzle repeats its last. Methods put their level or bias into w, as tex2Dlod and
    // tex2Dbias have it.
    Value coordinates = args[0];
    if (e.method && (call.kind == SampleKind::Level || call.kind == SampleKind::Bias)) {
        while (coordinates.size() < 3) coordinates.push_back(Lit(0));
        coordinates.push_back(args[1][0]);
    }
    Src samplerSource;
    samplerSource.file = File::Sampler;
    samplerSource.reg = index;
    samplerSource.offset = element;
    Src at = AsSource(coordinates);
    Src gradientX, gradientY;
    const bool gradients = call.kind == SampleKind::Gradient;
    if (gradients) {
        gradientX = AsSource(args[1]);
        gradientY = AsSource(args[2]);
    }
    Value result = NewFlat(4);
    Inst& inst = Append(call.kind == SampleKind::Level ? ir::kTexLdl : gradients ? ir::kTexLdd : ir::kTex);
    inst.control = static_cast<std::uint8_t>(call.kind == SampleKind::Project ? shaderformat::kTexLoadProject
                                             : call.kind == SampleKind::Bias  ? shaderformat::kTexLoadBias
                                                                              : shaderformat::kTexLoadPlain);
    inst.hasDst = true;
    inst.dst.file = File::Temp;
    inst.dst.reg = result[0].reg;
    inst.dst.mask = 0xF;
    inst.textureType = type;
    inst.src[0] = at;
    inst.src[1] = samplerSource;
    inst.srcCount = 2;
    if (gradients) {
        inst.src[2] = gradientX;
        inst.src[3] = gradientY;
        inst.srcCount = 4;
    }
    return result;
}

}  // namespace hlsl::codegen
