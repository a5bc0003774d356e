// What code generation hands to the back stages: shader model 3 instructions whose registers are
// still symbolic (virtual temporaries, uniforms by number, literal slots), plus the declarations
// and the uniforms with what the code reads of them.
// The token stream these become is laid out in platform/shaderformat/TokenStream.hpp.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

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
};

// The opcodes the code generator emits, under its names for them; what each does is given with the
// token format's opcodes.
namespace format = shaderformat;
enum Opcode : std::uint16_t {
    kNop = format::kNop,
    kMov = format::kMov,
    kAdd = format::kAdd,
    kMad = format::kMad,
    kMul = format::kMul,
    kRcp = format::kRcp,
    kRsq = format::kRsq,
    kDp3 = format::kDp3,
    kDp4 = format::kDp4,
    kMin = format::kMin,
    kMax = format::kMax,
    kSlt = format::kSlt,
    kSge = format::kSge,
    kExp = format::kExp,
    kLog = format::kLog,
    kFrc = format::kFrc,
    kPow = format::kPow,
    kAbs = format::kAbs,
    kNrm = format::kNrm,
    kSinCos = format::kSinCos,
    kRep = format::kRep,
    kEndRep = format::kEndRep,
    kIf = format::kIf,
    kIfc = format::kIfC,
    kElse = format::kElse,
    kEndIf = format::kEndIf,
    kBreak = format::kBreak,
    kBreakc = format::kBreakC,
    kDcl = format::kDcl,
    kTexKill = format::kTexKill,
    kDef = format::kDef,
    kCmp = format::kCmp,
    kDsx = format::kDsx,
    kDsy = format::kDsy,
    kDefi = format::kDefI,
    kMova = format::kMova,
    kComment = format::kCommentOpcode,
    kEnd = format::kEndToken,
};

// Comparison codes for ifc and breakc.
enum Compare : std::uint8_t {
    kGreater = format::kCmpGt,
    kEqual = format::kCmpEq,
    kGreaterEqual = format::kCmpGe,
    kLess = format::kCmpLt,
    kNotEqual = format::kCmpNe,
    kLessEqual = format::kCmpLe,
};

// Source modifiers.
enum Modifier : std::uint8_t {
    kNone = format::kModNone,
    kNegate = format::kModNegate,
    kAbsolute = format::kModAbs,
    kAbsNegate = format::kModAbsNegate,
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
    std::array<Src, 3> src;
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
    int registerCount = 0;   // full size
    int usedSize = 0;        // registers up to the highest one read
    int fixedRegister = -1;  // register(cN)
    int assigned = -1;       // first register, after allocation
    bool hasDefault = false;
    std::vector<float> defaults;  // register-padded: four floats per register of the full size
    int order = 0;                // declaration order, for ties
};

struct Shader {
    bool pixel = false;
    std::vector<Inst> code;
    std::vector<Declaration> inputs;
    std::vector<Declaration> outputs;
    std::vector<Uniform> uniforms;
    std::vector<std::array<float, 4>> literals;  // one per Literal register
    bool usesRepCounter = false;                 // i0 is defined as the rep count
    int tempCount = 0;                           // after allocation
    int virtualCount = 0;
};

}  // namespace ir
}  // namespace hlsl
