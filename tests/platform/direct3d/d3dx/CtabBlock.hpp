// Hand-built CTAB blocks and the token streams that carry them, so that the constant table can be tested
// without the compiler, and broken on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/Direct3D.hpp"

namespace d3dx_tests {

struct TypeSpec {
    D3DXPARAMETER_CLASS cls;
    D3DXPARAMETER_TYPE type;
    WORD rows = 1;
    WORD columns = 1;
    WORD elements = 1;
    std::vector<std::pair<std::string, int>> members = {};  // name and type index, for structs
};

struct ConstantSpec {
    std::string name;
    D3DXREGISTER_SET set;
    WORD registerIndex;
    WORD registerCount;
    int type;                          // index of a TypeSpec
    std::vector<float> defaults = {};  // empty: none; else four floats per register
};

// Lays out: header | constant records | type records | member records | strings | defaults.
class CtabBlock {
public:
    int AddType(TypeSpec type);
    void AddConstant(ConstantSpec constant);

    std::vector<unsigned char> Bytes() const;

    // Where the records land in Bytes(), for tests that break them.
    static constexpr std::size_t kHeaderSize = 28;
    std::size_t ConstantRecordOffset(std::size_t constant) const { return kHeaderSize + constant * 20; }
    std::size_t TypeRecordOffset(int type) const { return kHeaderSize + constants_.size() * 20 + type * 16; }

    std::string creator = "D3DX tests";
    std::string target = "vs_3_0";
    DWORD version = 0xFFFE0300;

private:
    std::vector<TypeSpec> types_;
    std::vector<ConstantSpec> constants_;
};

// version | CTAB comment | `before` instructions | end. `block` is padded to whole DWORDs.
std::vector<DWORD> ShaderWithBlock(DWORD version, const std::vector<unsigned char>& block,
                                   const std::vector<DWORD>& before = {});

void PokeDword(std::vector<unsigned char>& bytes, std::size_t offset, DWORD value);
void PokeWord(std::vector<unsigned char>& bytes, std::size_t offset, WORD value);

}  // namespace d3dx_tests
