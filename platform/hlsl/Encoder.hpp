// The final token stream: version, constant table comment, def/dcl, instructions, end
// (layout in platform/shaderformat/TokenStream.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hlsl/Ir.hpp"

namespace hlsl {

std::vector<std::uint32_t> Encode(const ir::Shader& shader, const std::string& profile,
                                  const std::vector<int>& literalRegisters);

}  // namespace hlsl
