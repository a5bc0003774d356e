// Damaged streams: valid programs with random tokens changed, removed or repeated. Each must either
// decode and then run within its registers (the sanitizer builds check that), or be refused with a
// message; the disassembler must list any of them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/direct3d/shader/Disassemble.hpp"
#include "platform/direct3d/shader/Execute.hpp"
#include "platform/direct3d/shader/Program.hpp"
#include "testing/Assemble.hpp"

namespace sm3::test {
namespace {

const char* const kOriginals[] = {
    "vs_3_0\n dcl_position v0\n dcl_texcoord v1\n dcl_position o0\n dcl_texcoord o1\n defi i0, 4, 0, 1, 0\n"
    "mova a0.x, v1.x\n mov r0, c[a0.x + 4]\n loop aL, i0\n add r0, r0, c[aL + 20]\n break_gt r0.x, c10.x\n"
    "mov o[aL + 1], r0\n endloop\n rep i0\n if b0\n call l0\n else\n callnz l1, !b0\n endif\n endrep\n"
    "setp_ne p0, r0, c10\n (p0) mov o1, r0\n m4x4 o0, v0, c0\n ret\n"
    "label l0\n lit r2, r0\n call l1\n ret\n label l1\n sincos r4.xy, r0.x\n nrm r1, r0\n ret",
    "ps_3_0\n dcl_texcoord v0\n dcl vPos.xy\n dcl vFace\n defi i1, 3, 2, 1, 0\n loop aL, i1\n add r0, v[aL], c[aL]\n"
    "endloop\n dsx r1, v0\n dsy r2, r1\n texkill r2\n if_lt v0.x, c0.x\n mov oC0, vPos\n else\n"
    "cmp oC0, vFace, r0, r1\n endif\n mov oDepth, r0.x",
};

TEST(MutatedStreams, AreRefusedWithAMessageOrRunSafely) {
  std::mt19937 random(20261222);
  float floats[256][4];
  int ints[16][4];
  int bools[16];
  for (auto& reg : floats)
    for (float& x : reg) x = float(random() % 100) - 50.0f;
  for (auto& reg : ints)
    for (int& x : reg) x = int(random() % 300) - 20;
  for (int& x : bools) x = int(random() & 1u);
  const Constants constants{floats, 256, ints, bools};
  auto batch = std::make_unique<Batch>();
  int decoded = 0;
  for (int round = 0; round < 4000; ++round) {
    std::vector<std::uint32_t> tokens = Assemble(kOriginals[round % 2]);
    const int changes = 1 + int(random() % 3);
    for (int c = 0; c < changes; ++c) {
      const std::size_t at = random() % tokens.size();
      switch (random() % 4) {
        case 0: tokens[at] ^= 1u << (random() % 32); break;
        case 1: tokens[at] = static_cast<std::uint32_t>(random()); break;
        case 2: tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(at)); break;
        default:
          tokens.insert(tokens.begin() + static_cast<std::ptrdiff_t>(at), tokens[random() % tokens.size()]);
          break;
      }
      if (tokens.empty()) tokens.push_back(0);
    }
    const std::size_t limit = tokens.size() - (random() % 4 == 0 ? random() % tokens.size() : 0);
    EXPECT_FALSE(Disassemble(tokens.data(), limit).empty());
    std::string error;
    const auto program = Program::Decode(tokens.data(), limit, error);
    if (program == nullptr) {
      EXPECT_FALSE(error.empty()) << "refused without a message";
      continue;
    }
    EXPECT_LE(program->tokenCount(), limit);
    ++decoded;
    for (auto& reg : batch->in)
      for (auto& component : reg)
        for (float& lane : component) lane = float(random() % 21) - 10.0f;
    batch->count = 1 + int(random() % kLanes);
    Execute(*program, constants, *batch);
    // Only lanes that ran can be discarded: those below count, rounded up to whole quads for pixels.
    const int ran = program->stage() == Stage::Pixel ? (batch->count + 3) & ~3 : batch->count;
    const std::uint32_t ranLanes = ran >= 32 ? 0xFFFFFFFFu : (1u << ran) - 1;
    EXPECT_EQ(batch->discarded & ~ranLanes, 0u);
  }
  // Some damage leaves a valid program (a changed register number, a swapped constant), so both paths ran.
  EXPECT_GT(decoded, 0);
}

}  // namespace
}  // namespace sm3::test
