// The built-in functions the checker knows and code generation expands.
#pragma once

#include <cstdint>
#include <string>

namespace hlsl {

enum class Intrinsic : std::uint8_t {
    // one float argument, same shape back
    Sin,
    Cos,
    Tan,
    Asin,
    Acos,
    Atan,
    Sinh,
    Cosh,
    Tanh,
    Exp,
    Exp2,
    Log,
    Log2,
    Log10,
    Sqrt,
    Rsqrt,
    Rcp,
    Frac,
    Floor,
    Ceil,
    Round,
    Trunc,
    Saturate,
    Radians,
    Degrees,
    Ddx,
    Ddy,
    Fwidth,
    Normalize,
    // shape kept, integers allowed
    Abs,
    Sign,
    // two arguments, elementwise
    Max,
    Min,
    Pow,
    Step,
    Atan2,
    Fmod,
    Ldexp,
    // three arguments, elementwise
    Lerp,
    Clamp,
    Smoothstep,
    Mad,
    // reductions and geometry
    Dot,
    Length,
    Distance,
    Cross,
    Reflect,
    Refract,
    Faceforward,
    Any,
    All,
    IsNan,
    IsInf,
    IsFinite,
    Transpose,
    Determinant,
    Lit,
    Sincos,
    Modf,
    Clip,
    Mul,
    D3DColorToUByte4,
    Dst,
    Frexp,
    Count
};

struct IntrinsicInfo {
    const char* name;
    int arguments;
};

const IntrinsicInfo& InfoOf(Intrinsic intrinsic);
bool FindIntrinsic(const std::string& name, Intrinsic& out);

// The texture-sampling functions (tex2D, texCUBElod, ...): the language has them, but the device
// this compiler feeds has no textures, so a call is refused with its own message.
bool IsTextureFunction(const std::string& name);

}  // namespace hlsl
