// The test assembler: shader model 3 assembly text to a token stream.
#include "testing/Assemble.hpp"

#include <cctype>
#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/shaderformat/TokenStream.hpp"

namespace sm3::test {
namespace {

using namespace shaderformat;

// Quotes the offending line in the exception. Because it never returns, OpcodeFor and
// ParseRegister can end in a call to it with no return statement after it.
[[noreturn]] void Refuse(std::string_view line, const std::string& why) {
    throw std::invalid_argument("cannot assemble '" + std::string(line) + "': " + why);
}

// Returns a copy of its own, so the result may outlive the view passed in. For empty or all-blank
// text the first loop runs to the end and the result is an empty string. The casts to unsigned
// char are needed because isspace is undefined for negative values.
std::string Trim(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(begin, end - begin));
}

// A token holds the register file in two pieces: its low three bits from bit 28 and the rest from
// bit 11. File 10 gives 2 << 28 and 1 << 11, together 0x20000800.
std::uint32_t TypeBits(std::uint32_t file) { return ((file & 7u) << 28) | ((file >> 3) << 11); }

// One parsed operand register. The number already includes any constant offset, so "c4[a0.x + 2]"
// has number 6; the two last fields count only when relative is set.
struct Register {
    std::uint32_t file = 0;
    std::uint32_t number = 0;
    bool relative = false;
    std::uint32_t relativeFile = 0;
    std::uint32_t relativeComponent = 0;
};

// The xyzw and rgba letters name the same four channels, so 'y' and 'g' both give 1. The swizzle
// and write mask readers refuse the line when they get -1.
int ComponentOf(char c) {
    switch (c) {
        case 'x':
        case 'r': return 0;
        case 'y':
        case 'g': return 1;
        case 'z':
        case 'b': return 2;
        case 'w':
        case 'a': return 3;
        default: return -1;
    }
}

// Encodes one line and appends its tokens to the caller's stream. Run picks the kind of line; the
// operand methods turn text into tokens in a local body first, because the leading instruction
// token must carry the body's length. The line's text and the output vector are held by reference
// and must outlive the object.
class LineAssembler {
public:
    LineAssembler(std::string_view line, std::vector<std::uint32_t>& out) : line_(line), out_(out) {}

    void Run() {
        std::string text = Trim(line_);
        std::uint32_t predicateToken = 0;
        bool predicated = false;
        // The predicate is peeled off before the mnemonic is looked for: "(!p0) add r0, r1, r2"
        // leaves "!p0" to encode as a source operand and "add r0, r1, r2" as the instruction.
        if (!text.empty() && text[0] == '(') {
            const std::size_t close = text.find(')');
            if (close == std::string::npos) Refuse(line_, "unclosed predicate");
            std::string inner = Trim(std::string_view(text).substr(1, close - 1));
            predicateToken = SourceToken(inner);
            predicated = true;
            text = Trim(std::string_view(text).substr(close + 1));
        }
        // With no blank in the text, the npos count makes the whole text the mnemonic and the
        // operand list stays empty, as for "else".
        const std::size_t space = text.find_first_of(" \t");
        std::string mnemonic = text.substr(0, space);
        std::vector<std::string> operands;
        if (space != std::string::npos) Split(text.substr(space + 1), operands);

        std::vector<std::string> parts;
        {
            std::size_t start = 0;
            // Cuts the mnemonic at its underscores, so "mov_sat_pp" gives mov, sat and pp. At
            // least one part is always pushed, which is what lets parts[0] be read below.
            for (;;) {
                const std::size_t underscore = mnemonic.find('_', start);
                parts.push_back(mnemonic.substr(start, underscore - start));
                if (underscore == std::string::npos) break;
                start = underscore + 1;
            }
        }
        std::string name = parts[0];
        // Declarations leave before the suffix loop, which would refuse their suffixes: in
        // "dcl_texcoord1" the suffix is a usage, not a modifier.
        if (name == "dcl") return Declaration(parts, operands);
        if (name == "def" || name == "defi" || name == "defb") return Definition(name, operands);
        if (name == "comment") {
            // The length sits from bit 16 and counts the filler DWORDs only, so "comment 3" adds
            // four tokens to the stream.
            const auto length = static_cast<std::uint32_t>(std::stoul(operands.at(0)));
            out_.push_back(kCommentOpcode | (length << 16));
            for (std::uint32_t i = 0; i < length; ++i) out_.push_back(0x20202020u);
            return;
        }
        if (name == ".word") {
            // Raw tokens go into the stream unchecked by the assembler. Base 0 makes stoul follow
            // the prefix: "0x10" is 16, "10" is 10 and "010" is 8.
            for (const std::string& word : operands)
                out_.push_back(static_cast<std::uint32_t>(std::stoul(word, nullptr, 0)));
            return;
        }

        std::uint32_t control = 0, resultModifier = 0;
        for (std::size_t i = 1; i < parts.size(); ++i) {
            // A name's place in this table is its comparison code, from 1 for gt to 6 for le. The
            // blank at 0 keeps zero free to mean that no comparison was given, which the call to
            // OpcodeFor relies on.
            static const char* const kComparisons[] = {"", "gt", "eq", "ge", "lt", "ne", "le"};
            bool known = false;
            for (std::uint32_t c = 1; c <= 6; ++c) {
                if (parts[i] == kComparisons[c]) control = c, known = true;
            }
            // Result modifiers are ORed together, so "_sat_pp" keeps both, whereas a second
            // comparison suffix would replace the first.
            if (parts[i] == "sat") resultModifier |= kSaturate, known = true;
            if (parts[i] == "pp") resultModifier |= kPartialPrecision, known = true;
            if (parts[i] == "centroid") resultModifier |= kCentroid, known = true;
            if (!known) Refuse(line_, "unknown suffix _" + parts[i]);
        }
        // Both are texld with a different control value, so the name is changed to the one the
        // opcode lookup should find.
        if (name == "texldp" || name == "texldb") {
            control = name == "texldp" ? kTexLoadProject : kTexLoadBias;
            name = "texld";
        }
        // The control value of a texld is a load mode, not a comparison, so it must not count as
        // one here.
        const std::uint32_t opcode = OpcodeFor(name, control != 0 && name != "texld", operands.size());
        const OpInfo* info = FindOp(opcode);

        std::vector<std::uint32_t> body;
        std::size_t next = 0;
        // When the instruction writes a result, its first operand is the destination and takes a
        // write mask and result modifiers; the operands left over are encoded as sources.
        if (info->destinations > 0) {
            if (operands.empty()) Refuse(line_, "missing destination");
            DestinationTokens(operands[next++], resultModifier, body);
        }
        // The shader model 3 token format puts the predicate after the destination and before the
        // sources, so this push must stay between the two.
        if (predicated) body.push_back(predicateToken);
        for (; next < operands.size(); ++next) SourceTokens(operands[next], body);
        // The length from bit 24 leaves out this token itself but counts index tokens: "mov r0,
        // c[a0.x + 4]" has a length of 3, for the destination, the source and its index. Bit 28
        // tells a decoder that a predicate token is present.
        out_.push_back(opcode | (control << 16) | (static_cast<std::uint32_t>(body.size()) << 24) |
                       (predicated ? 1u << 28 : 0u));
        out_.insert(out_.end(), body.begin(), body.end());
    }

private:
    // Splits at commas outside square brackets and trims each piece. A blank last piece is
    // dropped, so empty text gives no operands, but a blank piece between two commas is kept.
    static void Split(const std::string& text, std::vector<std::string>& out) {
        int depth = 0;
        std::string current;
        for (char c : text) {
            if (c == '[') ++depth;
            if (c == ']') --depth;
            if (c == ',' && depth == 0) {
                out.push_back(Trim(current));
                current.clear();
            } else {
                current += c;
            }
        }
        if (!Trim(current).empty()) out.push_back(Trim(current));
    }

    // The names if and break each stand for several opcodes, so they are settled before the table
    // search: "break" is kBreak, "break p0.x" is kBreakP through its one operand, and "break_ge
    // r0.x, c0.x" is kBreakC through its suffix. Other names are searched by code, and the first
    // match wins.
    std::uint32_t OpcodeFor(const std::string& name, bool compares, std::size_t operands) const {
        if (name == "if") return compares ? kIfC : kIf;
        if (name == "break") return compares ? kBreakC : (operands == 1 ? kBreakP : kBreak);
        if (name == "setp") return kSetP;
        for (std::uint32_t code = 0; code < 100; ++code) {
            const OpInfo* info = FindOp(code);
            if (info != nullptr && name == info->name) return code;
        }
        if (name == "phase") return kPhase;
        Refuse(line_, "unknown instruction " + name);
    }

    // "r3", "c[a0.x + 4]", "c4[aL]", "o[aL + 1]", "vPos", "oDepth".
    Register ParseRegister(std::string text) const {
        Register reg;
        // The first matching prefix wins, so longer names must stand before the shorter ones they
        // begin with. With "o" ahead of "oC", the text "oC1" would match "o" and be refused for
        // its trailing "C1".
        static const struct {
            const char* prefix;
            std::uint32_t file;
            bool numbered;
        } kNames[] = {{"oDepth", kRegDepthOut, false}, {"oC", kRegColorOut, true}, {"vPos", kRegMisc, false},
                      {"vFace", kRegMisc, false},      {"aL", kRegLoop, false},    {"a", kRegAddress, true},
                      {"r", kRegTemp, true},           {"v", kRegInput, true},     {"c", kRegConst, true},
                      {"o", kRegOutput, true},         {"i", kRegConstInt, true},  {"b", kRegConstBool, true},
                      {"p", kRegPredicate, true},      {"l", kRegLabel, true},     {"s", kRegSampler, true},
                      {"t", kRegAddress, true}};
        for (const auto& name : kNames) {
            const std::size_t length = std::strlen(name.prefix);
            if (text.compare(0, length, name.prefix) != 0) continue;
            reg.file = name.file;
            std::string rest = text.substr(length);
            // vPos and vFace share one register file and differ only in number; vPos keeps the
            // default of 0.
            if (std::string(name.prefix) == "vFace") reg.number = kMiscFace;
            if (name.numbered) {
                std::size_t digits = 0;
                while (digits < rest.size() && std::isdigit(static_cast<unsigned char>(rest[digits]))) ++digits;
                // Without digits the number stays 0, which makes "c[a0.x + 4]" start from c0.
                if (digits > 0) reg.number = static_cast<std::uint32_t>(std::stoul(rest.substr(0, digits)));
                rest = rest.substr(digits);
            }
            if (!rest.empty() && rest[0] == '[') {
                // [a0.x + n], [aL], [aL + n]
                const std::size_t close = rest.find(']');
                if (close == std::string::npos) Refuse(line_, "unclosed [");
                std::string inner = rest.substr(1, close - 1);
                rest = rest.substr(close + 1);
                // The constant part of an index is folded into the register number, since the
                // index token carries only the address register: "c4[aL + 1]" becomes number 5
                // relative to aL. Without a plus, the npos count takes the whole bracket as the
                // address.
                const std::size_t plus = inner.find('+');
                std::string address = Trim(inner.substr(0, plus));
                if (plus != std::string::npos)
                    reg.number += static_cast<std::uint32_t>(std::stoul(Trim(inner.substr(plus + 1))));
                reg.relative = true;
                if (address.rfind("aL", 0) == 0) {
                    reg.relativeFile = kRegLoop;
                } else if (address.rfind("a0", 0) == 0) {
                    reg.relativeFile = kRegAddress;
                    // "a0.y" selects component 1, while a bare "a0" keeps the default of 0, the x
                    // component.
                    if (address.size() == 4 && address[2] == '.')
                        reg.relativeComponent = static_cast<std::uint32_t>(ComponentOf(address[3]));
                } else {
                    Refuse(line_, "cannot index with " + address);
                }
            }
            // Anything left over is refused rather than ignored, so "r0x" fails on its trailing
            // "x" instead of being read as r0.
            if (!rest.empty()) Refuse(line_, "trailing '" + rest + "' after register");
            return reg;
        }
        Refuse(line_, "unknown register " + text);
    }

    std::uint32_t RelativeToken(const Register& reg) const {
        // An index uses one component, repeated over all four channels at two bits each.
        // Multiplying by 0x55 does the copying: component 2 gives 0xAA.
        const std::uint32_t swizzle = reg.relativeComponent * 0x55u;
        return 0x80000000u | TypeBits(reg.relativeFile) | (swizzle << 16);
    }

    // Gives the first token of an operand, which is what a predicate needs. SourceTokens either
    // pushes at least one token or throws, so there is an element to return.
    std::uint32_t SourceToken(const std::string& operand) const {
        std::vector<std::uint32_t> tokens;
        SourceTokens(operand, tokens);
        return tokens.at(0);
    }

    // Takes the operand apart from the outside in: leading '-' and '!', then the swizzle, then
    // "_abs", until the bare register text is left for ParseRegister. It adds one token, or two
    // when the register is indexed.
    void SourceTokens(std::string text, std::vector<std::uint32_t>& out) const {
        bool negate = false, isNot = false, isAbs = false;
        if (!text.empty() && text[0] == '-') negate = true, text = Trim(text.substr(1));
        if (!text.empty() && text[0] == '!') isNot = true, text = Trim(text.substr(1));
        // The identity swizzle .xyzw, used when none is written: two bits per channel with x
        // lowest, so 3, 2, 1, 0 read from the top make 0xE4.
        std::uint32_t swizzle = 0xE4u;
        const std::size_t close = text.rfind(']');
        // The search starts at the last ']' so that the dot inside "c[a0.x + 4]" is not taken for
        // the start of a swizzle.
        const std::size_t dot = text.find('.', close == std::string::npos ? 0 : close);
        std::string registerText = text.substr(0, dot);
        if (dot != std::string::npos) {
            std::string letters = text.substr(dot + 1);
            // "_abs" may follow the swizzle, as in "r1.x_abs". The size test asks for at least one
            // letter besides the suffix.
            if (letters.size() > 4 && letters.compare(letters.size() - 4, 4, "_abs") == 0) {
                isAbs = true;
                letters.resize(letters.size() - 4);
            }
            if (letters.empty() || letters.size() > 4) Refuse(line_, "bad swizzle ." + letters);
            swizzle = 0;
            for (std::size_t channel = 0; channel < 4; ++channel) {
                // A short swizzle repeats its last letter: ".xy" is read as x, y, y, y and gives
                // 0x54.
                const char letter = letters[channel < letters.size() ? channel : letters.size() - 1];
                const int component = ComponentOf(letter);
                if (component < 0) Refuse(line_, "bad swizzle ." + letters);
                swizzle |= static_cast<std::uint32_t>(component) << (2 * channel);
            }
        }
        // The same suffix directly after the register name, as in "r1_abs" or "r1_abs.x".
        if (registerText.size() > 4 && registerText.compare(registerText.size() - 4, 4, "_abs") == 0) {
            isAbs = true;
            registerText.resize(registerText.size() - 4);
        }
        const Register reg = ParseRegister(registerText);
        // The token has a single modifier field, so a negated absolute value needs a code of its
        // own: "-r2_abs" becomes kModAbsNegate. A '!' takes precedence over both.
        std::uint32_t modifier = kModNone;
        if (isNot)
            modifier = kModNot;
        else if (isAbs)
            modifier = negate ? kModAbsNegate : kModAbs;
        else if (negate)
            modifier = kModNegate;
        out.push_back(0x80000000u | TypeBits(reg.file) | reg.number | (reg.relative ? 1u << 13 : 0u) | (swizzle << 16) |
                      (modifier << 24));
        // The index token must come straight after the register token whose bit 13 announces it.
        if (reg.relative) out.push_back(RelativeToken(reg));
    }

    // Returns the mask and hands back the register text without it. Each letter sets one bit, so
    // order and repeats make no difference: ".xz" and ".zx" both give 5. No mask means all four
    // channels.
    std::uint32_t MaskOf(const std::string& text, std::string& registerText) const {
        const std::size_t close = text.rfind(']');
        const std::size_t dot = text.find('.', close == std::string::npos ? 0 : close);
        registerText = text.substr(0, dot);
        if (dot == std::string::npos) return 0xFu;
        std::uint32_t mask = 0;
        for (char letter : text.substr(dot + 1)) {
            const int component = ComponentOf(letter);
            if (component < 0) Refuse(line_, "bad write mask " + text.substr(dot));
            mask |= 1u << component;
        }
        return mask;
    }

    void DestinationTokens(const std::string& text, std::uint32_t resultModifier,
                           std::vector<std::uint32_t>& out) const {
        std::string registerText;
        const std::uint32_t mask = MaskOf(text, registerText);
        const Register reg = ParseRegister(registerText);
        // Same layout as a source token, except that the write mask takes bits 16 to 19 and the
        // result modifiers start at bit 20.
        out.push_back(0x80000000u | TypeBits(reg.file) | reg.number | (reg.relative ? 1u << 13 : 0u) | (mask << 16) |
                      (resultModifier << 20));
        if (reg.relative) out.push_back(RelativeToken(reg));
    }

    // The body is a usage token followed by the register. A bare "dcl", as for vPos, leaves only
    // the top bit set in the usage token.
    void Declaration(const std::vector<std::string>& parts, const std::vector<std::string>& operands) {
        if (operands.size() != 1) Refuse(line_, "dcl takes one register");
        std::uint32_t usageToken = 0x80000000u;
        std::uint32_t resultModifier = 0;
        if (parts.size() > 2 && parts[2] == "centroid") resultModifier = kCentroid;
        if (parts.size() > 1) {
            std::string usage = parts[1];
            // Sampler types are tried before usages and go in from bit 27, so "dcl_2d s0" sets 2
            // << 27.
            static const struct {
                const char* name;
                std::uint32_t type;
            } kSamplers[] = {{"2d", 2}, {"cube", 3}, {"volume", 4}};
            bool sampler = false;
            for (const auto& s : kSamplers) {
                if (usage == s.name) usageToken |= s.type << 27, sampler = true;
            }
            if (!sampler) {
                // Walks back over trailing digits to part the usage from its index: "texcoord1"
                // stops at 8, giving index 1 and the name "texcoord". Without digits the index is
                // 0.
                std::size_t digits = usage.size();
                while (digits > 0 && std::isdigit(static_cast<unsigned char>(usage[digits - 1]))) --digits;
                const std::uint32_t index =
                    digits < usage.size() ? static_cast<std::uint32_t>(std::stoul(usage.substr(digits))) : 0u;
                usage.resize(digits);
                std::uint32_t code = 0;
                while (UsageName(code) != nullptr && usage != UsageName(code)) ++code;
                if (UsageName(code) == nullptr) Refuse(line_, "unknown usage " + usage);
                usageToken |= code | (index << 16);
            }
        }
        std::vector<std::uint32_t> body{usageToken};
        DestinationTokens(operands[0], resultModifier, body);
        out_.push_back(kDcl | (static_cast<std::uint32_t>(body.size()) << 24));
        out_.insert(out_.end(), body.begin(), body.end());
    }

    void Definition(const std::string& name, const std::vector<std::string>& operands) {
        const std::size_t values = name == "defb" ? 1 : 4;
        if (operands.size() != 1 + values)
            Refuse(line_, name + " takes a register and " + std::to_string(values) + " values");
        std::vector<std::uint32_t> body;
        DestinationTokens(operands[0], 0, body);
        for (std::size_t i = 1; i <= values; ++i) {
            const std::string& value = operands[i];
            if (name == "def") {
                const float f = std::stof(value);
                std::uint32_t bits;
                // The stream holds the float's bit pattern, so the bits are copied and not
                // converted: 1.0 becomes 0x3F800000, where a cast would give 1.
                std::memcpy(&bits, &f, sizeof bits);
                body.push_back(bits);
            } else if (name == "defi") {
                // Negative integers keep their two's complement form, so -1 is stored as
                // 0xFFFFFFFF.
                body.push_back(static_cast<std::uint32_t>(std::stol(value)));
            } else {
                body.push_back(value == "true" || value == "1" ? 1u : 0u);
            }
        }
        const std::uint32_t opcode = name == "def" ? kDef : name == "defi" ? kDefI : kDefB;
        out_.push_back(opcode | (static_cast<std::uint32_t>(body.size()) << 24));
        out_.insert(out_.end(), body.begin(), body.end());
    }

    std::string_view line_;
    std::vector<std::uint32_t>& out_;
};

}  // namespace

// Cuts the text into lines, takes the version from the first line with content and gives each
// later one to a LineAssembler. Blank and comment-only lines add nothing.
std::vector<std::uint32_t> Assemble(std::string_view text) {
    std::vector<std::uint32_t> out;
    bool ended = false;
    std::size_t start = 0;
    // After the last line, start is one past the size, which ends the loop. Text ending in a
    // separator gets one more pass with an empty line, which is skipped.
    while (start <= text.size()) {
        std::size_t end = text.find_first_of(";\n", start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        const std::size_t comment = line.find("//");
        if (comment != std::string_view::npos) line = line.substr(0, comment);
        start = end + 1;
        const std::string trimmed = Trim(line);
        if (trimmed.empty()) continue;
        // An empty stream means the version has not been read yet, so no separate flag is needed.
        if (out.empty()) {
            if (trimmed == "vs_3_0")
                out.push_back(kVertexVersion);
            else if (trimmed == "ps_3_0")
                out.push_back(kPixelVersion);
            else
                Refuse(line, "a program starts with vs_3_0 or ps_3_0");
            continue;
        }
        if (trimmed == "end") {
            out.push_back(kEndToken);
            ended = true;
            continue;
        }
        LineAssembler(line, out).Run();
    }
    // Added only when the text had no "end" of its own, so an explicit one is not doubled.
    if (!ended) out.push_back(kEndToken);
    return out;
}

std::unique_ptr<Program> AssembleProgram(std::string_view text, std::string& error) {
    // Text that cannot be assembled throws from here; null is returned only for a stream the
    // decoder turns down.
    const std::vector<std::uint32_t> tokens = Assemble(text);
    return Program::Decode(tokens.data(), tokens.size(), error);
}

std::unique_ptr<Program> AssembleProgram(std::string_view text) {
    std::string error;
    std::unique_ptr<Program> program = AssembleProgram(text, error);
    if (program == nullptr)
        throw std::invalid_argument("the decoder refuses: " + error + "\nfor:\n" + std::string(text));
    return program;
}

}  // namespace sm3::test
