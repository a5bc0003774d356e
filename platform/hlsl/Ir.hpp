// What code generation hands to the back stages: shader model 3 instructions whose registers are
// still symbolic (virtual temporaries, uniforms by number, literal slots), plus the declarations
// and the uniforms with what the code reads of them.
// The token stream these become is laid out in platform/shaderformat/TokenStream.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/hlsl/Diagnostics.hpp"
#include "platform/hlsl/Types.hpp"
#include "platform/shaderformat/TokenStream.hpp"

namespace hlsl {

struct VarDecl;

namespace ir {

// Register files before allocation. Final files are D3D's register types (Encoder.cpp).
enum class File : std::uint8_t {
    Temp,      // virtual temporary, allocated to r# later
    Input,     // v#
    Uniform,   // uniform number + register offset, placed by the constant allocation
    Literal,   // literal slot, becomes a def'd c# register
    Output,    // vs o#
    ColorOut,  // ps oC#
    DepthOut,  // ps oDepth
    Misc,      // ps vPos (0), vFace (1)
    IntConst,  // i#, for rep counts
    Address,   // a0 (vertex shaders)
    Sampler,   // s#: a Sampler of the shader (reg), element offset of an array
};

// The opcodes the code generator emits, under its names for them; what each does is given with the
// token format's opcodes.
enum Opcode : std::uint16_t {
    kNop = shaderformat::kNop,
    kMov = shaderformat::kMov,
    kAdd = shaderformat::kAdd,
    kMad = shaderformat::kMad,
    kMul = shaderformat::kMul,
    kRcp = shaderformat::kRcp,
    kRsq = shaderformat::kRsq,
    kDp3 = shaderformat::kDp3,
    kDp4 = shaderformat::kDp4,
    kMin = shaderformat::kMin,
    kMax = shaderformat::kMax,
    kSlt = shaderformat::kSlt,
    kSge = shaderformat::kSge,
    kExp = shaderformat::kExp,
    kLog = shaderformat::kLog,
    kFrc = shaderformat::kFrc,
    kPow = shaderformat::kPow,
    kAbs = shaderformat::kAbs,
    kNrm = shaderformat::kNrm,
    kSinCos = shaderformat::kSinCos,
    kRep = shaderformat::kRep,
    kEndRep = shaderformat::kEndRep,
    kIf = shaderformat::kIf,
    kIfc = shaderformat::kIfC,
    kElse = shaderformat::kElse,
    kEndIf = shaderformat::kEndIf,
    kBreak = shaderformat::kBreak,
    kBreakc = shaderformat::kBreakC,
    kDcl = shaderformat::kDcl,
    kTexKill = shaderformat::kTexKill,
    kDef = shaderformat::kDef,
    kCmp = shaderformat::kCmp,
    kDsx = shaderformat::kDsx,
    kDsy = shaderformat::kDsy,
    kDefi = shaderformat::kDefI,
    kMova = shaderformat::kMova,
    kTex = shaderformat::kTex,
    kTexLdl = shaderformat::kTexLdl,
    kTexLdd = shaderformat::kTexLdd,
    kComment = shaderformat::kCommentOpcode,
    kEnd = shaderformat::kEndToken,
};

// Comparison codes for ifc and breakc.
enum Compare : std::uint8_t {
    kGreater = shaderformat::kCmpGt,
    kEqual = shaderformat::kCmpEq,
    kGreaterEqual = shaderformat::kCmpGe,
    kLess = shaderformat::kCmpLt,
    kNotEqual = shaderformat::kCmpNe,
    kLessEqual = shaderformat::kCmpLe,
};

// Source modifiers.
enum Modifier : std::uint8_t {
    kNone = shaderformat::kModNone,
    kNegate = shaderformat::kModNegate,
    kAbsolute = shaderformat::kModAbs,
    kAbsNegate = shaderformat::kModAbsNegate,
};

struct Src {
    File file = File::Temp;
    int reg = 0;
    int offset = 0;  // Uniform: register within the uniform
    std::array<std::uint8_t, 4> swizzle{0, 1, 2, 3};
    std::uint8_t modifier = kNone;
    bool relative = false;  // indexed by a0.x: c[a0.x + register]
};

struct Dst {
    File file = File::Temp;
    int reg = 0;
    std::uint8_t mask = 0xF;  // bit 0 = x
    bool saturate = false;
};

struct Inst {
    std::uint16_t opcode = kNop;
    std::uint8_t control = 0;
    bool hasDst = false;
    Dst dst;
    int srcCount = 0;
    std::array<Src, 4> src;  // four for texldd: coordinates, sampler, gradients along x and y
    // Texture instructions: the texture type the sample needs of its sampler (shaderformat::TextureType).
    std::uint8_t textureType = 0;
};

struct Declaration {
    File file;
    int reg;
    std::uint8_t usage;
    std::uint8_t usageIndex;
    std::uint8_t mask;
};

struct Uniform {
    const VarDecl* decl = nullptr;
    std::string name;  // "$name" for uniform entry parameters
    Type type;
    Packing packing = Packing::ColumnMajor;
    int registerCount = 0;         // full size
    int usedSize = 0;              // registers up to the highest one read
    int fixedRegister = -1;        // register(cN)
    bool wrongSetBinding = false;  // bound to no c register: to an i register and read as a number, or to s or t
    SourcePos pos;                 // the declaration, for what allocation reports
    int assigned = -1;             // first register, after allocation
    bool hasDefault = false;
    std::vector<float> defaults;  // register-padded: four floats per register of the full size
    int order = 0;                // declaration order, for ties
};

// A sampler register range of the shader: a sampler variable (its elements, in order), or for a
// texture object's Sample method one texture and sampler combined into one register, as shader model 3
// has no separate textures.
struct Sampler {
    const VarDecl* decl = nullptr;     // the sampler variable
    const VarDecl* texture = nullptr;  // combined: the texture variable
    int textureElement = 0, samplerElement = 0;
    std::string name;
    Type type;                               // the sampler's declared type (arrays included)
    int length = 1;                          // elements
    int order = 0;                           // declaration order, for ties
    int fixedRegister = -1;                  // register(sN)
    int usedSize = 0;                        // elements up to the highest one sampled
    int assigned = -1;                       // first register, after allocation
    std::vector<std::uint8_t> elementTypes;  // per element: the texture type sampled, 0 if none
};

struct Shader {
    bool pixel = false;
    std::vector<Inst> code;
    std::vector<Declaration> inputs;
    std::vector<Declaration> outputs;
    std::vector<Uniform> uniforms;
    std::vector<Sampler> samplers;
    std::vector<std::array<float, 4>> literals;  // one per Literal register
    bool usesRepCounter = false;                 // i0 is defined as the rep count
    int tempCount = 0;                           // after allocation
    int virtualCount = 0;
};

}  // namespace ir
}  // namespace hlsl
