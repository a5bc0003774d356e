// hlslc's constant table: every constant with its register in its own set (c for floats, s for samplers)
// and its type, samplers by the dimension they sample.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <string>

namespace {

std::string RunHlslc(const std::string& source, const std::string& options = "") {
    // One file per test: the suite's tests run as processes of their own, side by side.
    const std::string path = ::testing::TempDir() + "hlslc-table-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".hlsl";
    std::ofstream(path) << source;
    std::string output;
    FILE* pipe = popen((std::string(HLSLC_EXECUTABLE) + " " + options + " " + path + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    const int status = pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    return output;
}

// The table line of a constant: from its name to the end of its line.
std::string LineOf(const std::string& output, const std::string& name) {
    const std::size_t at = output.find("//   " + name + " ");
    if (at == std::string::npos) return "";
    return output.substr(at, output.find('\n', at) - at);
}

TEST(Hlslc, PrintsSamplerRegistersBesideTheFloatConstants) {
    const std::string output = RunHlslc(
        "samplerCUBE sky : register(s3); sampler flat[2]; float4 tint;\n"
        "float4 main(float3 t : TEXCOORD0) : COLOR { return (texCUBE(sky, t) + tex2D(flat[1], t.xy)) * tint; }\n");
    struct Expected {
        const char* name;
        const char* reg;
        const char* type;
    };
    for (const Expected& e : {Expected{"sky", " s3 ", " samplerCUBE "}, Expected{"flat", " s0 ", " sampler2D "},
                              Expected{"tint", " c0 ", " float "}}) {
        const std::string line = LineOf(output, e.name);
        ASSERT_FALSE(line.empty()) << e.name << " missing from:\n" << output;
        EXPECT_NE(line.find(e.reg), std::string::npos) << line;
        EXPECT_NE(line.find(e.type), std::string::npos) << line;
    }
    EXPECT_NE(output.find("dcl_cube s3"), std::string::npos) << output;
    EXPECT_NE(output.find("dcl_2d s1"), std::string::npos) << output;
}

// -Od lists the code as generated: the multiply and the add that the rewrites make one mad, and the
// constant table as without it.
TEST(Hlslc, SkipsTheRewritesWithOd) {
    const char* source = "float4 k; float4 main(float4 c : COLOR0) : COLOR0 { return c * k + c.yzwx; }\n";
    const std::string rewritten = RunHlslc(source), generated = RunHlslc(source, "-Od");
    EXPECT_NE(rewritten.find("\nmad oC0, v0, c0, v0.yzwx"), std::string::npos) << rewritten;
    EXPECT_EQ(rewritten.find("\nmul "), std::string::npos) << rewritten;
    EXPECT_NE(generated.find("\nmul "), std::string::npos) << generated;
    EXPECT_NE(generated.find("\nadd oC0"), std::string::npos) << generated;
    EXPECT_EQ(LineOf(rewritten, "k"), LineOf(generated, "k"));
}

}  // namespace
