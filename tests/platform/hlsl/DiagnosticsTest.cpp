// Golden diagnostics: each case is named after the behaviour, and holds a snippet and the exact
// messages, in the reference compiler's format.

#include <gtest/gtest.h>

#include "platform/hlsl/Compiler.hpp"

namespace hlsl {
namespace {

// Compiles small HLSL programs in memory and checks what comes back: whether the compile
// succeeded, the text of its messages and, for the table rows, whether code was produced. Each row
// of the Golden table reaches the Diagnostics fixture as a gtest parameter and goes through one
// test body, which compares the message text exactly. The Robustness tests build their larger
// sources in loops, pushing nesting, inlining, loops or registers past a limit, and several then
// show that a smaller program or another profile passes. The Files test goes through CompileFile
// instead, with paths that cannot be read as a source file. No state is shared between tests, so
// they can run in any order.
struct Golden {
    // Becomes the last part of the gtest test name through GoldenName, so it may hold only
    // letters, digits and underscores, and must be unique within the table. gtest checks this when
    // it registers the tests and aborts the program on a bad or repeated name.
    const char* name;
    // Copied into CompileOptions as it stands, so a row can also name a target that does not
    // exist, as the ps_2_9 row does. The choice matters for semantics: POSITION is accepted as an
    // input in the vs_3_0 rows but is an error in a ps_3_0 row.
    const char* profile;
    // Adjacent string literals are joined without a line break, so a source split over several C++
    // lines is still one shader line unless it contains \n. Columns in the expected text count
    // along the joined string.
    const char* source;
    // True for rows that only warn, so a row can succeed and still have a message. It also decides
    // whether the result must contain code.
    bool succeeds;
    // The complete output: one line per message, each ending in \n, or an empty string when the
    // compiler must stay silent. Positions are (line,column), both counted from 1. In the first
    // row "float4 main() : COLOR { " takes 24 columns, "return " runs to 31, then come 1 at 32, +
    // at 34 and the stray ';' at 35, which gives (1,35).
    const char* messages;
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the same namespace
// as Golden. Without it a failing test would print the struct as raw bytes, since Golden has no
// stream operator.
void PrintTo(const Golden& g, std::ostream* os) { *os << g.name; }
// Passed as the last argument of the instantiation below. It turns the test names into
// Hlsl/Diagnostics.MatchesGoldenText/redefinition and the like, where gtest would otherwise number
// the rows, so a filter keeps selecting the same case when rows are inserted or moved.
std::string GoldenName(const testing::TestParamInfo<Golden>& info) { return info.param.name; }

// Needs no members of its own: TestWithParam supplies GetParam. gtest keeps copies of the rows,
// which is fine because their pointers refer to string literals that live as long as the program.
class Diagnostics : public testing::TestWithParam<Golden> {};

// Runs once for each row. The checks are EXPECT, not ASSERT, so a wrong success flag does not hide
// the message text that explains it.
TEST_P(Diagnostics, MatchesGoldenText) {
    const Golden& g = GetParam();
    // A new object for each row, with only the profile set. Everything else keeps its default, so
    // the goldens also depend on the defaults of CompileOptions, and a changed default can show up
    // here as changed messages.
    CompileOptions options;
    options.profile = g.profile;
    // The second argument is the name that positioned messages start with. The expected texts
    // spell out "shader.hlsl", so the two must change together.
    CompileResult r = CompileSource(g.source, "shader.hlsl", options);
    EXPECT_EQ(r.succeeded, g.succeeds);
    // messages is a std::string, so this compares contents and not pointers. Being an exact match,
    // it also fails on an extra warning, a repeated error or a different order. The row with y + y
    // in f and y * y in main, for example, demands exactly two lines, one for each function,
    // although y is used four times.
    EXPECT_EQ(r.messages, g.messages);
    // Code must be present exactly when the compile succeeds. A row that only warns must still
    // yield code, and a row that fails must not leave a partial result behind.
    EXPECT_EQ(r.code.empty(), !g.succeeds);
}

// To add a case, append a row with a new name and the full expected text. Errors about the shader
// as a whole, such as a missing entry point, an unknown profile or a sampler register past 15,
// have no file or position in front. The size rows pin the limit of 1048576 components from both
// sides: float4x4 x[65536] is 65536 * 16 = 1048576 and is accepted, while four float4[65536]
// fields reach the same 1048576 and the extra float u takes the struct one over, so it is refused.
INSTANTIATE_TEST_SUITE_P(
    Hlsl, Diagnostics,
    testing::Values(
        Golden{"syntax_error_names_the_token", "ps_3_0", "float4 main() : COLOR { return 1 +; }", false,
               "shader.hlsl(1,35): error X3000: syntax error: unexpected token ';'\n"},
        Golden{"a_local_cannot_be_uniform", "ps_3_0", "float4 main() : COLOR { uniform float x = 1; return x; }", false,
               "shader.hlsl(1,39): error X3047: 'x': local variables cannot be declared 'uniform'\n"},
        Golden{"a_global_cannot_take_a_direction", "ps_3_0", "out float g; float4 main() : COLOR { return g; }", false,
               "shader.hlsl(1,11): error X3047: 'g': global variables cannot be declared 'out'\n"},
        Golden{"a_uniform_parameter_cannot_be_out", "ps_3_0",
               "float4 main(out uniform float x : COLOR1) : COLOR { x = 1; return 0; }", false,
               "shader.hlsl(1,31): error X3047: 'x': uniform parameters cannot be declared 'out'\n"},
        Golden{"a_function_return_takes_no_qualifiers", "ps_3_0", "uniform float4 main() : COLOR { return 0; }", false,
               "shader.hlsl(1,16): error X3047: 'main': function return cannot have any qualifiers\n"},
        Golden{"a_qualifier_written_twice", "ps_3_0", "const const float g = 1; float4 main() : COLOR { return g; }",
               false, "shader.hlsl(1,7): error X3048: duplicate usages specified\n"},
        Golden{"an_unnamed_struct_must_declare_something", "ps_3_0",
               "struct { float a; }; float4 main() : COLOR { return 0; }", false,
               "shader.hlsl(1,20): error X3000: syntax error: an unnamed struct must declare a variable\n"},
        Golden{"a_case_may_not_run_on_into_the_next", "ps_3_0",
               "uniform int i; float4 main() : COLOR { float x = 0; switch (i) { case 1: x = 1; case 2: x = 2; break; "
               "} return x; }",
               false, "shader.hlsl(1,66): error X3533: non-empty case statements must have break or return\n"},
        Golden{"overlapping_bindings_that_are_both_read", "ps_3_0",
               "float a : register(c0); float b : register(c0); float4 main() : COLOR { return a + b; }", false,
               "shader.hlsl(1,31): error X4500: overlapping register semantics not yet implemented 'c0'\n"},
        Golden{"a_number_bound_to_a_sampler_register", "ps_3_0",
               "float4 k : register(s0); float4 main() : COLOR { return k; }", false,
               "shader.hlsl(1,8): error X3530: invalid register binding, expected a 'c' register\n"},
        Golden{
            "a_string_outside_an_effect", "ps_3_0", "float4 main() : COLOR { return \"text\"; }", false,
            "shader.hlsl(1,32): error X3017: strings are values of effects, annotations and string variables alone\n"},
        Golden{"a_point_size_is_one_number", "vs_3_0",
               "void main(inout float4 p : POSITION, out float2 s : PSIZE) { s = 1; }", false,
               "shader.hlsl(1,49): error X4502: invalid vs_3_0 output semantic 'PSIZE'\n"},
        Golden{"annotation_names_are_their_own", "ps_3_0",
               "float4 k < int a = 1; float a = 2; >; float4 main() : COLOR { return k; }", false,
               "shader.hlsl(1,29): error X3003: redefinition of 'a'\n"},
        Golden{"a_loop_condition_has_one_component", "ps_3_0",
               "uniform float2 c; float4 main() : COLOR { while (c) {} return 0; }", false,
               "shader.hlsl(1,50): error X3019: while statement conditional expressions must evaluate to a scalar\n"},
        Golden{"truncated_input_is_end_of_file", "ps_3_0", "float4 main() : COLOR { return 1;", false,
               "shader.hlsl(1,34): error X3000: syntax error: unexpected end of file\n"},
        Golden{"undeclared_name_reported_once_per_function", "ps_3_0",
               "float4 f() { return y + y; }\nfloat4 main() : COLOR { return y * y + f(); }", false,
               "shader.hlsl(1,21): error X3004: undeclared identifier 'y'\n"
               "shader.hlsl(2,32): error X3004: undeclared identifier 'y'\n"},
        Golden{"errors_continue_past_the_first", "ps_3_0",
               "float4 main() : COLOR { float2 a = float4(1, 2, 3); float4 b = float2(1, 2); return q; }", false,
               "shader.hlsl(1,36): error X3014: incorrect number of arguments to numeric-type constructor\n"
               "shader.hlsl(1,64): error X3017: cannot implicitly convert from 'const float2' to 'float4'\n"
               "shader.hlsl(1,85): error X3004: undeclared identifier 'q'\n"},
        Golden{"a_vertex_cannot_be_discarded_or_clipped", "vs_3_0",
               "float4 main(float4 p : POSITION) : POSITION { if (p.x > 0) discard; clip(p); return p; }", false,
               "shader.hlsl(1,60): error X3524: discard is not supported in vs_3_0\n"
               "shader.hlsl(1,69): error X3524: clip is not supported in vs_3_0\n"},
        Golden{"pixel_only_code_in_a_called_function_is_reported_once_where_it_stands", "vs_3_0",
               "void Cut(float v) { clip(v); }\nfloat4 main(float4 p : POSITION) : POSITION { Cut(p.x); Cut(p.y); "
               "return fwidth(p); }",
               false,
               "shader.hlsl(1,21): error X3524: clip is not supported in vs_3_0\n"
               "shader.hlsl(2,74): error X3524: fwidth is not supported in vs_3_0\n"},
        Golden{"derivatives_exist_only_in_pixel_shaders", "vs_3_0",
               "float4 main(float4 p : POSITION) : POSITION { return ddx(p); }", false,
               "shader.hlsl(1,54): error X3524: ddx is not supported in vs_3_0\n"},
        Golden{"a_second_definition_is_reported_once_not_at_every_call", "ps_3_0",
               "float f() { return 1; } float f() { return 2; } float4 main() : COLOR { return f() + f(); }", false,
               "shader.hlsl(1,31): error X3003: redefinition of 'f'\n"},
        Golden{"a_function_is_unknown_above_its_declaration", "ps_3_0",
               "float4 main() : COLOR { return Later(1); }\nfloat Later(float v) { return v; }", false,
               "shader.hlsl(1,32): error X3004: undeclared identifier 'Later'\n"},
        Golden{"a_prototype_makes_a_later_definition_callable", "ps_3_0",
               "float Later(float v);\nfloat4 main() : COLOR { return Later(1); }\nfloat Later(float v) { return v; }",
               true, ""},
        Golden{"a_global_is_unknown_above_its_declaration", "ps_3_0", "float4 main() : COLOR { return k; }\nfloat4 k;",
               false, "shader.hlsl(1,32): error X3004: undeclared identifier 'k'\n"},
        Golden{"unknown_type_name", "ps_3_0", "float4 main() : COLOR { colour c = 1; return c; }", false,
               "shader.hlsl(1,25): error X3000: unrecognized identifier 'colour'\n"},
        Golden{"redefinition", "ps_3_0", "float a; float a;\nfloat4 main() : COLOR { return a; }", false,
               "shader.hlsl(1,16): error X3003: redefinition of 'a'\n"},
        Golden{"narrowing_warns_and_compiles", "ps_3_0",
               "uniform float4 u; float4 main() : COLOR { float2 v = u; return v.xyxy; }", true,
               "shader.hlsl(1,54): warning X3206: implicit truncation of vector type\n"},
        Golden{"narrowing_an_argument_names_the_function", "ps_3_0",
               "float f(float2 x) { return x.x; } uniform float4 u; float4 main() : COLOR { return f(u); }", true,
               "shader.hlsl(1,86): warning X3206: 'f': implicit truncation of vector type\n"},
        Golden{"a_wider_inout_argument_is_narrowed_with_a_warning", "ps_3_0",
               "void f(inout float3 a) { a += 1; } uniform float4 u; float4 main() : COLOR { float4 acc = u; f(acc); "
               "return acc; }",
               true, "shader.hlsl(1,96): warning X3206: 'f': implicit truncation of vector type\n"},
        Golden{"writing_a_uniform_is_an_error", "ps_3_0", "float4 g; float4 main() : COLOR { g = 1; return g; }", false,
               "shader.hlsl(1,35): error X3025: global variables are implicitly constant, enable compatibility mode to "
               "allow modification\n"},
        Golden{"writing_a_const_is_an_error", "ps_3_0", "float4 main() : COLOR { const float k = 1; k = 2; return k; }",
               false, "shader.hlsl(1,44): error X3025: l-value specifies const object\n"},
        Golden{"mixed_swizzle_sets_are_invalid", "ps_3_0", "float4 main() : COLOR { float4 v = 1; return v.xgba; }",
               false, "shader.hlsl(1,48): error X3018: invalid subscript 'xgba'\n"},
        Golden{"repeated_write_mask_is_not_an_lvalue", "ps_3_0",
               "float4 main() : COLOR { float4 v = 1; v.xx = 2; return v; }", false,
               "shader.hlsl(1,39): error X3025: l-value specifies const object\n"},
        Golden{"no_matching_intrinsic_overload", "ps_3_0", "float4 main() : COLOR { return mul(1, 2, 3); }", false,
               "shader.hlsl(1,32): error X3013: 'mul': no matching 3 parameter intrinsic function\n"},
        Golden{"no_matching_user_function", "ps_3_0",
               "float f(float a, float b) { return a; } float4 main() : COLOR { return f(1); }", false,
               "shader.hlsl(1,72): error X3013: 'f': no matching 1 parameter function\n"},
        Golden{"shape_mismatch", "ps_3_0",
               "float2x4 a; float3x2 b; uniform float u; float4 main() : COLOR { return (u ? a : b)[0]; }", false,
               "shader.hlsl(1,76): error X3020: type mismatch\n"},
        Golden{"missing_return_value", "ps_3_0", "float f() { } float4 main() : COLOR { return f(); }", false,
               "shader.hlsl(1,7): error X3080: 'f': function must return a value\n"},
        Golden{"not_all_paths_return", "ps_3_0",
               "uniform float u; float f() { if (u > 0) return 1; } float4 main() : COLOR { return f(); }", false,
               "shader.hlsl(1,24): error X3507: 'f': Not all control paths return a value\n"},
        Golden{"a_switch_without_default_does_not_return_on_every_path", "ps_3_0",
               "uniform int u; float f() { switch (u) { case 0: return 1; case 1: return 2; } } float4 main() : COLOR "
               "{ return f(); }",
               false, "shader.hlsl(1,22): error X3507: 'f': Not all control paths return a value\n"},
        Golden{"a_switch_case_that_breaks_does_not_return", "ps_3_0",
               "uniform int u; float f() { switch (u) { case 0: return 1; default: if (u > 2) break; return 2; } } "
               "float4 main() : COLOR { return f(); }",
               false, "shader.hlsl(1,22): error X3507: 'f': Not all control paths return a value\n"},
        Golden{"entry_point_not_found", "ps_3_0", "float4 other() : COLOR { return 0; }", false,
               "error X3501: 'main': entrypoint not found\n"},
        Golden{"entry_input_needs_a_semantic", "ps_3_0", "float4 main(float4 c) : COLOR { return c; }", false,
               "shader.hlsl(1,20): error X3502: 'main': input parameter 'c' missing semantics\n"},
        Golden{"entry_return_needs_a_semantic", "ps_3_0", "float4 main() { return 0; }", false,
               "shader.hlsl(1,8): error X3503: 'main': function return value missing semantics\n"},
        Golden{"pixel_shaders_cannot_read_position", "ps_3_0", "float4 main(float4 p : POSITION) : COLOR { return p; }",
               false, "shader.hlsl(1,24): error X4502: invalid ps_3_0 input semantic 'POSITION'\n"},
        Golden{"constant_integer_division_by_zero", "ps_3_0", "float4 main() : COLOR { int a = 4; return a / 0; }",
               false, "shader.hlsl(1,45): error X4013: integer divide by zero\n"},
        Golden{"constant_float_division_by_zero_warns", "ps_3_0", "float4 main() : COLOR { return 1.0 / 0.0; }", true,
               "shader.hlsl(1,36): warning X4008: floating point division by zero\n"},
        Golden{"pow_with_a_variable_base_warns", "ps_3_0",
               "uniform float u; float4 main() : COLOR { return pow(u, 2); }", true,
               "shader.hlsl(1,49): warning X3571: pow(f, e) will not work for negative f, use abs(f) or conditionally "
               "handle negative values if you expect them\n"},
        Golden{"float_to_int_warns", "ps_3_0", "uniform float u; float4 main() : COLOR { int i = u; return i; }", true,
               "shader.hlsl(1,50): warning X3205: conversion from larger type to smaller, possible loss of data\n"},
        Golden{"pragma_disables_a_warning", "ps_3_0",
               "#pragma warning(disable : 3206 3571)\nuniform float4 u; float4 main() : COLOR { float2 v = u; return "
               "pow(v.x, 2); }",
               true, ""},
        Golden{"variable_set_on_one_path_only_warns", "ps_3_0",
               "uniform float u;\nfloat4 main() : COLOR { float x; if (u > 0) x = 1; return x; }", true,
               "shader.hlsl(2,59): warning X4000: use of potentially uninitialized variable (main)\n"},
        Golden{"variable_set_on_every_path_is_quiet", "ps_3_0",
               "uniform float u;\nfloat4 main() : COLOR { float x; if (u > 0) x = 1; else x = 2; return x; }", true,
               ""},
        Golden{"single_iteration_loop_warns", "ps_3_0",
               "float4 main() : COLOR { float x = 0; for (int i = 0; i < 1; i++) x += 2; return x; }", true,
               "shader.hlsl(1,38): warning X3557: loop only executes for 1 iteration(s), forcing loop to unroll\n"},
        Golden{
            "a_loop_variable_declared_again_in_the_same_block_warns", "ps_3_0",
            "float4 main() : COLOR { float x = 0; for (int i = 0; i < 2; i++) x += i;\n"
            "for (int i = 0; i < 3; i++) x += i; return x + i; }",
            true,
            "shader.hlsl(2,10): warning X3078: 'i': loop control variable conflicts with a previous declaration in the "
            "outer scope; most recent declaration will be used\n"},
        Golden{"a_loop_variable_ends_with_its_block", "ps_3_0",
               "float4 main() : COLOR { { for (int i = 0; i < 2; i++) {} } return i; }", false,
               "shader.hlsl(1,67): error X3004: undeclared identifier 'i'\n"},
        Golden{"long_loop_too_large_to_unroll_is_not_cut_short", "ps_3_0",
               "uniform float4 u[8]; float4 main() : COLOR { float4 s = 0; for (int i = 0; i < 2000; i++) {"
               " s += u[i % 8] * u[(i + 1) % 8] + sin(s) * cos(s) + sqrt(abs(s)); } return s; }",
               false,
               "shader.hlsl(1,60): error X3511: loop runs more than 255 iterations but is too large to unroll\n"},
        Golden{"uniform_initializer_must_be_literal", "ps_3_0",
               "float a = 7; float4 b = a; float4 main() : COLOR { return b; }", false,
               "shader.hlsl(1,25): error X3011: 'b': initial value must be a literal expression\n"},
        Golden{"unknown_profile", "ps_2_9", "float4 main() : COLOR { return 0; }", false,
               "error X3506: unrecognized compiler target 'ps_2_9'\n"},
        Golden{"error_directive", "ps_3_0", "#error stop here\n", false,
               "shader.hlsl(1,2): error X1503: #error: stop here\n"},
        Golden{"a_const_local_needs_a_value", "ps_3_0", "float4 main() : COLOR { const float x; return 0; }", false,
               "shader.hlsl(1,37): error X3012: 'x': missing initial value\n"},
        Golden{"a_const_uniform_takes_its_value_from_the_application", "ps_3_0",
               "const float k; float4 main() : COLOR { return k; }", true, ""},
        Golden{"an_if_condition_must_be_a_scalar", "ps_3_0",
               "uniform float2 v; float4 main() : COLOR { if (v) return 1; return 0; }", false,
               "shader.hlsl(1,47): error X3019: if statement conditional expressions must evaluate to a scalar\n"},
        Golden{"a_switch_needs_an_integer", "ps_3_0",
               "uniform float f; float4 main() : COLOR { switch (f) { default: break; } return 0; }", false,
               "shader.hlsl(1,50): error X3019: switch statement conditional expressions must evaluate to a scalar "
               "integer\n"},
        Golden{"case_labels_are_distinct", "ps_3_0",
               "uniform int i; float4 main() : COLOR { float r = 0; switch (i) { case 1: r = 1; break; case 1: r = 2; "
               "break;"
               " default: break; } return r; }",
               false, "shader.hlsl(1,93): error X3003: duplicate case value 1\n"},
        Golden{"transpose_takes_no_vector", "ps_3_0",
               "uniform float3 v; float4 main() : COLOR { return transpose(v).x; }", false,
               "shader.hlsl(1,50): error X3013: 'transpose': no matching 1 parameter intrinsic function\n"},
        Golden{"a_matrix_swizzle_keeps_to_one_numbering", "ps_3_0",
               "uniform float4x4 m; float4 main() : COLOR { return m._m00_22.x; }", false,
               "shader.hlsl(1,54): error X3018: invalid subscript '_m00_22'\n"},
        Golden{"row_major_and_column_major_conflict", "ps_3_0",
               "row_major column_major float4x4 m; float4 main() : COLOR { return m[0]; }", false,
               "shader.hlsl(1,33): error X3048: matrix types cannot be both column_major and row_major\n"},
        Golden{"only_matrices_have_a_packing", "ps_3_0", "row_major float4 v; float4 main() : COLOR { return v; }",
               false,
               "shader.hlsl(1,18): error X3077: non-matrix types cannot be declared 'row_major' or 'column_major'\n"},
        Golden{"a_non_matrix_with_both_packings_is_no_matrix_first", "ps_3_0",
               "float4 main() : COLOR { column_major row_major float2 v = 1; return v.xyxy; }", false,
               "shader.hlsl(1,55): error X3077: non-matrix types cannot be declared 'row_major' or 'column_major'\n"},
        Golden{"a_global_is_never_volatile", "ps_3_0", "volatile float4 k; float4 main() : COLOR { return k; }", false,
               "shader.hlsl(1,17): error X3008: 'k': global variables cannot be declared 'volatile'\n"},
        Golden{"a_uniform_is_never_static", "ps_3_0", "static uniform float4 k; float4 main() : COLOR { return k; }",
               false, "shader.hlsl(1,23): error X3007: 'k': uniform global variables cannot be declared 'static'\n"},
        Golden{"struct_members_are_never_uniform", "ps_3_0",
               "struct S { uniform float a; }; float4 main() : COLOR { S s; s.a = 1; return s.a; }", false,
               "shader.hlsl(1,26): error X3047: 'a': struct/class members cannot be declared 'uniform'\n"},
        Golden{"a_literal_is_a_const_object_to_an_out_parameter", "ps_3_0",
               "void f(inout float x) { x += 1; } float4 main() : COLOR { f(1); return 0; }", false,
               "shader.hlsl(1,61): error X3025: l-value specifies const object\n"},
        Golden{"a_computed_value_is_no_l_value_for_an_out_parameter", "ps_3_0",
               "void f(out float x) { x = 1; } float4 main() : COLOR { float a = 1; f(abs(a)); return a; }", false,
               "shader.hlsl(1,71): error X3025: out parameters require l-value arguments\n"},
        Golden{"a_direction_is_given_once", "ps_3_0",
               "void f(out out float x) { x = 1; } float4 main() : COLOR { float y; f(y); return y; }", false,
               "shader.hlsl(1,12): error X3048: duplicate usages specified\n"},
        Golden{"in_out_is_inout", "ps_3_0",
               "void f(in out float x) { x += 1; } float4 main() : COLOR { float y = 1; f(y); return y; }", true, ""},
        Golden{"a_constant_array_index_stays_inside_the_array", "ps_3_0",
               "float4 main() : COLOR { float a[2] = {1, 2}; return a[2]; }", false,
               "shader.hlsl(1,55): error X3504: array index out of bounds\n"},
        Golden{"an_integer_literal_beyond_32_bits_is_refused_not_wrapped", "ps_3_0",
               "float4 main() : COLOR { return 4294967296; }", false,
               "shader.hlsl(1,32): error X3000: integer literal '4294967296' does not fit in 32 bits\n"},
        Golden{"a_semantic_index_out_of_range_is_refused_not_wrapped", "ps_3_0",
               "float4 main(float4 c : COLOR4294967297) : COLOR { return c; }", false,
               "shader.hlsl(1,24): error X4502: invalid ps_3_0 input semantic 'COLOR4294967297'\n"},
        Golden{"a_uniform_array_must_fit_the_constant_table", "ps_3_0",
               "float4 big[65536]; float4 main() : COLOR { return big[3]; }", false,
               "shader.hlsl(1,12): error X3058: array dimensions too large: an array holds at most 65535 elements\n"},
        Golden{"a_local_array_may_have_65536_elements", "ps_3_0",
               "float4 main() : COLOR { float big[65536]; big[2] = 3; return big[2]; }", true, ""},
        // Arrays nested in structs multiply: laid out whole, these took all memory before they failed.
        Golden{"nested_arrays_are_held_to_the_largest_single_array", "ps_3_0",
               "struct A { float4 x[1000]; }; struct B { A a[1000]; }; struct C { B b[1000]; }; C c;\n"
               "float4 main() : COLOR { return c.b[1].a[2].x[3]; }",
               false, "shader.hlsl(1,46): error X3058: type too large: a variable holds at most 1048576 components\n"},
        Golden{"an_array_of_large_structs_is_held_to_it_too", "ps_3_0",
               "struct A { float4 x[4096]; }; static A a[5000]; float4 main() : COLOR { return a[1].x[2]; }", false,
               "shader.hlsl(1,42): error X3058: type too large: a variable holds at most 1048576 components\n"},
        Golden{"a_struct_of_many_large_fields_is_held_to_it_too", "ps_3_0",
               "struct A { float4 x[65536]; float4 y[65536]; float4 z[65536]; float4 w[65536]; float u; };\n"
               "float4 main() : COLOR { return 1; }",
               false, "shader.hlsl(1,1): error X3058: type too large: a variable holds at most 1048576 components\n"},
        Golden{"a_field_dimension_past_32_bits_is_refused_not_wrapped", "ps_3_0",
               "struct S { float4 x[3000000000]; }; float4 main() : COLOR { return 1; }", false,
               "shader.hlsl(1,21): error X3058: array dimensions too large: an array holds at most 65536 elements\n"},
        Golden{"the_largest_single_array_fits_in_a_struct", "ps_3_0",
               "struct A { float4x4 x[65536]; }; static A a; float4 main(float4 i : TEXCOORD0) : COLOR {\n"
               "a.x[2][1] = i; return a.x[2][1]; }",
               true, ""},
        Golden{"a_declared_function_must_be_defined_where_it_is_called", "ps_3_0",
               "float g(float x); float4 main() : COLOR { return g(1); }", false,
               "shader.hlsl(1,50): error X3013: 'g': no matching 1 parameter function\n"},
        Golden{"a_sampler_keyword_fixes_the_dimension_it_samples", "ps_3_0",
               "sampler2D s; float4 main(float3 t : TEXCOORD0) : COLOR { return tex3D(s, t); }", false,
               "shader.hlsl(1,71): error X3017: cannot implicitly convert from 'sampler2D' to 'sampler3D'\n"},
        Golden{"a_plain_sampler_samples_at_one_dimension", "ps_3_0",
               "sampler s; float4 main(float3 t : TEXCOORD0) : COLOR { return tex2D(s, t.xy) + tex3D(s, t); }", false,
               "shader.hlsl(1,80): error X3585: 's': a sampler is used with textures of different dimensions\n"},
        Golden{"a_sampler_cannot_be_chosen_at_run_time", "ps_3_0",
               "sampler s[2]; int i; float4 main(float2 t : TEXCOORD0) : COLOR { return tex2D(s[i], t); }", false,
               "shader.hlsl(1,73): error X3512: 'tex2D': the sampler must be a variable indexed by literal "
               "expressions\n"},
        Golden{"sampler_registers_end_at_s15", "ps_3_0",
               "sampler s : register(s16); float4 main(float2 t : TEXCOORD0) : COLOR { return tex2D(s, t); }", false,
               "error X4509: maximum sampler register index (15) exceeded\n"},
        Golden{"vertex_programs_sample_at_a_given_level", "vs_3_0",
               "sampler2D s; float4 main(float4 p : POSITION) : POSITION { return tex2D(s, p.xy); }", false,
               "shader.hlsl(1,67): error X3524: 'tex2D' is not supported in vs_3_0 (vertex programs sample at a given "
               "level)\n"},
        Golden{"texture_methods_other_than_sampling_are_refused", "ps_3_0",
               "Texture2D t; float4 main() : COLOR { return t.Load(int3(0, 0, 0)); }", false,
               "shader.hlsl(1,47): error X3524: method 'Load' is not supported in shader model 3\n"},
        Golden{"noise_belongs_to_texture_shaders", "ps_3_0",
               "float4 main(float2 t : TEXCOORD0) : COLOR { return noise(t); }", false,
               "shader.hlsl(1,52): error X3524: 'noise': only texture shaders (tx_1_0) have this intrinsic\n"},
        Golden{"an_unroll_count_is_never_negative", "ps_3_0",
               "float4 main() : COLOR { float s = 0; [unroll(-1)] for (int i = 0; i < 2; i++) s += i; return s; }",
               false, "shader.hlsl(1,46): error X3084: cannot match attribute unroll, non-uint parameters found\n"},
        Golden{"a_float_unroll_count_drops_the_attribute", "ps_3_0",
               "float4 main() : COLOR { float s = 0; [unroll(1.5)] for (int i = 0; i < 2; i++) s += i; return s; }",
               true,
               "shader.hlsl(1,46): warning X3554: cannot match attribute unroll, parameter 1 is expected to be of type "
               "int\n"},
        Golden{"a_register_needs_a_number", "ps_3_0", "float4 k : register(cx); float4 main() : COLOR { return k; }",
               false, "shader.hlsl(1,21): error X3530: invalid register binding, expected a 'c' register\n"},
        Golden{"bitwise_operators_need_integers_shader_model_3_lacks", "ps_3_0",
               "uniform int i; float4 main() : COLOR { return i & 1; }", false,
               "shader.hlsl(1,49): error X3535: Bitwise operations not supported on legacy targets.\n"},
        Golden{"a_compiled_shader_in_a_default_value_is_left_out", "ps_3_0",
               "float4 fun() { return 0; } float2 p = {5, CompileShader(ps_2_0, fun())};\n"
               "float4 main() : COLOR { return p.xyxy; }",
               true, ""},
        Golden{"effect_blocks_are_left_out", "ps_3_0",
               "texture t < string file = \"a.dds\"; >;\n"
               "sampler2D s = sampler_state { Texture = <t>; MinFilter = Linear; AddressU = Wrap; };\n"
               "float4 k < float UIMin = 0; > = {1, 2, 3, 4};\n"
               "float4 main() : COLOR { return k; }\n"
               "technique T { pass P0 { ZEnable = true; PixelShader = compile ps_3_0 main(); } }\n"
               "PixelShader compiled = compile ps_3_0 main();\n",
               true, ""}),
    GoldenName);

// Whatever the input, the compiler answers with messages, never a crash or a hang.
TEST(Robustness, LongChainsAreAnErrorNotACrash) {
    // Shared by the three long sources and the shorter one at the end, so the shorter one passes
    // because of its length and not because of other settings.
    CompileOptions options;
    options.profile = "ps_3_0";
    // One loop fills all four strings: terms and subscripts are each used alone, while locals and
    // sum belong to the same program.
    std::string terms, subscripts, locals, sum;
    // 20000 is four times the 5000 levels named in the expected error, so each chain is well past
    // the bound.
    for (int i = 0; i < 20000; ++i) {
        // Makes 1+1+1 and so on. Addition groups to the left, so although no parenthesis is
        // written, the last + has the other 19998 nested under its left operand. The first round
        // adds no operator, which keeps the text well formed.
        terms += i ? "+1" : "1";
        // Each [0] applies to the result of everything before it, so a run of postfix operators
        // nests just as deeply as a run of additions.
        subscripts += "[0]";
        // Declares a0 to a19999, each read from the shader input t, so the sum over them is made
        // of variables where terms has only literals. The trailing space keeps the declarations
        // apart.
        locals += "float a" + std::to_string(i) + " = t.x; ";
        // The parentheses around the conditional are needed: they pick the prefix first, and only
        // then is the number appended, giving a0+a1+a2 with no leading plus.
        sum += (i ? "+a" : "a") + std::to_string(i);
    }
    // The array in the second source has a single dimension, so the subscripts after the first do
    // not fit its type either. The check below still requires the depth error to be among the
    // messages.
    const std::string sources[] = {
        "float4 main() : COLOR { return " + terms + "; }",
        "float a[2]; float4 main() : COLOR { return a" + subscripts + "; }",
        "float4 main(float4 t : TEXCOORD0) : COLOR { " + locals + "return " + sum + "; }",
    };
    for (const std::string& source : sources) {
        CompileResult r = CompileSource(source, "chain.hlsl", options);
        EXPECT_FALSE(r.succeeded);
        // Searches for the text instead of comparing the whole output, so neither the position nor
        // any further message matters. On failure only the first 200 characters are printed, to
        // keep the log readable.
        EXPECT_NE(r.messages.find("error X3000: expression too complex: operators nest more than 5000 levels deep"),
                  std::string::npos)
            << r.messages.substr(0, 200);
    }
    // Long sums within the bound still compile, to the right value.
    std::string shorter;
    // 2000 terms make 1999 additions, below the bound of 5000. This guards against meeting the
    // test above by simply lowering the limit.
    for (int i = 0; i < 2000; ++i) shorter += i ? "+1" : "1";
    CompileResult ok = CompileSource("float4 main() : COLOR { return " + shorter + "; }", "chain.hlsl", options);
    EXPECT_TRUE(ok.succeeded) << ok.messages;
}

// Tries three kinds of depth: parentheses, blocks and macros. gtest runs the tests of a binary in
// one process by default, so a stack overflow here would end the whole run instead of failing one
// test.
TEST(Robustness, DeepNestingIsAnErrorNotACrash) {
    CompileOptions options;
    options.profile = "ps_3_0";
    // The string constructor taking a count and a character writes 100000 opening and as many
    // closing parentheses. They balance around a plain 1, so depth is the only thing wrong with
    // this source.
    std::string parens =
        "float4 main() : COLOR { return " + std::string(100000, '(') + "1" + std::string(100000, ')') + "; }";
    CompileResult a = CompileSource(parens, "deep.hlsl", options);
    EXPECT_FALSE(a.succeeded);
    // Only the start of the message is matched, so the position and whatever follows these words
    // may change without breaking the test.
    EXPECT_NE(a.messages.find("error X3000: nesting too deep"), std::string::npos) << a.messages;

    // Empty blocks, 50000 deep and balanced, with a valid return after them. Blocks are
    // statements, so this tests a different part of the grammar from the parentheses above.
    std::string blocks =
        "float4 main() : COLOR { " + std::string(50000, '{') + std::string(50000, '}') + " return 0; }";
    CompileResult b = CompileSource(blocks, "deep.hlsl", options);
    EXPECT_FALSE(b.succeeded);

    // A and B refer to each other. Under the C rule that a macro is not expanded again inside its
    // own expansion, A becomes A B, then A A, and stops; an expander without that rule would never
    // finish. What is left is no shader, so the compile has to fail, and coming back at all is the
    // other half of the test.
    CompileResult c = CompileSource("#define A A B\n#define B A\nA", "macro.hlsl", options);
    EXPECT_FALSE(c.succeeded);
}

// The sources here are short, but the work they ask for is huge. The test depends on the compiler
// giving up by itself: without a limit on work it would hang and not fail.
TEST(Robustness, RunawayWorkEndsInAnError) {
    CompileOptions options;
    options.profile = "ps_3_0";
    // Each function calls the one before twice: inlined, 2^39 calls.
    std::string calls = "uniform float4 u; float f0(float x) { return x * u.x; }\n";
    // Starts at 1 because f0 is written out above as the base. For k = 1 the text is "float
    // f1(float x) { return f0(x) + f0(x + 1); }". The two arguments differ, so the calls are not
    // the same expression twice, and the count doubles with each function: 2 calls of f0 from f1,
    // 4 from f2, 8 from f3.
    for (int k = 1; k < 40; ++k)
        calls += "float f" + std::to_string(k) + "(float x) { return f" + std::to_string(k - 1) + "(x) + f" +
                 std::to_string(k - 1) + "(x + 1); }\n";
    // The argument is a uniform, whose value is unknown while compiling, so the chain of calls
    // cannot be reduced to a constant by evaluating it.
    calls += "float4 main() : COLOR { return f39(u.y); }";
    CompileResult a = CompileSource(calls, "calls.hlsl", options);
    EXPECT_FALSE(a.succeeded);
    // The messages are streamed into the assertion so that a different error, or none, can be seen
    // in the log.
    EXPECT_NE(a.messages.find("error X3526: shader is too complex to compile"), std::string::npos) << a.messages;

    // Six nested loops of 1000 iterations: too much to unroll, too long for rep loops.
    std::string loops = "uniform float4 u; float4 main() : COLOR { float x = 0;";
    // The loops have no braces, so each for statement is the body of the one before it. The number
    // in i0 to i5 gives every level its own variable. Together they make 1000 to the power of 6,
    // or 10^18, iterations.
    for (int k = 0; k < 6; ++k)
        loops += " for (int i" + std::to_string(k) + " = 0; i" + std::to_string(k) + " < 1000; i" + std::to_string(k) +
                 "++)";
    // This single statement is the body of the innermost loop. It adds a uniform, so the total is
    // not known at compile time.
    loops += " x += u.x; return x; }";
    CompileResult b = CompileSource(loops, "loops.hlsl", options);
    EXPECT_FALSE(b.succeeded);
    // 1000 iterations are more than the 255 the message allows. The text is matched only up to
    // that number, leaving the position and the rest of the line open.
    EXPECT_NE(b.messages.find("error X3511: loop runs more than 255 iterations"), std::string::npos) << b.messages;

    // Six nested [loop]s: beyond shader model 3's four levels of rep.
    std::string reps = "uniform float4 u; float4 main() : COLOR { float x = 0;";
    // Ten iterations are far below 255, so here the count cannot be the reason for the error. The
    // [loop] attribute asks for real loops instead of unrolled copies, which leaves the depth, 6
    // against the 4 in the message, as the cause.
    for (int k = 0; k < 6; ++k)
        reps += " [loop] for (int i" + std::to_string(k) + " = 0; i" + std::to_string(k) + " < 10; i" +
                std::to_string(k) + "++)";
    reps += " x += u.x; return x; }";
    CompileResult c = CompileSource(reps, "loops.hlsl", options);
    EXPECT_FALSE(c.succeeded);
    // Column 26 is the name main: "uniform float4 u; " takes 18 columns and "float4 " seven more.
    // The error is placed at the entry point and not at the loop that goes too deep.
    EXPECT_EQ(c.messages, "loops.hlsl(1,26): error X3527: loops nest deeper than the 4 levels shader model 3 allows\n");
}

// The source has to keep its values alive at the same moment. Merely declaring many variables
// would not do, because a register can be used again once its value has been read for the last
// time.
TEST(Robustness, TooManyLiveTemporariesIsAnError) {
    // 40 values that are all alive at the end cannot fit into 32 registers.
    std::string source = "uniform float4 u[40]; float4 main() : COLOR { float4 s = 0;\n";
    // Each tN is the product of two neighbouring uniforms. The remainder wraps the last one round:
    // t39 is u[39] * u[0], which keeps the index inside the array of 40.
    for (int i = 0; i < 40; ++i)
        source += "float4 t" + std::to_string(i) + " = u[" + std::to_string(i) + "] * u[" +
                  std::to_string((i + 1) % 40) + "];\n";
    // The bound is a uniform and the attribute asks for a real loop, so the number of rounds is
    // unknown at compile time and the loop cannot be replaced by copies of its body.
    source += "[loop] for (int k = 0; k < u[0].x; k++) { s += 1;";
    // Every round reads all 40 values again, so none of them can give up its register before the
    // loop ends. Moving these reads out of the loop would weaken the test.
    for (int i = 0; i < 40; ++i) source += " s += t" + std::to_string(i) + ";";
    source += " } return s; }";
    CompileOptions options;
    options.profile = "ps_3_0";
    CompileResult r = CompileSource(source, "temps.hlsl", options);
    EXPECT_FALSE(r.succeeded);
    // Registers belong to the shader as a whole, so the expected message has no file or position
    // in front.
    EXPECT_EQ(r.messages, "error X4505: maximum temp register index exceeded\n");
}

// The size 230 is chosen to lie between two limits: pixel shaders end at register 223, that is 224
// registers, while vs_3_0 has 256. Keep it in that range, or one half of the test loses its
// meaning.
TEST(Robustness, TooManyConstantsIsAnError) {
    CompileOptions options;
    options.profile = "ps_3_0";
    // The index comes from a uniform, so any element may be read and the array cannot be trimmed
    // to the elements in use. With i the shader needs 230 + 1 = 231 registers.
    CompileResult r = CompileSource("uniform float4 u[230]; uniform float4 i; float4 main() : COLOR { return u[i.x]; }",
                                    "big.hlsl", options);
    EXPECT_FALSE(r.succeeded);
    EXPECT_EQ(r.messages, "error X4507: maximum ps_3_0 constant register index (223) exceeded\n");
    // Only the profile changes in the options; the source differs just in its return semantic,
    // POSITION, which a vertex shader writes where a pixel shader writes COLOR.
    options.profile = "vs_3_0";
    CompileResult v = CompileSource(
        "uniform float4 u[230]; uniform float4 i; float4 main() : POSITION { return u[i.x]; }", "big.hlsl", options);
    // 231 registers fit into 256, which shows that the limit is taken from the profile and is not
    // one fixed number.
    EXPECT_TRUE(v.succeeded) << v.messages;
}

// As with the constants, one size is tried against two profiles: 11 inputs are one more than the
// 10 of ps_3_0 but fit the 16 input registers of vs_3_0.
TEST(Robustness, TooManyVaryingsIsAnError) {
    std::string params, sum;
    for (int i = 0; i < 11; ++i) {
        // The conditional yields a plain character pointer, and two such pointers cannot be added,
        // so it is wrapped in std::string first. The parameters come out as "float4 t0 :
        // TEXCOORD0, float4 t1 : TEXCOORD1" and so on up to t10, with no comma in front of the
        // first.
        params += std::string(i ? ", " : "") + "float4 t" + std::to_string(i) + " : TEXCOORD" + std::to_string(i);
        // Adds up every parameter, so each of the 11 inputs is really read and none can be dropped
        // as unused.
        sum += std::string(i ? " + " : "") + "t" + std::to_string(i);
    }
    CompileOptions options;
    options.profile = "ps_3_0";
    CompileResult r = CompileSource("float4 main(" + params + ") : COLOR { return " + sum + "; }", "v.hlsl", options);
    EXPECT_FALSE(r.succeeded);
    // Column 8 is the name main, right after "float4 ". The error concerns the parameter list as a
    // whole, so it is placed at the entry point and not at the eleventh parameter.
    EXPECT_EQ(r.messages, "v.hlsl(1,8): error X4506: ps_3_0 has only 10 input registers; the entry point needs more\n");
    // The same params and sum are used again, so apart from the return semantic the two compiles
    // differ only in profile.
    options.profile = "vs_3_0";
    CompileResult v =
        CompileSource("float4 main(" + params + ") : POSITION { return " + sum + "; }", "v.hlsl", options);
    EXPECT_TRUE(v.succeeded) << v.messages;
}

// A file that cannot be read is reported through the result like any other error. The path appears
// twice in the message, once as the prefix and once in quotes, with no line or column because
// there is no source to point into.
TEST(Files, UnopenableFileNamesThePath) {
    CompileOptions options;
    options.profile = "vs_3_0";
    // The test relies on this path not existing on the machine that runs it.
    CompileResult r = CompileFile("/no/such/shader.hlsl", options);
    EXPECT_FALSE(r.succeeded);
    EXPECT_EQ(r.messages, "/no/such/shader.hlsl: error X1507: failed to open source file: '/no/such/shader.hlsl'\n");
    // With an empty path the prefix is empty too, so the expected line begins with the colon. This
    // pins the form of the message for a caller that passes no name.
    CompileResult empty = CompileFile("", options);
    EXPECT_EQ(empty.messages, ": error X1507: failed to open source file: ''\n");
    // A directory is a case of its own: on POSIX systems it can be opened for reading and only the
    // read fails. The expected text is the same as for a missing file, so a successful open must
    // not be taken for an empty source.
    CompileResult directory = CompileFile("/", options);
    EXPECT_EQ(directory.messages, "/: error X1507: failed to open source file: '/'\n");
}

}  // namespace
}  // namespace hlsl
