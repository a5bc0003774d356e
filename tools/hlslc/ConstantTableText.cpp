// Printing a compiled shader's constant table for hlslc.
#include "ConstantTableText.hpp"

#include <cstdio>
#include <cstring>

namespace hlslc {
namespace {

const char* ClassName(unsigned c) {
    static const char* const names[] = {"scalar", "vector", "matrix_rows", "matrix_columns", "object", "struct"};
    return c < 6 ? names[c] : "?";
}
const char* TypeName(unsigned t) {
    static const char* const names[] = {"void", "bool", "int", "float"};
    return t < 4 ? names[t] : "object";
}

}  // namespace

std::string ConstantTableText(const std::vector<std::uint32_t>& code) {
    if (code.size() < 3 || (code[1] & 0xFFFF) != 0xFFFE || code[2] != 0x42415443) return "// no constant table\n";
    std::size_t length = (code[1] >> 16) & 0x7FFF;
    if (length + 2 > code.size()) return "// truncated constant table\n";
    const auto* table = reinterpret_cast<const std::uint8_t*>(&code[3]);
    std::size_t size = (length - 1) * 4;
    auto u16 = [&](std::size_t at) -> unsigned { return at + 2 <= size ? table[at] | table[at + 1] << 8 : 0; };
    auto u32 = [&](std::size_t at) -> std::uint32_t { return at + 4 <= size ? u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16 : 0; };
    auto str = [&](std::size_t at) {
        std::string s;
        while (at < size && table[at]) s += static_cast<char>(table[at++]);
        return s;
    };
    std::string out;
    char line[256];
    std::snprintf(line, sizeof line, "// Creator: %s\n// Target: %s\n//\n", str(u32(4)).c_str(), str(u32(24)).c_str());
    out += line;
    out += "//   Name                     Reg   Size  Class           Type   Rows Cols Elems  Default\n";
    std::uint32_t count = u32(12), infos = u32(16);
    for (std::uint32_t i = 0; i < count; ++i) {
        std::size_t at = infos + i * 20;
        std::size_t type = u32(at + 12);
        std::snprintf(line, sizeof line, "//   %-24s c%-4u %4u  %-15s %-6s %4u %4u %5u ", str(u32(at)).c_str(), u16(at + 6),
                      u16(at + 8), ClassName(u16(type)), TypeName(u16(type + 2)), u16(type + 4), u16(type + 6), u16(type + 8));
        out += line;
        std::uint32_t defaults = u32(at + 16);
        if (defaults) {
            out += " {";
            unsigned floats = u16(at + 8) * 4;
            for (unsigned k = 0; k < floats; ++k) {
                float f;
                std::uint32_t bits = u32(defaults + k * 4);
                std::memcpy(&f, &bits, 4);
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
