// The constant table of a compiled shader, read from the CTAB comment block of its token stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/direct3d/d3dx/D3DX9Api.hpp"

namespace d3dx {

// Finds the CTAB comment of a token stream (the version token first, the end token last) and reads the
// table in it. Null and a reason when the stream has no table or the table does not hold together.
ID3DXConstantTable* ReadConstantTable(const DWORD* tokens, std::string& error);

// Reads a table from the CTAB data alone (from its header on, `size` bytes) for a shader of the given
// version token, which says whether the writes go to the vertex or the pixel shader constants.
ID3DXConstantTable* ReadConstantTableData(const void* data, std::size_t size, DWORD shaderVersion, std::string& error);

}  // namespace d3dx
