// A shader model 3 program, validated and decoded once from its token stream, ready to run many times.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sm3 {

// A batch: 32 vertices, or 8 pixel quads. Every instruction runs over all lanes of a batch at once, so
// the cost of decoding each instruction's operands is shared by this many lanes; lane masks are 32-bit.
constexpr int kLanes = 32;

enum class Stage { Vertex, Pixel };

// One dcl'd input or output register. usage holds a D3DDECLUSAGE_* value; mask the dcl's write mask
// (bit 0 = x ... bit 3 = w).
struct Declaration {
  std::uint8_t usage;
  std::uint8_t usageIndex;
  int reg;
  std::uint8_t mask;
  friend bool operator==(const Declaration&, const Declaration&) = default;
};

namespace detail {
struct Code;  // the decoded form; see Decoded.hpp
}

class Program {
 public:
  // Validates and decodes once; null and a message on a malformed or unsupported stream. Never reads
  // tokens[tokenLimit] or beyond.
  static std::unique_ptr<Program> Decode(const std::uint32_t* tokens, std::size_t tokenLimit, std::string& error);

  Stage stage() const;
  const std::vector<Declaration>& inputs() const;   // dcl'd v# registers (ps: with semantics)
  const std::vector<Declaration>& outputs() const;  // vs: dcl'd o# registers with semantics
  bool usesPosition() const;                        // ps: reads vPos
  bool usesFace() const;                            // ps: reads vFace
  bool writesDepth() const;                         // ps: writes oDepth
  std::size_t tokenCount() const;                   // length of the stream, end token included

  // ps: bit n set when oCn is written somewhere in the program.
  std::uint8_t colorOutputs() const;
  // ps: true when the program can discard pixels (texkill).
  bool canDiscard() const;
  // Texture instructions (texld and its forms) in the program: each costs as much as many arithmetic ones.
  int sampleCount() const;

  const detail::Code& code() const { return *code_; }

  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

 private:
  Program();
  std::unique_ptr<detail::Code> code_;
};

}  // namespace sm3
