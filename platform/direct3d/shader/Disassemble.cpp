#include "platform/direct3d/shader/Disassemble.hpp"

namespace sm3 {

std::string Disassemble(const std::uint32_t* tokens, std::size_t tokenLimit) {
  (void)tokens;
  (void)tokenLimit;
  return "; disassembly is not available yet\n";
}

}  // namespace sm3
