// The disassembler: golden listings, streams it cannot read to the end, and listings that assemble back
// to the same tokens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/direct3d/shader/Disassemble.hpp"
#include "testing/Assemble.hpp"

namespace sm3::test {
namespace {

// Runs text through the assembler and back: programs become tokens with Assemble, and Listing
// hands those to Disassemble. Two tests compare the listing with an exact expected string, which
// fixes spelling, indentation and number format. Another damages tokens by index and expects the
// readable lines followed by one error line. The last assembles the listing again and compares
// tokens, which shows that the text loses nothing the encoding holds.
std::string Listing(const std::vector<std::uint32_t>& tokens) { return Disassemble(tokens.data(), tokens.size()); }

TEST(Disassemble, VertexProgramWithFlowControl) {
  const std::vector<std::uint32_t> tokens = Assemble(
      "vs_3_0\n"
      ".word 0x0002FFFE, 0x42415443, 0\n"  // a comment block tagged CTAB
      "dcl_position v0; dcl_texcoord3 v1.xy; dcl_position o0; dcl_color1 o1\n"
      "def c10, 1, 0.5, -2, 0; defi i0, 4, 0, 1, -1; defb b0, true\n"
      "m4x4 o0, v0, c0\n"
      "mova a0.x, v1.y\n"
      "mov_sat o1, -c[a0.x + 4].wzyx\n"
      "setp_gt p0, v1, c10\n"
      "(!p0.y) mov o1.xy, c10_abs.z\n"
      "if_lt v1.x, c10.y\n call l2\n else\n loop aL, i0\n add r0, r0, c[aL + 20]\n break_ge r0.x, c10.x\n endloop\n "
      "endif\n"
      "callnz l2, !b0\n"
      "ret\n"
      "label l2\n nrm r1.xyz, -v1_abs\n ret");
  // The source layout does not survive: statements joined by semicolons come out one to a line,
  // and indentation follows the open blocks at two spaces each, with else at the level of its if.
  // The comment header 0x0002FFFE gives the count of 2, and the tag is the first payload word read
  // from its lowest byte up, 0x43 'C' to 0x42 'B'.
  EXPECT_EQ(Listing(tokens),
            "vs_3_0\n"
            "// comment, 2 tokens 'CTAB'\n"
            "dcl_position v0\n"
            "dcl_texcoord3 v1.xy\n"
            "dcl_position o0\n"
            "dcl_color1 o1\n"
            "def c10, 1, 0.5, -2, 0\n"
            "defi i0, 4, 0, 1, -1\n"
            "defb b0, true\n"
            "m4x4 o0, v0, c0\n"
            "mova a0.x, v1.y\n"
            "mov_sat o1, -c[a0.x + 4].wzyx\n"
            "setp_gt p0, v1, c10\n"
            "(!p0.y) mov o1.xy, c10_abs.z\n"
            "if_lt v1.x, c10.y\n"
            "  call l2\n"
            "else\n"
            "  loop aL, i0\n"
            "    add r0, r0, c[aL + 20]\n"
            "    break_ge r0.x, c10.x\n"
            "  endloop\n"
            "endif\n"
            "callnz l2, !b0\n"
            "ret\n"
            "label l2\n"
            "nrm r1.xyz, -v1_abs\n"
            "ret\n");
}

TEST(Disassemble, PixelProgramRegistersAndModifiers) {
  const std::vector<std::uint32_t> tokens = Assemble(
      "ps_3_0\n"
      "dcl_color v0; dcl_texcoord2_centroid v3.xy; dcl vPos.xy; dcl vFace; dcl_2d s0\n"
      "def c0, 0.25, 0, 0, 1\n"
      "texkill v3.xy\n"
      "dsx r0, v0\n"
      "dsy_pp r1.xy, v3\n"
      "cmp oC0, vFace, v0, -v0\n"
      "mul oC1.xy, vPos, c0.x\n"
      "rep i3\n if p0.z\n break\n endif\n endrep\n"
      "mov oDepth, r0.x");
  // Suffixes such as _centroid and _pp must come back, since they are bits in the tokens. The
  // break stands four spaces in, being inside both rep and if.
  EXPECT_EQ(Listing(tokens),
            "ps_3_0\n"
            "dcl_color v0\n"
            "dcl_texcoord2_centroid v3.xy\n"
            "dcl vPos.xy\n"
            "dcl vFace\n"
            "dcl_2d s0\n"
            "def c0, 0.25, 0, 0, 1\n"
            "texkill v3.xy\n"
            "dsx r0, v0\n"
            "dsy_pp r1.xy, v3\n"
            "cmp oC0, vFace, v0, -v0\n"
            "mul oC1.xy, vPos, c0.x\n"
            "rep i3\n"
            "  if p0.z\n"
            "    break\n"
            "  endif\n"
            "endrep\n"
            "mov oDepth, r0.x\n");
}

TEST(Disassemble, StopsAtTheFirstFaultAndNamesIt) {
  struct Case {
    std::vector<std::uint32_t> tokens;
    const char* listing;
  };
  std::vector<std::uint32_t> truncated = Assemble("vs_3_0\n mov r0, c0\n add r1, r0, c1");
  // Takes off the end token and c1, so the add still claims three operands but only r1 and r0 are
  // left.
  truncated.resize(truncated.size() - 2);
  std::vector<std::uint32_t> unterminated = Assemble("vs_3_0\n mov r0, c0");
  unterminated.pop_back();
  std::vector<std::uint32_t> unknown = Assemble("vs_3_0\n mov r0, c0\n nop");
  // Index 4 is the nop, after the version and the three tokens of mov. The opcode is the low 16
  // bits, so 77777 is reported as 77777 - 65536 = 12241.
  unknown[4] = 77777;
  // Lines listed before the fault are kept; with a bad version or no tokens, the error line is the
  // whole listing.
  const Case cases[] = {
      {truncated, "vs_3_0\nmov r0, c0\n; error: an instruction runs past the end of the stream\n"},
      {unterminated, "vs_3_0\nmov r0, c0\n; error: the stream ends without an end token\n"},
      {unknown, "vs_3_0\nmov r0, c0\n; error: unknown opcode 12241 at token 4\n"},
      {{0xFFFE0200u, 0x0000FFFFu}, "; error: unknown version token 0xfffe0200\n"},
      {{}, "; error: empty token stream\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Listing(c.tokens), c.listing);
}

TEST(Disassemble, ListingAssemblesBackToTheSameTokens) {
  // These need to assemble but not to decode: the pixel program uses cnd, which the decoder
  // refuses in ps_3_0. The def values cover a negative fraction and an exponent, whose printed
  // form must parse back to the same float bits.
  const char* const programs[] = {
      "vs_3_0\n dcl_position v0\n dcl_blendweight v1.w\n dcl_texcoord7 o5.zw\n def c3, -0.125, 1e+10, 3.5, 0\n"
      "mad r0, v0.zxyw, c3.y, -c3\n sincos r1.xy, r0.w\n lit r2, r0\n dst r3, r2, r0\n pow r4, r0.x, r0_abs.y\n"
      "exp r5.x, r0.x\n log r5.y, r0.y\n expp r5.z, r0.z\n logp r5.w, r0.w\n sgn r6, r0\n abs r6, r6\n"
      "frc r7, r0\n lrp r7, r6, r0, r1\n crs r8.xyz, r0, r1\n dp3 r9.x, r0, r1\n dp4 r9.y, r0, r1\n"
      "min r10, r0, r1\n max r10, r10, r1\n slt r11, r0, r1\n sge r11, r11, r1\n rcp r12, r0.x\n rsq r12, r12.y\n"
      "m4x3 r13.xyz, r0, c0\n m3x4 r14, r0, c0\n m3x3 r15.xyz, r0, c0\n m3x2 r16.xy, r0, c0\n mov o5.zw, r16.xxxy\n",
      "ps_3_0\n dcl_texcoord v0\n dp2add r0, v0, v0, v0.z\n cnd r1, v0, r0, -r0\n"
      "if_ne v0.x, v0.y\n mov_sat_pp oC0, r1\n else\n (p0) mov oC0, r0\n endif\n",
  };
  for (const char* program : programs) {
    const std::vector<std::uint32_t> tokens = Assemble(program);
    const std::string listing = Listing(tokens);
    // Compares tokens and not text, because the listing is laid out differently from the source.
    EXPECT_EQ(Assemble(listing), tokens) << listing;
  }
}

}  // namespace
}  // namespace sm3::test
