// The shader model 3 token stream as Direct3D 9 defines it: the layout of every token, the register files
// and the opcodes. The compiler writes streams with the builders below; the decoder, the disassembler and
// D3DX read them with the field readers.
//
// A stream is a sequence of 32-bit tokens:
//
//   version      0xFFFE0300 (vs_3_0) or 0xFFFF0300 (ps_3_0): stage in the high word, major.minor below
//   { comment | instruction }*
//   end          0x0000FFFF
//
// comment:       31 30..........16 15.............0
//                 0 | length (DWORDs) |    0xFFFE     |  followed by `length` DWORDs of data; the
//                 compiler's first comment holds 'CTAB' and the constant table (ConstantTableLayout.hpp)
//
// instruction:   31 30 29 28 27..24 23......16 15.............0
//                 0  0  0  P  length  control  |    opcode     |
//                 length = tokens that follow (operands); P = predicated; control = comparison (ifc,
//                 breakc, setp: 1 gt 2 eq 3 ge 4 lt 5 ne 6 le) or texld variant.
//   operands:     [destination] [predicate source, when P] [source [relative address]]*
//
// destination:   31 30..28 27..24 23..20 19..16 15 14 13 12..11 10...........0
//                 1  type    0   result  mask   0  0  R  type    register number
//                    (lo 3)       mod    xyzw            (hi 2)
//                 result mod: 1 saturate, 2 partial precision, 4 centroid; R = relative (o# by aL)
//
// source:        31 30..28 27..24 23....16 15 14 13 12..11 10...........0
//                 1  type   modifier swizzle 0  0  R  type    register number
//                 swizzle: 2 bits per channel x y z w naming the component read (0xE4 = .xyzw)
//                 modifier: 0 none, 1 negate, 0xB abs, 0xC -abs, 0xD not (b#, p0); R = relative, the
//                 next token is a source naming a0 or aL, its x-channel swizzle the component used.
//
// dcl:           instruction, then a usage token (bit 31 set; usage in 4..0, usage index in 19..16; for a
//                sampler the texture type in 30..27), then the destination being declared.
// def:           instruction, destination c#, four IEEE floats.   defi: i#, four integers.   defb: b#, one.
#pragma once

#include <cstdint>

namespace shaderformat {

constexpr std::uint32_t kVertexVersion = 0xFFFE0300u;
constexpr std::uint32_t kPixelVersion = 0xFFFF0300u;
constexpr std::uint32_t kEndToken = 0x0000FFFFu;
constexpr std::uint32_t kCommentOpcode = 0xFFFEu;
constexpr std::uint32_t kParameterBit = 0x80000000u;  // set in every operand token, clear in the others

// ---- Reading a token's fields ----

constexpr bool IsPixelVersion(std::uint32_t version) { return (version >> 16) == 0xFFFFu; }
constexpr bool IsVertexVersion(std::uint32_t version) { return (version >> 16) == 0xFFFEu; }
constexpr std::uint32_t VersionMajor(std::uint32_t version) { return (version >> 8) & 0xFFu; }
constexpr std::uint32_t VersionMinor(std::uint32_t version) { return version & 0xFFu; }

constexpr std::uint32_t Opcode(std::uint32_t token) { return token & 0xFFFFu; }
constexpr std::uint32_t Control(std::uint32_t token) { return (token >> 16) & 0xFFu; }
constexpr std::uint32_t Length(std::uint32_t token) { return (token >> 24) & 0xFu; }
constexpr bool Predicated(std::uint32_t token) { return (token >> 28) & 1u; }
constexpr bool IsComment(std::uint32_t token) {
    return Opcode(token) == kCommentOpcode && (token & kParameterBit) == 0;
}
constexpr std::uint32_t CommentLength(std::uint32_t token) { return (token >> 16) & 0x7FFFu; }

constexpr std::uint32_t RegisterNumber(std::uint32_t token) { return token & 0x7FFu; }
constexpr std::uint32_t RegisterType(std::uint32_t token) { return ((token >> 28) & 7u) | (((token >> 11) & 3u) << 3); }
constexpr bool IsRelative(std::uint32_t token) { return (token >> 13) & 1u; }
constexpr std::uint32_t WriteMask(std::uint32_t token) { return (token >> 16) & 0xFu; }
constexpr std::uint32_t ResultModifier(std::uint32_t token) { return (token >> 20) & 0xFu; }
constexpr std::uint32_t Swizzle(std::uint32_t token) { return (token >> 16) & 0xFFu; }
constexpr std::uint32_t SourceModifier(std::uint32_t token) { return (token >> 24) & 0xFu; }
constexpr std::uint32_t SwizzleComponent(std::uint32_t swizzle, int channel) { return (swizzle >> (2 * channel)) & 3u; }

constexpr std::uint32_t UsageOf(std::uint32_t usageToken) { return usageToken & 0x1Fu; }
constexpr std::uint32_t UsageIndexOf(std::uint32_t usageToken) { return (usageToken >> 16) & 0xFu; }
constexpr std::uint32_t TextureTypeOf(std::uint32_t usageToken) { return (usageToken >> 27) & 0xFu; }

// The texture types a sampler's dcl names (dcl_2d, dcl_cube, dcl_volume); 1D textures are sampled as 2D.
enum TextureType : std::uint32_t { kTexture2D = 2, kTextureCube = 3, kTextureVolume = 4 };
constexpr std::uint32_t SamplerUsageToken(std::uint32_t type) { return 0x80000000u | (type << 27); }
// texld's control field: its variants.
enum TexLoadControl : std::uint32_t { kTexLoadPlain = 0, kTexLoadProject = 1, kTexLoadBias = 2 };

// ---- Building tokens ----

constexpr std::uint32_t VersionToken(bool pixel, std::uint32_t major, std::uint32_t minor) {
    return (pixel ? 0xFFFF0000u : 0xFFFE0000u) | (major << 8) | minor;
}
constexpr std::uint32_t InstructionToken(std::uint32_t opcode, std::uint32_t control, std::uint32_t length) {
    return opcode | (control << 16) | (length << 24);
}
constexpr std::uint32_t CommentToken(std::uint32_t length) { return kCommentOpcode | (length << 16); }
// The register type's five bits, split between the two places the operand tokens keep them.
constexpr std::uint32_t RegisterTypeBits(std::uint32_t type) { return ((type & 7u) << 28) | ((type & 0x18u) << 8); }
constexpr std::uint32_t DestinationToken(std::uint32_t type, std::uint32_t number, std::uint32_t mask,
                                         std::uint32_t resultModifier = 0) {
    return kParameterBit | (number & 0x7FFu) | RegisterTypeBits(type) | (mask << 16) | (resultModifier << 20);
}
constexpr std::uint32_t SourceToken(std::uint32_t type, std::uint32_t number, std::uint32_t swizzle,
                                    std::uint32_t modifier = 0, bool relative = false) {
    return kParameterBit | (number & 0x7FFu) | RegisterTypeBits(type) | (swizzle << 16) | (modifier << 24) |
           (relative ? (1u << 13) : 0u);
}
constexpr std::uint32_t UsageToken(std::uint32_t usage, std::uint32_t usageIndex) {
    return kParameterBit | usage | (usageIndex << 16);
}

constexpr std::uint32_t kSwizzleIdentity = 0xE4u;  // .xyzw
constexpr std::uint32_t kMaskAll = 0xFu;

// Result modifiers of a destination.
constexpr std::uint32_t kSaturate = 1u;
constexpr std::uint32_t kPartialPrecision = 2u;
constexpr std::uint32_t kCentroid = 4u;

enum SourceMod : std::uint32_t { kModNone = 0, kModNegate = 1, kModAbs = 0xB, kModAbsNegate = 0xC, kModNot = 0xD };

// Register files, numbered as in the parameter tokens' type field.
enum RegisterFile : std::uint32_t {
    kRegTemp = 0,          // r#   temporaries
    kRegInput = 1,         // v#   inputs (vs: vertex elements; ps: interpolated vs outputs)
    kRegConst = 2,         // c#   float constants
    kRegAddress = 3,       // a0   vs address register (ps: t#, which ps_3_0 does not have)
    kRegRasterOut = 4,     // oPos oFog oPts before vs_3_0
    kRegAttributeOut = 5,  // oD#  before vs_3_0
    kRegOutput = 6,        // o#   vs_3_0 outputs
    kRegConstInt = 7,      // i#   integer constants: x count, y start, z step of a loop
    kRegColorOut = 8,      // oC#  ps colour outputs
    kRegDepthOut = 9,      // oDepth
    kRegSampler = 10,      // s#
    kRegConst2 = 11,       // c2048.. (beyond every profile here)
    kRegConst3 = 12,
    kRegConst4 = 13,
    kRegConstBool = 14,  // b#   boolean constants
    kRegLoop = 15,       // aL   loop counter
    kRegTempFloat16 = 16,
    kRegMisc = 17,       // vPos (0), vFace (1)
    kRegLabel = 18,      // l#   subroutine labels
    kRegPredicate = 19,  // p0
};

constexpr std::uint32_t kMiscPosition = 0;
constexpr std::uint32_t kMiscFace = 1;

enum Comparison : std::uint32_t { kCmpGt = 1, kCmpEq = 2, kCmpGe = 3, kCmpLt = 4, kCmpNe = 5, kCmpLe = 6 };

// Opcodes, with what each does to its destination d from sources s0 s1 s2. Where an instruction reads a
// single component (s0.x), it is the one the first channel of the source's swizzle names: compilers give
// such sources a replicate swizzle (.x .y .z .w). A result of one value goes to every masked component.
enum Op : std::uint32_t {
    kNop = 0,         // nothing
    kMov = 1,         // d = s0
    kAdd = 2,         // d = s0 + s1
    kSub = 3,         // d = s0 - s1
    kMad = 4,         // d = s0 * s1 + s2
    kMul = 5,         // d = s0 * s1
    kRcp = 6,         // d = 1 / s0.x (1/0 = +inf)
    kRsq = 7,         // d = 1 / sqrt(|s0.x|)
    kDp3 = 8,         // d = s0.xyz . s1.xyz
    kDp4 = 9,         // d = s0 . s1
    kMin = 10,        // d = min(s0, s1)
    kMax = 11,        // d = max(s0, s1)
    kSlt = 12,        // d = s0 < s1 ? 1 : 0
    kSge = 13,        // d = s0 >= s1 ? 1 : 0
    kExp = 14,        // d = 2^s0.x
    kLog = 15,        // d = log2(|s0.x|) (log 0 = -inf)
    kLit = 16,        // d = (1, max(s0.x,0), s0.x > 0 && s0.y > 0 ? s0.y^s0.w : 0, 1), s0.w clamped to +-128
    kDst = 17,        // d = (1, s0.y * s1.y, s0.z, s1.w)
    kLrp = 18,        // d = s0 * (s1 - s2) + s2
    kFrc = 19,        // d = s0 - floor(s0)
    kM4x4 = 20,       // d.xyzw = s0 . s1[row 0..3]          (s1 names the first of consecutive registers)
    kM4x3 = 21,       // d.xyz  = s0 . s1[row 0..2]
    kM3x4 = 22,       // d.xyzw = s0.xyz . s1[row 0..3].xyz
    kM3x3 = 23,       // d.xyz  = s0.xyz . s1[row 0..2].xyz
    kM3x2 = 24,       // d.xy   = s0.xyz . s1[row 0..1].xyz
    kCall = 25,       // run subroutine l#
    kCallNz = 26,     // run subroutine l# where b# or p0 holds
    kLoop = 27,       // loop aL, i#: i.x times, aL from i.y in steps of i.z
    kRet = 28,        // leave the subroutine (or end the main program)
    kEndLoop = 29,    // end of loop
    kLabel = 30,      // start of subroutine l#
    kDcl = 31,        // declare an input, output, misc register or sampler
    kPow = 32,        // d = |s0.x| ^ s1.x
    kCrs = 33,        // d.xyz = s0.xyz x s1.xyz
    kSgn = 34,        // d = -1, 0 or 1 by the sign of s0
    kAbs = 35,        // d = |s0|
    kNrm = 36,        // d = s0 / |s0.xyz|
    kSinCos = 37,     // d.x = cos(s0.x), d.y = sin(s0.x)
    kRep = 38,        // repeat i#.x times
    kEndRep = 39,     // end of rep
    kIf = 40,         // if b# or p0
    kIfC = 41,        // if s0 (comparison) s1
    kElse = 42,       // else
    kEndIf = 43,      // end of if
    kBreak = 44,      // leave the innermost loop
    kBreakC = 45,     // leave the innermost loop where s0 (comparison) s1
    kMova = 46,       // a0 = round(s0)
    kDefB = 47,       // define b#
    kDefI = 48,       // define i#
    kTexCoord = 64,   // (ps 1.x) texture coordinates
    kTexKill = 65,    // discard the pixel if any masked component of d is below zero
    kTex = 66,        // d = sample of s1 at s0 (texld); control 1 texldp: at s0/s0.w, 2 texldb: level + s0.w
    kExpP = 78,       // d = 2^s0.x, partial precision
    kLogP = 79,       // d = log2(|s0.x|), partial precision
    kCnd = 80,        // d = s0 > 0.5 ? s1 : s2
    kDef = 81,        // define c#
    kCmp = 88,        // d = s0 >= 0 ? s1 : s2
    kDp2Add = 90,     // d = s0.x * s1.x + s0.y * s1.y + s2.x
    kDsx = 91,        // d = rate of change of s0 along x in the pixel quad
    kDsy = 92,        // d = rate of change of s0 along y in the pixel quad
    kTexLdd = 93,     // d = sample of s1 at s0, with s2 and s3 the coordinates' change along x and y
    kSetP = 94,       // p0 = s0 (comparison) s1
    kTexLdl = 95,     // d = sample of s1 at s0, level of detail s0.w
    kBreakP = 96,     // leave the innermost loop where p0 holds
    kPhase = 0xFFFD,  // (ps 1.4) phase marker
};

// Operand rules an instruction adds to those of its registers' files.
enum OpRule : std::uint8_t {
    kTempDestination = 1,        // the destination is an r# register
    kReplicateSource = 2,        // the first source has a replicate swizzle (.x .y .z .w)
    kPlainSources = 4,           // every source reads .xyzw
    kPlainMatrix = 8,            // the matrix source (the second) reads .xyzw with no modifier
    kDestinationNotSource = 16,  // the destination is none of the source registers
    kDestinationNotFirst = 32,   // the destination is not the first source's register
    kReplicateThird = 64,        // the third source has a replicate swizzle (dp2add's addend)
};

// Sets of write masks, one bit per mask value (bit 3 = .xy).
constexpr std::uint16_t kAnyMask = 0xFFFEu;
constexpr std::uint16_t kMasksXorYorXY = (1u << 1) | (1u << 2) | (1u << 3);
constexpr std::uint16_t kMasksWithinXYZ = 0x00FEu;

// The shape of an instruction: how many destination and source operands it takes, where it may run,
// and what it asks of its operands.
struct OpInfo {
    std::uint32_t op;
    const char* name;  // as the assembler spells it
    std::uint8_t destinations;
    std::uint8_t minSources;
    std::uint8_t maxSources;         // sgn kept its shader model 2 scratch operands
    bool vertex;                     // in vs_3_0
    bool pixel;                      // in ps_3_0
    bool supported;                  // false: known, but outside what this interpreter runs (ps 1.x)
    std::uint16_t masks = kAnyMask;  // the destination write masks allowed
    std::uint8_t rules = 0;          // OpRule bits
};

// The entry for an opcode, or null for one Direct3D 9 never defined.
const OpInfo* FindOp(std::uint32_t opcode);

// D3DDECLUSAGE names as dcl spells them ("position", "texcoord"), or null beyond the last.
const char* UsageName(std::uint32_t usage);
constexpr std::uint32_t kLastUsage = 13;

}  // namespace shaderformat
