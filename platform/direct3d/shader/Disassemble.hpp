// Shader model 3 token streams as assembly text, for tools and test failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sm3 {

// One instruction a line in the familiar syntax ("vs_3_0", "dcl_position v0", "m4x4 o0, v0, c0"),
// comments shown by size only. A stream that cannot be read to its end token is shown up to the fault,
// followed by a line naming it. Never reads tokens[tokenLimit] or beyond.
std::string Disassemble(const std::uint32_t* tokens, std::size_t tokenLimit);

}  // namespace sm3
