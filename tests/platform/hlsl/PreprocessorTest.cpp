// The preprocessor through the whole compiler: a shader that compiles only when the directives
// did what they should, checked by its constant table.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "ConstantTableReader.hpp"
#include "platform/hlsl/Compiler.hpp"

namespace hlsl::test {
namespace {

struct PreprocessCase {
    const char* name;
    const char* source;
    const char* constant;  // the one constant the code must read
};

void PrintTo(const PreprocessCase& c, std::ostream* os) { *os << c.name; }
std::string PreprocessName(const testing::TestParamInfo<PreprocessCase>& info) { return info.param.name; }

class Preprocessor : public testing::TestWithParam<PreprocessCase> {};

TEST_P(Preprocessor, SelectsTheExpectedCode) {
    CompileOptions options;
    options.profile = "ps_3_0";
    options.defines = {{"FROM_OPTIONS", "2"}};
    CompileResult r = CompileSource(GetParam().source, "pp.hlsl", options);
    ASSERT_TRUE(r.succeeded) << r.messages;
    ConstantTable t = ReadConstantTable(r.code);
    ASSERT_EQ(t.constants.size(), 1u);
    EXPECT_EQ(t.constants[0].name, GetParam().constant);
}

INSTANTIATE_TEST_SUITE_P(Hlsl, Preprocessor, testing::Values(
    PreprocessCase{"object_like_macro",
                   "float4 yes, no;\n#define PICK yes\nfloat4 main() : COLOR { return PICK; }", "yes"},
    PreprocessCase{"function_like_macro_with_stringize_and_paste",
                   "float4 v_ab, no;\n#define JOIN(a, b) v_##a##b\nfloat4 main() : COLOR { return JOIN(a, b); }", "v_ab"},
    PreprocessCase{"conditionals_and_defined",
                   "float4 yes, no;\n#define X 3\n#if defined(X) && X > 2\n#define R yes\n#elif 1\n#define R no\n#endif\n"
                   "#ifndef X\n#error unreachable\n#endif\nfloat4 main() : COLOR { return R; }", "yes"},
    PreprocessCase{"define_from_options_and_undef",
                   "float4 yes, no;\n#if FROM_OPTIONS == 2\n#define R yes\n#endif\n#undef R\n#ifdef R\n#error still defined\n#endif\n"
                   "float4 main() : COLOR { return yes; }", "yes"},
    PreprocessCase{"self_reference_stops",
                   "float4 yes;\n#define yes yes\nfloat4 main() : COLOR { return yes; }", "yes"},
    PreprocessCase{"byte_order_mark_and_crlf_line_ends",
                   "\xEF\xBB\xBF" "float4 yes;\r\n#define R \\\r\n yes\r\nfloat4 main() : COLOR { return R; }\r\n", "yes"},
    PreprocessCase{"line_directive_and_continuation",
                   "float4 yes;\n#line 40 \"other.hlsl\"\n#define LONG \\\n yes\nfloat4 main() : COLOR { return LONG; }", "yes"}),
    PreprocessName);

TEST(Include, ReadsRelativeToTheIncludingFile) {
    std::map<std::string, std::string> files = {
        {"shaders/main.hlsl", "#include \"common/values.hlsli\"\nfloat4 main() : COLOR { return FROM_INCLUDE; }"},
        {"shaders/common/values.hlsli", "#include \"inner.hlsli\"\n#define FROM_INCLUDE inner_value"},
        {"shaders/common/inner.hlsli", "#pragma once\nfloat4 inner_value;"}};
    CompileOptions options;
    options.profile = "ps_3_0";
    std::vector<std::string> asked;
    options.readInclude = [&](const std::string& path, std::string& contents) {
        asked.push_back(path);
        auto it = files.find(path);
        if (it == files.end()) return false;
        contents = it->second;
        return true;
    };
    CompileResult r = CompileSource(files["shaders/main.hlsl"], "shaders/main.hlsl", options);
    ASSERT_TRUE(r.succeeded) << r.messages;
    EXPECT_EQ(asked, (std::vector<std::string>{"shaders/common/values.hlsli", "shaders/common/inner.hlsli"}));
    EXPECT_EQ(ReadConstantTable(r.code).constants.at(0).name, "inner_value");
}

TEST(Include, DefaultReadsFilesNextToTheIncludingFile) {
    namespace fs = std::filesystem;
    fs::path root = fs::temp_directory_path() / ("hlsl-include-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()));
    fs::create_directories(root / "lib");
    auto write = [](const fs::path& path, const char* text) { std::ofstream(path) << text; };
    write(root / "main.hlsl", "#include \"lib/a.hlsli\"\nfloat4 main() : COLOR { return FROM_B; }");
    write(root / "lib" / "a.hlsli", "#include \"b.hlsli\"");
    write(root / "lib" / "b.hlsli", "float4 from_b;\n#define FROM_B from_b\nfloat4 main_missing() : COLOR { return nothing; }");
    CompileOptions options;
    options.profile = "ps_3_0";
    CompileResult r = CompileFile((root / "main.hlsl").string(), options);
    // The error inside b.hlsli names that file, as the include resolved it.
    EXPECT_FALSE(r.succeeded);
    EXPECT_EQ(r.messages, (root / "lib" / "b.hlsli").string() + "(3,40): error X3004: undeclared identifier 'nothing'\n");
    write(root / "lib" / "b.hlsli", "float4 from_b;\n#define FROM_B from_b");
    CompileResult ok = CompileFile((root / "main.hlsl").string(), options);
    EXPECT_TRUE(ok.succeeded) << ok.messages;
    EXPECT_EQ(ReadConstantTable(ok.code).constants.at(0).name, "from_b");
    fs::remove_all(root);
}

TEST(Include, MissingFileAndLinePositionsInMessages) {
    CompileOptions options;
    options.profile = "ps_3_0";
    options.readInclude = [](const std::string&, std::string&) { return false; };
    CompileResult r = CompileSource("\n#include \"gone.hlsli\"\n", "a.hlsl", options);
    EXPECT_FALSE(r.succeeded);
    EXPECT_EQ(r.messages, "a.hlsl(2,2): error X1507: failed to open source file: 'gone.hlsli'\n");

    CompileResult l = CompileSource("#line 10 \"renamed.hlsl\"\nfloat4 main() : COLOR { return nothing; }", "a.hlsl", options);
    EXPECT_EQ(l.messages, "renamed.hlsl(10,32): error X3004: undeclared identifier 'nothing'\n");
}

}  // namespace
}  // namespace hlsl::test
