// The decoder: validates a token stream against the vs_3_0 and ps_3_0 rules and turns it into the
// decoded program that every engine runs.
#include "platform/direct3d/shader/Program.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "platform/direct3d/shader/Decoded.hpp"
#include "platform/direct3d/shader/Native.hpp"
#include "platform/direct3d/shader/Sampling.hpp"
#include "platform/shaderformat/TokenStream.hpp"

namespace sm3 {
namespace {

using namespace shaderformat;
using detail::Code;
using detail::Destination;
using detail::Instruction;
using detail::Modifier;
using detail::Relative;
using detail::Source;
using detail::Space;

using detail::kMaxFrames;
// One past the highest label number LabelOperand accepts.
constexpr std::uint32_t kLabelLimit = 2048;
// Bit 31 is set on operand tokens and clear on instruction and comment tokens. Checking it on both
// kinds catches a length field that has put the decoder out of step with the stream. The values of
// def, defi and defb are raw data and are exempt.
constexpr std::uint32_t kParameterBit = 0x80000000u;

// The register file sizes of one shader stage. Operand checks compare against these, and Parse
// sizes the tables of defined constants from them.
struct Profile {
  Stage stage;
  int inputs;   // v#
  int floats;   // c#
  int outputs;  // vs o#, ps oC#
  int samplers;
};

constexpr Profile kVertexProfile{Stage::Vertex, 16, 256, 12, 4};
constexpr Profile kPixelProfile{Stage::Pixel, 10, 224, 4, 16};

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

// Names that end in a word carry a trailing space, because RegisterText appends the register
// number straight after them. One register type has two meanings, a# in a vertex program and t# in
// a pixel program, so the stage is needed.
const char* FileName(std::uint32_t file, Stage stage) {
  switch (file) {
    case kRegTemp: return "r";
    case kRegInput: return "v";
    case kRegConst: return "c";
    case kRegAddress: return stage == Stage::Vertex ? "a" : "t";
    case kRegRasterOut: return "oPos/oFog/oPts ";
    case kRegAttributeOut: return "oD";
    case kRegOutput: return "o";
    case kRegConstInt: return "i";
    case kRegColorOut: return "oC";
    case kRegDepthOut: return "oDepth";
    case kRegSampler: return "s";
    case kRegConst2:
    case kRegConst3:
    case kRegConst4: return "c(2048+)";
    case kRegConstBool: return "b";
    case kRegLoop: return "aL";
    case kRegTempFloat16: return "half-temp ";
    case kRegMisc: return "misc ";
    case kRegLabel: return "l";
    case kRegPredicate: return "p";
    default: return "register type ";
  }
}

// A source as it appears in the stream, before it is checked against what the instruction allows.
struct RawSource {
  // relativeToken has a meaning only when relative is set; it is the extra token that follows the
  // operand and names the index register.
  std::uint32_t token = 0;
  bool relative = false;
  std::uint32_t relativeToken = 0;
};

// One region of straight-line code with structured flow control: the main program or a subroutine.
struct Region {
  int label = -1;  // -1 for the main program
  // The most blocks open at once in this region's own code. What its calls add is worked out later
  // by Depth from the call sites, each of which records how many blocks were open around it.
  int maxDepth = 0;
  struct CallSite {
    int depth;
    std::uint32_t label;
  };
  std::vector<CallSite> calls;
};

// An if, loop or rep whose end has not been met yet. index is the opener's place in the
// instruction list, and breaks collects the break instructions whose target becomes known only at
// the closing instruction.
struct OpenBlock {
  std::uint32_t op;
  int index;
  int elseIndex = -1;
  std::vector<int> breaks;
};

// Decodes one stream, once. Parse walks the tokens in order and fills code_ as it goes, then
// Finish settles what needs the whole program: call targets, nesting depth, declarations and
// defined constants. Each step returns false on failure with error_ set, and callers return at
// once so that the first message is the one reported.
class Decoder {
 public:
  Decoder(const std::uint32_t* tokens, std::size_t limit, Code& code) : tokens_(tokens), limit_(limit), code_(code) {}

  bool Run(std::string& error) {
    // Finish indexes tables that a successful Parse has filled, so it must not run after a failed
    // one.
    bool ok = Parse() && Finish();
    if (!ok) error = error_;
    return ok;
  }

 private:
  // ---- errors ----------------------------------------------------------------------------------------
  bool Fail(const std::string& message) {
    // at_ is the index of the instruction's first token, not of the operand at fault. info_ is
    // null while no instruction is being decoded, and then no name is given.
    error_ = "invalid shader code at token " + std::to_string(at_);
    if (info_ != nullptr) error_ += std::string(" (") + info_->name + ")";
    error_ += ": " + message;
    return false;
  }
  bool FailStream(const std::string& message) {
    error_ = "invalid shader code: " + message;
    return false;
  }
  std::string RegisterText(std::uint32_t token) const {
    std::uint32_t file = RegisterType(token);
    std::string name = FileName(file, profile_.stage);
    // These two files have a single register each, so a number after the name would say nothing.
    if (file == kRegDepthOut || file == kRegLoop) return name;
    return name + std::to_string(RegisterNumber(token));
  }

  // ---- the stream --------------------------------------------------------------------------------------
  bool Parse() {
    if (tokens_ == nullptr || limit_ == 0) return FailStream("the stream is empty");
    const std::uint32_t version = tokens_[0];
    if (version == kVertexVersion) {
      profile_ = kVertexProfile;
    } else if (version == kPixelVersion) {
      profile_ = kPixelProfile;
    } else {
      return FailStream("version token " + Hex(version) + " is not vs_3_0 (0xFFFE0300) or ps_3_0 (0xFFFF0300)");
    }
    code_.stage = profile_.stage;
    code_.floatLimit = profile_.floats;
    code_.inputLimit = profile_.inputs;
    // Sized before any instruction is read, since Define writes into these by register number once
    // it has checked that number against the same limit.
    code_.definedFloats.assign(profile_.floats, {});
    code_.isDefinedFloat.assign(profile_.floats, 0);
    // Region 0 is the main program. Each label appends another, so the last region is always the
    // one being decoded and Finish can start its depth search from 0.
    regions_.push_back(Region{});

    std::size_t pos = 1;
    for (;;) {
      // Both are reset for each token so that a failure names the place and instruction it belongs
      // to, not the previous one.
      at_ = pos;
      info_ = nullptr;
      if (pos >= limit_) return FailStream("the stream ends without an end token (0x0000FFFF)");
      const std::uint32_t token = tokens_[pos];
      if (token == kEndToken) {
        // The end token is consumed too, so pos, and with it tokenCount, includes it.
        ++pos;
        break;
      }
      if (Opcode(token) == kCommentOpcode) {
        if (token & kParameterBit) return Fail("comment token " + Hex(token) + " has bit 31 set");
        const std::size_t length = CommentLength(token);
        // pos is below limit_ here, so the subtraction cannot wrap, whereas adding an untrusted
        // length to pos first would need its own check. With a limit of 10 and pos at 7, at most 2
        // tokens may follow.
        if (length > limit_ - pos - 1)
          return Fail("a comment of " + std::to_string(length) + " tokens runs past the end of the stream");
        pos += 1 + length;
        continue;
      }
      if (token & kParameterBit) return Fail("expected an instruction, found parameter token " + Hex(token));
      info_ = FindOp(Opcode(token));
      if (info_ == nullptr) return Fail("unknown opcode " + std::to_string(Opcode(token)));
      if (!info_->supported) {
        return Fail(std::string("'") + info_->name + "' is not supported here (shader model 1 instructions are not)");
      }
      if ((profile_.stage == Stage::Vertex && !info_->vertex) || (profile_.stage == Stage::Pixel && !info_->pixel)) {
        return Fail(std::string("'") + info_->name + "' is not a " + StageName() + " instruction");
      }
      if (token & 0x60000000u) return Fail("reserved bits 29-30 (co-issue) are set in " + Hex(token));
      const std::size_t length = Length(token);
      if (length > limit_ - pos - 1)
        return Fail("the instruction's " + std::to_string(length) + " operand tokens run past the end of the stream");
      if (!DecodeInstruction(token, tokens_ + pos + 1, length)) return false;
      // The step uses the length field alone. SplitOperands, Declare and Define have each checked
      // that the operands fill exactly that length.
      pos += 1 + length;
    }
    code_.tokenCount = pos;
    at_ = pos - 1;
    info_ = nullptr;
    return EndOfStream();
  }

  const char* StageName() const { return profile_.stage == Stage::Vertex ? "vs_3_0" : "ps_3_0"; }

  // ---- operands ---------------------------------------------------------------------------------------
  // Splits an instruction's operand tokens into destination, predicate and sources, checking that the
  // length field and the relative-address bits agree.
  bool SplitOperands(std::uint32_t token, const std::uint32_t* operands, std::size_t length, bool& hasDestination,
                     std::uint32_t& destination, RawSource& destinationRelative, RawSource& predicate,
                     std::vector<RawSource>& sources) {
    std::size_t i = 0;
    // Takes the next operand token. It fails both when the tokens run out and when bit 31 is
    // clear; in the second case the token has already been stored, so the caller can quote it.
    auto next = [&](std::uint32_t& out) -> bool {
      if (i >= length) return false;
      out = operands[i++];
      return (out & kParameterBit) != 0;
    };
    hasDestination = info_->destinations > 0;
    if (hasDestination) {
      if (!next(destination)) return Fail("missing or malformed destination operand");
      if (IsRelative(destination)) {
        destinationRelative.relative = true;
        if (!next(destinationRelative.relativeToken))
          return Fail("missing relative-address token after the destination");
      }
    }
    // The order is fixed: destination, its index token if it has one, the predicate, then the
    // sources, each followed by its own index token. A predicated add r0, c1[a0.x], r2 is thus
    // five tokens: r0, p0, c1, a0, r2.
    if (Predicated(token)) {
      if (!next(predicate.token)) return Fail("missing predicate operand");
      if (RegisterType(predicate.token) != kRegPredicate || RegisterNumber(predicate.token) != 0) {
        return Fail("the predicate operand is " + RegisterText(predicate.token) + ", not p0");
      }
    }
    // Reads up to the length field rather than up to the expected number, so that surplus operands
    // are counted and refused below instead of being skipped.
    while (i < length) {
      RawSource source;
      if (!next(source.token)) return Fail("operand token " + Hex(source.token) + " is not a parameter token");
      if (IsRelative(source.token)) {
        source.relative = true;
        if (!next(source.relativeToken)) return Fail("missing relative-address token after a source");
      }
      sources.push_back(source);
    }
    // Index tokens have been folded into their sources by now, so this compares real operands with
    // what the opcode takes.
    if (sources.size() < info_->minSources || sources.size() > info_->maxSources) {
      return Fail("takes " + std::to_string(info_->minSources) +
                  (info_->maxSources != info_->minSources ? "-" + std::to_string(info_->maxSources) : std::string()) +
                  " source operands, the length field gives " + std::to_string(sources.size()));
    }
    return true;
  }

  bool Modifiers(const RawSource& raw, Source& source) {
    switch (SourceModifier(raw.token)) {
      case kModNone: source.modifier = Modifier::None; return true;
      case kModNegate: source.modifier = Modifier::Negate; return true;
      case kModAbs: source.modifier = Modifier::Abs; return true;
      case kModAbsNegate: source.modifier = Modifier::AbsNegate; return true;
      default:
        return Fail("source modifier " + std::to_string(SourceModifier(raw.token)) +
                    " is not available in shader model 3");
    }
  }

  bool RelativeToken(std::uint32_t token, Relative& relative, std::uint8_t& component) {
    const std::uint32_t file = RegisterType(token);
    // The index must be register 0 of its file, with no modifier and no index of its own, so one
    // level of relative addressing is the limit.
    if (RegisterNumber(token) != 0 || IsRelative(token) || SourceModifier(token) != kModNone) {
      return Fail("malformed relative-address token " + Hex(token));
    }
    // The stage matters because the same register type means t# in a pixel program, which cannot
    // index.
    if (file == kRegAddress && profile_.stage == Stage::Vertex) {
      relative = Relative::Address;
      // Indexing through a0 reads it like any source: never written, it must read 0, not what a
      // previous program on this thread left there.
      code_.usesAddress = true;
    } else if (file == kRegLoop) {
      relative = Relative::Loop;
    } else {
      return Fail("relative addressing through " + RegisterText(token) + "; only a0 (vs) and aL can index");
    }
    // An index is a single value, so only the first component of the swizzle is kept.
    component = static_cast<std::uint8_t>(SwizzleComponent(Swizzle(token), 0));
    return true;
  }

  // Gives each float constant that is read directly a compact slot, in order of first use: a
  // program that reads c5, c200 and c5 again gets slots 0, 1 and 0. The slot is made as not
  // defined here; Finish fills in def values once the whole stream is known.
  std::uint16_t SlotFor(std::uint32_t reg) {
    auto found = slotOf_.find(reg);
    if (found != slotOf_.end()) return found->second;
    const auto slot = static_cast<std::uint16_t>(code_.slots.size());
    code_.slots.push_back(detail::UniformSlot{static_cast<std::uint16_t>(reg), false, {}});
    slotOf_[reg] = slot;
    return slot;
  }

  // A source that arithmetic reads: r#, v#, c#, and the single registers vPos, vFace, aL, a0, p0.
  // `offset` selects a later register of the same file (the rows of a matrix instruction).
  bool ArithmeticSource(const RawSource& raw, Source& source, std::uint32_t offset = 0) {
    if (!ReadSource(raw, source, offset)) return false;
    // The offset is in floats from the start of a register whose components each take kLanes
    // floats in a row, so .z starts at 2 * kLanes. vFace gets 0 for every component, so any
    // swizzle reads the same lanes.
    for (int c = 0; c < 4; ++c) {
      source.offset[c] = static_cast<std::uint8_t>(source.space == Space::Face ? 0 : source.swizzle[c] * kLanes);
    }
    return true;
  }

  bool ReadSource(const RawSource& raw, Source& source, std::uint32_t offset) {
    const std::uint32_t file = RegisterType(raw.token);
    // The row offset is added before the range checks, so each row of a matrix is checked by
    // itself. An m4x4 on c254 in a vertex program passes for c254 and c255 and fails at c256.
    const std::uint32_t number = RegisterNumber(raw.token) + offset;
    // file and number are kept for every source. A relative read returns below without setting
    // index, so they are the only record of its base register.
    source.file = static_cast<std::uint8_t>(file);
    source.number = static_cast<std::uint16_t>(number);
    for (int c = 0; c < 4; ++c) source.swizzle[c] = static_cast<std::uint8_t>(SwizzleComponent(Swizzle(raw.token), c));
    if (!Modifiers(raw, source)) return false;
    if (raw.relative) {
      if (!RelativeToken(raw.relativeToken, source.relative, source.relativeComponent)) return false;
      // Only the base register can be checked here, because the index is known only at run time.
      // No uniform slot is made either, as a slot stands for one fixed register.
      if (file == kRegConst) {
        if (number >= static_cast<std::uint32_t>(profile_.floats))
          return Fail("c" + std::to_string(number) + " is beyond the " + std::to_string(profile_.floats) +
                      " constant registers");
        source.space = Space::Zero;
        return true;
      }
      // Inputs can be indexed through aL but not through a0. The register finally read is unknown
      // here, so inputsRead_ is left alone and Finish makes no declaration check for such a read.
      if (file == kRegInput && source.relative == Relative::Loop) {
        if (number >= static_cast<std::uint32_t>(profile_.inputs))
          return Fail("v" + std::to_string(number) + " is beyond the input registers");
        source.space = Space::Zero;
        return true;
      }
      return Fail(RegisterText(raw.token) + " cannot be addressed relatively here");
    }
    auto limit = [&](std::uint32_t count) -> bool {
      if (number < count) return true;
      return Fail(std::string(FileName(file, profile_.stage)) + std::to_string(number) + " is beyond the " +
                  std::to_string(count) + " registers of " + StageName());
    };
    // A case that breaks instead of returning means this stage or register number is not readable,
    // and ends at the shared failure after the switch.
    switch (file) {
      case kRegTemp:
        if (!limit(32)) return false;
        source.space = Space::Temp;
        source.index = static_cast<std::uint16_t>(number);
        // One more than the highest temporary used: r7 alone makes it 8. Destinations raise it in
        // the same way.
        code_.temps = std::max(code_.temps, static_cast<int>(number) + 1);
        return true;
      case kRegInput:
        if (!limit(profile_.inputs)) return false;
        source.space = Space::Input;
        source.index = static_cast<std::uint16_t>(number);
        // Only noted here. Finish compares the bits with the declarations, so a dcl may come after
        // the read. The limit of at most 16 inputs keeps the shift within the word.
        inputsRead_ |= 1u << number;
        return true;
      case kRegConst:
        if (!limit(profile_.floats)) return false;
        source.space = Space::Uniform;
        source.index = SlotFor(number);
        return true;
      case kRegMisc:
        if (profile_.stage != Stage::Pixel || number > kMiscFace) break;
        source.space = number == kMiscPosition ? Space::Position : Space::Face;
        (number == kMiscPosition ? code_.usesPosition : code_.usesFace) = true;
        // usesPosition and usesFace are set by a declaration as well as by a read, so they cannot
        // show a missing declaration; this mask records reads alone for the check in Finish.
        miscRead_ |= 1u << number;
        return true;
      case kRegLoop:
        if (number != 0) break;
        source.space = Space::LoopCounter;
        code_.usesLoopCounterLanes = true;
        return true;
      case kRegAddress:
        if (profile_.stage != Stage::Vertex || number != 0) break;
        source.space = Space::Address;
        code_.usesAddress = true;
        return true;
      case kRegPredicate:
        if (number != 0) break;
        source.space = Space::Predicate;
        code_.usesPredicate = true;
        return true;
      default: break;
    }
    return Fail(RegisterText(raw.token) + " cannot be read by '" + info_->name + "' in " + StageName());
  }

  bool DestinationOperand(std::uint32_t token, const RawSource& relative, Destination& destination) {
    const std::uint32_t file = RegisterType(token);
    const std::uint32_t number = RegisterNumber(token);
    destination.mask = static_cast<std::uint8_t>(WriteMask(token));
    if (destination.mask == 0) return Fail("the destination's write mask is empty");
    const std::uint32_t modifier = ResultModifier(token);
    // Partial precision and centroid are accepted but not recorded; saturate is the one result
    // modifier kept.
    if (modifier & ~(kSaturate | kPartialPrecision | kCentroid))
      return Fail("unknown result modifier in " + Hex(token));
    destination.saturate = (modifier & kSaturate) != 0;
    // Bits 24 to 27 hold the result shift, which must be zero.
    if ((token >> 24) & 0xFu) return Fail("result shift is not available in shader model 3");
    // The index token is validated first, then the combination: only o# in a vertex program, and
    // only through aL. The component it selects is not stored.
    if (relative.relative) {
      Relative through;
      std::uint8_t component;
      if (!RelativeToken(relative.relativeToken, through, component)) return false;
      if (profile_.stage != Stage::Vertex || file != kRegOutput || through != Relative::Loop) {
        return Fail("only vs_3_0 outputs can be written through aL");
      }
      destination.relativeLoop = true;
    }
    switch (file) {
      case kRegTemp:
        if (number >= 32) return Fail("r" + std::to_string(number) + " is beyond the 32 temporary registers");
        destination.space = Space::Temp;
        destination.index = static_cast<std::uint16_t>(number);
        code_.temps = std::max(code_.temps, static_cast<int>(number) + 1);
        return true;
      case kRegOutput:
        if (profile_.stage != Stage::Vertex) break;
        if (number >= static_cast<std::uint32_t>(profile_.outputs))
          return Fail("o" + std::to_string(number) + " is beyond the 12 output registers");
        destination.space = Space::Output;
        destination.index = static_cast<std::uint16_t>(number);
        // A write through aL may land on another output than the one named, so it is left out of
        // the check for undeclared outputs.
        if (!destination.relativeLoop) outputsWritten_ |= 1u << number;
        return true;
      case kRegColorOut:
        if (profile_.stage != Stage::Pixel) break;
        if (number >= static_cast<std::uint32_t>(profile_.outputs))
          return Fail("oC" + std::to_string(number) + " is beyond the 4 colour outputs");
        destination.space = Space::Output;
        destination.index = static_cast<std::uint16_t>(number);
        code_.colorOutputs |= static_cast<std::uint8_t>(1u << number);
        return true;
      case kRegDepthOut:
        if (profile_.stage != Stage::Pixel || number != 0) break;
        destination.space = Space::Output;
        // Depth shares the output space with oC0 to oC3, which take indices 0 to 3, so it comes
        // right after them.
        destination.index = 4;
        code_.writesDepth = true;
        return true;
      case kRegAddress:
        // The opcode is part of the test: a0 can be written by mova alone, and p0 below by setp
        // alone. DecodeInstruction checks the other direction, that those two write nothing else.
        if (profile_.stage != Stage::Vertex || number != 0 || info_->op != kMova) break;
        destination.space = Space::Address;
        code_.usesAddress = true;
        return true;
      case kRegPredicate:
        if (number != 0 || info_->op != kSetP) break;
        destination.space = Space::Predicate;
        code_.usesPredicate = true;
        return true;
      default: break;
    }
    return Fail(RegisterText(token) + " cannot be written by '" + info_->name + "' in " + StageName());
  }

  // What the instruction itself asks of its operands, beyond what their register files allow.
  bool OperandRules(std::uint32_t destination, const std::vector<RawSource>& sources) {
    const std::uint32_t mask = WriteMask(destination);
    const std::string name = std::string("'") + info_->name + "'";
    // masks has one bit for each of the 16 possible write masks, numbered by the mask's value. A
    // write to .xy is mask 3, so bit 3 must be set for the opcode to allow it.
    if (!(info_->masks & (1u << mask))) return Fail(name + " cannot write the mask ." + MaskText(mask));
    if ((info_->rules & kTempDestination) && RegisterType(destination) != kRegTemp) {
      return Fail(name + " writes only temporary registers (r#), not " + RegisterText(destination));
    }
    // Compares file and number only. Two operands on the same register count as a clash even when
    // their components do not overlap.
    auto sameRegister = [&](const RawSource& source) {
      return RegisterType(source.token) == RegisterType(destination) &&
             RegisterNumber(source.token) == RegisterNumber(destination);
    };
    // A swizzle packs four 2-bit components, and multiplying one component by 0x55 copies it into
    // all four places. For .z that is 2 * 0x55 = 0xAA, so only .zzzz compares equal.
    auto replicate = [](const RawSource& source) {
      const std::uint32_t swizzle = Swizzle(source.token);
      return swizzle == SwizzleComponent(swizzle, 0) * 0x55u;
    };
    if ((info_->rules & kReplicateSource) && !sources.empty() && !replicate(sources[0])) {
      return Fail(name + " needs a replicate swizzle (.x .y .z .w) on its source");
    }
    if ((info_->rules & kReplicateThird) && sources.size() > 2 && !replicate(sources[2])) {
      return Fail(name + " needs a replicate swizzle (.x .y .z .w) on its third source");
    }
    for (std::size_t s = 0; s < sources.size(); ++s) {
      if ((info_->rules & kPlainSources) && Swizzle(sources[s].token) != kSwizzleIdentity) {
        return Fail(name + " reads its sources unswizzled");
      }
      if ((info_->rules & kDestinationNotSource) && sameRegister(sources[s])) {
        return Fail(name + " cannot write " + RegisterText(destination) + ", which it reads");
      }
    }
    // Checked on the matrix's first register, which stands for all its rows: the later rows are
    // read through the same token with a larger register number.
    if ((info_->rules & kPlainMatrix) && sources.size() > 1 &&
        (Swizzle(sources[1].token) != kSwizzleIdentity || SourceModifier(sources[1].token) != kModNone)) {
      return Fail(name + " takes its matrix without a swizzle or modifier");
    }
    if ((info_->rules & kDestinationNotFirst) && !sources.empty() && sameRegister(sources[0])) {
      return Fail(name + " cannot write " + RegisterText(destination) + ", the vector it reads");
    }
    return true;
  }

  static std::string MaskText(std::uint32_t mask) {
    std::string text;
    for (int c = 0; c < 4; ++c) {
      // Bit 0 is x and bit 3 is w, so mask 5 gives "xz".
      if (mask & (1u << c)) text += "xyzw"[c];
    }
    return text;
  }

  // if b#/p0, callnz's condition, break p0: a boolean constant or a predicate component, maybe negated.
  bool Condition(const RawSource& raw, Instruction& instruction, bool allowBool) {
    const std::uint32_t file = RegisterType(raw.token);
    const std::uint32_t modifier = SourceModifier(raw.token);
    if (raw.relative) return Fail("a condition cannot be addressed relatively");
    // Negation and absolute value have no meaning for a truth value, so only the logical not is
    // let through, and it is stored apart from the register.
    if (modifier != kModNone && modifier != kModNot) return Fail("a condition takes no modifier but '!'");
    instruction.conditionNot = modifier == kModNot;
    if (file == kRegConstBool && allowBool) {
      if (RegisterNumber(raw.token) >= 16)
        return Fail("b" + std::to_string(RegisterNumber(raw.token)) + " is beyond the 16 boolean constants");
      // Only the register number is stored, not a value, even if a defb sets it; the constant's
      // value is looked up when the program runs.
      instruction.constantRegister = static_cast<std::uint8_t>(RegisterNumber(raw.token));
      return true;
    }
    if (file == kRegPredicate && RegisterNumber(raw.token) == 0) {
      instruction.conditionOnPredicate = true;
      code_.usesPredicate = true;
      // One component decides the whole condition, so the rest of the swizzle is dropped.
      instruction.conditionComponent = static_cast<std::uint8_t>(SwizzleComponent(Swizzle(raw.token), 0));
      return true;
    }
    return Fail(RegisterText(raw.token) + " is not a condition" + (allowBool ? " (b# or p0)" : " (p0)"));
  }

  bool LabelOperand(const RawSource& raw, std::uint32_t& label) {
    if (RegisterType(raw.token) != kRegLabel || raw.relative) return Fail(RegisterText(raw.token) + " is not a label");
    label = RegisterNumber(raw.token);
    if (label >= kLabelLimit) return Fail("label l" + std::to_string(label) + " is beyond l2047");
    return true;
  }

  bool IntegerConstant(const RawSource& raw, Instruction& instruction) {
    if (RegisterType(raw.token) != kRegConstInt || raw.relative)
      return Fail(RegisterText(raw.token) + " is not an integer constant");
    if (RegisterNumber(raw.token) >= 16)
      return Fail("i" + std::to_string(RegisterNumber(raw.token)) + " is beyond the 16 integer constants");
    // This is the field Condition uses for b#. The two do not collide, because loop and rep take
    // an integer constant and the conditional instructions take a boolean or predicate.
    instruction.constantRegister = static_cast<std::uint8_t>(RegisterNumber(raw.token));
    return true;
  }

  bool ComparisonOf(std::uint32_t token, Instruction& instruction) {
    // The comparison is in the control bits of the instruction token itself, not in an operand,
    // which is why the token is passed down here.
    const std::uint32_t comparison = Control(token);
    if (comparison < kCmpGt || comparison > kCmpLe)
      return Fail("comparison " + std::to_string(comparison) + " is not one of gt eq ge lt ne le");
    instruction.comparison = static_cast<std::uint8_t>(comparison);
    return true;
  }

  // ---- declarations and definitions -------------------------------------------------------------------
  bool Declare(const std::uint32_t* operands, std::size_t length) {
    if (length != 2 || !(operands[0] & kParameterBit) || !(operands[1] & kParameterBit))
      return Fail("a declaration is a usage token and a register");
    const std::uint32_t usageToken = operands[0];
    const std::uint32_t reg = operands[1];
    const std::uint32_t file = RegisterType(reg);
    const std::uint32_t number = RegisterNumber(reg);
    const std::uint32_t usage = UsageOf(usageToken);
    const std::uint32_t usageIndex = UsageIndexOf(usageToken);
    const auto mask = static_cast<std::uint8_t>(WriteMask(reg));
    // Shared by inputs and outputs. The range check comes first because the number is later used
    // as a shift count. A register may be declared more than once, for example with .xy under one
    // usage and .zw under another; each declaration adds its own list entry with its own mask.
    auto semantic = [&](std::vector<Declaration>& list, std::uint32_t limit, std::uint32_t& declared) -> bool {
      if (number >= limit) return Fail(RegisterText(reg) + " is beyond the registers of " + StageName());
      if (usage > kLastUsage) return Fail("usage " + std::to_string(usage) + " is not a D3DDECLUSAGE value");
      if (mask == 0) return Fail("the declaration's write mask is empty");
      list.push_back(Declaration{static_cast<std::uint8_t>(usage), static_cast<std::uint8_t>(usageIndex),
                                 static_cast<int>(number), mask});
      declared |= 1u << number;
      return true;
    };
    if (file == kRegInput) return semantic(code_.inputs, profile_.inputs, inputsDeclared_);
    if (file == kRegOutput && profile_.stage == Stage::Vertex)
      return semantic(code_.outputs, profile_.outputs, outputsDeclared_);
    if (file == kRegSampler) {
      if (number >= static_cast<std::uint32_t>(profile_.samplers))
        return Fail(RegisterText(reg) + " is beyond the samplers of " + StageName());
      // For a sampler the first token carries a texture type in place of a usage.
      const std::uint32_t type = TextureTypeOf(usageToken);
      if (type != kTexture2D && type != kTextureCube && type != kTextureVolume)
        return Fail("texture type " + std::to_string(type) + " is not one of 2d, cube and volume");
      // Zero in samplerTypes stands for not declared, and TextureInstruction relies on that. Its
      // check happens as the stream is read, so a sampler's dcl must come before the first
      // instruction that samples it, unlike the dcl of an input or output.
      if (code_.samplerTypes[number] != 0) return Fail(RegisterText(reg) + " is declared twice");
      code_.samplerTypes[number] = static_cast<std::uint8_t>(type);
      return true;
    }
    if (file == kRegMisc && profile_.stage == Stage::Pixel && number <= kMiscFace) {
      (number == kMiscPosition ? code_.usesPosition : code_.usesFace) = true;
      miscDeclared_ |= 1u << number;
      return true;
    }
    return Fail(RegisterText(reg) + " cannot be declared in " + StageName());
  }

  bool Define(std::uint32_t op, const std::uint32_t* operands, std::size_t length) {
    // A register token plus one value for defb, or plus four for def and defi.
    const std::size_t expected = op == kDefB ? 2 : 5;
    // Only the register is checked for bit 31. The values are raw bits where it is part of the
    // number: as a float, -1.0 is 0xBF800000 with the bit set, and 1.0 is 0x3F800000 without it.
    if (length != expected || !(operands[0] & kParameterBit))
      return Fail("takes a register and " + std::to_string(expected - 1) + " values");
    const std::uint32_t reg = operands[0];
    const std::uint32_t file = RegisterType(reg);
    const std::uint32_t number = RegisterNumber(reg);
    if (op == kDef) {
      if (file != kRegConst) return Fail(RegisterText(reg) + " is not a float constant");
      if (number >= static_cast<std::uint32_t>(profile_.floats))
        return Fail("c" + std::to_string(number) + " is beyond the " + std::to_string(profile_.floats) +
                    " constant registers");
      // Copies the bit patterns unchanged, so NaNs and negative zeros survive. If a register is
      // defined twice, the later def wins.
      std::memcpy(code_.definedFloats[number].data(), operands + 1, 4 * sizeof(float));
      code_.isDefinedFloat[number] = 1;
    } else if (op == kDefI) {
      if (file != kRegConstInt || number >= 16) return Fail(RegisterText(reg) + " is not one of i0-i15");
      for (int c = 0; c < 4; ++c) code_.definedInts[number][c] = static_cast<std::int32_t>(operands[1 + c]);
      // The mask tells a constant defined as zero from one that was never defined, which the
      // stored value alone could not.
      code_.definedIntMask |= static_cast<std::uint16_t>(1u << number);
    } else {
      if (file != kRegConstBool || number >= 16) return Fail(RegisterText(reg) + " is not one of b0-b15");
      code_.definedBools[number] = operands[1] != 0;
      code_.definedBoolMask |= static_cast<std::uint16_t>(1u << number);
    }
    return true;
  }

  // ---- instructions -----------------------------------------------------------------------------------
  bool DecodeInstruction(std::uint32_t token, const std::uint32_t* operands, std::size_t length) {
    const std::uint32_t op = info_->op;
    // Declarations and definitions fill tables in code_ and add no instruction. They return before
    // StateAllows, so they are accepted even after a ret that ends the main program.
    if (op == kDcl || op == kDef || op == kDefI || op == kDefB) {
      if (Predicated(token)) return Fail("cannot be predicated");
      return op == kDcl ? Declare(operands, length) : Define(op, operands, length);
    }
    bool hasDestination = false;
    std::uint32_t destination = 0;
    RawSource destinationRelative, predicate;
    std::vector<RawSource> sources;
    if (!SplitOperands(token, operands, length, hasDestination, destination, destinationRelative, predicate, sources))
      return false;

    Instruction instruction;
    instruction.op = static_cast<std::uint16_t>(op);
    instruction.hasDestination = hasDestination;
    if (Predicated(token)) {
      const bool flow = op == kCall || op == kCallNz || op == kLoop || op == kRet || op == kEndLoop || op == kLabel ||
                        op == kRep || op == kEndRep || op == kIf || op == kIfC || op == kElse || op == kEndIf ||
                        op == kBreak || op == kBreakC || op == kBreakP;
      // Flow control has conditions of its own, read by Condition or ComparisonOf; a per-component
      // predicate does not apply to it.
      if (flow) return Fail("flow control cannot be predicated");
      instruction.predicated = true;
      const std::uint32_t modifier = SourceModifier(predicate.token);
      if (modifier != kModNone && modifier != kModNot) return Fail("a predicate takes no modifier but '!'");
      instruction.predicateNot = modifier == kModNot;
      instruction.predicate.space = Space::Predicate;
      instruction.predicate.file = kRegPredicate;
      code_.usesPredicate = true;
      // All four components are kept, unlike for a branch condition, because each written
      // component can be guarded by a different component of p0.
      for (int c = 0; c < 4; ++c)
        instruction.predicate.swizzle[c] = static_cast<std::uint8_t>(SwizzleComponent(Swizzle(predicate.token), c));
    }

    if (!StateAllows(op)) return false;
    // The place the instruction will take if it is added. A nop returns without being added, so
    // the next instruction gets the same index and jump targets never refer to a nop.
    const int index = static_cast<int>(code_.instructions.size());

    switch (op) {
      case kNop: return true;
      case kTexKill: {
        // texkill names its register the way a destination does; it reads the masked components.
        const std::uint32_t file = RegisterType(destination);
        if (file != kRegTemp && file != kRegInput)
          return Fail(RegisterText(destination) + " cannot be tested by texkill");
        if (destinationRelative.relative) return Fail("texkill cannot address relatively");
        RawSource raw;
        // The mask keeps the register type, the number and bit 31, and clears the write mask,
        // modifier and relative bit. 0xE4 is binary 11 10 01 00, which selects w, z, y and x from
        // the top component down, the unchanged order.
        raw.token = (destination & 0xF0001FFFu) | 0x00E40000u;  // the same register, read as .xyzw
        if (!ArithmeticSource(raw, instruction.sources[0])) return false;
        instruction.sourceCount = 1;
        // The components to test are kept in the destination mask although the instruction writes
        // nothing; hasDestination is cleared to say so.
        instruction.destination.mask = static_cast<std::uint8_t>(WriteMask(destination));
        if (instruction.destination.mask == 0) return Fail("texkill tests no component");
        instruction.hasDestination = false;
        code_.canDiscard = true;
        break;
      }
      case kTex:
      case kTexLdl:
      case kTexLdd:
        if (!TextureInstruction(token, destination, destinationRelative, sources, instruction)) return false;
        break;
      case kM4x4:
      case kM4x3:
      case kM3x4:
      case kM3x3:
      case kM3x2: {
        // The second digit of the name is the number of rows, and so of result components: m3x4
        // has 4 rows and m4x3 has 3.
        const int rows = (op == kM4x4 || op == kM3x4) ? 4 : (op == kM3x2 ? 2 : 3);
        if (!DestinationOperand(destination, destinationRelative, instruction.destination)) return false;
        if (!OperandRules(destination, sources)) return false;
        // Drops components that have no row behind them. With 3 rows the mask is ANDed with 7,
        // which removes .w.
        instruction.destination.mask &= static_cast<std::uint8_t>((1u << rows) - 1);
        if (!ArithmeticSource(sources[0], instruction.sources[0])) return false;
        // The rows are consecutive registers starting at the one named. Each becomes an ordinary
        // source, so m4x3 r0, v0, c4 ends up with four sources: v0, c4, c5 and c6.
        for (int row = 0; row < rows; ++row) {
          if (!ArithmeticSource(sources[1], instruction.sources[1 + row], static_cast<std::uint32_t>(row)))
            return false;
        }
        instruction.sourceCount = static_cast<std::uint8_t>(1 + rows);
        break;
      }
      case kIf:
        if (!Condition(sources[0], instruction, true)) return false;
        break;
      case kIfC:
      case kBreakC:
        if (!ComparisonOf(token, instruction)) return false;
        if (!ArithmeticSource(sources[0], instruction.sources[0]) ||
            !ArithmeticSource(sources[1], instruction.sources[1]))
          return false;
        instruction.sourceCount = 2;
        break;
      case kBreakP:
        // A break takes a predicate only, so a boolean constant is refused here though if and
        // callnz accept one.
        if (!Condition(sources[0], instruction, false)) return false;
        break;
      case kCall:
      case kLabel: {
        std::uint32_t label;
        if (!LabelOperand(sources[0], label)) return false;
        instruction.target = static_cast<std::int32_t>(label);  // a label number until Finish resolves calls
        break;
      }
      case kCallNz: {
        std::uint32_t label;
        if (!LabelOperand(sources[0], label) || !Condition(sources[1], instruction, true)) return false;
        instruction.target = static_cast<std::int32_t>(label);
        break;
      }
      case kLoop:
        // The aL operand is required but not stored, since it can name nothing else. The count is
        // in the second source for loop and in the first for rep.
        if (RegisterType(sources[0].token) != kRegLoop || RegisterNumber(sources[0].token) != 0)
          return Fail("loop counts in aL, not " + RegisterText(sources[0].token));
        if (!IntegerConstant(sources[1], instruction)) return false;
        break;
      case kRep:
        if (!IntegerConstant(sources[0], instruction)) return false;
        break;
      case kRet:
      case kEndLoop:
      case kEndRep:
      case kElse:
      case kEndIf:
      case kBreak: break;
      case kSetP:
        // The comparison is read first, and the rest of setp is then decoded like an arithmetic
        // instruction.
        if (!ComparisonOf(token, instruction)) return false;
        [[fallthrough]];
      default: {
        if (!DestinationOperand(destination, destinationRelative, instruction.destination)) return false;
        // DestinationOperand keeps other opcodes from writing a0 but would let mova write an r#;
        // this closes the other side. The next line does the same for setp and p0.
        if (op == kMova && instruction.destination.space != Space::Address) return Fail("mova writes a0 only");
        if (op == kSetP && instruction.destination.space != Space::Predicate) return Fail("setp writes p0 only");
        if (!OperandRules(destination, sources)) return false;
        // sgn accepts shader model 2's scratch operands and ignores them.
        const std::size_t used = op == kSgn ? 1 : sources.size();
        for (std::size_t s = 0; s < used; ++s) {
          if (!ArithmeticSource(sources[s], instruction.sources[s])) return false;
        }
        instruction.sourceCount = static_cast<std::uint8_t>(used);
        break;
      }
    }
    // direct means that the destination is one fixed register and no source is the same register:
    // mul r0, r1, c2 has it, mul r0, r0, c2 does not. A relative source clears it whatever its
    // file. Code that writes the result while it is still reading the sources depends on this.
    instruction.direct = instruction.hasDestination && !instruction.destination.relativeLoop;
    for (int s = 0; s < instruction.sourceCount; ++s) {
      const Source& source = instruction.sources[s];
      if (source.relative != Relative::None ||
          (source.space == instruction.destination.space && source.index == instruction.destination.index)) {
        instruction.direct = false;
      }
    }
    // Must come before Structure, which patches the instruction in the list through its index;
    // changes to the local copy after this point would be lost.
    code_.instructions.push_back(instruction);
    return Structure(op, index);
  }

  // texld dst, coordinates, s#  (texldd: then the gradients along x and y). The sampler must be declared
  // and is read without a modifier; its swizzle picks from the sample.
  bool TextureInstruction(std::uint32_t token, std::uint32_t destination, const RawSource& destinationRelative,
                          const std::vector<RawSource>& sources, Instruction& instruction) {
    const std::uint32_t op = info_->op;
    // texld, texldp and texldb share one opcode and differ in the control bits. The other two
    // forms, texldl and texldd, have opcodes of their own.
    if (op == kTex) {
      const std::uint32_t control = Control(token);
      if (control > kTexLoadBias)
        return Fail("texld variant " + std::to_string(control) + " is not one of texld texldp texldb");
      instruction.sampleForm = static_cast<std::uint8_t>(control == kTexLoadProject ? detail::SampleForm::Projected
                                                         : control == kTexLoadBias  ? detail::SampleForm::Biased
                                                                                    : detail::SampleForm::Plain);
    } else {
      instruction.sampleForm =
          static_cast<std::uint8_t>(op == kTexLdl ? detail::SampleForm::Level : detail::SampleForm::Gradients);
    }
    if (!DestinationOperand(destination, destinationRelative, instruction.destination)) return false;
    if (!OperandRules(destination, sources)) return false;
    const RawSource& sampler = sources[1];
    if (RegisterType(sampler.token) != kRegSampler)
      return Fail("the second source is " + RegisterText(sampler.token) + ", not a sampler (s#)");
    if (sampler.relative || SourceModifier(sampler.token) != kModNone)
      return Fail("a sampler is read without a modifier or relative address");
    const std::uint32_t number = RegisterNumber(sampler.token);
    if (number >= static_cast<std::uint32_t>(profile_.samplers))
      return Fail(RegisterText(sampler.token) + " is beyond the samplers of " + StageName());
    if (code_.samplerTypes[number] == 0) return Fail(RegisterText(sampler.token) + " is sampled but not declared");
    instruction.sampler = static_cast<std::uint8_t>(number);
    // This swizzle reorders the components of the sampled colour, not of the coordinates, so it is
    // stored apart from the sources.
    for (int c = 0; c < 4; ++c)
      instruction.samplerSwizzle[c] = static_cast<std::uint8_t>(SwizzleComponent(Swizzle(sampler.token), c));
    if (!ArithmeticSource(sources[0], instruction.sources[0])) return false;
    instruction.sourceCount = 1;
    // The sampler takes no place among the decoded sources, so the gradients, third and fourth in
    // the stream, move up to sources 1 and 2 behind the coordinates.
    if (op == kTexLdd) {
      if (!ArithmeticSource(sources[2], instruction.sources[1]) ||
          !ArithmeticSource(sources[3], instruction.sources[2]))
        return false;
      instruction.sourceCount = 3;
    }
    code_.samples = true;
    return true;
  }

  // ---- flow-control structure -------------------------------------------------------------------------
  enum class Place { Main, Subroutine, AfterReturn };

  bool StateAllows(std::uint32_t op) {
    // place_ goes from Main to AfterReturn at a ret outside any block, to Subroutine at a label,
    // and back to AfterReturn at that subroutine's ret. Between a ret and the next label only nop
    // is allowed, because no region would own the code.
    if (place_ == Place::AfterReturn && op != kLabel && op != kNop)
      return Fail("code after ret belongs to no subroutine (a label must follow)");
    return true;
  }

  bool Structure(std::uint32_t op, int index) {
    Region& region = regions_.back();
    Instruction& instruction = code_.instructions[index];
    // Passes over open ifs, since a break inside an if leaves the loop around it.
    auto innermostLoop = [&]() -> OpenBlock* {
      for (auto it = open_.rbegin(); it != open_.rend(); ++it) {
        if (it->op == kLoop || it->op == kRep) return &*it;
      }
      return nullptr;
    };
    switch (op) {
      case kIf:
      case kIfC:
      case kLoop:
      case kRep:
        // The opener's target is not known yet; its index is remembered here so that the matching
        // else or end can fill it in.
        open_.push_back(OpenBlock{op, index, -1, {}});
        region.maxDepth = std::max(region.maxDepth, static_cast<int>(open_.size()));
        return true;
      case kElse:
        // The last test refuses a second else for the same if.
        if (open_.empty() || (open_.back().op != kIf && open_.back().op != kIfC) || open_.back().elseIndex >= 0)
          return Fail("else without a matching if");
        code_.instructions[open_.back().index].target = index;
        open_.back().elseIndex = index;
        return true;
      case kEndIf: {
        if (open_.empty() || (open_.back().op != kIf && open_.back().op != kIfC))
          return Fail("endif without a matching if");
        Instruction& opener = code_.instructions[open_.back().index];
        // With if at 2, else at 5 and endif at 8, the if gets target 5 and target2 8, and the else
        // gets target 8. Without an else both of the if's targets are the endif, so they are set
        // in either case.
        if (open_.back().elseIndex >= 0) {
          code_.instructions[open_.back().elseIndex].target = index;
          opener.target2 = index;
        } else {
          opener.target = index;
          opener.target2 = index;
        }
        open_.pop_back();
        return true;
      }
      case kEndLoop:
      case kEndRep: {
        const std::uint32_t opener = op == kEndLoop ? std::uint32_t{kLoop} : std::uint32_t{kRep};
        // Only the innermost open block may be closed, so an endloop that would cut across an
        // unfinished if is refused, as is one that would close a rep.
        if (open_.empty() || open_.back().op != opener)
          return Fail(std::string(info_->name) + " without a matching " + (opener == kLoop ? "loop" : "rep"));
        // Links the pair both ways and settles the breaks. With loop at 3, breakp at 6 and endloop
        // at 9, the loop and the breakp get target 9 and the endloop gets target 3.
        code_.instructions[open_.back().index].target = index;
        instruction.target = open_.back().index;
        for (int b : open_.back().breaks) code_.instructions[b].target = index;
        open_.pop_back();
        return true;
      }
      case kBreak:
      case kBreakC:
      case kBreakP: {
        OpenBlock* loop = innermostLoop();
        if (loop == nullptr) return Fail("break outside a loop or rep");
        loop->breaks.push_back(index);
        return true;
      }
      case kCall:
      case kCallNz:
        // The target is still a label number, because the subroutine may come later in the stream.
        // The number of open blocks is saved now, as Depth needs it after they have been closed.
        region.calls.push_back(
            Region::CallSite{static_cast<int>(open_.size()), static_cast<std::uint32_t>(instruction.target)});
        return true;
      case kRet:
        // A ret inside an if or loop is an early return and the code after it still belongs to the
        // region. Only one outside every block ends the region.
        if (open_.empty()) {
          // mainEnd is exclusive: it is the index of the ret itself. Without a ret it is the index
          // of the first label, or the end of the list.
          if (place_ == Place::Main) code_.mainEnd = index;
          place_ = Place::AfterReturn;
        }
        return true;
      case kLabel: {
        if (!open_.empty()) return Fail("label inside an open if, loop or rep");
        if (place_ == Place::Main) code_.mainEnd = index;
        if (place_ == Place::Subroutine)
          return Fail("subroutine l" + std::to_string(regions_.back().label) + " does not end with ret");
        const auto label = static_cast<std::uint32_t>(instruction.target);
        if (labelAt_.count(label)) return Fail("label l" + std::to_string(label) + " is defined twice");
        labelAt_[label] = index;
        // Taken before the push below, so the size is the index the new region is about to get.
        labelRegion_[label] = regions_.size();
        regions_.push_back(Region{static_cast<int>(label), 0, {}});
        place_ = Place::Subroutine;
        return true;
      }
      default: return true;
    }
  }

  bool EndOfStream() {
    // Checked first, because a missing end is the better message: a ret inside the unclosed block
    // did not count as the end of its region, so the subroutine check below would blame the ret.
    if (!open_.empty()) {
      at_ = 0;
      const char* what = open_.back().op == kLoop  ? "loop without endloop"
                         : open_.back().op == kRep ? "rep without endrep"
                                                   : "if without endif";
      return FailStream(std::string(what) + " (instruction " + std::to_string(open_.back().index) + ")");
    }
    if (place_ == Place::Main) code_.mainEnd = static_cast<std::int32_t>(code_.instructions.size());
    if (place_ == Place::Subroutine)
      return FailStream("subroutine l" + std::to_string(regions_.back().label) + " does not end with ret");
    // Looks at the main program only, so the bodies of subroutines placed after it do not affect
    // the result.
    code_.straightLine = std::none_of(code_.instructions.begin(), code_.instructions.begin() + code_.mainEnd,
                                      [](const Instruction& in) { return detail::IsFlowControl(in.op); });
    return true;
  }

  // Deepest frame stack reachable from a region, through its calls; -1 marks a region being visited, so
  // a call back into it is recursion.
  bool Depth(std::size_t region, int& depth) {
    // depthOf_ holds -2 for a region not visited, -1 for one being visited and the finished depth
    // otherwise. The stored result lets a subroutine called from many places be worked out once.
    if (depthOf_[region] >= 0) {
      depth = depthOf_[region];
      return true;
    }
    if (depthOf_[region] == -1)
      return FailStream("subroutine l" + std::to_string(regions_[region].label) +
                        " calls itself (recursion is not allowed)");
    depthOf_[region] = -1;
    int deepest = regions_[region].maxDepth;
    for (const Region::CallSite& call : regions_[region].calls) {
      int callee = 0;
      // Every label looked up here exists, because Finish has already resolved all calls; on a
      // missing one, the map's operator[] would insert 0 and lead back to the main program.
      if (!Depth(labelRegion_[call.label], callee)) return false;
      // The frames open at the call, one for the call itself, and the most the callee needs. A
      // call inside one if to a subroutine that nests two blocks needs 1 + 1 + 2 = 4.
      deepest = std::max(deepest, call.depth + 1 + callee);
    }
    depthOf_[region] = deepest;
    depth = deepest;
    return true;
  }

  bool Finish() {
    // Turns label numbers into the indices of the label instructions. It may run only once per
    // program, since an index would then be taken for a label. The label instructions themselves
    // keep their numbers.
    for (Instruction& instruction : code_.instructions) {
      if (instruction.op != kCall && instruction.op != kCallNz) continue;
      auto found = labelAt_.find(static_cast<std::uint32_t>(instruction.target));
      if (found == labelAt_.end())
        return FailStream("call to label l" + std::to_string(instruction.target) + ", which is not defined");
      instruction.target = found->second;
    }
    depthOf_.assign(regions_.size(), -2);
    int depth = 0;
    // The search starts at the main program, so a subroutine that no call reaches adds nothing to
    // the depth.
    if (!Depth(0, depth)) return false;
    if (depth > kMaxFrames)
      return FailStream("flow control nests " + std::to_string(depth) + " deep, beyond " + std::to_string(kMaxFrames));
    code_.maxFrames = depth;

    // The bits left are registers read but not declared, and the lowest is reported. Reading v0
    // and v3 with only v0 declared gives 1001 & ~0001 = 1000, so v3 is named. The if also keeps
    // zero away from __builtin_ctz, which is undefined for it.
    if (std::uint32_t undeclared = inputsRead_ & ~inputsDeclared_) {
      return FailStream("v" + std::to_string(__builtin_ctz(undeclared)) + " is read but not declared");
    }
    if (std::uint32_t undeclared = outputsWritten_ & ~outputsDeclared_) {
      return FailStream("o" + std::to_string(__builtin_ctz(undeclared)) + " is written but not declared");
    }
    if (std::uint32_t undeclared = miscRead_ & ~miscDeclared_) {
      return FailStream(std::string(__builtin_ctz(undeclared) == 0 ? "vPos" : "vFace") + " is read but not declared");
    }
    // Done after the whole stream is read, so a def counts even for reads that stand before it.
    // Only registers that are read directly have a slot to fill.
    for (detail::UniformSlot& slot : code_.slots) {
      if (code_.isDefinedFloat[slot.reg]) {
        slot.defined = true;
        slot.value = code_.definedFloats[slot.reg];
      }
    }
    return true;
  }

  // Borrowed from the caller, and read only while Run is working.
  const std::uint32_t* tokens_;
  std::size_t limit_;
  // Filled in step by step, so after a failure it is incomplete and must be thrown away, as Decode
  // does with the whole program.
  Code& code_;
  Profile profile_ = kVertexProfile;
  std::string error_;
  std::size_t at_ = 0;
  // Set while an instruction is being decoded. The operand methods use it without a null check, so
  // they must be called only from DecodeInstruction and below.
  const OpInfo* info_ = nullptr;

  std::map<std::uint32_t, std::uint16_t> slotOf_;
  // One bit per register in each of these masks.
  std::uint32_t inputsRead_ = 0, inputsDeclared_ = 0;
  std::uint32_t outputsWritten_ = 0, outputsDeclared_ = 0;
  std::uint32_t miscRead_ = 0, miscDeclared_ = 0;

  Place place_ = Place::Main;
  // The blocks open at the current instruction, innermost last. It is empty at every label, so one
  // stack serves all regions.
  std::vector<OpenBlock> open_;
  std::vector<Region> regions_;
  std::map<std::uint32_t, int> labelAt_;
  std::map<std::uint32_t, std::size_t> labelRegion_;
  std::vector<int> depthOf_;
};

}  // namespace

Program::Program() : code_(std::make_unique<detail::Code>()) {}
// Defined here because destroying code_ needs the complete Code type from Decoded.hpp.
Program::~Program() = default;

std::unique_ptr<Program> Program::Decode(const std::uint32_t* tokens, std::size_t tokenLimit, std::string& error) {
  std::unique_ptr<Program> program(new Program());
  Decoder decoder(tokens, tokenLimit, *program->code_);
  if (!decoder.Run(error)) return nullptr;
  // Only a stream that decoded gets storage for compiled code. The cache copies tokenCount tokens,
  // up to and including the end token, so two streams that differ only in what follows it share
  // their compiled code.
  program->code_->native.reset(detail::NewNativeCache(tokens, program->code_->tokenCount));
  error.clear();
  return program;
}

Stage Program::stage() const { return code_->stage; }
const std::vector<Declaration>& Program::inputs() const { return code_->inputs; }
const std::vector<Declaration>& Program::outputs() const { return code_->outputs; }
bool Program::usesPosition() const { return code_->usesPosition; }
bool Program::usesFace() const { return code_->usesFace; }
bool Program::writesDepth() const { return code_->writesDepth; }
std::size_t Program::tokenCount() const { return code_->tokenCount; }
std::uint8_t Program::colorOutputs() const { return code_->colorOutputs; }
bool Program::canDiscard() const { return code_->canDiscard; }
// Counts the instructions in the stream, subroutines included, not the samples a run takes: one
// texld inside a loop counts once.
int Program::sampleCount() const {
  return static_cast<int>(std::count_if(code_->instructions.begin(), code_->instructions.end(), [](const auto& in) {
    return in.op == kTex || in.op == kTexLdl || in.op == kTexLdd;
  }));
}

}  // namespace sm3
