// The table of built-in functions and their overloads.
#include "platform/hlsl/Intrinsics.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>

namespace hlsl {
namespace {

// One row per intrinsic: its name, how many arguments, which shapes they may have, what comes back.
const IntrinsicInfo kIntrinsics[] = {
    {"sin", 1},
    {"cos", 1},
    {"tan", 1},
    {"asin", 1},
    {"acos", 1},
    {"atan", 1},
    {"sinh", 1},
    {"cosh", 1},
    {"tanh", 1},
    {"exp", 1},
    {"exp2", 1},
    {"log", 1},
    {"log2", 1},
    {"log10", 1},
    {"sqrt", 1},
    {"rsqrt", 1},
    {"rcp", 1},
    {"frac", 1},
    {"floor", 1},
    {"ceil", 1},
    {"round", 1},
    {"trunc", 1},
    {"saturate", 1},
    {"radians", 1},
    {"degrees", 1},
    {"ddx", 1},
    {"ddy", 1},
    {"fwidth", 1},
    {"normalize", 1, Takes::NoMatrix, Gives::FloatShape},
    {"abs", 1, Takes::Any, Gives::IntShape},
    {"sign", 1, Takes::Any, Gives::IntSign},
    {"max", 2, Takes::Any, Gives::IntShape},
    {"min", 2, Takes::Any, Gives::IntShape},
    {"pow", 2},
    {"step", 2},
    {"atan2", 2},
    {"fmod", 2},
    {"ldexp", 2},
    {"lerp", 3},
    {"clamp", 3, Takes::Any, Gives::IntShape},
    {"smoothstep", 3},
    {"mad", 3, Takes::Any, Gives::IntShape},
    {"dot", 2, Takes::NoMatrix, Gives::Reduced},
    {"length", 1, Takes::NoMatrix, Gives::Reduced},
    {"distance", 2, Takes::NoMatrix, Gives::Reduced},
    {"cross", 2, Takes::ThreeOrMore, Gives::Float3},
    {"reflect", 2, Takes::NoMatrix, Gives::VectorShape},
    {"refract", 3, Takes::NoMatrix, Gives::VectorShape},
    {"faceforward", 3, Takes::NoMatrix, Gives::VectorShape},
    {"any", 1, Takes::Any, Gives::OneBool},
    {"all", 1, Takes::Any, Gives::OneBool},
    {"isnan", 1, Takes::Any, Gives::BoolShape},
    {"isinf", 1, Takes::Any, Gives::BoolShape},
    {"isfinite", 1, Takes::Any, Gives::BoolShape},
    {"transpose", 1, Takes::NoVector, Gives::Transposed},
    {"determinant", 1, Takes::NoVector, Gives::FloatScalar},
    {"lit", 3, Takes::Scalars, Gives::Float4},
    {"sincos", 3, Takes::Any, Gives::Parts},
    {"modf", 2, Takes::Any, Gives::Parts},
    {"clip", 1, Takes::Any, Gives::Nothing},
    {"mul", 2, Takes::Any, Gives::Product},
    {"D3DCOLORtoUBYTE4", 1, Takes::Any, Gives::Int4},
    {"dst", 2, Takes::Float4, Gives::Float4},
    {"frexp", 2, Takes::Any, Gives::Parts},
};
// Rows are found by enum value, so they must stand in the order of Intrinsic. This check catches a
// missing or extra row but not two rows swapped, which would give each the other's name and rules.
static_assert(sizeof kIntrinsics / sizeof kIntrinsics[0] == static_cast<std::size_t>(Intrinsic::Count));

}  // namespace

// The enum value is the row index, so Intrinsic::Count is not a valid argument.
const IntrinsicInfo& InfoOf(Intrinsic intrinsic) { return kIntrinsics[static_cast<int>(intrinsic)]; }

// On failure out keeps its old value, so callers must test the result before using it.
bool FindIntrinsic(const std::string& name, Intrinsic& out) {
    // Looked up for every call and every name the parser weighs: by hash, the first entry of a name.
    static const std::unordered_map<std::string_view, Intrinsic> kByName = [] {
        // The keys are views of the string literals in kIntrinsics, which live as long as the
        // program, so the map owns no text. It is built once, on the first call.
        std::unordered_map<std::string_view, Intrinsic> byName;
        for (int i = 0; i < static_cast<int>(Intrinsic::Count); ++i)
            byName.try_emplace(kIntrinsics[i].name, static_cast<Intrinsic>(i));
        return byName;
    }();
    // The string converts to a view, so the lookup makes no copy of the name.
    const auto found = kByName.find(name);
    if (found == kByName.end()) return false;
    out = found->second;
    return true;
}

// Runs the full match and drops the result, so both functions accept exactly the same names.
bool IsTextureFunction(const std::string& name) {
    SampleCall ignored;
    return FindTextureFunction(name, ignored);
}

// Splits the name into prefix, shape and form: texCUBElod loses "tex", matches CUBE, and the
// remaining "lod" gives Level. Matching is case-sensitive, and out is written only on success.
bool FindTextureFunction(const std::string& name, SampleCall& out) {
    static const struct {
        const char* name;
        SamplerShape shape;
    } kShapes[] = {{"1D", SamplerShape::Dim1},
                   {"2D", SamplerShape::Dim2},
                   {"3D", SamplerShape::Dim3},
                   {"CUBE", SamplerShape::Cube}};
    static const struct {
        const char* name;
        SampleKind kind;
    } kForms[] = {{"", SampleKind::Plain},
                  {"bias", SampleKind::Bias},
                  {"grad", SampleKind::Gradient},
                  {"lod", SampleKind::Level},
                  {"proj", SampleKind::Project}};
    // Every call is asked about: names are matched in place, "tex", a shape, a form.
    const std::string_view rest = std::string_view(name).substr(0, 3) == "tex" ? std::string_view(name).substr(3) : "";
    // No shape name is a prefix of another, so at most one row gets past the test below and the
    // order of the rows does not matter.
    for (const auto& shape : kShapes) {
        const std::string_view shapeName = shape.name;
        // substr clamps to the end of the view, so a name shorter than the shape simply compares
        // unequal.
        if (rest.substr(0, shapeName.size()) != shapeName) continue;
        for (const auto& form : kForms) {
            // The whole remainder must equal a form, so tex2Dfoo is rejected although its start
            // fits.
            if (rest.size() >= shapeName.size() && rest.substr(shapeName.size()) == form.name) {
                out.shape = shape.shape;
                out.kind = form.kind;
                return true;
            }
        }
    }
    return false;
}

// Reports the form alone, since a method name such as SampleLevel says nothing of the shape. The
// whole name must match, and out stays unchanged otherwise.
bool FindTextureMethod(const std::string& name, SampleKind& out) {
    static const struct {
        const char* name;
        SampleKind kind;
    } kMethods[] = {{"Sample", SampleKind::Plain},
                    {"SampleLevel", SampleKind::Level},
                    {"SampleBias", SampleKind::Bias},
                    {"SampleGrad", SampleKind::Gradient}};
    for (const auto& method : kMethods) {
        if (name == method.name) {
            out = method.kind;
            return true;
        }
    }
    return false;
}

// Counts only the elements that address the texture, not the extra w that a projected, biased or
// explicit-level lookup carries.
int CoordinateSize(SamplerShape shape) {
    switch (shape) {
        case SamplerShape::Dim1: return 1;
        case SamplerShape::Dim3:
        // A cube map is addressed by a direction, so it needs three elements like a volume.
        case SamplerShape::Cube: return 3;
        // Takes Dim2 and also shapes without a case of their own, such as Generic.
        default: return 2;
    }
}

}  // namespace hlsl
