// Decoding: what a program reports about itself, and the streams that must be refused.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/direct3d/shader/Program.hpp"
#include "platform/shaderformat/TokenStream.hpp"
#include "testing/Assemble.hpp"

namespace sm3 {

// Feeds shader model 3 token streams to Program::Decode and checks both outcomes: what an accepted
// program reports about its stage, declarations, registers and length, and the null pointer plus
// error text that come back for a refused one. Accepted programs are mostly written as text and go
// through DecodeText. Refused streams are rows of kMalformed, whose functions build the tokens
// when the parameterised Refused test runs them. Where text cannot express a fault, a row
// assembles a valid program and then cuts or overwrites tokens by index, so it depends on the
// exact token layout, which one test pins against hand-written words.
void PrintTo(const Declaration& d, std::ostream* os) {
  *os << "{usage " << int(d.usage) << ", index " << int(d.usageIndex) << ", reg " << d.reg << ", mask " << int(d.mask)
      << "}";
}

namespace test {
namespace {

// Usage numbers as a dcl token carries them in its low bits. The word 0x80010005, expected further
// down for dcl_texcoord1, holds usage 5 there and usage index 1 from bit 16 up.
constexpr std::uint8_t kPosition = 0, kNormal = 3, kTexcoord = 5, kColor = 10, kFog = 11;

// The caller owns the error string, so that a failed assertion can print why the text gave no
// program.
std::unique_ptr<Program> DecodeText(std::string_view text, std::string& error) { return AssembleProgram(text, error); }

TEST(Declarations, VertexInputsAndOutputsWithTheirSemantics) {
  std::string error;
  auto program = DecodeText(
      "vs_3_0\n"
      "dcl_position v0\n"
      "dcl_normal v1.xyz\n"
      "dcl_texcoord3 v2.xy\n"
      "dcl_position o0\n"
      "dcl_color1 o1\n"
      "dcl_texcoord o2.xy\n"
      "dcl_fog o2.z\n"  // one register can carry several semantics, one per component group
      "mov o0, v0\n mov o1, v1\n mov o2.xy, v2\n mov o2.z, v1.x",
      error);
  // The lines below dereference program, so a null result has to end the test here; an EXPECT
  // would carry on into a null pointer.
  ASSERT_NE(program, nullptr) << error;
  EXPECT_EQ(program->stage(), Stage::Vertex);
  // The fields are usage, usage index, register and mask, with x as the lowest mask bit: v1.xyz
  // gives 0x7, v2.xy gives 0x3, and v0 without a mask gives 0xF. The vectors compare element by
  // element, so the order of the dcl lines is checked too.
  EXPECT_EQ(program->inputs(),
            (std::vector<Declaration>{{kPosition, 0, 0, 0xF}, {kNormal, 0, 1, 0x7}, {kTexcoord, 3, 2, 0x3}}));
  // There is one entry for each dcl and not for each register: o2 appears twice, as texcoord with
  // .xy (0x3) and as fog with .z (0x4). Code that looks an output up by register number alone
  // would find just one of them.
  EXPECT_EQ(program->outputs(),
            (std::vector<Declaration>{
                {kPosition, 0, 0, 0xF}, {kColor, 1, 1, 0xF}, {kTexcoord, 0, 2, 0x3}, {kFog, 0, 2, 0x4}}));
  // Stays false although v0 and o0 both carry the position usage, so this flag does not follow
  // from that semantic.
  EXPECT_FALSE(program->usesPosition());
  EXPECT_FALSE(program->writesDepth());
}

TEST(Declarations, PixelInputsAndMiscRegisters) {
  std::string error;
  auto program = DecodeText(
      "ps_3_0\n dcl_color v0\n dcl_texcoord2_centroid v3.xy\n dcl vFace\n mov oC0, v0\n add oC0.xy, v3, vFace", error);
  ASSERT_NE(program, nullptr) << error;
  EXPECT_EQ(program->stage(), Stage::Pixel);
  // vFace has a dcl line but no entry here; it shows up through usesFace instead. The _centroid
  // suffix leaves usage 5, index 2, register 3 and mask 0x3 as they would be without it.
  EXPECT_EQ(program->inputs(), (std::vector<Declaration>{{kColor, 0, 0, 0xF}, {kTexcoord, 2, 3, 0x3}}));
  // A pixel program writes oC0 without declaring it, so the list of declared outputs stays empty
  // and colour writes are reported through colorOutputs.
  EXPECT_TRUE(program->outputs().empty());
  EXPECT_TRUE(program->usesFace());
  EXPECT_FALSE(program->usesPosition());
  // Two instructions write oC0, the one colour output in use, and the result is still 1.
  EXPECT_EQ(program->colorOutputs(), 1u);
}

TEST(Declarations, TokenCountCoversCommentsAndStopsAtTheEndToken) {
  std::vector<std::uint32_t> tokens = Assemble("vs_3_0\n comment 5\n dcl_position o0\n mov o0, c0");
  const std::size_t length = tokens.size();  // version 1 + comment 6 + dcl 3 + mov 3 + end 1
  tokens.push_back(0xDEADBEEFu);             // whatever follows the end token is not the program's
  std::string error;
  // The limit passed is 15, one more than the program has, so Decode must find the end by the end
  // token and not by the limit.
  auto program = Program::Decode(tokens.data(), tokens.size(), error);
  ASSERT_NE(program, nullptr) << error;
  // Checks the sum 1 + 6 + 3 + 3 + 1 by itself, so that the comparison with tokenCount below does
  // not rest on a length the assembler got wrong.
  EXPECT_EQ(length, 14u);
  EXPECT_EQ(program->tokenCount(), length);
}

// Hand-encoded tokens check the test assembler itself, so that every other test stands on the real format.
TEST(Declarations, AssemblerProducesTheDocumentedTokens) {
  // In 0x0200001F the low half is opcode 31 (dcl) and bits 24 to 27 are the operand length, 2. The
  // mov has length 3 because a relative source takes a second token: 0xA11B2005 is c5 with bit 13
  // set for relative addressing, swizzle 0x1B (.wzyx) and modifier 1 (negate), and 0xB0550000
  // after it is a0.y. In 0xE0190003 the 9 is the mask .xw and the 1 above it is _sat. The closing
  // 0x0000FFFF is added by the assembler, as the text never asks for it.
  EXPECT_EQ(Assemble("vs_3_0\n dcl_texcoord1 v2.xy\n mov_sat o3.xw, -c[a0.y + 5].wzyx\n"),
            (std::vector<std::uint32_t>{0xFFFE0300u, 0x0200001Fu, 0x80010005u, 0x90030002u, 0x03000001u, 0xE0190003u,
                                        0xA11B2005u, 0xB0550000u, 0x0000FFFFu}));
  // Predication sets bit 28 of the instruction (0x14000002) and puts the predicate token after the
  // destination, so the length grows from 3 to 4; its modifier 13 is the "!". A comparison sits in
  // bits 16 to 18: 0x02060029 is opcode 41 with comparison 6, le. The if_le has no endif, yet it
  // is encoded: the assembler leaves block structure to the decoder, which the flow-control rows
  // of kMalformed rely on.
  EXPECT_EQ(Assemble("ps_3_0\n (!p0.x) add r1.y, r2_abs, vFace\n if_le r0.x, c1.y"),
            (std::vector<std::uint32_t>{0xFFFF0300u, 0x14000002u, 0x80020001u, 0xBD001000u, 0x8BE40002u, 0x90E41001u,
                                        0x02060029u, 0x80000000u, 0xA0550001u, 0x0000FFFFu}));
}

// ---- refused streams -----------------------------------------------------------------------------------

struct Malformed {
  // Becomes the last part of the gtest name, so it must be unique in the table and use only
  // letters, digits and underscores, or gtest rejects the suite.
  const char* name;
  // A function and not a finished vector, because the table is built during static initialisation:
  // this way the assembler runs inside the test that needs the row, and not before main.
  std::function<std::vector<std::uint32_t>()> tokens;
  // Matched as a substring. It should be specific enough that a refusal for some other reason does
  // not contain it.
  const char* message;  // a part of the error text
};

// The result ends with the end token that the assembler adds, so a row that wants an unterminated
// stream has to take it off with Without(..., 1).
std::vector<std::uint32_t> Text(const char* text) { return Assemble(text); }

// Cuts from the back, end token first. The mad stream has 1 + 5 + 1 = 7 tokens; without the last 3
// it stops after c0, while the mad still claims four operands. The count must not exceed the size,
// since the subtraction is unsigned and would wrap to a huge size.
std::vector<std::uint32_t> Without(std::vector<std::uint32_t> tokens, std::size_t count) {
  tokens.resize(tokens.size() - count);
  return tokens;
}

// Index 0 is the version and index 1 the first instruction; for a plain mov, 2 is the destination
// and 3 the source. The vector is taken by value, so the edit stays local, and at() throws on an
// index outside the stream instead of writing past it.
std::vector<std::uint32_t> Changed(std::vector<std::uint32_t> tokens, std::size_t at, std::uint32_t value) {
  tokens.at(at) = value;
  return tokens;
}

// Some rows need arithmetic to follow. An m4x4 reads four rows, so starting at c253 it reaches
// c256, one past the last vertex constant, and the message names a register the text never
// mentions. Overwriting add's first token with 0x02000002 makes it claim two operands where it
// takes three. The header 0x0009FFFE claims nine comment tokens where just one and the end token
// follow. When adding a row, break a single rule: with two faults in a stream, the error may name
// the other one.
const Malformed kMalformed[] = {
    // The stream as a whole
    {"empty", [] { return std::vector<std::uint32_t>{}; }, "empty"},
    {"vs_2_0_version", [] { return Changed(Text("vs_3_0\n mov r0, c0"), 0, 0xFFFE0200u); }, "0xFFFE0200"},
    {"unknown_stage", [] { return Changed(Text("vs_3_0\n mov r0, c0"), 0, 0x12340300u); }, "not vs_3_0"},
    {"no_end_token", [] { return Without(Text("vs_3_0\n mov r0, c0"), 1); }, "without an end token"},
    {"only_a_version", [] { return Without(Text("vs_3_0"), 1); }, "without an end token"},
    {"cut_inside_an_instruction", [] { return Without(Text("vs_3_0\n mad r0, c0, c1, c2"), 3); }, "run past the end"},
    {"comment_longer_than_the_stream", [] { return Changed(Text("vs_3_0\n comment 1"), 1, 0x0009FFFEu); },
     "runs past the end"},
    // Instructions
    {"unknown_opcode", [] { return Changed(Text("vs_3_0\n nop"), 1, 60u); }, "unknown opcode 60"},
    // Texture instructions sample declared samplers of their stage, into temporaries.
    {"undeclared_sampler", [] { return Text("ps_3_0\n dcl_texcoord v0\n texld r0, v0, s0"); },
     "s0 is sampled but not declared"},
    {"sampler_beyond_the_stage", [] { return Text("vs_3_0\n dcl_2d s4\n texldl r0, c0, s4"); },
     "s4 is beyond the samplers of vs_3_0"},
    {"sampler_declared_twice", [] { return Text("ps_3_0\n dcl_2d s1\n dcl_cube s1"); }, "s1 is declared twice"},
    {"sampler_of_no_texture_type", [] { return Text("ps_3_0\n .word 0x0200001F, 0x80000000, 0xA00F0800"); },
     "texture type 0 is not one of 2d, cube and volume"},
    {"coordinates_in_the_sampler_place", [] { return Text("ps_3_0\n dcl_texcoord v0\n texld r0, v0, v0"); },
     "not a sampler (s#)"},
    {"negated_sampler", [] { return Text("ps_3_0\n dcl_texcoord v0\n dcl_2d s0\n texld r0, v0, -s0"); },
     "without a modifier"},
    {"sample_into_a_colour_output", [] { return Text("ps_3_0\n dcl_texcoord v0\n dcl_2d s0\n texld oC0, v0, s0"); },
     "writes only temporary registers"},
    {"implicit_level_in_a_vertex_program", [] { return Text("vs_3_0\n dcl_2d s0\n texld r0, c0, s0"); },
     "'texld' is not a vs_3_0 instruction"},
    {"gradients_in_a_vertex_program", [] { return Text("vs_3_0\n dcl_2d s0\n texldd r0, c0, s0, c1, c2"); },
     "'texldd' is not a vs_3_0 instruction"},
    {"unknown_texld_variant",
     [] { return Text("ps_3_0\n dcl_2d s0\n .word 0x03030042, 0x800F0000, 0xA0E40000, 0xA0E40800"); },
     "texld variant 3"},
    {"shader_model_1_instruction", [] { return Text("ps_3_0\n texcoord r0"); }, "not supported"},
    {"derivative_in_a_vertex_program", [] { return Text("vs_3_0\n dsx r0, c0"); }, "not a vs_3_0 instruction"},
    {"mova_in_a_pixel_program", [] { return Text("ps_3_0\n mova a0.x, c0"); }, "not a ps_3_0 instruction"},
    // Each stage has only its own instructions, and shader model 1 and 2 forms are gone from both
    {"slt_in_a_pixel_program", [] { return Text("ps_3_0\n slt r0, c0, c1"); }, "'slt' is not a ps_3_0 instruction"},
    {"sge_in_a_pixel_program", [] { return Text("ps_3_0\n sge r0, c0, c1"); }, "'sge' is not a ps_3_0"},
    {"lit_in_a_pixel_program", [] { return Text("ps_3_0\n lit r0, c0"); }, "'lit' is not a ps_3_0"},
    {"dst_in_a_pixel_program", [] { return Text("ps_3_0\n dst r0, c0, c1"); }, "'dst' is not a ps_3_0"},
    {"sgn_in_a_pixel_program", [] { return Text("ps_3_0\n sgn r0, c0"); }, "'sgn' is not a ps_3_0"},
    {"expp_in_a_pixel_program", [] { return Text("ps_3_0\n expp r0, c0.x"); }, "'expp' is not a ps_3_0"},
    {"logp_in_a_pixel_program", [] { return Text("ps_3_0\n logp r0, c0.x"); }, "'logp' is not a ps_3_0"},
    {"cmp_in_a_vertex_program", [] { return Text("vs_3_0\n cmp r0, c0, c1, c2"); }, "'cmp' is not a vs_3_0"},
    {"dp2add_in_a_vertex_program", [] { return Text("vs_3_0\n dp2add r0, c0, c1, c2.x"); }, "'dp2add' is not a vs_3_0"},
    {"texkill_in_a_vertex_program", [] { return Text("vs_3_0\n texkill r0"); }, "'texkill' is not a vs_3_0"},
    {"cnd_of_pixel_model_1", [] { return Text("ps_3_0\n cnd r0, c0, c1, c2"); }, "'cnd' is not a ps_3_0"},
    {"sincos_with_model_2_scratch_operands", [] { return Text("vs_3_0\n sincos r0.xy, c0.x, c1, c2"); },
     "source operands"},
    // What an instruction asks of its own operands
    {"sincos_writing_w", [] { return Text("vs_3_0\n sincos r0.w, c0.x"); }, "cannot write the mask .w"},
    {"sincos_writing_xyz", [] { return Text("vs_3_0\n sincos r0.xyz, c0.x"); }, "cannot write the mask .xyz"},
    {"sincos_writing_everything", [] { return Text("ps_3_0\n sincos r0, c0.x"); }, "cannot write the mask .xyzw"},
    {"sincos_into_a_colour_output", [] { return Text("ps_3_0\n sincos oC0.xy, c0.x"); },
     "temporary registers (r#), not oC0"},
    {"sincos_into_an_output", [] { return Text("vs_3_0\n dcl_texcoord o1\n sincos o1.x, c0.x"); }, "not o1"},
    {"sincos_without_a_replicate_swizzle", [] { return Text("vs_3_0\n sincos r0.xy, c0.xy"); }, "replicate swizzle"},
    {"dp2add_with_a_swizzled_addend", [] { return Text("ps_3_0\n dp2add r0, r1, r2, c0.xy"); },
     "replicate swizzle (.x .y .z .w) on its third"},
    {"crs_writing_w", [] { return Text("vs_3_0\n crs r0.xyzw, r1, r2"); }, "cannot write the mask .xyzw"},
    {"crs_into_an_output", [] { return Text("vs_3_0\n dcl_texcoord o1\n crs o1.xyz, r1, r2"); }, "temporary registers"},
    {"crs_swizzled", [] { return Text("ps_3_0\n crs r0.xyz, r1.yzxw, r2"); }, "unswizzled"},
    {"crs_into_its_own_source", [] { return Text("ps_3_0\n crs r1.xyz, r0, r1"); }, "cannot write r1, which it reads"},
    {"matrix_swizzled", [] { return Text("vs_3_0\n m4x4 r0, r1, c0.yzxw"); }, "without a swizzle or modifier"},
    {"matrix_negated", [] { return Text("vs_3_0\n m3x3 r0.xyz, r1, -c0"); }, "without a swizzle or modifier"},
    {"matrix_into_its_vector", [] { return Text("vs_3_0\n m4x4 r1, r1, c0"); }, "the vector it reads"},
    {"length_field_of_another_shape", [] { return Changed(Text("vs_3_0\n mad r0, c0, c1, c2"), 1, 0x04000001u); },
     "source operands"},
    {"length_one_too_short", [] { return Changed(Text("vs_3_0\n add r0, c0, c1"), 1, 0x02000002u); },
     "source operands"},
    {"missing_destination", [] { return Text("vs_3_0\n .word 0x00000001"); }, "destination"},
    {"operand_without_bit_31", [] { return Changed(Text("vs_3_0\n mov r0, c0"), 3, 0x00E40000u); },
     "not a parameter token"},
    {"co_issue_bit", [] { return Changed(Text("vs_3_0\n mov r0, c0"), 1, 0x42000001u); }, "co-issue"},
    {"unknown_comparison", [] { return Changed(Text("vs_3_0\n if_lt c0.x, c1.x\n endif"), 1, 0x02070029u); },
     "comparison 7"},
    // Registers beyond the profile
    {"temporary_32", [] { return Text("vs_3_0\n mov r32, c0"); }, "r32"},
    {"vertex_constant_256", [] { return Text("vs_3_0\n mov r0, c256"); }, "c256"},
    {"pixel_constant_224", [] { return Text("ps_3_0\n mov r0, c224"); }, "c224"},
    {"vertex_input_16", [] { return Text("vs_3_0\n dcl_texcoord v16"); }, "v16"},
    {"pixel_input_10", [] { return Text("ps_3_0\n dcl_texcoord v10"); }, "v10"},
    {"vertex_output_12", [] { return Text("vs_3_0\n dcl_texcoord o12"); }, "o12"},
    {"colour_output_4", [] { return Text("ps_3_0\n mov oC4, c0"); }, "oC4"},
    {"integer_constant_16", [] { return Text("vs_3_0\n rep i16\n endrep"); }, "i16"},
    {"matrix_rows_past_the_file", [] { return Text("vs_3_0\n m4x4 r0, c0, c253"); }, "c256"},
    {"relative_base_past_the_file", [] { return Text("vs_3_0\n mova a0.x, c0\n mov r0, c[a0.x + 256]"); }, "c256"},
    // Registers used where they cannot be
    {"write_to_an_input", [] { return Text("vs_3_0\n dcl_position v0\n mov v0, c0"); }, "cannot be written"},
    {"write_to_a_constant", [] { return Text("vs_3_0\n mov c0, r0"); }, "cannot be written"},
    {"mov_to_the_address_register", [] { return Text("vs_3_0\n mov a0.x, c0"); }, "cannot be written"},
    {"read_an_output", [] { return Text("vs_3_0\n dcl_position o0\n mov r0, o0"); }, "cannot be read"},
    {"read_an_undeclared_input", [] { return Text("vs_3_0\n dcl_position v0\n add r0, v0, v1"); },
     "v1 is read but not declared"},
    {"write_an_undeclared_output", [] { return Text("vs_3_0\n dcl_position o0\n mov o1, c0"); },
     "o1 is written but not declared"},
    {"vpos_without_dcl", [] { return Text("ps_3_0\n mov oC0, vPos"); }, "vPos is read but not declared"},
    {"relative_temporary", [] { return Text("vs_3_0\n mova a0.x, c0\n mov r0, r[a0.x + 1]"); }, "relatively"},
    {"pixel_constant_through_a0", [] { return Changed(Text("ps_3_0\n mov r0, c[aL + 1]"), 4, 0xB0000000u); },
     "only a0 (vs) and aL"},
    {"bias_source_modifier", [] { return Changed(Text("vs_3_0\n mov r0, c0"), 3, 0xA2E40000u); }, "source modifier 2"},
    {"empty_write_mask", [] { return Changed(Text("vs_3_0\n mov r0, c0"), 2, 0x80000000u); }, "write mask is empty"},
    {"result_shift", [] { return Changed(Text("vs_3_0\n mov r0, c0"), 2, 0x810F0000u); }, "result shift"},
    {"loop_on_a_float_constant", [] { return Changed(Text("vs_3_0\n rep i0\n endrep"), 2, 0xA0E40000u); },
     "not an integer constant"},
    {"if_on_a_temporary", [] { return Changed(Text("vs_3_0\n if b0\n endif"), 2, 0x80E40000u); }, "not a condition"},
    {"unknown_usage", [] { return Changed(Text("vs_3_0\n dcl_position v0"), 2, 0x8000001Eu); }, "usage 30"},
    {"dcl_of_a_temporary", [] { return Text("vs_3_0\n dcl_position r0"); }, "cannot be declared"},
    {"def_of_a_temporary", [] { return Text("vs_3_0\n def r0, 1, 2, 3, 4"); }, "not a float constant"},
    // Flow-control structure
    {"if_without_endif", [] { return Text("vs_3_0\n if b0\n mov r0, c0"); }, "if without endif"},
    {"endif_without_if", [] { return Text("vs_3_0\n endif"); }, "endif without a matching if"},
    {"two_elses", [] { return Text("vs_3_0\n if b0\n else\n else\n endif"); }, "else without a matching if"},
    {"loop_without_endloop", [] { return Text("vs_3_0\n loop aL, i0\n mov r0, c0"); }, "loop without endloop"},
    {"endrep_closing_a_loop", [] { return Text("vs_3_0\n loop aL, i0\n endrep"); }, "without a matching rep"},
    {"crossed_blocks", [] { return Text("vs_3_0\n rep i0\n if b0\n endrep\n endif"); }, "without a matching rep"},
    {"break_outside_a_loop", [] { return Text("vs_3_0\n if b0\n break\n endif"); }, "break outside a loop"},
    {"call_to_a_missing_label", [] { return Text("vs_3_0\n call l3\n ret\n label l1\n ret"); },
     "l3, which is not defined"},
    {"recursion", [] { return Text("vs_3_0\n call l1\n ret\n label l1\n call l2\n ret\n label l2\n call l1\n ret"); },
     "recursion"},
    {"duplicate_label", [] { return Text("vs_3_0\n ret\n label l1\n ret\n label l1\n ret"); }, "defined twice"},
    {"code_after_ret", [] { return Text("vs_3_0\n ret\n mov r0, c0"); }, "belongs to no subroutine"},
    {"subroutine_without_ret", [] { return Text("vs_3_0\n ret\n label l0\n mov r0, c0"); }, "does not end with ret"},
    {"label_inside_a_block", [] { return Text("vs_3_0\n if b0\n label l0\n endif"); }, "label inside"},
    {"predicated_flow_control", [] { return Text("vs_3_0\n setp_gt p0, c0, c1\n (p0.x) break\n"); },
     "cannot be predicated"},
};

// Without this overload gtest would print a failing parameter as the raw bytes of the struct.
void PrintTo(const Malformed& m, std::ostream* os) { *os << m.name; }

// Holds no state; it exists to bind Malformed as the parameter type, so that GetParam() returns
// the current row.
class Refused : public ::testing::TestWithParam<Malformed> {};

TEST_P(Refused, WithAMessageNamingTheFault) {
  // Kept in a local because Decode receives a bare pointer and a count, and the storage has to
  // outlive the call. For the "empty" row the count is 0 and data() may be null.
  const std::vector<std::uint32_t> tokens = GetParam().tokens();
  std::string error;
  const auto program = Program::Decode(tokens.data(), tokens.size(), error);
  EXPECT_EQ(program, nullptr);
  // A null result alone is not enough: a stream refused for the wrong reason fails here, and the
  // actual text is printed to show which rule caught it.
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << "error was: " << error;
}

// The generator turns the row name into the test name, so one case can be run with a filter such
// as Streams/Refused.WithAMessageNamingTheFault/recursion.
INSTANTIATE_TEST_SUITE_P(Streams, Refused, ::testing::ValuesIn(kMalformed),
                         [](const ::testing::TestParamInfo<Malformed>& info) { return std::string(info.param.name); });

// Decode reads only tokens[0, tokenLimit): a stream whose last valid token sits exactly at the limit is
// accepted, and one token less is refused, even though the memory beyond holds a valid continuation.
TEST(TokenLimit, IsNeverReadBeyond) {
  // Eight tokens: the version, three for dcl, three for mov and the end token.
  const std::vector<std::uint32_t> tokens = Assemble("vs_3_0\n dcl_position o0\n mov o0, c0");
  std::string error;
  EXPECT_NE(Program::Decode(tokens.data(), tokens.size(), error), nullptr) << error;
  // Limits 0 to 7 cover both kinds of cut. At 2, 3, 5 and 6 the stream stops inside an
  // instruction; at 1, 4 and 7 it stops cleanly between two and lacks just the end token. The full
  // vector stays in memory, so a decoder that looked past the limit would find a valid program and
  // return it.
  for (std::size_t limit = 0; limit < tokens.size(); ++limit) {
    EXPECT_EQ(Program::Decode(tokens.data(), limit, error), nullptr) << "limit " << limit;
    EXPECT_FALSE(error.empty());
  }
}

TEST(TokenLimit, NullTokensAreRefused) {
  std::string error;
  // The limit of 10 claims tokens that do not exist, so the pointer has to be tested before the
  // first read. The error is expected to contain the same word, "empty", as for a stream of length
  // zero.
  EXPECT_EQ(Program::Decode(nullptr, 10, error), nullptr);
  EXPECT_NE(error.find("empty"), std::string::npos);
}

// Everything a program may legitimately contain decodes: the flow-control forms, every arithmetic
// instruction, nested calls, relative addressing and predication in one stream.
TEST(Accepted, AFullVertexProgram) {
  std::string error;
  // The operands keep to the rules that kMalformed breaks: sincos writes .xy of a temporary from a
  // replicated component, crs writes r6 while reading r0 and r1, and the indexed outputs and
  // inputs are declared first. Both subroutines come after the main ret and end with their own,
  // and l0 calls l1 but not the reverse, which would be recursion. An edit that breaks one of
  // these gets the whole stream refused.
  auto program = DecodeText(
      "vs_3_0\n"
      "dcl_position v0\n dcl_texcoord v1\n dcl_position o0\n dcl_texcoord o1\n dcl_texcoord1 o2\n"
      "def c10, 1, 0.5, 0, -1\n defi i0, 4, 0, 1, 0\n defb b0, true\n"
      "m4x4 o0, v0, c0\n mova a0.x, v1.x\n mov r0, c[a0.x + 4]\n"
      "loop aL, i0\n  add r0, r0, c[aL + 20]\n  break_gt r0.x, c10.x\n endloop\n"
      "rep i0\n  if b0\n   call l0\n  else\n   callnz l1, !b0\n  endif\n endrep\n"
      "setp_ne p0, r0, c10\n (p0) mov o1, r0\n (!p0.y) mov o1.y, c10.y\n"
      "if_ge r0.x, c10.w\n  nrm r1, r0\n  mov o2, r1\n else\n  mov o2, r0\n endif\n"
      "ret\n"
      "label l0\n lit r2, r0\n dst r3, r2, r0\n call l1\n ret\n"
      "label l1\n sincos r4.xy, r0.x\n sgn r5, r0\n crs r6.xyz, r0, r1\n lrp r7, c10.y, r0, r1\n"
      "exp r8, r0.x\n log r8, r0.y\n pow r8, r0.x, r0.y\n frc r9, r0\n abs r9, r0\n min r9, r0, r1\n max r9, r0, r1\n"
      "slt r9, r0, r1\n sge r9, r0, r1\n rcp r9, r0.x\n rsq r9, r0.x\n dp3 r9, r0, r1\n dp4 r9, r0, r1\n"
      "mad r9, r0, r1, r2\n m3x3 r9.xyz, r0, c0\n m3x2 r9.xy, r0, c0\n m4x3 r9.xyz, r0, c0\n m3x4 r9, r0, c0\n"
      "ret",
      error);
  // Acceptance is all that is checked; the program is not run, so the values it would compute do
  // not matter.
  EXPECT_NE(program, nullptr) << error;
}

// The pixel stage's own instructions, each in the operand forms its rules allow.
TEST(Accepted, AFullPixelProgram) {
  std::string error;
  // Covers narrower forms too: sincos writes .y alone as well as .xy, and crs writes .xz, a part
  // of the .xyz it may write. vPos and vFace need their dcl lines before they are read, while oC0,
  // oC1 and oDepth are written without one.
  auto program = DecodeText(
      "ps_3_0\n"
      "dcl_texcoord v0\n dcl vPos.xy\n dcl vFace\n def c10, 1, 0.5, 0, -1\n"
      "cmp r0, v0, c10.x, c10.w\n dp2add r1, r0, v0, c10.y\n dsx r2, v0\n dsy r2.zw, v0\n"
      "sincos r3.y, r0.z\n sincos r3.xy, r0.w\n crs r4.xz, r0, r1\n m3x3 r5.xyz, r0, c0\n"
      "add r6.xy, vPos, vFace\n texkill r0.xyz\n mov oC0, r6\n mov oC1, r3\n mov oDepth, r4.x",
      error);
  EXPECT_NE(program, nullptr) << error;
}

}  // namespace
}  // namespace test
}  // namespace sm3
