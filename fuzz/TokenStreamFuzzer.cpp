// The token-stream decoder, the disassembler and D3DXGetShaderConstantTable on any stream of DWORDs.
// Neither the decoder nor D3DX is told the length of the caller's array, as on Windows: the input is
// followed by end tokens enough for the longest comment, so that a reader that stops where the format
// says it must never leaves the buffer.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/direct3d/d3dx/D3DX9Api.hpp"
#include "platform/direct3d/shader/Disassemble.hpp"
#include "platform/direct3d/shader/Program.hpp"

namespace {

constexpr std::size_t kPadding = (1u << 15) + 2;  // the longest comment, its token and an end token

void WalkConstants(ID3DXConstantTable* table, D3DXHANDLE parent, int depth) {
    if (depth > 4) return;
    for (UINT i = 0; i < 64; ++i) {
        D3DXHANDLE constant = table->GetConstant(parent, i);
        if (constant == nullptr) break;
        D3DXCONSTANT_DESC desc[4];
        UINT count = 4;
        table->GetConstantDesc(constant, desc, &count);
        table->GetSamplerIndex(constant);
        if (count > 0 && desc[0].Name != nullptr) table->GetConstantByName(parent, desc[0].Name);
        for (UINT e = 0; e < 4; ++e) {
            if (table->GetConstantElement(constant, e) == nullptr) break;
        }
        WalkConstants(table, constant, depth + 1);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::size_t words = size / 4;
    static std::vector<std::uint32_t> tokens;
    if (tokens.size() < words + kPadding) tokens.resize(words + kPadding);
    if (words > 0) std::memcpy(tokens.data(), data, words * 4);
    std::fill(tokens.begin() + static_cast<long>(words), tokens.begin() + static_cast<long>(words + kPadding),
              0x0000FFFFu);

    std::string error;
    auto program = sm3::Program::Decode(tokens.data(), words, error);
    sm3::Disassemble(tokens.data(), words);

    ID3DXConstantTable* table = nullptr;
    if (D3DXGetShaderConstantTable(reinterpret_cast<const DWORD*>(tokens.data()), &table) == D3D_OK &&
        table != nullptr) {
        D3DXCONSTANTTABLE_DESC desc{};
        table->GetDesc(&desc);
        WalkConstants(table, nullptr, 0);
        table->GetBufferSize();
        table->Release();
    }
    return 0;
}
