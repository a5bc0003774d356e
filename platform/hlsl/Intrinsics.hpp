// The built-in functions the checker knows and code generation expands.
#pragma once

#include <cstdint>
#include <string>

#include "platform/hlsl/Types.hpp"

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

// The shapes an intrinsic's arguments may have: scalars, vectors and matrices unless the row says less.
enum class Takes : std::uint8_t {
    Any,
    NoMatrix,     // scalars and vectors
    Scalars,      // scalars alone
    NoVector,     // scalars and matrices
    Float4,       // scalars and vectors of four
    ThreeOrMore,  // scalars and vectors of three or more, which narrow to three
};

// How the arguments meet and what comes back.
enum class Gives : std::uint8_t {
    FloatShape,   // the arguments' common shape, as floats
    IntShape,     // the common shape; ints stay ints, bools become ints
    IntSign,      // the argument's shape, as ints
    Reduced,      // one value of the arguments' common vector (dot keeps ints)
    VectorShape,  // the common vector of the leading vectors, as floats; refract's third is a scalar
    BoolShape,    // bools of the argument's shape
    OneBool,
    Transposed,
    FloatScalar,  // one float, of a matrix (determinant)
    Float3,
    Float4,
    Int4,
    Parts,  // the argument's shape, its parts written to the out arguments that follow (sincos, modf, frexp)
    Nothing,
    Product,  // mul: its own rules
};

struct IntrinsicInfo {
    const char* name;
    int arguments;
    Takes takes = Takes::Any;
    Gives gives = Gives::FloatShape;
};

const IntrinsicInfo& InfoOf(Intrinsic intrinsic);
bool FindIntrinsic(const std::string& name, Intrinsic& out);

// The texture-sampling functions (tex2D, texCUBElod, ...).
bool IsTextureFunction(const std::string& name);

// How a sample finds its level of detail, which is also which instruction it becomes.
enum class SampleKind : std::uint8_t {
    Plain,     // texld: from the pixel's quad
    Project,   // texldp: coordinates divided by w
    Bias,      // texldb: plus a bias
    Level,     // texldl: given
    Gradient,  // texldd: from gradients given
};

// A sampling function or texture method: the texture dimension it samples and its form.
struct SampleCall {
    SamplerShape shape = SamplerShape::Dim2;  // Dim1, Dim2, Dim3 or Cube; Generic for a method
    SampleKind kind = SampleKind::Plain;
};

// tex1D ... texCUBEproj by name; tex1D/2D/3D/CUBE with four arguments (sampler, coordinates and two
// gradients) take their gradients as the grad forms do, which the caller settles by the argument count.
bool FindTextureFunction(const std::string& name, SampleCall& out);
// Sample, SampleLevel, SampleBias, SampleGrad: the methods of texture objects that shader model 3
// runs through a sampler register combining the texture and the sampler.
bool FindTextureMethod(const std::string& name, SampleKind& out);
// Elements of a coordinate of the shape (1D 1, 2D 2, 3D and cube 3).
int CoordinateSize(SamplerShape shape);

}  // namespace hlsl
