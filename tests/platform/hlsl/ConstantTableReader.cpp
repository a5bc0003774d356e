// An independent reader of the compiler's CTAB block, for the compiler's tests.
#include "ConstantTableReader.hpp"

#include <cstring>

namespace hlsl::test {

// Reads the CTAB comment of a token stream into a ConstantTable without using the compiler's
// writer. Offsets inside the block count from the first byte after the tag, and reads that would
// pass its end give fallback values. Find then searches the entries for an exact name and returns
// null when there is none.
const ConstantEntry* ConstantTable::Find(const std::string& name) const& {
    for (const ConstantEntry& c : constants)
        if (c.name == name) return &c;
    return nullptr;
}

ConstantTable ReadConstantTable(const std::vector<std::uint32_t>& code) {
    ConstantTable table;
    if (code.size() < 3 || (code[1] & 0xFFFF) != 0xFFFE || code[2] != 0x42415443) return table;
    std::size_t dwords = (code[1] >> 16) & 0x7FFF;
    // The header sits at code[1], so the block ends at dwords + 2; one cut short is reported as
    // not found.
    if (dwords + 2 > code.size()) return table;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&code[3]);
    std::size_t size = (dwords - 1) * 4;
    auto u16 = [&](std::size_t at) -> int { return at + 2 <= size ? bytes[at] | bytes[at + 1] << 8 : -1; };
    auto u32 = [&](std::size_t at) -> std::uint32_t {
        return at + 4 <= size ? static_cast<std::uint32_t>(u16(at)) | static_cast<std::uint32_t>(u16(at + 2)) << 16 : 0;
    };
    auto str = [&](std::size_t at) {
        std::string s;
        while (at < size && bytes[at]) s += static_cast<char>(bytes[at++]);
        return s;
    };
    table.found = true;
    table.creator = str(u32(4));
    table.version = u32(8);
    table.target = str(u32(24));
    std::uint32_t count = u32(12), infos = u32(16);
    for (std::uint32_t i = 0; i < count; ++i) {
        // Entries are 20 bytes apart: entry 2 starts at infos + 40.
        std::size_t at = infos + i * 20;
        ConstantEntry c;
        c.name = str(u32(at));
        c.registerSet = u16(at + 4);
        c.registerIndex = u16(at + 6);
        c.registerCount = u16(at + 8);
        std::size_t type = u32(at + 12);
        c.typeClass = u16(type);
        c.type = u16(type + 2);
        c.rows = u16(type + 4);
        c.columns = u16(type + 6);
        c.elements = u16(type + 8);
        c.structMembers = u16(type + 10);
        // A zero offset means no default value, so defaults stays empty; otherwise four floats
        // follow for each register.
        if (std::uint32_t d = u32(at + 16)) {
            for (int k = 0; k < c.registerCount * 4; ++k) {
                float f;
                std::uint32_t bits = u32(d + static_cast<std::size_t>(k) * 4);
                std::memcpy(&f, &bits, 4);
                c.defaults.push_back(f);
            }
        }
        table.constants.push_back(c);
    }
    return table;
}

}  // namespace hlsl::test
