// The constant table of a compiled shader as text, read back from its 'CTAB' comment the way
// D3DXGetShaderConstantTable would read it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace hlslc {

std::string ConstantTableText(const std::vector<std::uint32_t>& code);

}  // namespace hlslc
