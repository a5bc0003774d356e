// Printing a compiled shader's constant table for hlslc.
#include "ConstantTableText.hpp"

#include <cstdio>
#include <cstring>

#include "platform/shaderformat/ConstantTableLayout.hpp"
#include "platform/shaderformat/TokenStream.hpp"

namespace hlslc {
namespace {

// Indexed by the numeric parameter class in the type record; a value past the six names prints as
// "?".
const char* ClassName(unsigned c) {
    static const char* const names[] = {"scalar", "vector", "matrix_rows", "matrix_columns", "object", "struct"};
    return c < 6 ? names[c] : "?";
}
// Values from 15 up have no name of their own here and share "object".
const char* TypeName(unsigned t) {
    static const char* const names[] = {"void",    "bool",      "int",       "float",     "string",
                                        "texture", "texture1D", "texture2D", "texture3D", "textureCUBE",
                                        "sampler", "sampler1D", "sampler2D", "sampler3D", "samplerCUBE"};
    return t < 15 ? names[t] : "object";
}
// The register file of a register set: b, i, c, s.
char SetLetter(unsigned set) { return set < 4 ? "bics"[set] : '?'; }

}  // namespace

// Finds the table only where it directly follows the version token: code[1] is the comment token,
// code[2] its tag and code[3] the table's first word. Other input comes back as a one-line remark,
// not as an error.
std::string ConstantTableText(const std::vector<std::uint32_t>& code) {
    if (code.size() < 3 || !shaderformat::IsComment(code[1]) || code[2] != shaderformat::kCtabFourCC)
        return "// no constant table\n";
    const std::size_t length = shaderformat::CommentLength(code[1]);
    // The length counts the words after the comment token, tag included. A length of 10 needs 12
    // words of code with the version and comment tokens, and leaves 9 words, 36 bytes, of table.
    if (length + 2 > code.size()) return "// truncated constant table\n";
    const auto* table = reinterpret_cast<const std::uint8_t*>(&code[3]);
    const std::size_t size = (length - 1) * 4;
    // A record outside the table reads as zeros.
    auto read = [&](std::uint64_t at, auto& record) {
        record = {};
        // The offset is compared first, because size - at would wrap round for an offset beyond
        // the table.
        if (at <= size && sizeof record <= size - at) std::memcpy(&record, table + at, sizeof record);
    };
    // Ends at the terminating zero or at the table's end, so an offset outside the table gives an
    // empty string.
    auto str = [&](std::size_t at) {
        std::string s;
        while (at < size && table[at]) s += static_cast<char>(table[at++]);
        return s;
    };
    shaderformat::CtabHeader header;
    read(0, header);
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "// Creator: %s\n// Target: %s\n//\n", str(header.creator).c_str(),
                  str(header.target).c_str());
    out += line;
    out += "//   Name                     Reg   Size  Class           Type        Rows Cols Elems  Default\n";
    // The table cannot hold more records than this, which keeps a corrupt count from printing row
    // after row of zeros.
    const std::uint64_t fit = size / sizeof(shaderformat::CtabConstant);
    for (std::uint64_t i = 0; i < header.constants && i < fit; ++i) {
        shaderformat::CtabConstant constant;
        read(header.constantInfo + i * sizeof constant, constant);
        shaderformat::CtabType type;
        read(constant.typeInfo, type);
        // The widths match the heading above; change both together.
        std::snprintf(line, sizeof line, "//   %-24s %c%-4u %4u  %-15s %-11s %4u %4u %5u ", str(constant.name).c_str(),
                      SetLetter(constant.registerSet), unsigned{constant.registerIndex},
                      unsigned{constant.registerCount}, ClassName(type.parameterClass), TypeName(type.parameterType),
                      unsigned{type.rows}, unsigned{type.columns}, unsigned{type.elements});
        out += line;
        // Offset 0 is the header itself, so it can stand for "no default".
        if (constant.defaultValue) {
            out += " {";
            // Four floats to a register: a constant of 2 registers prints 8 values, with 0 for
            // those past the table's end.
            const unsigned floats = constant.registerCount * 4u;
            for (unsigned k = 0; k < floats; ++k) {
                float f;
                read(constant.defaultValue + std::uint64_t{k} * 4, f);
                std::snprintf(line, sizeof line, "%s%g", k ? ", " : "", f);
                out += line;
            }
            out += "}";
        } else {
            out += " -";
        }
        out += "\n";
    }
    return out;
}

}  // namespace hlslc
