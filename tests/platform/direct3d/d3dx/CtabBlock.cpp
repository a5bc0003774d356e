// Building CTAB blocks by hand for the constant table tests.
#include "tests/platform/direct3d/d3dx/CtabBlock.hpp"

#include <cstring>

namespace d3dx_tests {

// Serialises the added types and constants into one CTAB byte block, then wraps such a block in a
// shader token stream. Bytes() reserves the fixed-size records first, so their offsets follow from
// counts alone, then appends strings and defaults at the end and writes their positions back into
// the records. Types and constants refer to types by index, and the indices become byte offsets
// only there. Type records lie behind the constant records, so an offset from TypeRecordOffset()
// matches the block only once the last constant has been added.
int CtabBlock::AddType(TypeSpec type) {
    types_.push_back(std::move(type));
    return static_cast<int>(types_.size() - 1);
}

void CtabBlock::AddConstant(ConstantSpec constant) { constants_.push_back(std::move(constant)); }

std::vector<unsigned char> CtabBlock::Bytes() const {
    // The offset one past the last type record is the size of the fixed part: 2 constants and 1
    // type give 28 + 40 + 16 = 84 zeroed bytes.
    std::vector<unsigned char> bytes(TypeRecordOffset(static_cast<int>(types_.size())), 0);
    std::vector<std::size_t> memberRecords(types_.size(), 0);
    for (std::size_t t = 0; t < types_.size(); ++t) {
        memberRecords[t] = bytes.size();
        bytes.resize(bytes.size() + types_[t].members.size() * 8);
    }
    // Returns an offset, not a pointer, because later appends may reallocate the vector.
    auto addString = [&](const std::string& text) {
        const std::size_t at = bytes.size();
        bytes.insert(bytes.end(), text.begin(), text.end());
        bytes.push_back(0);
        return static_cast<DWORD>(at);
    };
    // Rounds the size up to a multiple of 4: 85 becomes 88, and 88 stays.
    auto align = [&] { bytes.resize((bytes.size() + 3) & ~std::size_t(3)); };

    PokeDword(bytes, 0, kHeaderSize);
    PokeDword(bytes, 4, addString(creator));
    PokeDword(bytes, 8, version);
    PokeDword(bytes, 12, static_cast<DWORD>(constants_.size()));
    PokeDword(bytes, 16, static_cast<DWORD>(kHeaderSize));
    PokeDword(bytes, 20, 0);
    PokeDword(bytes, 24, addString(target));

    for (std::size_t t = 0; t < types_.size(); ++t) {
        const TypeSpec& type = types_[t];
        const std::size_t at = TypeRecordOffset(static_cast<int>(t));
        PokeWord(bytes, at + 0, static_cast<WORD>(type.cls));
        PokeWord(bytes, at + 2, static_cast<WORD>(type.type));
        PokeWord(bytes, at + 4, type.rows);
        PokeWord(bytes, at + 6, type.columns);
        PokeWord(bytes, at + 8, type.elements);
        PokeWord(bytes, at + 10, static_cast<WORD>(type.members.size()));
        // A type without members must write 0 here, since memberRecords[t] then holds the position
        // where the next type's members start.
        PokeDword(bytes, at + 12, type.members.empty() ? 0 : static_cast<DWORD>(memberRecords[t]));
        for (std::size_t m = 0; m < type.members.size(); ++m) {
            const DWORD name = addString(type.members[m].first);
            PokeDword(bytes, memberRecords[t] + m * 8, name);
            // Pure arithmetic on the index, so a member may name a type that was added later.
            PokeDword(bytes, memberRecords[t] + m * 8 + 4,
                      static_cast<DWORD>(TypeRecordOffset(type.members[m].second)));
        }
    }
    for (std::size_t c = 0; c < constants_.size(); ++c) {
        const ConstantSpec& constant = constants_[c];
        const std::size_t at = ConstantRecordOffset(c);
        PokeDword(bytes, at + 0, addString(constant.name));
        PokeWord(bytes, at + 4, static_cast<WORD>(constant.set));
        PokeWord(bytes, at + 6, constant.registerIndex);
        PokeWord(bytes, at + 8, constant.registerCount);
        PokeDword(bytes, at + 12, static_cast<DWORD>(TypeRecordOffset(constant.type)));
    }
    for (std::size_t c = 0; c < constants_.size(); ++c) {
        const ConstantSpec& constant = constants_[c];
        // Leaves the offset at +16 at 0 from the initial fill, which marks a constant without
        // defaults.
        if (constant.defaults.empty()) {
            continue;
        }
        // The strings can end on any byte. Aligning has to come before the size is stored as the
        // offset of the defaults.
        align();
        PokeDword(bytes, ConstantRecordOffset(c) + 16, static_cast<DWORD>(bytes.size()));
        const std::size_t at = bytes.size();
        bytes.resize(at + constant.defaults.size() * sizeof(float));
        std::memcpy(bytes.data() + at, constant.defaults.data(), constant.defaults.size() * sizeof(float));
    }
    align();
    return bytes;
}

std::vector<DWORD> ShaderWithBlock(DWORD version, const std::vector<unsigned char>& block,
                                   const std::vector<DWORD>& before) {
    const std::size_t words = (block.size() + 3) / 4;
    std::vector<DWORD> tokens = {version};
    tokens.insert(tokens.end(), before.begin(), before.end());
    // The upper half counts the DWORDs after this token, tag included: a 30-byte block takes 8
    // words, so the token is 0x0009FFFE.
    tokens.push_back(0xFFFE | static_cast<DWORD>((words + 1) << 16));
    tokens.push_back(0x42415443);  // 'CTAB'
    const std::size_t at = tokens.size();
    tokens.resize(at + words, 0);
    std::memcpy(tokens.data() + at, block.data(), block.size());
    tokens.push_back(0x0000FFFF);
    return tokens;
}

// Overwrites in place, so the vector must already reach offset + 4. The memcpy allows offsets that
// are not aligned.
void PokeDword(std::vector<unsigned char>& bytes, std::size_t offset, DWORD value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

void PokeWord(std::vector<unsigned char>& bytes, std::size_t offset, WORD value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

}  // namespace d3dx_tests
