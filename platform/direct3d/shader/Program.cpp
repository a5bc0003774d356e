#include "platform/direct3d/shader/Program.hpp"

#include "platform/direct3d/shader/Decoded.hpp"

namespace sm3 {

Program::Program() : code_(std::make_unique<detail::Code>()) {}
Program::~Program() = default;

std::unique_ptr<Program> Program::Decode(const std::uint32_t* tokens, std::size_t tokenLimit, std::string& error) {
  (void)tokens;
  (void)tokenLimit;
  error = "shader decoding is not available yet";
  return nullptr;
}

Stage Program::stage() const { return code_->stage; }
const std::vector<Declaration>& Program::inputs() const { return code_->inputs; }
const std::vector<Declaration>& Program::outputs() const { return code_->outputs; }
bool Program::usesPosition() const { return code_->usesPosition; }
bool Program::usesFace() const { return code_->usesFace; }
bool Program::writesDepth() const { return code_->writesDepth; }
std::size_t Program::tokenCount() const { return code_->tokenCount; }
std::uint8_t Program::colorOutputs() const { return code_->colorOutputs; }
bool Program::canDiscard() const { return code_->canDiscard; }

}  // namespace sm3
