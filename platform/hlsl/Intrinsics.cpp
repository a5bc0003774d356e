// The table of built-in functions and their overloads.
#include "platform/hlsl/Intrinsics.hpp"

#include <cstring>
#include <string>

namespace hlsl {
namespace {

const IntrinsicInfo kIntrinsics[] = {
    {"sin", 1},         {"cos", 1},
    {"tan", 1},         {"asin", 1},
    {"acos", 1},        {"atan", 1},
    {"sinh", 1},        {"cosh", 1},
    {"tanh", 1},        {"exp", 1},
    {"exp2", 1},        {"log", 1},
    {"log2", 1},        {"log10", 1},
    {"sqrt", 1},        {"rsqrt", 1},
    {"rcp", 1},         {"frac", 1},
    {"floor", 1},       {"ceil", 1},
    {"round", 1},       {"trunc", 1},
    {"saturate", 1},    {"radians", 1},
    {"degrees", 1},     {"ddx", 1},
    {"ddy", 1},         {"fwidth", 1},
    {"normalize", 1},   {"abs", 1},
    {"sign", 1},        {"max", 2},
    {"min", 2},         {"pow", 2},
    {"step", 2},        {"atan2", 2},
    {"fmod", 2},        {"ldexp", 2},
    {"lerp", 3},        {"clamp", 3},
    {"smoothstep", 3},  {"mad", 3},
    {"dot", 2},         {"length", 1},
    {"distance", 2},    {"cross", 2},
    {"reflect", 2},     {"refract", 3},
    {"faceforward", 3}, {"any", 1},
    {"all", 1},         {"isnan", 1},
    {"isinf", 1},       {"isfinite", 1},
    {"transpose", 1},   {"determinant", 1},
    {"lit", 3},         {"sincos", 3},
    {"modf", 2},        {"clip", 1},
    {"mul", 2},         {"D3DCOLORtoUBYTE4", 1},
    {"dst", 2},         {"frexp", 2},
};
static_assert(sizeof kIntrinsics / sizeof kIntrinsics[0] == static_cast<std::size_t>(Intrinsic::Count));

}  // namespace

const IntrinsicInfo& InfoOf(Intrinsic intrinsic) { return kIntrinsics[static_cast<int>(intrinsic)]; }

bool FindIntrinsic(const std::string& name, Intrinsic& out) {
    for (int i = 0; i < static_cast<int>(Intrinsic::Count); ++i) {
        if (name == kIntrinsics[i].name) {
            out = static_cast<Intrinsic>(i);
            return true;
        }
    }
    return false;
}

bool IsTextureFunction(const std::string& name) {
    SampleCall ignored;
    return FindTextureFunction(name, ignored);
}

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
    for (const auto& shape : kShapes) {
        for (const auto& form : kForms) {
            if (name == std::string("tex") + shape.name + form.name) {
                out.shape = shape.shape;
                out.kind = form.kind;
                return true;
            }
        }
    }
    return false;
}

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

int CoordinateSize(SamplerShape shape) {
    switch (shape) {
        case SamplerShape::Dim1: return 1;
        case SamplerShape::Dim3:
        case SamplerShape::Cube: return 3;
        default: return 2;
    }
}

}  // namespace hlsl
