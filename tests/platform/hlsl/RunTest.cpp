// Compiled shaders run through the interpreter: each case is a snippet, the constants it reads
// (from c0, four floats a register) and the colour it must produce.

#include <gtest/gtest.h>

#include <cmath>

#include "ShaderRunner.hpp"

namespace hlsl::test {
namespace {

// Checks shaders by running them and comparing the four floats they leave in one output register.
// The six parameterised suites feed tables of Case values to ExpectRuns, which compiles and runs
// each snippet as a pixel shader without inputs. The plain tests after them call RunPixel or
// RunVertex themselves, because they need shader inputs, a chosen output register, the discarded
// flag or source text built in a loop. Each run compiles its source afresh with its own constants,
// so the tests share no state and may run in any order.
struct Case {
    const char* name;
    const char* source;
    // Registers past the end of the list read as zero, so a snippet without uniforms passes {}. A
    // float2 row or column still fills a whole register and needs two floats of padding.
    std::vector<float> constants;
    std::array<float, 4> expected;
    // Absolute slack, added to the relative slack in ExpectRuns. At the default of zero, an
    // expected component of 0 must match exactly.
    float tolerance = 0.0f;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing parameter is printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }
// The result becomes part of the test's name, so a case name must be unique within its suite and
// hold only letters, digits and underscores.
std::string CaseName(const testing::TestParamInfo<Case>& info) { return info.param.name; }

void ExpectRuns(const Case& c) {
    RunResult r = RunPixel(c.source, c.constants);
    // ASSERT leaves the function here: after a failed compile the colour is still all zeros, and
    // comparing it would only bury the compiler's messages.
    ASSERT_TRUE(r.compiled) << c.name << "\n" << r.messages;
    // Set when the compiled tokens can't be decoded; in that case too the colour was never
    // written.
    ASSERT_TRUE(r.runError.empty()) << c.name << ": " << r.runError;
    for (int k = 0; k < 4; ++k) {
        float want = c.expected[static_cast<std::size_t>(k)];
        float got = r.color[static_cast<std::size_t>(k)];
        // The bound grows with the expected value: for 25 with a tolerance of 1e-4 it is 1e-4 +
        // 2.5e-5 = 1.25e-4.
        EXPECT_NEAR(got, want, c.tolerance + 1e-6f * std::fabs(want)) << c.name << " component " << k;
    }
}

// An empty fixture per table: GoogleTest ties TEST_P and its instantiation together by class, so
// each table needs a class of its own.
class Arithmetic : public testing::TestWithParam<Case> {};
TEST_P(Arithmetic, ProducesExpectedColor) { ExpectRuns(GetParam()); }
// Integer quotients round toward zero and remainders take the dividend's sign: 42 / -5 is -8 and
// -42 % 5 is -2. The literal 3000000000 wraps to 3000000000 - 4294967296 = -1294967296, and
// dividing by 1000000 gives -1294. In the compound case x goes 1, 3, 9; y takes 9 before x++ makes
// it 10, and --x brings both x and z to 9.
INSTANTIATE_TEST_SUITE_P(
    Hlsl, Arithmetic,
    testing::Values(
        Case{"literal_int_division_truncates_toward_zero",
             "float4 main() : sv_target { return float4(42 / -5, -42 % 5, 7 / 2, 42 % -5); }",
             {},
             {-8, -2, 3, 2}},
        Case{"uniform_int_division_truncates_toward_zero",
             "uniform float4 a; float4 main() : sv_target { int x = a.x; int y = a.y; int z = a.z;"
             " return float4(x / y, x % y, z / y, (-x) % y); }",
             {42, -5, 7, 0},
             {-8, 2, -1, -2}},
        Case{"uniform_int_division_is_exact_where_rcp_is_not",
             "uniform float4 a; float4 main() : sv_target { int x = a.x; int y = a.y; int z = a.z; int w = a.w;"
             " return float4(x / y, x % y, z / w, z % w); }",
             {16777215, 3, 999999, 1000},
             {5592405, 0, 999, 999}},
        Case{"float_modulo_keeps_dividend_sign",
             "uniform float4 a; float4 main() : sv_target { return float4(a.x % a.y, -a.x % a.y, a.z % a.y, 0); }",
             {5.5f, 2, 1, 0},
             {1.5f, -1.5f, 1, 0}},
        Case{"float_to_int_truncates",
             "uniform float4 a; float4 main() : sv_target { int4 i = (int4)a; return i; }",
             {1.7f, -1.7f, -0.5f, 2.0f},
             {1, -1, 0, 2}},
        Case{"unsuffixed_literal_wraps_to_32_bits",
             "float4 main() : sv_target { int x = 3000000000; return float4(x / 1000000, 0, 0, 0); }",
             {},
             {-1294, 0, 0, 0}},
        Case{"scalar_broadcasts_and_narrowing_takes_leading_components",
             "uniform float4 a; float4 main() : sv_target { float3 v = a; return float4(v * 2 + 1, 1); }",
             {1, 2, 3, 4},
             {3, 5, 7, 1}},
        Case{
            "compound_assignment_and_increments",
            "uniform float4 a; float4 main() : sv_target { float x = a.x; x += 2; x *= 3; float y = x++; float z = --x;"
            " return float4(x, y, z, a.y); }",
            {1, 9, 0, 0},
            {9, 9, 9, 9}},
        Case{"comma_operator_yields_last",
             "uniform float4 a; float4 main() : sv_target { float x; float y = (x = a.x, x + 1); return float4(x, y, "
             "0, 0); }",
             {4, 0, 0, 0},
             {4, 5, 0, 0}}),
    CaseName);

class Logic : public testing::TestWithParam<Case> {};
TEST_P(Logic, ProducesExpectedColor) { ExpectRuns(GetParam()); }
// A bool counts as 0 or 1 in arithmetic, which lets one colour carry two results: with a = (1, 2,
// 3, 4) and b all 2, a < b gives (1, 0, 0, 0) and (a == b) * 10 gives (0, 10, 0, 0). && doesn't
// short-circuit: Touch runs twice, so count ends at 2 although the first operand is false. A
// vector condition picks per component, so a = (0, 2, 1, 5) takes 20 and 40 from the literal and
// keeps 0 and 1.
INSTANTIATE_TEST_SUITE_P(
    Hlsl, Logic,
    testing::Values(
        Case{"comparisons_per_component",
             "uniform float4 a; uniform float4 b; float4 main() : sv_target { return (a < b) + (a == b) * 10; }",
             {1, 2, 3, 4, 2, 2, 2, 2},
             {1, 10, 0, 0}},
        Case{"negative_zero_is_not_less_than_zero",
             "uniform float4 a; float4 main() : sv_target { return float4(-a.x < a.x, a.x <= -a.x, -a.x == a.x, 1); }",
             {0, 0, 0, 0},
             {0, 1, 1, 1}},
        Case{"logical_operators_per_component",
             "uniform float4 a; uniform float4 b; float4 main() : sv_target { return float4(a && b) + float4(a || b) * "
             "2; }",
             {0, 1, 0, 1, 0, 0, 1, 1},
             {0, 2, 2, 3}},
        Case{"conditional_with_vector_condition_selects_per_component",
             "uniform float4 a; float4 main() : sv_target { return a > 1 ? float4(10, 20, 30, 40) : a; }",
             {0, 2, 1, 5},
             {0, 20, 1, 40}},
        Case{"conditional_with_scalar_condition_selects_whole_value",
             "uniform float4 a; float4 main() : sv_target { return a.x ? a.yzwx : a; }",
             {1, 2, 3, 4},
             {2, 3, 4, 1}},
        Case{"both_sides_of_logical_and_run",
             "uniform float4 a; static float count = 0; bool Touch(bool r) { count += 1; return r; }"
             " float4 main() : sv_target { bool b = Touch(a.x > 0) && Touch(true); return float4(b, count, 0, 0); }",
             {0, 0, 0, 0},
             {0, 2, 0, 0}},
        Case{"not_of_a_float_means_equal_to_zero",
             "uniform float4 a; float4 main() : sv_target { return !a; }",
             {0, 3, -1, 0},
             {1, 0, 0, 1}}),
    CaseName);

class Matrices : public testing::TestWithParam<Case> {};
TEST_P(Matrices, ProducesExpectedColor) { ExpectRuns(GetParam()); }
INSTANTIATE_TEST_SUITE_P(
    Hlsl, Matrices,
    testing::Values(Case{"mul_row_vector_by_literal_matrix",
                         "float4 main() : sv_target { float4x4 m = float4x4(1,2,3,4, 5,6,7,8, 9,10,11,12, 13,14,15,16);"
                         " return mul(float4(1,2,3,4), m); }",
                         {},
                         {90, 100, 110, 120}},
                    Case{"mul_matrix_by_column_vector",
                         "float4 main() : sv_target { float4x4 m = float4x4(1,2,3,4, 5,6,7,8, 9,10,11,12, 13,14,15,16);"
                         " return mul(m, float4(1,2,3,4)); }",
                         {},
                         {30, 70, 110, 150}},
                    Case{"mul_float4x4_by_float3_uses_first_three_columns",
                         "uniform float4x4 m; float4 main() : sv_target { return mul(m, float3(1,2,3)); }",
                         // column-major: register k holds column k
                         {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16},
                         {14, 38, 62, 86}},
                    Case{"mul_float3_by_float4x4_uses_first_three_rows",
                         "uniform float4x4 m; float4 main() : sv_target { return mul(float3(1,2,3), m); }",
                         {1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15, 4, 8, 12, 16},
                         {38, 44, 50, 56}},
                    Case{"mul_float3x3_by_float4_uses_xyz",
                         "float4 main() : sv_target { float3x3 m = float3x3(1,2,3, 4,5,6, 7,8,9);"
                         " return float4(mul(m, float4(1,2,3,4)), 0); }",
                         {},
                         {14, 32, 50, 0}},
                    Case{"row_major_uniform_holds_rows",
                         "row_major uniform float2x2 m; float4 main() : sv_target { return float4(m[0], m[1]); }",
                         {1, 2, 0, 0, 3, 4, 0, 0},
                         {1, 2, 3, 4}},
                    Case{"column_major_uniform_indexing_selects_rows",
                         "uniform float2x2 m; float4 main() : sv_target { return float4(m[0], m[1]); }",
                         {1, 3, 0, 0, 2, 4, 0, 0},
                         {1, 2, 3, 4}},
                    Case{"pragma_pack_matrix_row_major",
                         "#pragma pack_matrix(row_major)\nuniform float2x2 m; float4 main() : sv_target { return "
                         "float4(m._m00, m._m01, m._11, m._22); }",
                         {1, 2, 0, 0, 3, 4, 0, 0},
                         {1, 2, 1, 4}},
                    Case{"matrix_cast_takes_upper_left",
                         "float4 main() : sv_target { float4x4 m = float4x4(1,2,3,4, 5,6,7,8, 9,10,11,12, 13,14,15,16);"
                         " float3x3 n = (float3x3)m; return float4(n[2], n._12); }",
                         {},
                         {9, 10, 11, 2}},
                    Case{"transpose_and_determinant",
                         "float4 main() : sv_target { float2x2 m = float2x2(1, 2, 3, 4); float2x2 t = transpose(m);"
                         " return float4(t[0], determinant(m), determinant(float3x3(2,0,0, 0,3,0, 0,0,4))); }",
                         {},
                         {1, 3, -2, 24}}),
    CaseName);

// The two guarded-loop cases share one shader. With a.x = 0 neither the break nor a return cuts it
// short: x sums 0 to 9 for 45, loses 1 in each of the seven passes before i reaches 7, and ends at
// 38 with i = 10. With a.x = 1 it stops at i = 5, having added 15 and lost 5, which leaves 10.
class Control : public testing::TestWithParam<Case> {};
TEST_P(Control, ProducesExpectedColor) { ExpectRuns(GetParam()); }
// Loops with constant bounds and loops that depend on uniforms are both covered, since the case
// names expect the former to be unrolled and the latter to run as loops. The constant loop skips 2
// and stops at 5, so it sums 0 + 1 + 3 + 4 = 8. The cast on an out argument works in both
// directions: f is cut to (-1, -1, 2, 4) on its way into x and into y, and x + y * 10 gives (-11,
// -11, 22, 44).
INSTANTIATE_TEST_SUITE_P(
    Hlsl, Control,
    testing::Values(
        Case{"if_else_on_uniform",
             "uniform float4 a; float4 main() : sv_target { float4 r = 0; if (a.x > 1) r.x = 1; else { r.y = 2; r.z = "
             "3; } return r; }",
             {0, 0, 0, 0},
             {0, 2, 3, 0}},
        Case{"constant_loop_unrolls_with_break_and_continue",
             "float4 main() : sv_target { float s = 0; for (int i = 0; i < 10; ++i) { if (i == 2) continue; if (i == "
             "5) break; s += i; }"
             " return float4(s, 0, 0, 0); }",
             {},
             {8, 0, 0, 0}},
        Case{"constant_loop_with_run_time_break_unrolls_behind_guards",
             "uniform float4 a; float4 main() : sv_target { int i; float x = 0; for (i = 0; i < 10; i++) { x += i;"
             " if (a.x > 0.5 && i == 5) break; if (a.x > -0.5 && i >= 7) continue; x -= 1; } return float4(i, x, 0, "
             "0); }",
             {0, 0, 0, 0},
             {10, 38, 0, 0}},
        Case{"constant_loop_breaks_at_run_time",
             "uniform float4 a; float4 main() : sv_target { int i; float x = 0; for (i = 0; i < 10; i++) { x += i;"
             " if (a.x > 0.5 && i == 5) break; if (a.x > -0.5 && i >= 7) continue; x -= 1; } return float4(i, x, 0, "
             "0); }",
             {1, 0, 0, 0},
             {5, 10, 0, 0}},
        Case{"uniform_bound_loop_runs_at_run_time",
             "uniform float4 a; float4 main() : sv_target { float s = 0; int i = 0; while (i < a.x) { s += a.y; i++; } "
             "return float4(s, i, 0, 0); }",
             {5, 2, 0, 0},
             {10, 5, 0, 0}},
        Case{"run_time_break_and_continue",
             "uniform float4 a; float4 main() : sv_target { float s = 0; [loop] for (int i = 0; i < 100; i++) {"
             " if (i == a.y) continue; if (i >= a.x) break; s += 1; } return float4(s, 0, 0, 0); }",
             {6, 2, 0, 0},
             {5, 0, 0, 0}},
        Case{"do_while_runs_once_at_least",
             "uniform float4 a; float4 main() : sv_target { float s = 0; do { s += 1; } while (s < a.x); return "
             "float4(s, 0, 0, 0); }",
             {0, 0, 0, 0},
             {1, 0, 0, 0}},
        Case{"early_return_from_function",
             "float F(float x) { if (x > 1) return 10; return 20; }"
             " uniform float4 a; float4 main() : sv_target { return float4(F(a.x), F(a.y), 0, 0); }",
             {2, 0, 0, 0},
             {10, 20, 0, 0}},
        Case{"return_inside_run_time_loop",
             "float F(float n) { [loop] for (int i = 0; i < 50; i++) { if (i >= n) return i * 2; } return -1; }"
             " uniform float4 a; float4 main() : sv_target { return float4(F(a.x), 0, 0, 0); }",
             {3, 0, 0, 0},
             {6, 0, 0, 0}},
        Case{"switch_with_shared_labels_and_default",
             "uniform float4 a; float4 main() : sv_target { float r = 0; int s = a.x; switch (s) { case 1: case 4:"
             " r += 3; break; case 2: r += 2; break; case 3: r += 3; break; default: r += 100; } return float4(r, 0, "
             "0, 0); }",
             {1, 0, 0, 0},
             {3, 0, 0, 0}},
        Case{
            "out_and_inout_parameters",
            "void F(in float a, out float b, inout float c) { b = a * 2; c += a; }"
            " uniform float4 u; float4 main() : sv_target { float b, c = 1; F(u.x, b, c); return float4(b, c, 0, 0); }",
            {3, 0, 0, 0},
            {6, 4, 0, 0}},
        Case{"out_argument_through_a_cast_converts_on_the_way_back",
             "uniform float4 f; void F(out float4 o) { o = f; }"
             " float4 main() : sv_target { float4 x; F((int4)x); int4 y; F((float4)y); return x + y * 10; }",
             {-1.9f, -1, 2.9f, 4},
             {-11, -11, 22, 44}},
        Case{"overloads_pick_by_argument_type",
             "float F(float x) { return 1; } float F(float2 x) { return 2; } float F(float4 x) { return 4; }"
             " float4 main() : sv_target { return float4(F(1.0), F(float2(1, 1)), F(float4(0, 0, 0, 0)), 0); }",
             {},
             {1, 2, 4, 0}},
        Case{"dynamic_array_index_reads_the_element",
             "uniform float4 a; float4 main() : sv_target { float arr[4] = {10, 20, 30, 40}; int i = a.x;"
             " float4 v = float4(1, 2, 3, 4); return float4(arr[i], v[i], arr[3 - i], 0); }",
             {2, 0, 0, 0},
             {30, 3, 20, 0}}),
    CaseName);

class Swizzles : public testing::TestWithParam<Case> {};
TEST_P(Swizzles, ProducesExpectedColor) { ExpectRuns(GetParam()); }
// Each swizzle applies to the result of the one before: a.wzyx is (4, 3, 2, 1), and .rrga of that
// is (4, 4, 3, 1). On the left side the order of letters decides the target, so r.zx = a.xy puts 1
// in z and 2 in x, and r.yw.x writes y alone. Brace initializers fill components in sequence
// whatever the grouping: v becomes (1, 2, 4, 5).
INSTANTIATE_TEST_SUITE_P(
    Hlsl, Swizzles,
    testing::Values(
        Case{"read_repeated_and_colour_letters",
             "uniform float4 a; float4 main() : sv_target { return a.wzyx.rrga; }",
             {1, 2, 3, 4},
             {4, 4, 3, 1}},
        Case{"write_mask_and_chained_swizzles",
             "uniform float4 a; float4 main() : sv_target { float4 r = 0; r.zx = a.xy; r.yw.x = 7; return r; }",
             {1, 2, 0, 0},
             {2, 7, 1, 0}},
        Case{"scalar_swizzle_widens",
             "uniform float4 a; float4 main() : sv_target { return a.x.xxxx; }",
             {5, 0, 0, 0},
             {5, 5, 5, 5}},
        Case{"struct_fields_and_brace_initializers_flatten",
             "struct S { float2 p; float q; }; float4 main() : sv_target { S s = { 1, 2, 3 }; float4 v = { s.p, "
             "float2(4, 5) };"
             " return float4(v.w, s.q, v.y, v.z); }",
             {},
             {5, 3, 2, 4}}),
    CaseName);

class Intrinsics : public testing::TestWithParam<Case> {};
TEST_P(Intrinsics, ProducesExpectedColor) { ExpectRuns(GetParam()); }
// Cases whose functions may be approximated carry a tolerance, widest at 2e-3 for the
// trigonometry. frac subtracts the floor, so -2.25 gives 0.75, while modf keeps the sign and
// splits -2.5 into -0.5 and -2. The last component of the rounding case packs two results:
// trunc(-2.25) + round(2.6) * 10 = -2 + 30 = 28. smoothstep at 0.25 is 3 * 0.0625 - 2 * 0.015625 =
// 0.15625.
INSTANTIATE_TEST_SUITE_P(
    Hlsl, Intrinsics,
    testing::Values(
        Case{"dot_length_distance_normalize",
             "uniform float4 a; float4 main() : sv_target { return float4(dot(a.xyz, a.xyz), length(a.xy), "
             "distance(a.xy, a.zw), normalize(a.xy).y); }",
             {3, 4, 0, 0},
             {25, 5, 5, 0.8f},
             1e-4f},
        Case{"min_max_clamp_saturate_abs_sign",
             "uniform float4 a; float4 main() : sv_target { return float4(max(a.x, a.y), clamp(a.z, 0, 1), "
             "saturate(a.w), abs(a.y) + sign(a.y) * 10); }",
             {1, -2, 3, -4},
             {1, 1, 0, -8}},
        Case{"floor_ceil_frac_round_trunc",
             "uniform float4 a; float4 main() : sv_target { return float4(floor(a.x), ceil(a.x), frac(a.y), "
             "trunc(a.y)) + float4(0, 0, 0, round(a.z) * 10); }",
             {-1.5f, -2.25f, 2.6f, 0},
             {-2, -1, 0.75f, 28},
             1e-5f},
        Case{"lerp_step_smoothstep",
             "uniform float4 a; float4 main() : sv_target { return float4(lerp(2, 4, a.x), step(a.x, 0.5), "
             "smoothstep(0, 1, a.x), step(0.5, a.x)); }",
             {0.25f, 0, 0, 0},
             {2.5f, 1, 0.15625f, 0},
             1e-5f},
        Case{"pow_exp_log_sqrt_rsqrt_rcp",
             "uniform float4 a; float4 main() : sv_target { return float4(pow(a.x, 3), exp2(a.y) + log2(a.z), "
             "sqrt(a.z) * rsqrt(a.w), rcp(a.w)); }",
             {2, 3, 16, 4},
             {8, 12, 2, 0.25f},
             1e-4f},
        Case{"trigonometry_outside_minus_pi_to_pi",
             "uniform float4 a; float4 main() : sv_target { return float4(sin(a.x), cos(a.x), tan(a.y), sin(a.z)); }",
             {7.0f, 0.5f, -10.0f, 0},
             {0.6569866f, 0.7539023f, 0.5463025f, 0.5440211f},
             2e-3f},
        Case{"inverse_trigonometry",
             "uniform float4 a; float4 main() : sv_target { return float4(asin(a.x), acos(a.x), atan(a.y), atan2(a.z, "
             "a.w)); }",
             {0.5f, 1.0f, -1.0f, -1.0f},
             {0.5235988f, 1.0471976f, 0.7853982f, -2.3561945f},
             2e-3f},
        Case{"cross_reflect_lit",
             "float4 main() : sv_target { float3 c = cross(float3(1, 0, 0), float3(0, 1, 0)); float3 r = "
             "reflect(float3(1, -1, 0), float3(0, 1, 0));"
             " return float4(c.z, r.y, lit(0.5, 0.5, 2).yz); }",
             {},
             {1, 1, 0.5f, 0.25f},
             1e-5f},
        Case{"sincos_and_modf_write_out_arguments",
             "uniform float4 a; float4 main() : sv_target { float s, c, w; sincos(a.x, s, c); float f = modf(a.y, w); "
             "return float4(s, c, f, w); }",
             {0, -2.5f, 0, 0},
             {0, 1, -0.5f, -2},
             1e-3f},
        Case{"any_all",
             "uniform float4 a; float4 main() : sv_target { return float4(any(a), all(a), any(a.zw), all(a.xy)); }",
             {1, 2, 0, 0},
             {1, 0, 0, 1}}),
    CaseName);

// Position and colour are read from separate runs, because RunVertex returns a single output
// register.
TEST(DemoShaders, VertexShaderTransformsThroughThreeColumnMajorMatrices) {
    const char* source =
        "float4x4 g_transform_modelToWorld; float4x4 g_transform_worldToView; float4x4 g_transform_viewToScreen;\n"
        "void main(in float3 i_position : POSITION, in float4 i_color : COLOR, out float4 o_position : POSITION,"
        " out float4 o_color : COLOR) {\n"
        "  float4 world = mul(float4(i_position, 1.0), g_transform_modelToWorld);\n"
        "  float4 view = mul(world, g_transform_worldToView);\n"
        "  o_position = mul(view, g_transform_viewToScreen);\n"
        "  o_color = i_color; }\n";
    // Constants sorted by size then declaration: modelToWorld c0, worldToView c4, viewToScreen c8.
    // modelToWorld translates by (10, 20, 30); worldToView scales by 2; viewToScreen is the identity.
    std::vector<float> c(48, 0.0f);
    // Writes column k of the matrix that starts at register base. Both count registers, so the
    // float index is four times their sum: column(4, 2, ...) begins at c[24].
    auto column = [&](int base, int k, std::array<float, 4> v) {
        for (int i = 0; i < 4; ++i) c[static_cast<std::size_t>((base + k) * 4 + i)] = v[static_cast<std::size_t>(i)];
    };
    // The shader multiplies a row vector from the left, so each result component is a dot product
    // with one column, and the translation sits in the columns' last component: (1, 2, 3, 1) with
    // (1, 0, 0, 10) gives 11.
    column(0, 0, {1, 0, 0, 10});
    column(0, 1, {0, 1, 0, 20});
    column(0, 2, {0, 0, 1, 30});
    // This column passes w through as 1, which the next matrix needs.
    column(0, 3, {0, 0, 0, 1});
    // Scaling applies after the translation: (11, 22, 33) becomes (22, 44, 66). In the opposite
    // order x would be 2 + 10 = 12.
    column(4, 0, {2, 0, 0, 0});
    column(4, 1, {0, 2, 0, 0});
    column(4, 2, {0, 0, 2, 0});
    // w isn't scaled; a 2 here would change the homogeneous point's weight.
    column(4, 3, {0, 0, 0, 1});
    for (int k = 0; k < 4; ++k) {
        std::array<float, 4> e{0, 0, 0, 0};
        e[static_cast<std::size_t>(k)] = 1;
        column(8, k, e);
    }
    // The inner lists are input registers in order: position in v0, colour in v1. The shader takes
    // only xyz of the position and supplies w = 1 itself.
    RunResult position = RunVertex(source, c, {{1, 2, 3, 1}, {0.5f, 0.25f, 1, 1}}, 0);
    ASSERT_TRUE(position.compiled) << position.messages;
    ASSERT_TRUE(position.runError.empty()) << position.runError;
    // Compared exactly, which works because these small integers and their products have exact
    // float representations.
    EXPECT_EQ(position.color, (std::array<float, 4>{22, 44, 66, 1}));
    RunResult color = RunVertex(source, c, {{1, 2, 3, 1}, {0.5f, 0.25f, 1, 1}}, 1);
    EXPECT_EQ(color.color, (std::array<float, 4>{0.5f, 0.25f, 1, 1}));
}

TEST(DemoShaders, FragmentShaderModulatesTheColour) {
    // The values passed for c0 take the place of the initializer in the source: red is 0.5 * 0.5 =
    // 0.25, where the default 1.0 would give 0.5. g_colorModifier is a float3, so the 7 in c0.w
    // must not reach the result, and alpha stays at 0.75 * 1.0.
    RunResult r = RunPixel(
        "uniform float3 g_colorModifier = float3(1.0, 0.6, 0.3);\n"
        "float4 main(in float4 i_color : COLOR0) : COLOR0 { return i_color * float4(g_colorModifier, 1.0); }",
        {0.5f, 1, 2, 7}, {{0.5f, 0.5f, 0.5f, 0.75f}});
    ASSERT_TRUE(r.compiled) << r.messages;
    EXPECT_EQ(r.color, (std::array<float, 4>{0.25f, 0.5f, 1, 0.75f}));
}

// The shader has two ways to kill the pixel, and each of the first two runs triggers just one of
// them.
TEST(Discard, KillsOnlyWhenTheConditionHolds) {
    const char* source = "uniform float4 a; float4 main() : sv_target { if (a.x > 0) discard; clip(a.y); return 1; }";
    // a.x = 1 takes the discard branch, while clip(1) alone would keep the pixel.
    EXPECT_TRUE(RunPixel(source, {1, 1, 0, 0}).discarded);
    // a.x = 0 skips the branch, and clip kills because its argument is below zero.
    EXPECT_TRUE(RunPixel(source, {0, -1, 0, 0}).discarded);
    // Neither applies: 0 > 0 is false and clip(1) keeps the pixel.
    EXPECT_FALSE(RunPixel(source, {0, 1, 0, 0}).discarded);
}

}  // namespace
}  // namespace hlsl::test

namespace hlsl::test {
namespace {

// The indices arrive as vertex input, so the compiler can't resolve the array access to fixed
// registers.
TEST(VertexShaders, IndexedUniformArrayReadsThroughTheAddressRegister) {
    const char* source =
        "uniform float4 palette[4];\n"
        "struct In { float4 position : POSITION; float4 index : BLENDINDICES; };\n"
        "struct Out { float4 position : POSITION; float4 color : COLOR0; };\n"
        "Out main(In input) { Out o; o.position = input.position; o.color = palette[input.index.x] + "
        "palette[input.index.y]; return o; }";
    std::vector<float> c;
    // Component k of element i holds 10 * i + k, so a wrong element or a wrong component shows up
    // in the sum.
    for (int i = 0; i < 4; ++i)
        for (int k = 0; k < 4; ++k) c.push_back(static_cast<float>(10 * i + k));
    // Indices 2 and 3 select (20, 21, 22, 23) and (30, 31, 32, 33), which add up to (50, 52, 54,
    // 56).
    RunResult r = RunVertex(source, c, {{1, 2, 3, 1}, {2, 3, 0, 0}}, 1);
    ASSERT_TRUE(r.compiled) << r.messages;
    ASSERT_TRUE(r.runError.empty()) << r.runError;
    EXPECT_EQ(r.color, (std::array<float, 4>{50, 52, 54, 56}));
    // Output 0 confirms that the position passes through unchanged next to the indexed reads.
    RunResult position = RunVertex(source, c, {{1, 2, 3, 1}, {2, 3, 0, 0}}, 0);
    EXPECT_EQ(position.color, (std::array<float, 4>{1, 2, 3, 1}));
}

// Vertex shaders compare with slt/sge and select arithmetically where pixel shaders use cmp.
TEST(VertexShaders, ComparisonsSelectionAndIntegersUseVertexInstructions) {
    // body is a run of statements pasted into main below; it reads the uniform a and has to assign
    // all of the output c.
    struct VertexCase {
        const char* body;
        std::vector<float> constants;
        std::array<float, 4> expected;
    };
    // The round case picks values that floor(x + 0.5) gets wrong. -2.5 and -1.5 are ties and both
    // go to the even -2; 0.49999997 is the largest float below a half, and adding 0.5 would round
    // up to 1; 8388609 is 2^23 + 1, where floats have no fraction bits left and adding 0.5 would
    // give 8388610. The loop adds 0 + 1 + 3 + 4 = 8, as continue skips i = 2 but must still run
    // the increment.
    const VertexCase cases[] = {
        {"int x = a.x; int y = a.y; c = float4(x / y, x % y, a.z > a.w, a.z == 1 ? 5 : 6);",
         {-42, 5, 1, 0},
         {-8, -2, 1, 5}},
        {"c = float4(trunc(a.x), floor(a.x), sign(a.y), abs(a.y));", {-1.5f, -3, 0, 0}, {-1, -2, -1, 3}},
        {"c = round(a);", {-2.5f, 0.49999997f, 8388609, -1.5f}, {-2, 0, 8388609, -2}},
        {"float s = 0; [loop] for (int i = 0; i < a.x; i++) { if (i == a.y) continue; s += i; }"
         " c = float4(s, !a.z, a.z != a.w, all(a.zw));",
         {5, 2, 1, 0},
         {8, 0, 1, 0}},
    };
    for (const VertexCase& vc : cases) {
        // The explicit std::string is needed because two const char pointers can't be joined with
        // +. The wrapper writes o itself, so a body deals only with c.
        std::string source = std::string(
                                 "uniform float4 a; void main(float4 p : POSITION, out float4 o : POSITION,"
                                 " out float4 c : COLOR0) { o = p; ") +
                             vc.body + " }";
        // c is the second out parameter and lands in output register 1, after the position.
        RunResult r = RunVertex(source, vc.constants, {{0, 0, 0, 1}}, 1);
        ASSERT_TRUE(r.compiled) << vc.body << "\n" << r.messages;
        ASSERT_TRUE(r.runError.empty()) << r.runError;
        // Exact comparison, with no slack for rounding; a new case needs results that floats hold
        // exactly.
        EXPECT_EQ(r.color, vc.expected) << vc.body;
    }
}

TEST(VertexShaders, MatrixVaryingsTakeOneRegisterPerColumn) {
    const char* source =
        "void main(float4 p : POSITION, float2x2 m : TEXCOORD0, out float4 o : POSITION, out float4 c : COLOR0)"
        " { o = p; c = float4(m[0], m[1]); }";
    // TEXCOORD0 holds column 0 (m00, m10), TEXCOORD1 column 1 (m01, m11).
    RunResult r = RunVertex(source, {}, {{0, 0, 0, 1}, {1, 3, 0, 0}, {2, 4, 0, 0}}, 1);
    ASSERT_TRUE(r.compiled) << r.messages;
    // The columns (1, 3) and (2, 4) come back as the rows m[0] = (1, 2) and m[1] = (3, 4). Had the
    // registers been taken as rows, the result would be (1, 3, 2, 4).
    EXPECT_EQ(r.color, (std::array<float, 4>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace hlsl::test

namespace hlsl::test {
namespace {

// Operator chains nest as deep as they are long; chains near the longest the parser takes compile,
// with the values they write.
TEST(LongChains, CompileAndRunWithTheValuesTheyWrite) {
    // Large enough to stress recursion over nested expressions, yet within the parser's limit;
    // raising it may turn the test into a compile failure.
    const int n = 4000;
    std::string sum, locals, localSum, swizzles, ints;
    // Grows one chain of each kind: a sum of uniforms, a sum over as many separate locals, a run
    // of swizzles and a sum of ints that ends in a float.
    for (int i = 0; i < n; ++i) {
        sum += i ? " + u.x" : "u.x";
        locals += "float a" + std::to_string(i) + " = u.x; ";
        localSum += (i ? " + a" : "a") + std::to_string(i);
        swizzles += ".x";
        // One term fewer than the others, because u.z closes this chain in the source below; a
        // trailing plus sign needs that operand.
        if (i + 1 < n) ints += "k + ";
    }
    // The locals are declared before the return statement, which sums them by name.
    std::string source = "uniform float4 u; float4 main() : sv_target { " + locals + "int k = 2; return float4(" + sum +
                         ", (" + localSum + ") * 2, u.y" + swizzles + ", " + ints + "u.z); }";
    RunResult r = RunPixel(source, {0.5f, 3.0f, 0.5f, 0.0f});
    ASSERT_TRUE(r.compiled) << r.messages;
    // The comparisons can be exact: each partial sum is a multiple of 0.5 below 8192, which a
    // float holds without rounding.
    EXPECT_EQ(r.color[0], 2000.0f);  // 4000 halves
    EXPECT_EQ(r.color[1], 4000.0f);  // 4000 halves, doubled
    EXPECT_EQ(r.color[2], 3.0f);
    EXPECT_EQ(r.color[3], 7998.5f);  // 3999 twos and a half
}

}  // namespace
}  // namespace hlsl::test
