// A small assembler for tests: turns shader model 3 assembly text into a token stream, so that test
// tables read as the programs they run. It knows the syntax the tests use and nothing more:
//
//   vs_3_0 / ps_3_0 first; one instruction per line or separated by ';'; '//' starts a comment
//   dcl_texcoord1 v2.xy   dcl_position o0   dcl vPos.xy   dcl vFace
//   def c3, 1, 2, 3, 4    defi i0, 3, 0, 1, 0    defb b1, true
//   (p0) mov_sat r0.xz, -r1.yzwx     (!p0) add r0, r1_abs, -r2_abs
//   mov r0, c[a0.x + 4]   mov r0, c4[aL]   mov o[aL + 1], r0   mov r0, v[aL]
//   if_lt r0.x, c0.y   break_ge ...   setp_ne p0, r0, r1   if b0   if !p0.x   callnz l1, !b2   break p0.x
//   comment 3   (a comment block of three DWORDs)   end (an explicit end token; added anyway when missing)
//
// A line it cannot read throws std::invalid_argument naming the line, so a typo fails its test loudly.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/direct3d/shader/Program.hpp"

namespace sm3::test {

std::vector<std::uint32_t> Assemble(std::string_view text);

// The program the text assembles to, decoded: null, with the decoder's message in `error`, when the decoder
// refuses it.
std::unique_ptr<Program> AssembleProgram(std::string_view text, std::string& error);
// For programs the caller knows the decoder takes: a refusal throws std::invalid_argument with its message
// and the text, so the test that meant it to decode fails saying why.
std::unique_ptr<Program> AssembleProgram(std::string_view text);

}  // namespace sm3::test
