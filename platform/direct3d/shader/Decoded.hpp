// The interpreter's own instruction form, produced once by Program::Decode.
#pragma once

#include <vector>

#include "platform/direct3d/shader/Program.hpp"

namespace sm3::detail {

struct Code {
  Stage stage = Stage::Vertex;
  std::vector<Declaration> inputs;
  std::vector<Declaration> outputs;
  bool usesPosition = false;
  bool usesFace = false;
  bool writesDepth = false;
  bool canDiscard = false;
  std::uint8_t colorOutputs = 0;
  std::size_t tokenCount = 0;
};

}  // namespace sm3::detail
