// Prints a token stream as shader model 3 assembly, one instruction a line.
#include "platform/direct3d/shader/Disassemble.hpp"

#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/shaderformat/TokenStream.hpp"

// The disassembler reads the stream on its own, without Decode, so that it can show streams Decode
// refuses (that is when a listing helps most) up to the first token it cannot make sense of.

namespace sm3 {
namespace {

using namespace shaderformat;

// Pads to eight digits, so 0x1F prints as 0x0000001f. The ten characters and their terminator fit
// in the 16-byte buffer for any 32-bit value.
std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// Nine significant digits are enough to tell any two finite floats apart, so a listed constant can
// be typed back without loss: 0.1f prints as 0.100000001, while 1.0f stays 1.
std::string FloatText(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// Run walks the stream and hands each instruction its operand tokens as a slice of known length.
// The readers below share a cursor `i` passed by reference, which moves past what each has
// consumed, and return false when the slice doesn't hold what they need. Text gathers in out_ and
// is never reset, so one Lister serves one Run. The tokens are borrowed, not copied.
class Lister {
 public:
  Lister(const std::uint32_t* tokens, std::size_t limit) : tokens_(tokens), limit_(limit) {}

  std::string Run() {
    if (tokens_ == nullptr || limit_ == 0) return "; error: empty token stream\n";
    const std::uint32_t version = tokens_[0];
    if (version == kVertexVersion) {
      vertex_ = true;
      Line("vs_3_0");
    } else if (version == kPixelVersion) {
      vertex_ = false;
      Line("ps_3_0");
    } else {
      return "; error: unknown version token " + Hex(version) + "\n";
    }
    std::size_t pos = 1;
    for (;;) {
      // Tested before every read, because the end token is the only normal way out of the loop and
      // a truncated stream may lack one.
      if (pos >= limit_) return Error("the stream ends without an end token");
      const std::uint32_t token = tokens_[pos];
      if (token == kEndToken) break;
      // Comments go first because their length is read with CommentLength, not with the Length
      // used for instructions.
      if (Opcode(token) == kCommentOpcode) {
        const std::size_t length = CommentLength(token);
        // Since pos < limit_ here, the subtraction can't wrap, whereas pos + 1 + length might for
        // a huge length. With limit_ 10 and pos 7, two tokens remain, so a length of 3 is refused.
        if (length > limit_ - pos - 1) return Error("a comment runs past the end of the stream");
        Comment(tokens_ + pos + 1, length);
        pos += 1 + length;
        continue;
      }
      const OpInfo* info = FindOp(Opcode(token));
      if (info == nullptr)
        return Error("unknown opcode " + std::to_string(Opcode(token)) + " at token " + std::to_string(pos));
      const std::size_t length = Length(token);
      if (length > limit_ - pos - 1) return Error("an instruction runs past the end of the stream");
      if (!Instruction(*info, token, tokens_ + pos + 1, length))
        return Error("malformed operands at token " + std::to_string(pos));
      // Length counts the operands without the opcode token, hence the extra 1.
      pos += 1 + length;
    }
    return out_;
  }

 private:
  // indent_ must not be negative here: the cast to size_t would turn -1 into an enormous count.
  // Instruction holds it at 0 or above.
  void Line(const std::string& text) {
    out_ += std::string(static_cast<std::size_t>(indent_) * 2, ' ');
    out_ += text;
    out_ += '\n';
  }

  // Keeps everything listed so far and puts the error on a line of its own at the left margin,
  // whatever the current indentation.
  std::string Error(const std::string& what) { return out_ + "; error: " + what + "\n"; }

  // A comment shows its four-character tag when it has one ("CTAB" for the constant table).
  void Comment(const std::uint32_t* data, std::size_t length) {
    std::string text = "// comment, " + std::to_string(length) + (length == 1 ? " token" : " tokens");
    if (length > 0) {
      char tag[5] = {};
      // Copies exactly one token, which the length test guarantees is there; tag[4] stays zero and
      // ends the string. On a little-endian machine the low byte comes first, so 0x42415443 reads
      // as CTAB.
      std::memcpy(tag, data, 4);
      bool printable = true;
      for (int i = 0; i < 4; ++i) printable = printable && tag[i] >= 0x20 && tag[i] < 0x7F;
      if (printable) text += std::string(" '") + tag + "'";
    }
    Line(text);
  }

  std::string RegisterName(std::uint32_t token) const {
    const std::uint32_t file = RegisterType(token);
    const std::string n = std::to_string(RegisterNumber(token));
    switch (file) {
      case kRegTemp: return "r" + n;
      case kRegInput: return "v" + n;
      case kRegConst: return "c" + n;
      // The same register file means the address register in a vertex shader and a texture
      // register in a pixel shader, so the name depends on the version token Run has read.
      case kRegAddress: return (vertex_ ? "a" : "t") + n;
      case kRegRasterOut: return RegisterNumber(token) == 0 ? "oPos" : RegisterNumber(token) == 1 ? "oFog" : "oPts";
      case kRegAttributeOut: return "oD" + n;
      case kRegOutput: return "o" + n;
      case kRegConstInt: return "i" + n;
      case kRegColorOut: return "oC" + n;
      case kRegDepthOut: return "oDepth";
      case kRegSampler: return "s" + n;
      // Constants too high for one file's numbering continue in further files, each with its own
      // base: number 5 in this one is c2053.
      case kRegConst2: return "c" + std::to_string(2048 + RegisterNumber(token));
      case kRegConst3: return "c" + std::to_string(4096 + RegisterNumber(token));
      case kRegConst4: return "c" + std::to_string(6144 + RegisterNumber(token));
      case kRegConstBool: return "b" + n;
      case kRegLoop: return "aL";
      case kRegTempFloat16: return "h" + n;
      case kRegMisc:
        return RegisterNumber(token) == kMiscPosition ? "vPos"
               : RegisterNumber(token) == kMiscFace   ? "vFace"
                                                      : "misc" + n;
      case kRegLabel: return "l" + n;
      case kRegPredicate: return "p" + n;
      default: return "?" + n;
    }
  }

  // Bit 0 is x and bit 3 is w, so 0x5 gives ".xz". A full mask is left out, as assembly does.
  static std::string Mask(std::uint32_t mask) {
    if (mask == 0xF) return "";
    std::string text = ".";
    for (int c = 0; c < 4; ++c) {
      if (mask & (1u << c)) text += "xyzw"[c];
    }
    return text;
  }

  // Two bits per channel, lowest first: 0xE4 is xyzw, the identity, and prints nothing; 0x1B gives
  // ".wzyx" and 0x55 just ".y".
  static std::string SwizzleText(std::uint32_t swizzle) {
    if (swizzle == 0xE4u) return "";
    std::string letters;
    for (int c = 0; c < 4; ++c) letters += "xyzw"[SwizzleComponent(swizzle, c)];
    // A replicate swizzle prints as one letter, like the assembler writes it.
    if (letters[0] == letters[1] && letters[1] == letters[2] && letters[2] == letters[3]) letters.resize(1);
    return "." + letters;
  }

  // Reads a parameter token, and its relative-address token when it has one, from operands[i]: `reg` is the
  // register as written, "c[a0.x + 3]" when relatively addressed (no offset when it is 0). A source's
  // address register shows the component it reads; a destination's has none to show.
  bool Register(const std::uint32_t* operands, std::size_t length, std::size_t& i, bool source, std::uint32_t& token,
                std::string& reg) const {
    // Parameter tokens have their top bit set, so a clear one means this isn't an operand. The
    // cursor hasn't moved yet when this fails.
    if (i >= length || !(operands[i] & 0x80000000u)) return false;
    token = operands[i++];
    reg = RegisterName(token);
    if (IsRelative(token)) {
      if (i >= length) return false;
      const std::uint32_t address = operands[i++];
      std::string through = RegisterName(address);
      // aL holds a single value and takes no component. For a0, the first swizzle channel names
      // the component that is read.
      if (source && RegisterType(address) != kRegLoop) {
        through += std::string(".") + "xyzw"[SwizzleComponent(Swizzle(address), 0)];
      }
      const std::string number = std::to_string(RegisterNumber(token));
      const std::string letter = reg.substr(0, reg.size() - number.size());
      reg = letter + "[" + through + (RegisterNumber(token) != 0 ? " + " + number : std::string()) + "]";
    }
    return true;
  }

  // Reads one source (with its relative-address token) from operands[i].
  bool Source(const std::uint32_t* operands, std::size_t length, std::size_t& i, std::string& text) const {
    std::uint32_t token;
    std::string reg;
    if (!Register(operands, length, i, true, token, reg)) return false;
    const std::string swizzle = SwizzleText(Swizzle(token));
    switch (SourceModifier(token)) {
      case kModNone: text = reg + swizzle; break;
      case kModNegate: text = "-" + reg + swizzle; break;
      case kModAbs: text = reg + "_abs" + swizzle; break;
      case kModAbsNegate: text = "-" + reg + "_abs" + swizzle; break;
      case kModNot: text = "!" + reg + swizzle; break;
      // A modifier without a spelling here is shown by number instead of failing, so the rest of
      // the stream still gets listed.
      default: text = reg + swizzle + " (modifier " + std::to_string(SourceModifier(token)) + ")"; break;
    }
    return true;
  }

  // The modifiers come back apart from the register because they belong to the instruction's name,
  // as in "mov_sat r0.xy". They are appended to `suffix`, so the caller must pass it in empty.
  bool Destination(const std::uint32_t* operands, std::size_t length, std::size_t& i, std::string& text,
                   std::string& suffix) const {
    std::uint32_t token;
    std::string reg;
    if (!Register(operands, length, i, false, token, reg)) return false;
    const std::uint32_t modifier = ResultModifier(token);
    if (modifier & kSaturate) suffix += "_sat";
    if (modifier & kPartialPrecision) suffix += "_pp";
    if (modifier & kCentroid) suffix += "_centroid";
    text = reg + Mask(WriteMask(token));
    return true;
  }

  // Expects exactly two tokens: what is declared, then the register, which is why the cursor
  // starts at 1. Registers other than samplers, inputs and outputs get a plain "dcl".
  bool Declaration(const std::uint32_t* operands, std::size_t length) {
    if (length != 2) return false;
    const std::uint32_t usage = operands[0];
    std::string reg, suffix;
    std::size_t i = 1;
    if (!Destination(operands, length, i, reg, suffix)) return false;
    const std::uint32_t file = RegisterType(operands[1]);
    std::string name = "dcl";
    if (file == kRegSampler) {
      static const char* const kTypes[] = {"", "", "_2d", "_cube", "_volume"};
      const std::uint32_t type = TextureTypeOf(usage);
      // The bound keeps the lookup inside the five-entry table; types 0 and 1 add nothing to the
      // name.
      name += type < 5 ? kTypes[type] : "_unknown";
    } else if (file == kRegInput || file == kRegOutput) {
      const char* usageName = UsageName(UsageOf(usage));
      name += "_" + std::string(usageName != nullptr ? usageName : "unknown");
      const std::uint32_t index = UsageIndexOf(usage);
      // Index 0 is implied: "dcl_texcoord" is the first set and "dcl_texcoord1" the second.
      if (index != 0) name += std::to_string(index);
    }
    Line(name + suffix + " " + reg);
    return true;
  }

  bool Definition(std::uint32_t op, const std::uint32_t* operands, std::size_t length) {
    const std::size_t values = op == kDefB ? 1 : 4;
    // The register plus its values must fill the slice exactly, which keeps operands[v] below in
    // bounds.
    if (length != 1 + values) return false;
    std::string reg, suffix;
    std::size_t i = 0;
    if (!Destination(operands, length, i, reg, suffix)) return false;
    std::string text = (op == kDef ? "def " : op == kDefI ? "defi " : "defb ") + reg;
    for (std::size_t v = 1; v <= values; ++v) {
      if (op == kDef) {
        float value;
        // The token holds the float's bits, so they are copied rather than converted: 0x3F800000
        // prints as 1. For defi the cast restores the sign, so 0xFFFFFFFF prints as -1.
        std::memcpy(&value, operands + v, sizeof value);
        text += ", " + FloatText(value);
      } else if (op == kDefI) {
        text += ", " + std::to_string(static_cast<std::int32_t>(operands[v]));
      } else {
        text += operands[v] != 0 ? ", true" : ", false";
      }
    }
    Line(text);
    return true;
  }

  // Operands come in a fixed order: destination, predicate, then sources. The opcode's table entry
  // says whether there is a destination, and the token itself says whether there is a predicate.
  bool Instruction(const OpInfo& info, std::uint32_t token, const std::uint32_t* operands, std::size_t length) {
    const std::uint32_t op = info.op;
    if (op == kDcl) return Declaration(operands, length);
    if (op == kDef || op == kDefI || op == kDefB) return Definition(op, operands, length);

    // Blocks indent their bodies; a label starts again at the left margin.
    if (op == kElse || op == kEndIf || op == kEndLoop || op == kEndRep) --indent_;
    // A stray endif or endloop in a broken stream would take the depth to -1, so it is held at 0.
    if (op == kLabel || indent_ < 0) indent_ = 0;

    std::string name = info.name;
    static const char* const kComparisons[] = {"", "_gt", "_eq", "_ge", "_lt", "_ne", "_le", "_?"};
    // The mask limits the index to the table's eight entries, whatever the control bits hold.
    if (op == kIfC || op == kBreakC || op == kSetP) name += kComparisons[Control(token) & 7u];
    if (op == kTex && Control(token) == kTexLoadProject) name = "texldp";
    if (op == kTex && Control(token) == kTexLoadBias) name = "texldb";

    std::vector<std::string> parts;
    std::size_t i = 0;
    std::string suffix;
    if (info.destinations > 0) {
      std::string destination;
      if (!Destination(operands, length, i, destination, suffix)) return false;
      parts.push_back(destination);
    }
    std::string predicate;
    if (Predicated(token)) {
      // The predicate sits between the destination and the sources, so it has to be consumed here
      // or it would be listed as the first source. It is printed in front, as in "(!p0.x) mov r0,
      // c0".
      if (!Source(operands, length, i, predicate)) return false;
    }
    // Takes sources until the slice is used up instead of trusting a fixed count. Each successful
    // read consumes at least one token, so the loop ends.
    while (i < length) {
      std::string source;
      if (!Source(operands, length, i, source)) return false;
      parts.push_back(source);
    }
    if (op == kTexKill) suffix.clear();  // its operand is a register being tested, not written
    std::string text = (predicate.empty() ? std::string() : "(" + predicate + ") ") + name + suffix;
    for (std::size_t p = 0; p < parts.size(); ++p) text += (p == 0 ? " " : ", ") + parts[p];
    // Reached only once every operand has been read, so a malformed instruction leaves no half
    // line before the error.
    Line(text);

    // Raised after the line is printed, so the opener stays at the outer level. An else is lowered
    // above and raised again here, which lines it up with its if.
    if (op == kIf || op == kIfC || op == kElse || op == kLoop || op == kRep) ++indent_;
    return true;
  }

  const std::uint32_t* tokens_;
  // Counted in tokens, not bytes.
  std::size_t limit_;
  bool vertex_ = true;
  int indent_ = 0;
  std::string out_;
};

}  // namespace

// Each call gets a new Lister, so no indentation or text carries over. Faults, a null pointer
// included, are reported inside the returned text, which owns its characters and doesn't depend on
// the tokens afterwards.
std::string Disassemble(const std::uint32_t* tokens, std::size_t tokenLimit) {
  return Lister(tokens, tokenLimit).Run();
}

}  // namespace sm3
