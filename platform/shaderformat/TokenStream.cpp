// The table of every opcode Direct3D 9 defines for shader model 3 streams, with its operands and stages,
// and the declaration usages' names.
#include "platform/shaderformat/TokenStream.hpp"

#include <array>

namespace shaderformat {
namespace {

// The two names keep the stage columns readable: a row says kVs or kPs where the stage has the
// instruction and false where it does not. The ps 1.x rows, such as texbem, say kPs yet end in
// supported = false, while cnd is the reverse, supported with neither stage. A caller deciding
// whether an instruction may run therefore has to test both the stage flag and supported. Rows
// that stop after supported take the OpInfo defaults: kAnyMask and no extra rules.
constexpr bool kVs = true;
constexpr bool kPs = true;

// Operand counts exclude the predicate and relative-address tokens, which the token bits announce. The
// stages and operand rules are those of vs_3_0 and ps_3_0: instructions of earlier models (cnd, the
// texture-addressing forms) run in neither, and sincos has lost its shader model 2 scratch operands.
constexpr OpInfo kOps[] = {
    {kNop, "nop", 0, 0, 0, kVs, kPs, true},
    {kMov, "mov", 1, 1, 1, kVs, kPs, true},
    {kAdd, "add", 1, 2, 2, kVs, kPs, true},
    {kSub, "sub", 1, 2, 2, kVs, kPs, true},
    {kMad, "mad", 1, 3, 3, kVs, kPs, true},
    {kMul, "mul", 1, 2, 2, kVs, kPs, true},
    {kRcp, "rcp", 1, 1, 1, kVs, kPs, true},
    {kRsq, "rsq", 1, 1, 1, kVs, kPs, true},
    {kDp3, "dp3", 1, 2, 2, kVs, kPs, true},
    {kDp4, "dp4", 1, 2, 2, kVs, kPs, true},
    {kMin, "min", 1, 2, 2, kVs, kPs, true},
    {kMax, "max", 1, 2, 2, kVs, kPs, true},
    {kSlt, "slt", 1, 2, 2, kVs, false, true},
    {kSge, "sge", 1, 2, 2, kVs, false, true},
    {kExp, "exp", 1, 1, 1, kVs, kPs, true},
    {kLog, "log", 1, 1, 1, kVs, kPs, true},
    {kLit, "lit", 1, 1, 1, kVs, false, true},
    {kDst, "dst", 1, 2, 2, kVs, false, true},
    {kLrp, "lrp", 1, 3, 3, kVs, kPs, true},
    {kFrc, "frc", 1, 1, 1, kVs, kPs, true},
    {kM4x4, "m4x4", 1, 2, 2, kVs, kPs, true, kAnyMask, kPlainMatrix | kDestinationNotFirst},
    {kM4x3, "m4x3", 1, 2, 2, kVs, kPs, true, kAnyMask, kPlainMatrix | kDestinationNotFirst},
    {kM3x4, "m3x4", 1, 2, 2, kVs, kPs, true, kAnyMask, kPlainMatrix | kDestinationNotFirst},
    {kM3x3, "m3x3", 1, 2, 2, kVs, kPs, true, kAnyMask, kPlainMatrix | kDestinationNotFirst},
    {kM3x2, "m3x2", 1, 2, 2, kVs, kPs, true, kAnyMask, kPlainMatrix | kDestinationNotFirst},
    {kCall, "call", 0, 1, 1, kVs, kPs, true},
    {kCallNz, "callnz", 0, 2, 2, kVs, kPs, true},
    {kLoop, "loop", 0, 2, 2, kVs, kPs, true},
    {kRet, "ret", 0, 0, 0, kVs, kPs, true},
    {kEndLoop, "endloop", 0, 0, 0, kVs, kPs, true},
    {kLabel, "label", 0, 1, 1, kVs, kPs, true},
    {kDcl, "dcl", 0, 0, 0, kVs, kPs, true},
    {kPow, "pow", 1, 2, 2, kVs, kPs, true},
    {kCrs, "crs", 1, 2, 2, kVs, kPs, true, kMasksWithinXYZ, kTempDestination | kPlainSources | kDestinationNotSource},
    {kSgn, "sgn", 1, 1, 3, kVs, false, true},
    {kAbs, "abs", 1, 1, 1, kVs, kPs, true},
    {kNrm, "nrm", 1, 1, 1, kVs, kPs, true},
    {kSinCos, "sincos", 1, 1, 1, kVs, kPs, true, kMasksXorYorXY, kTempDestination | kReplicateSource},
    {kRep, "rep", 0, 1, 1, kVs, kPs, true},
    {kEndRep, "endrep", 0, 0, 0, kVs, kPs, true},
    {kIf, "if", 0, 1, 1, kVs, kPs, true},
    {kIfC, "if", 0, 2, 2, kVs, kPs, true},
    {kElse, "else", 0, 0, 0, kVs, kPs, true},
    {kEndIf, "endif", 0, 0, 0, kVs, kPs, true},
    {kBreak, "break", 0, 0, 0, kVs, kPs, true},
    {kBreakC, "break", 0, 2, 2, kVs, kPs, true},
    {kMova, "mova", 1, 1, 1, kVs, false, true},
    {kDefB, "defb", 0, 0, 0, kVs, kPs, true},
    {kDefI, "defi", 0, 0, 0, kVs, kPs, true},
    {kTexCoord, "texcoord", 1, 0, 1, false, kPs, false},
    {kTexKill, "texkill", 1, 0, 0, false, kPs, true},
    {kTex, "texld", 1, 2, 2, false, kPs, true, kAnyMask, kTempDestination},
    {67, "texbem", 1, 1, 1, false, kPs, false},
    {68, "texbeml", 1, 1, 1, false, kPs, false},
    {69, "texreg2ar", 1, 1, 1, false, kPs, false},
    {70, "texreg2gb", 1, 1, 1, false, kPs, false},
    {71, "texm3x2pad", 1, 1, 1, false, kPs, false},
    {72, "texm3x2tex", 1, 1, 1, false, kPs, false},
    {73, "texm3x3pad", 1, 1, 1, false, kPs, false},
    {74, "texm3x3tex", 1, 1, 1, false, kPs, false},
    {76, "texm3x3spec", 1, 2, 2, false, kPs, false},
    {77, "texm3x3vspec", 1, 1, 1, false, kPs, false},
    {kExpP, "expp", 1, 1, 1, kVs, false, true},
    {kLogP, "logp", 1, 1, 1, kVs, false, true},
    {kCnd, "cnd", 1, 3, 3, false, false, true},
    {kDef, "def", 0, 0, 0, kVs, kPs, true},
    {82, "texreg2rgb", 1, 1, 1, false, kPs, false},
    {83, "texdp3tex", 1, 1, 1, false, kPs, false},
    {84, "texm3x2depth", 1, 1, 1, false, kPs, false},
    {85, "texdp3", 1, 1, 1, false, kPs, false},
    {86, "texm3x3", 1, 1, 1, false, kPs, false},
    {87, "texdepth", 1, 0, 0, false, kPs, false},
    {kCmp, "cmp", 1, 3, 3, false, kPs, true},
    {89, "bem", 1, 2, 2, false, kPs, false},
    {kDp2Add, "dp2add", 1, 3, 3, false, kPs, true, kAnyMask, kReplicateThird},
    {kDsx, "dsx", 1, 1, 1, false, kPs, true},
    {kDsy, "dsy", 1, 1, 1, false, kPs, true},
    {kTexLdd, "texldd", 1, 4, 4, false, kPs, true, kAnyMask, kTempDestination},
    {kSetP, "setp", 1, 2, 2, kVs, kPs, true},
    {kTexLdl, "texldl", 1, 2, 2, kVs, kPs, true, kAnyMask, kTempDestination},
    {kBreakP, "break", 0, 1, 1, kVs, kPs, true},
    {kPhase, "phase", 0, 0, 0, false, kPs, false},
};

// Indexed by the usage number itself, so the order is fixed: 0 is position, 5 is texcoord, 10 is
// color. The size comes from kLastUsage; a name too many does not compile, but a name too few
// would leave a null pointer at the end that UsageName returns as if it were a name.
constexpr std::array<const char*, kLastUsage + 1> kUsageNames = {
    "position", "blendweight", "blendindices", "normal", "psize", "texcoord", "tangent",
    "binormal", "tessfactor",  "positiont",    "color",  "fog",   "depth",    "sample"};

}  // namespace

// Scans the table from the top and compares the bare opcode, so the caller strips the other fields
// with Opcode() first: a mov with two operand tokens is 0x02000001 and matches nothing, while its
// opcode 1 finds the mov row. The result points into the constant table, so it stays valid for the
// whole run and is not the caller's to free.
const OpInfo* FindOp(std::uint32_t opcode) {
    // Binding by reference matters: with a copy, the address returned below would be that of a
    // loop variable that is already gone.
    for (const OpInfo& info : kOps) {
        if (info.op == opcode) return &info;
    }
    // The numbering has holes, such as 49 to 63 and 75, which end here. So do the comment opcode
    // 0xFFFE and the end token's 0xFFFF, which a stream reader has to recognise before it looks up
    // an instruction.
    return nullptr;
}

// The check is needed because a usage token's five-bit field can hold up to 31: 13 gives "sample",
// 14 and above give null. The argument is unsigned, so one comparison covers the whole range.
const char* UsageName(std::uint32_t usage) { return usage <= kLastUsage ? kUsageNames[usage] : nullptr; }

}  // namespace shaderformat
