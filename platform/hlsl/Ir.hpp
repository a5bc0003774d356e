#pragma once

// What code generation hands to the back stages: shader model 3 instructions whose registers are
// still symbolic (virtual temporaries, uniforms by number, literal slots), plus the declarations
// and the uniforms with what the code reads of them.
//
// The token stream these become (one 32-bit DWORD per box):
//
//   version      0xFFFE0300 (vs_3_0) | 0xFFFF0300 (ps_3_0)
//   comment      0xFFFE | length << 16, then 'CTAB' and the constant table (Constants.cpp)
//   instruction  opcode [0..15] | control [16..23] | token count [24..27]
//     dest       1 << 31 | reg [0..10] | type high [11..12] | mask [16..19] | modifier [20..23] | type low [28..30]
//     source     1 << 31 | reg [0..10] | type high [11..12] | swizzle [16..23] | modifier [24..27] | type low [28..30]
//   end          0x0000FFFF

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/hlsl/Types.hpp"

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

// One line of meaning per opcode we emit; values are the shader code format's.
enum Opcode : std::uint16_t {
    kNop = 0,
    kMov = 1,       // dst = src0
    kAdd = 2,       // dst = src0 + src1
    kMad = 4,       // dst = src0 * src1 + src2
    kMul = 5,       // dst = src0 * src1
    kRcp = 6,       // dst = 1 / src0 (scalar)
    kRsq = 7,       // dst = 1 / sqrt(|src0|) (scalar)
    kDp3 = 8,       // dst = src0.xyz . src1.xyz
    kDp4 = 9,       // dst = src0 . src1
    kMin = 10,      // dst = min(src0, src1)
    kMax = 11,      // dst = max(src0, src1)
    kSlt = 12,      // dst = src0 < src1 ? 1 : 0 (vertex shaders)
    kSge = 13,      // dst = src0 >= src1 ? 1 : 0 (vertex shaders)
    kExp = 14,      // dst = 2 ^ src0 (scalar)
    kLog = 15,      // dst = log2(|src0|) (scalar)
    kFrc = 19,      // dst = src0 - floor(src0)
    kPow = 32,      // dst = |src0| ^ src1 (scalar)
    kAbs = 35,      // dst = |src0|
    kNrm = 36,      // dst = src0 / length(src0.xyz)
    kSinCos = 37,   // dst.x = cos(src0), dst.y = sin(src0), src0 in [-pi, pi]
    kRep = 38,      // repeat until endrep, i#.x times
    kEndRep = 39,
    kIf = 40,       // if src0 (bool register)
    kIfc = 41,      // if src0 <cmp> src1
    kElse = 42,
    kEndIf = 43,
    kBreak = 44,    // leave the innermost rep
    kBreakc = 45,   // leave it when src0 <cmp> src1
    kDcl = 31,
    kTexKill = 65,  // discard the pixel when a masked component of the operand is negative
    kDef = 81,      // c# = four literal floats
    kCmp = 88,      // dst = src0 >= 0 ? src1 : src2 (pixel shaders)
    kDsx = 91,      // dst = d(src0)/dx
    kDsy = 92,      // dst = d(src0)/dy
    kDefi = 48,     // i# = four literal integers
    kMova = 46,     // a0 = round(src0) (vertex shaders)
    kComment = 0xFFFE,
    kEnd = 0xFFFF,
};

// Comparison codes for ifc and breakc.
enum Compare : std::uint8_t { kGreater = 1, kEqual = 2, kGreaterEqual = 3, kLess = 4, kNotEqual = 5, kLessEqual = 6 };

// Source modifiers.
enum Modifier : std::uint8_t { kNone = 0, kNegate = 1, kAbsolute = 11, kAbsNegate = 12 };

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
    std::string name;           // "$name" for uniform entry parameters
    Type type;
    Packing packing = Packing::ColumnMajor;
    int registerCount = 0;      // full size
    int usedSize = 0;           // registers up to the highest one read
    int fixedRegister = -1;     // register(cN)
    int assigned = -1;          // first register, after allocation
    bool hasDefault = false;
    std::vector<float> defaults;  // register-padded: four floats per register of the full size
    int order = 0;              // declaration order, for ties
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
