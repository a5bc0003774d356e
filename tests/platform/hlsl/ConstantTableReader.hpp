// Reads the constant table back out of a compiled token stream, independently of the compiler's
// own writer, so that tests see what D3DX would see.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hlsl::test {

struct ConstantEntry {
    std::string name;
    int registerSet = -1;
    int registerIndex = -1;
    int registerCount = 0;
    int typeClass = -1;
    int type = -1;
    int rows = 0;
    int columns = 0;
    int elements = 0;
    int structMembers = 0;
    std::vector<float> defaults;  // empty when there is none
};

struct ConstantTable {
    bool found = false;
    std::string creator;
    std::string target;
    std::uint32_t version = 0;
    std::vector<ConstantEntry> constants;

    // Points into the table, so a temporary table has nothing to find in.
    const ConstantEntry* Find(const std::string& name) const&;
    const ConstantEntry* Find(const std::string& name) const&& = delete;
};

ConstantTable ReadConstantTable(const std::vector<std::uint32_t>& code);

}  // namespace hlsl::test
