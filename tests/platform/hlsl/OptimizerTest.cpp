// The rewrites between code generation and register allocation: each program below is written as code
// generation hands it over, run before and after the rewrites through the interpreter, and must give
// the same bits; the instructions left show which rewrites were made and which were rightly refused.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <sstream>

#include "ConstantTableReader.hpp"
#include "ShaderRunner.hpp"
#include "platform/direct3d/shader/Disassemble.hpp"
#include "platform/hlsl/Compiler.hpp"
#include "platform/hlsl/Constants.hpp"
#include "platform/hlsl/Encoder.hpp"
#include "platform/hlsl/Optimizer.hpp"
#include "platform/hlsl/Registers.hpp"

namespace hlsl::test {
namespace {

// Reads a program in the assembly's spelling over virtual registers: t# temporaries, v# inputs,
// l# literal registers, oC0 the colour.
class ProgramReader {
public:
    // The reader keeps a reference and appends to the caller's shader, so that shader has to
    // outlive it.
    explicit ProgramReader(ir::Shader& shader) : shader_(shader) {}

    // Turns one line into one instruction at the end of the shader's code. The opcode runs up to
    // the first blank and the rest is split at commas, so "mad t0.xy, v0.xy, l0.x, l1.y" gives one
    // destination and three sources. The method returns void because ASSERT_NE, used below, can
    // only leave a void function.
    void Line(const std::string& text) {
        std::istringstream in(text);
        std::string name;
        in >> name;
        std::vector<std::string> operands;
        std::string operand;
        // Blanks before an operand are skipped here and blanks after it are trimmed in the body,
        // so the spacing around commas is free. For a bare opcode such as "else" the stream is
        // already at its end, the loop never runs and the operand list stays empty.
        while (std::getline(in >> std::ws, operand, ',')) {
            while (!operand.empty() && operand.back() == ' ') operand.pop_back();
            operands.push_back(operand);
        }
        ir::Inst inst;
        std::size_t firstSource = 1;
        // These spellings stand for exactly one opcode each. The comparing forms of if and break
        // are missing on purpose of the lookup: they carry a suffix and are matched against the
        // next table. A program that uses another opcode needs an entry here and one in the name
        // table of Opcodes.
        static const std::pair<const char*, std::uint16_t> kOps[] = {
            {"mov", ir::kMov},     {"add", ir::kAdd},       {"mul", ir::kMul},    {"mad", ir::kMad},
            {"max", ir::kMax},     {"frc", ir::kFrc},       {"cmp", ir::kCmp},    {"dp3", ir::kDp3},
            {"nrm", ir::kNrm},     {"rcp", ir::kRcp},       {"rep", ir::kRep},    {"else", ir::kElse},
            {"endif", ir::kEndIf}, {"endrep", ir::kEndRep}, {"break", ir::kBreak}};
        // Only these four suffixes are understood; "if_le" or "break_eq" would match nothing and
        // stop at the assertion below.
        static const std::pair<const char*, std::uint8_t> kCompares[] = {
            {"lt", ir::kLess}, {"ge", ir::kGreaterEqual}, {"gt", ir::kGreater}, {"ne", ir::kNotEqual}};
        for (const auto& [spelling, op] : kOps)
            if (name == spelling) inst.opcode = op;
        for (const auto& [spelling, compare] : kCompares) {
            // The comparison goes into the control field instead of the opcode: "break_ge" becomes
            // kBreakc with kGreaterEqual, while a plain "break" has already been found in the
            // first table.
            const bool branch = name == std::string("if_") + spelling, leave = name == std::string("break_") + spelling;
            if (branch || leave) {
                inst.opcode = branch ? ir::kIfc : ir::kBreakc;
                inst.control = compare;
            }
        }
        // An instruction that matched neither table still has the opcode it was constructed with.
        // The assertion records the failure and leaves this method before anything is appended,
        // but the caller goes on with its next line.
        ASSERT_NE(inst.opcode, ir::kNop) << text;
        // A comparing if or break reads both of its operands and writes nothing, so its sources
        // start at operand 0. Testing for an empty list also covers rep, else, endif, endrep and
        // break, and keeps the other branch from touching operands[0] when there is none.
        if (inst.opcode == ir::kIfc || inst.opcode == ir::kBreakc || operands.empty()) {
            firstSource = 0;
        } else {
            inst.hasDst = true;
            Destination(operands[0], inst.dst);
        }
        // Source slots count from zero whether or not a destination came first: for "add t1.x,
        // t0.x, l0.x" operand 1 goes to src[0] and operand 2 to src[1].
        for (std::size_t k = firstSource; k < operands.size(); ++k) Source(operands[k], inst.src[k - firstSource]);
        inst.srcCount = static_cast<int>(operands.size() - firstSource);
        shader_.code.push_back(inst);
    }

private:
    // The letters x, y and z follow one another in the character set and give 0, 1 and 2, but w
    // comes before x and needs its own case. Colour letters such as r or g are not handled.
    static std::uint8_t Component(char c) { return static_cast<std::uint8_t>(c == 'w' ? 3 : c - 'x'); }

    // Splits an operand into register file, number and the letters after the dot: "t1.xyz" gives
    // Temp, 1 and "xyz". The letters come back as text because a destination reads them as a mask
    // and a source as a swizzle. A minus sign has to be removed before the call.
    void Register(const std::string& text, ir::File& file, int& reg, std::string& swizzle) {
        std::size_t at = 0;
        if (text.rfind("oC", 0) == 0) {
            file = ir::File::ColorOut;
            at = 2;
        } else {
            // Whatever starts with neither t nor v is taken for a literal register, so a mistyped
            // file letter is not reported here.
            file = text[0] == 't' ? ir::File::Temp : text[0] == 'v' ? ir::File::Input : ir::File::Literal;
            at = 1;
        }
        const std::size_t dot = text.find('.');
        // Without a dot, the count passed to substr is far larger than the text and is cut off at
        // its end, so "oC0" still yields "0".
        reg = std::stoi(text.substr(at, dot - at));
        swizzle = dot == std::string::npos ? "" : text.substr(dot + 1);
        // The count of virtual registers is one more than the highest number seen, in sources as
        // well as destinations. A program that names only t0 and t3 therefore ends with 4.
        if (file == ir::File::Temp) shader_.virtualCount = std::max(shader_.virtualCount, reg + 1);
    }

    // A destination without letters writes all four components. Otherwise each letter sets one
    // bit, x being the lowest: "xy" gives 1 | 2 = 3 and "w" gives 8. Starting from zero in that
    // case matters, because the bits are only ever added.
    void Destination(const std::string& text, ir::Dst& dst) {
        std::string mask;
        Register(text, dst.file, dst.reg, mask);
        dst.mask = mask.empty() ? 0xF : 0;
        for (char c : mask) dst.mask = static_cast<std::uint8_t>(dst.mask | (1 << Component(c)));
    }

    // A leading minus is the one source modifier this reader knows; it is cut off before the
    // register is parsed. A source without letters keeps the swizzle that ir::Src was constructed
    // with.
    void Source(const std::string& text, ir::Src& src) {
        const bool negate = text[0] == '-';
        std::string swizzle;
        Register(text.substr(negate ? 1 : 0), src.file, src.reg, swizzle);
        src.modifier = negate ? ir::kNegate : ir::kNone;
        // A short swizzle repeats its last letter, as in shader assembly: "x" fills all four
        // places with 0, and "yx" becomes 1, 0, 0, 0. Stopping on an empty swizzle also keeps the
        // size - 1 in the body from wrapping around.
        for (std::size_t p = 0; p < 4 && !swizzle.empty(); ++p)
            src.swizzle[p] = Component(swizzle[std::min(p, swizzle.size() - 1)]);
    }

    ir::Shader& shader_;
};

// Builds a complete pixel shader around the parsed lines. The literal at index n is what the
// program calls l<n>, and the one declared input and output mean that programs can use v0 and oC0
// only.
ir::Shader Read(const std::vector<std::string>& lines, const std::vector<std::array<float, 4>>& literals) {
    ir::Shader shader;
    shader.pixel = true;
    shader.literals = literals;
    shader.inputs.push_back({ir::File::Input, 0, 10, 0, 0xF});  // COLOR0
    shader.outputs.push_back({ir::File::ColorOut, 0, 0, 0, 0xF});
    ProgramReader reader(shader);
    for (const std::string& line : lines) reader.Line(line);
    // The reader does not track loops while it parses, so the flag is worked out afterwards: one
    // rep anywhere in the code sets it.
    for (const ir::Inst& inst : shader.code) shader.usesRepCounter = shader.usesRepCounter || inst.opcode == ir::kRep;
    return shader;
}

// The colour the program gives for a colour input, as bits.
std::array<std::uint32_t, 4> Colour(ir::Shader shader, const std::array<float, 4>& input) {
    // The shader parameter is a copy, so placing registers below leaves the caller's program in
    // its virtual form. That lets the tests run the same program again with another input.
    Diagnostics diagnostics("test.hlsl");
    std::vector<int> literalRegisters;
    std::array<std::uint32_t, 4> bits{};
    EXPECT_TRUE(AssignTemporaries(shader, diagnostics));
    // This call fills literalRegisters, which Encode needs, so it has to come before the encoding.
    // Both versions of a program go through these same steps, and a difference in colour then
    // comes from the rewrites under test.
    EXPECT_TRUE(AllocateConstants(shader, "ps_3_0", diagnostics, literalRegisters));
    RunResult result = RunCode(Encode(shader, "ps_3_0", literalRegisters), {}, {input}, 0);
    EXPECT_EQ(result.runError, "");
    // The floats are copied into integers so that the comparison is on bit patterns: 0 and -0
    // count as different, and two NaNs with the same bits count as equal, neither of which holds
    // for a float comparison.
    std::memcpy(bits.data(), result.color.data(), sizeof bits);
    return bits;
}

// Lists the opcodes in program order with single spaces between them. Comparisons, modifiers,
// masks and registers are not shown, so "if_lt" and "if_ge" both read "if"; differences there have
// to show up in the colour. An opcode without an entry in the table is left out of the text.
std::string Opcodes(const ir::Shader& shader) {
    std::string out;
    for (const ir::Inst& inst : shader.code) {
        static const std::pair<std::uint16_t, const char*> kNames[] = {
            {ir::kMov, "mov"},      {ir::kAdd, "add"},   {ir::kMul, "mul"},     {ir::kMad, "mad"},
            {ir::kMax, "max"},      {ir::kFrc, "frc"},   {ir::kCmp, "cmp"},     {ir::kDp3, "dp3"},
            {ir::kNrm, "nrm"},      {ir::kRcp, "rcp"},   {ir::kRep, "rep"},     {ir::kEndRep, "endrep"},
            {ir::kIfc, "if"},       {ir::kElse, "else"}, {ir::kEndIf, "endif"}, {ir::kBreak, "break"},
            {ir::kBreakc, "breakc"}};
        for (const auto& [op, name] : kNames)
            if (inst.opcode == op) out += std::string(out.empty() ? "" : " ") + name;
    }
    return out;
}

// One program together with what should remain of it. The same type serves both the rewrites
// before register allocation and the joining after it.
struct Case {
    // The name becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores and must be unique within its suite.
    const char* name;
    std::vector<std::string> program;
    std::vector<std::array<float, 4>> literals;
    const char* left;  // the opcodes after the rewrites
};
// GoogleTest finds this overload through the parameter's namespace and uses it to print the case
// by name instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// The parameterized tests are registered as Hlsl/Rewrites, while the plain TESTs further down form
// the suite Rewrites. A filter has to name both to run them all.
class Rewrites : public testing::TestWithParam<Case> {};

TEST_P(Rewrites, KeepEveryBitAndLeaveTheExpectedCode) {
    const Case& c = GetParam();
    const ir::Shader before = Read(c.program, c.literals);
    ir::Shader after = before;
    Optimize(after);
    // The listing and the colours check different things. A rewrite that was missed still gives
    // the right colour, and a wrong one may happen to agree on the two inputs below, so neither
    // check can replace the other.
    EXPECT_EQ(Opcodes(after), c.left);
    // Inputs that take both sides of the branches below.
    for (const std::array<float, 4>& input :
         {std::array<float, 4>{1.5f, -2.25f, 0.75f, 3.0f}, std::array<float, 4>{-0.5f, 0.3f, 7.0f, -1.0f / 3.0f}})
        EXPECT_EQ(Colour(before, input), Colour(after, input)) << "input " << input[0];
}

// In the first case t0.xyz holds v0.yzx, so -t0.zxy is -v0.xyz: the swizzles combine, the add
// reads v0 directly and the mov goes. In the second, input 1.5 puts 0.5 in t0 and t1; the loop
// adds 1 until t0 is 5.5, and the add after it needs 0.5 + 5.5 = 6. Reading t0 for both operands
// would give 11, so that mov has to stay.
INSTANTIATE_TEST_SUITE_P(
    Hlsl, Rewrites,
    testing::Values(
        Case{"a_copy_is_read_through",
             {"mov t0.xyz, v0.yzx", "add t1.xyz, -t0.zxy, l0.xyz", "mov oC0.xyz, t1.xyz", "mov oC0.w, l0.w"},
             {{1, 2, 3, 4}},
             "add mov mov"},
        Case{"a_copy_is_kept_when_its_source_changes_in_a_later_loop",
             {"frc t0.x, v0.x", "mov t1.x, t0.x", "rep", "add t0.x, t0.x, l0.x", "break_ge t0.x, l0.y", "endrep",
              "add t2.x, t1.x, t0.x", "mov oC0, t2.x"},
             {{1, 5, 0, 0}},
             "frc mov rep add breakc endrep add mov"},
        Case{"a_copy_made_in_one_branch_is_not_read_through_after_it",
             {"if_lt v0.x, l0.x", "mov t1.x, v0.y", "else", "mov t1.x, v0.z", "endif", "add t2.x, t1.x, l0.y",
              "mov oC0, t2.x"},
             {{0, 10, 0, 0}},
             "if mov else mov endif add mov"},
        Case{"a_copy_that_the_next_iteration_replaces_is_read_from_the_loop",
             {"mov t1.x, l0.x", "rep", "mul t2.x, t1.x, l0.y", "add t3.x, t2.x, v0.x", "mov t1.x, t3.x",
              "break_ge t1.x, l0.z", "endrep", "mov oC0, t1.x"},
             {{1, 2, 40, 0}},
             "mov rep mad breakc endrep mov"},
        Case{"a_variable_copied_before_a_branch_that_changes_it_keeps_one_register",
             {"frc t0.x, v0.x", "mov t1.x, t0.x", "if_lt v0.y, l0.x", "add t1.x, t1.x, l0.y", "endif", "mov oC0, t1.x"},
             {{0, 10, 0, 0}},
             "frc if add endif mov"},
        Case{"a_copy_stays_where_the_old_value_is_read_after_the_new_one_is_written",
             {"frc t0.x, v0.x", "mov t1.x, t0.x", "if_lt v0.y, l0.x", "add t1.x, t1.x, l0.y", "endif",
              "add t2.x, t1.x, t0.x", "mov oC0, t2.x"},
             {{0, 10, 0, 0}},
             "frc mov if add endif add mov"},
        Case{"a_copy_stays_where_the_next_iteration_reads_the_old_value",
             {"frc t0.x, v0.x", "rep", "mov t1.x, t0.x", "add t0.x, t1.x, l0.x", "mul t2.x, t1.x, t0.x",
              "break_ge t2.x, l0.y", "endrep", "mov oC0, t2.x"},
             {{1, 30, 0, 0}},
             "frc rep mov add mul breakc endrep mov"},
        Case{"a_copy_stays_where_the_next_iteration_reads_it_before_it_is_made_again",
             {"frc t0.x, v0.x", "mov t1.x, l0.w", "rep", "mul t2.x, t1.x, l0.z", "mov t1.x, t0.x",
              "add t0.x, t0.x, l0.x", "break_ge t0.x, l0.y", "endrep", "add t3.x, t2.x, t0.x", "mov oC0, t3.x"},
             {{1, 4, 3, 0.5f}},
             "frc mov rep mul mov add breakc endrep add mov"},
        Case{"a_copy_stays_where_only_the_other_branch_reads_the_old_value",
             {"frc t0.x, v0.x", "mov t1.x, t0.x", "add t0.x, t0.x, l0.y", "if_lt v0.y, l0.x", "mov oC0, t0.x", "else",
              "mov oC0, t1.x", "endif"},
             {{0, 10, 0, 0}},
             "frc mov add if mov else mov endif"},
        Case{"a_first_value_replaced_in_both_branches_is_dropped",
             {"mov t1.xyz, v0.xyz", "if_lt v0.w, l0.x", "mul t1.xyz, v0.xyz, l0.y", "else", "mov t1.xyz, -v0.zxy",
              "endif", "mov oC0.xyz, t1.xyz", "mov oC0.w, l0.x"},
             {{0, 2, 0, 0}},
             "if mul else mov endif mov mov"},
        Case{"a_first_value_stays_where_one_path_keeps_it",
             {"frc t1.xyz, v0.xyz", "if_lt v0.w, l0.x", "mul t1.xyz, v0.xyz, l0.y", "endif", "mov oC0.xyz, t1.xyz",
              "mov oC0.w, l0.x"},
             {{0, 2, 0, 0}},
             "frc if mul endif mov mov"},
        Case{"a_selection_by_a_comparison_tests_the_difference",
             {"add t0.xy, v0.xy, -v0.yx", "cmp t1.xy, t0.xy, l0.x, l0.y", "cmp t2.xy, -t1.xy, v0.zw, v0.wz",
              "cmp t3.xy, t0.xy, l0.y, l0.x", "cmp t4.xy, -t3.xy, v0.zw, v0.wz", "mov oC0.xy, t2.xy",
              "mov oC0.zw, t4.xy"},
             {{0, 1, 0, 0}},
             "add cmp mov"},
        Case{"a_selection_by_mixed_comparisons_stays",
             {"add t0.xy, v0.xy, -v0.yx", "cmp t1.xy, t0.xy, l0.xy, l0.yx", "cmp t2.xy, -t1.xy, v0.zw, v0.wz",
              "mov oC0.xy, t2.xy", "mov oC0.zw, t1.xy"},
             {{0, 1, 0, 0}},
             "add cmp cmp mov mov"},
        Case{"operations_on_parts_of_a_vector_become_one_then_the_next_ones_too",
             {"frc t0.x, v0.x", "frc t1.x, v0.z", "add t2.x, t0.x, v0.y", "add t3.x, t1.x, v0.y", "mov oC0.x, t2.x",
              "mov oC0.y, t3.x", "mov oC0.zw, l0.x"},
             {{0, 0, 0, 0}},
             "frc add mov mov"},
        Case{"a_part_whose_operand_changes_in_between_stays_apart",
             {"frc t1.xy, v0.xy", "frc t0.x, t1.x", "add t1.y, t1.y, l0.x", "frc t2.x, t1.y", "mov oC0.x, t0.x",
              "mov oC0.y, t2.x", "mov oC0.zw, t1.xy"},
             {{0.375f, 0, 0, 0}},
             "frc frc add frc mov mov mov"},
        Case{"a_part_reading_the_other_stays_apart",
             {"frc t0.y, v0.y", "mul t0.x, t0.y, l0.x", "mul t1.x, t0.x, l0.x", "mov oC0.x, t0.x", "mov oC0.y, t1.x",
              "mov oC0.zw, l0.x"},
             {{3, 0, 0, 0}},
             "frc mul mul mov mov mov"},
        Case{"a_product_read_twice_stays_a_multiply",
             {"mul t0.xy, v0.xy, l0.x", "add t1.xy, t0.xy, v0.zw", "add t2.xy, t1.xy, t0.yx", "mov oC0.xy, t2.xy",
              "mov oC0.zw, l0.x"},
             {{3, 0, 0, 0}},
             "mul add add mov mov"},
        Case{"a_negated_product_becomes_a_mad_with_a_negated_factor",
             {"mul t0.xyz, v0.xyz, l0.x", "add t1.xyz, l0.yzw, -t0.zyx", "mov oC0.xyz, t1.xyz", "mov oC0.w, l0.x"},
             {{0.1f, 2, 3, 4}},
             "mad mov mov"},
        Case{"a_product_made_in_a_branch_is_not_fused_with_an_add_after_it",
             {"mov t0.x, l0.x", "if_lt v0.x, l0.y", "mul t0.x, v0.y, l0.z", "endif", "add t1.x, t0.x, v0.w",
              "mov oC0, t1.x"},
             {{1, 0, 3, 0}},
             "mov if mul endif add mov"},
        Case{"a_product_fuses_with_an_add_inside_a_later_branch",
             {"mul t0.x, v0.y, l0.z", "if_lt v0.x, l0.y", "add t1.x, t0.x, v0.w", "mov oC0, t1.x", "else",
              "mov oC0, v0.z", "endif"},
             {{1, 0, 3, 0}},
             "if mad mov else mov endif"},
        Case{"a_repeated_computation_is_read_once",
             {"frc t0.xy, v0.xy", "add t1.xy, v0.xy, -t0.xy", "frc t2.xy, v0.yx", "mul t3.xy, t1.xy, t2.yx",
              "mov oC0.xy, t3.xy", "mov oC0.zw, t2.xy"},
             {{0, 0, 0, 0}},
             "frc add mul mov mov"},
        Case{"a_computation_is_repeated_when_its_operand_changed",
             {"mov t0.x, v0.x", "frc t1.x, t0.x", "rep", "add t0.x, t0.x, l0.x", "break_ge t0.x, l0.y", "endrep",
              "frc t2.x, t0.x", "add t3.x, t1.x, t2.x", "mov oC0, t3.x"},
             {{0.75f, 4, 0, 0}},
             "mov frc rep add breakc endrep frc add mov"},
        Case{
            "an_instruction_that_overwrites_its_operand_is_not_taken_for_a_later_one",
            {"frc t0.x, v0.x", "add t0.x, t0.x, l0.x", "add t1.x, t0.x, l0.x", "mul t2.x, t0.x, t1.x", "mov oC0, t2.x"},
            {{0.5f, 0, 0, 0}},
            "frc add add mul mov"},
        Case{"literals_of_one_instruction_move_into_one_register",
             {"mad t0.xy, v0.xy, l0.x, l1.y", "mad t1.xy, t0.xy, l2.z, l1.x", "mov oC0.xy, t1.xy", "mov oC0.zw, l2.x"},
             {{0.25f, 0, 0, 0}, {-3, 7, 0, 0}, {9, 0, 2.5f, 0}},
             "mad mad mov mov"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// After register allocation: operations repeated on the same registers into other components of one
// register join into one instruction, unless something in between sees or changes what they touch.
class Joins : public testing::TestWithParam<Case> {};

// Works like the test for Rewrites but calls only JoinNeighbours. Copies and products that
// Optimize would fold therefore stay in the listing, and a shorter listing comes from joining
// alone.
TEST_P(Joins, KeepEveryBitAndLeaveTheExpectedCode) {
    const Case& c = GetParam();
    const ir::Shader before = Read(c.program, c.literals);
    ir::Shader after = before;
    JoinNeighbours(after);
    EXPECT_EQ(Opcodes(after), c.left);
    for (const std::array<float, 4>& input :
         {std::array<float, 4>{1.5f, -2.25f, 0.75f, 3.0f}, std::array<float, 4>{-0.5f, 0.3f, 7.0f, -1.0f / 3.0f}})
        EXPECT_EQ(Colour(before, input), Colour(after, input)) << "input " << input[0];
}

INSTANTIATE_TEST_SUITE_P(
    Hlsl, Joins,
    testing::Values(Case{"scalars_side_by_side_join",
                         {"frc t0.x, v0.x", "mov t1.x, l0.x", "mov t1.y, l0.x", "mov t1.z, l0.y",
                          "add t2.xyz, t1.xyz, t0.x", "mul oC0.x, t2.x, v0.w", "mul oC0.yz, t2.yz, v0.w",
                          "mov oC0.w, l0.x"},
                         {{0.5f, 2, 0, 0}},
                         "frc mov add mul mov"},
                    Case{"a_partner_reading_the_first_result_stays",
                         {"frc t0.y, v0.y", "mul t0.x, t0.y, l0.x", "mul t0.y, t0.x, l0.x", "mov oC0.xy, t0.xy",
                          "mov oC0.zw, l0.y"},
                         {{3, 0, 0, 0}},
                         "frc mul mul mov mov"},
                    Case{"a_partner_whose_operand_changes_in_between_stays",
                         {"frc t1.xy, v0.xy", "mul t0.x, t1.x, l0.x", "add t1.y, t1.y, l0.y", "mul t0.y, t1.y, l0.x",
                          "mov oC0.xy, t0.xy", "mov oC0.zw, t1.xy"},
                         {{3, 0.5f, 0, 0}},
                         "frc mul add mul mov mov"},
                    Case{"a_partner_whose_old_value_is_read_in_between_stays",
                         {"mov t0.y, l0.y", "mul t0.x, v0.x, l0.x", "add t2.x, t0.y, v0.z", "mul t0.y, v0.y, l0.x",
                          "mov oC0.xy, t0.xy", "mov oC0.z, t2.x", "mov oC0.w, l0.x"},
                         {{3, 0.5f, 0, 0}},
                         "mov mul add mul mov mov mov"},
                    Case{"a_branch_ends_the_search",
                         {"mul t0.x, v0.x, l0.x", "if_lt v0.y, l0.y", "mov oC0.w, v0.z", "else", "mov oC0.w, v0.w",
                          "endif", "mul t0.y, v0.y, l0.x", "mov oC0.xy, t0.xy", "mov oC0.z, l0.x"},
                         {{3, 0, 0, 0}},
                         "mul if mov else mov endif mul mov mov"}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// After the literals are placed, no instruction reads two literal registers (which would cost a mov
// each), and every value is still where its reader looks.
TEST(Rewrites, EachInstructionReadsItsLiteralsFromOneRegister) {
    // The first mad reads 0.25 and 7, the second 2.5 and -3. The 7 and the -3 start out in the
    // same register l1, so each mad needs one value brought together with a half of l1; the four
    // values just fill one register.
    ir::Shader shader =
        Read({"mad t0.xy, v0.xy, l0.x, l1.y", "mad t1.xy, t0.xy, l2.z, l1.x", "mov oC0.xy, t1.xy", "mov oC0.zw, l2.x"},
             {{0.25f, 0, 0, 0}, {-3, 7, 0, 0}, {9, 0, 2.5f, 0}});
    Optimize(shader);
    for (const ir::Inst& inst : shader.code) {
        // Starts again for every instruction, since different instructions may read different
        // literal registers; -1 means that no literal source has been met yet.
        int literalRegister = -1;
        for (int k = 0; k < inst.srcCount; ++k) {
            const ir::Src& s = inst.src[static_cast<std::size_t>(k)];
            // Temporaries and inputs do not count: an instruction may combine them with its one
            // literal register.
            if (s.file != ir::File::Literal) continue;
            if (literalRegister >= 0) {
                EXPECT_EQ(s.reg, literalRegister);
            }
            literalRegister = s.reg;
        }
    }
    EXPECT_EQ(shader.literals.size(), 2u);  // four values for the two mads, 9 left alone with zero
}

// Compiles a pixel shader and lists its instructions, one line each, declarations left out.
std::vector<std::string> CompileListing(const std::string& source, std::vector<std::uint32_t>& code) {
    CompileOptions options;
    options.profile = "ps_3_0";
    const CompileResult result = CompileSource(source, "test.hlsl", options);
    // The function returns a value, so it cannot use an ASSERT here. A failed compile is recorded
    // with its messages and the function carries on; callers that need usable code have to check
    // for it themselves.
    EXPECT_TRUE(result.succeeded) << result.messages;
    // The caller gets the code as well as the listing, so that what it runs is exactly what was
    // listed.
    code = result.code;
    std::istringstream listing(sm3::Disassemble(code.data(), code.size()));
    std::vector<std::string> lines;
    // Lines are sorted out by how they begin: comments, the version line, and the def and dcl
    // families. What remains is one entry per executed instruction.
    for (std::string line; std::getline(listing, line);)
        if (!line.empty() && line.rfind("//", 0) != 0 && line.rfind("ps_", 0) != 0 && line.rfind("def", 0) != 0 &&
            line.rfind("dcl", 0) != 0)
            lines.push_back(line);
    return lines;
}

// Takes each line up to its first blank, or whole if it has none. Unlike Opcodes, this keeps
// suffixes, so "dp3_sat" and "dp3" are told apart.
std::string OpcodesOf(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += (out.empty() ? "" : " ") + line.substr(0, line.find(' '));
    return out;
}

// From source text on: what the maths needs and no more, for the colour the maths gives.
struct SourceCase {
    const char* name;
    const char* source;
    std::array<float, 4> input;
    std::array<float, 4> expected;
    // The largest difference allowed in any component. With 0 the result has to be equal, which
    // suits a shader that merely selects one of its inputs; sin gets the widest margin.
    float tolerance;
    // The full listing in order, suffixes included, separated by single spaces as OpcodesOf writes
    // it.
    const char* opcodes;
};
void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

class FromSource : public testing::TestWithParam<SourceCase> {};

// Goes through the whole compiler, so unlike the cases above it also depends on the code that
// generation produces. A change there can alter the expected listing while the colour stays right.
TEST_P(FromSource, ComputesTheColourWithTheExpectedInstructions) {
    const SourceCase& c = GetParam();
    std::vector<std::uint32_t> code;
    const std::vector<std::string> lines = CompileListing(c.source, code);
    const std::array<float, 4> colour = RunCode(code, {}, {c.input}, 0).color;
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(colour[k], c.expected[k], c.tolerance) << "component " << k;
    EXPECT_EQ(OpcodesOf(lines), c.opcodes);
}

// The expected colours can be worked out by hand. For the conditional, 1 < -3 is false, so c.w = 4
// fills the colour. For saturate, c.x * c.y + c.z is 1 * 0.75 + 0.5 = 1.25, cut to 1, while c * 2
// - 1 is (1, 0.5, 0), whose normalized form gives a dot product of about 0.894 with c.zxy.
INSTANTIATE_TEST_SUITE_P(
    Hlsl, FromSource,
    testing::Values(
        // The range reduction reads its literals where they are: the one move is the colour's.
        SourceCase{"sin_moves_no_literals",
                   "float4 main(float4 c : COLOR0) : COLOR0 { return sin(c.x * 3); }",
                   {0.5f, -1, 2, 0.25f},
                   {0.997495f, 0.997495f, 0.997495f, 0.997495f},
                   2e-3f,
                   "mul mad frc mad sincos mov"},
        // The products go straight into their places in the register nrm reads, as one mul.
        SourceCase{"a_vector_of_products_is_built_in_place",
                   "float4 main(float4 c : COLOR0) : COLOR0 { return float4(normalize(float3(c.x * 3, 1, c.z * 5)), "
                   "1); }",
                   {0.5f, -1, 0.25f, 0},
                   {0.683763f, 0.455842f, 0.569803f, 1},
                   1e-5f,
                   "mul mov nrm mov mov"},
        // One reciprocal for the three elements.
        SourceCase{"a_vector_divided_by_a_scalar_takes_one_reciprocal",
                   "float4 main(float4 c : COLOR0) : COLOR0 { return float4(c.xyz / c.w, 1); }",
                   {1, -3, 0.5f, 4},
                   {0.25f, -0.75f, 0.125f, 1},
                   1e-6f,
                   "rcp mul mov"},
        // The comparison's difference chooses directly, without a 0 or 1 between.
        SourceCase{"a_conditional_selects_by_the_difference",
                   "float4 main(float4 c : COLOR0) : COLOR0 { return c.x < c.y ? c.z : c.w; }",
                   {1, -3, 0.5f, 4},
                   {4, 4, 4, 4},
                   0,
                   "add cmp mov"},
        // saturate() of a lone result is the result's own _sat.
        SourceCase{"saturate_goes_onto_the_instruction",
                   "float4 main(float4 c : COLOR0) : COLOR0 { float3 n = normalize(c.xyz * 2 - 1);"
                   " return float4(saturate(dot(n, c.zxy)), saturate(c.x * c.y + c.z), 0, 1); }",
                   {1, 0.75f, 0.5f, 0},
                   {0.894427f, 1, 0, 1},
                   1e-5f,
                   "mad nrm dp3_sat mad_sat mov"}),
    [](const testing::TestParamInfo<SourceCase>& info) { return std::string(info.param.name); });

// A variable's first value that both branches replace is dead, but it is a's only read: the constant
// table still lists a, and b stays where the allocation put it with a read.
TEST(Rewrites, AUniformReadOnlyByADeadValueKeepsItsPlace) {
    std::vector<std::uint32_t> code;
    CompileListing(
        "float4 a;\nfloat4 b;\nfloat4 main(float4 c : COLOR0) : COLOR0 {\n"
        "  float4 v = a;\n  if (c.x > 0) v = c; else v = c * 2;\n  return v + b;\n}\n",
        code);
    // The table is read back from the compiled code, so the test sees the register numbers that a
    // program using the shader would see.
    const ConstantTable table = ReadConstantTable(code);
    const ConstantEntry* a = table.Find("a");
    const ConstantEntry* b = table.Find("b");
    // Find may return null, and both entries are dereferenced next, so these two have to stop the
    // test.
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->registerIndex, 0);
    EXPECT_EQ(b->registerIndex, 1);
    // Four floats per register: a gets the nines and b gets 1, 2, 3, 4. If b were read from
    // register 0, or a's value survived the branches, a 9 would enter the sum and show in the
    // colour.
    const std::vector<float> constants{9, 9, 9, 9, 1, 2, 3, 4};
    // With c.x = 0.5 the first branch runs and the result is c + b, so x is 0.5 + 1 = 1.5. With
    // c.x = -0.5 it is c * 2 + b, so x is -1 + 1 = 0. All these values are exact in float32, which
    // allows the comparison without a tolerance.
    EXPECT_EQ(RunCode(code, constants, {{0.5f, 1, 2, 3}}, 0).color, (std::array<float, 4>{1.5f, 3, 5, 7}));
    EXPECT_EQ(RunCode(code, constants, {{-0.5f, 1, 2, 3}}, 0).color, (std::array<float, 4>{0, 4, 7, 10}));
}

// The same shaders compiled as generated (D3DXSHADER_SKIPOPTIMIZATION, hlslc -Od) and rewritten give
// the same bits for every input, and the rewritten code is shorter.
TEST(Rewrites, SkippingThemGivesLongerCodeWithTheSameResults) {
    const char* const sources[] = {
        // lights and a pattern, unrolled
        "float4 main(float4 c : COLOR0) : COLOR0 { float3 p = c.rgb * 2 - 1; float3 n = normalize(p + 0.2);"
        " float3 lit = 0; for (int i = 0; i < 3; i++) { float3 l = normalize(float3(i, 1, -i) - p);"
        " lit += max(dot(n, l), 0) * float3(1, 0.5, 0.25) + pow(max(dot(n, normalize(l + 1)), 0), 8); }"
        " return float4(lit * (0.75 + 0.25 * sin(p.x * 12 + cos(p.y * 9))), c.a); }",
        // value noise corners, floor and frac of one value
        "float h(float2 p) { return frac(sin(dot(p, float2(127.1, 311.7))) * 43758.5453); }"
        " float4 main(float4 c : COLOR0) : COLOR0 { float2 p = c.xy * 8; float2 i = floor(p), f = frac(p);"
        " float2 u = f * f * (3 - 2 * f); return lerp(lerp(h(i), h(i + float2(1, 0)), u.x),"
        " lerp(h(i + float2(0, 1)), h(i + 1), u.x), u.y); }",
        // a loop that stays a loop, with a break and a selection
        "float4 main(float4 c : COLOR0) : COLOR0 { float t = 0, s = 0; for (int i = 0; i < 40; i++) {"
        " float d = length(c.xyz * t - float3(0, 0.2, 3)) - 1; if (d < 0.01) break; t += d; s += d < 0.5 ? 2 : 1; }"
        " return float4(t, s, c.x < c.y ? c.z : c.w, 1); }",
    };
    for (const char* source : sources) {
        CompileOptions options;
        options.profile = "ps_3_0";
        const CompileResult rewritten = CompileSource(source, "test.hlsl", options);
        // The same options object serves both compiles, so the flag may only be set once the
        // rewritten version is done; the profile stays the same for both.
        options.skipOptimization = true;
        const CompileResult generated = CompileSource(source, "test.hlsl", options);
        // Both compiles must succeed before either program is run. The messages of both are
        // printed because the condition does not tell which one failed.
        ASSERT_TRUE(rewritten.succeeded && generated.succeeded) << rewritten.messages << generated.messages;
        EXPECT_LT(rewritten.code.size(), generated.code.size()) << source;
        // For the selection in the last source the three inputs cover c.x below, above and equal
        // to c.y: the first takes c.z, the other two c.w.
        for (const std::array<float, 4>& input :
             {std::array<float, 4>{0.1f, 0.7f, 0.3f, 1}, {0.9f, 0.2f, 0.6f, 0.5f}, {0.45f, 0.45f, 0.05f, 0}}) {
            const std::array<float, 4> a = RunCode(rewritten.code, {}, {input}, 0).color;
            const std::array<float, 4> b = RunCode(generated.code, {}, {input}, 0).color;
            // Compares bytes, not values, so a result that turned from 0 into -0 would fail, and a
            // NaN with the same bits on both sides would pass.
            EXPECT_EQ(std::memcmp(a.data(), b.data(), sizeof a), 0) << source << "\n" << a[0] << " " << b[0];
        }
    }
}

// Reading frac(c * 7.5) again at the end keeps the first one alive through the 31 values live at
// once: one register too many. The shader fits without the rewrites, and so compiles without them.
TEST(Rewrites, AShaderThatFitsOnlyAsGeneratedCompilesAsGenerated) {
    constexpr int kValues = 31;
    std::string source = "float4 main(float4 c : COLOR0) : COLOR0 {\n  float4 early = frac(c * 7.5);\n";
    // Each value is computed from the one before it, rotated by .yzwx and scaled by its own
    // factor: v0 = frac(early * 2.25), v1 = frac(v0.yzwx * 3.25), up to v30 = frac(v29.yzwx *
    // 32.25). The differing factors keep the values from being recognised as one repeated
    // computation.
    for (int i = 0; i < kValues; ++i)
        source += "  float4 v" + std::to_string(i) + " = frac(" +
                  (i == 0 ? std::string("early") : "v" + std::to_string(i - 1) + ".yzwx") + " * " +
                  std::to_string(i + 2) + ".25);\n";
    // The product reads every value again after the last one has been computed, so all 31 are
    // still needed at that point. Each is a full float4, which leaves no free components for
    // sharing a register.
    source += "  return (v0";
    for (int i = 1; i < kValues; ++i) source += " * v" + std::to_string(i);
    source += ") * frac(c * 7.5);\n}\n";
    std::vector<std::uint32_t> code;
    CompileListing(source, code);
    // CompileListing reports a failed compile but still returns, so the test stops here before it
    // would run an empty program.
    ASSERT_FALSE(code.empty());
    // The same arithmetic here: products of float32 values and x - floor(x).
    const std::array<float, 4> input{0.3f, 0.55f, 0.8f, 0.15f};
    auto frac = [](float x) { return x - std::floor(x); };
    std::array<float, 4> early, v, product;
    for (std::size_t k = 0; k < 4; ++k) early[k] = frac(input[k] * 7.5f);
    // Follows the shader step by step. The factor float(i + 2) + 0.25f is exact in float32 and
    // equals the number written into the source, from 2.25 to 32.25.
    for (int i = 0; i < kValues; ++i) {
        // A separate array is needed because the rotation reads components out of order: for k = 3
        // it takes v[0], which writing in place would already have replaced.
        std::array<float, 4> next;
        for (std::size_t k = 0; k < 4; ++k)
            next[k] = frac((i == 0 ? early[k] : v[(k + 1) % 4]) * (static_cast<float>(i + 2) + 0.25f));
        v = next;
        // Multiplies from left to right as the source does, since another order could round
        // differently. The first pass stores v itself, because product holds no value before that.
        for (std::size_t k = 0; k < 4; ++k) product[k] = i == 0 ? v[k] : product[k] * v[k];
    }
    const std::array<float, 4> colour = RunCode(code, {}, {input}, 0).color;
    // The repeated frac(c * 7.5) is the last factor in the source, so early is multiplied in last
    // here too. With the same operations in the same order, the results can be compared for
    // equality.
    for (std::size_t k = 0; k < 4; ++k) EXPECT_EQ(colour[k], product[k] * early[k]) << "component " << k;
}

}  // namespace
}  // namespace hlsl::test
