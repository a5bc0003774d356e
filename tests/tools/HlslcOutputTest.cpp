// hlslc -Fo: the file holds the compiled shader as D3DXCompileShader's buffer does (little-endian tokens
// from the version token to the end token, the constant table's comment first), and is not written when
// the shader does not compile or the option has no file.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "testing/Support.hpp"

namespace {

int RunHlslc(const std::string& arguments) {
    const int status = std::system((std::string(HLSLC_EXECUTABLE) + " " + arguments + " >/dev/null 2>&1").c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::uint32_t> ReadTokens(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::vector<std::uint32_t> tokens;
    for (std::size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        tokens.push_back(bytes[i] | bytes[i + 1] << 8 | bytes[i + 2] << 16 | std::uint32_t{bytes[i + 3]} << 24);
    }
    EXPECT_EQ(bytes.size() % 4, 0u);
    return tokens;
}

TEST(HlslcOutput, WritesTheTokensOfTheCompiledShader) {
    korv::test::ScratchDirectory directory;
    directory.Write(
        "shader.hlsl",
        "sampler2D g_texture;\nfloat4 main(float2 uv : TEXCOORD0) : COLOR0 { return tex2D(g_texture, uv); }\n");
    ASSERT_EQ(RunHlslc("-T ps_3_0 -Fo shader.bin shader.hlsl"), 0);
    const std::vector<std::uint32_t> tokens = ReadTokens("shader.bin");
    ASSERT_GE(tokens.size(), 4u);
    EXPECT_EQ(tokens.front(), 0xFFFF0300u);   // ps_3_0
    EXPECT_EQ(tokens[1] & 0xFFFFu, 0xFFFEu);  // a comment...
    EXPECT_EQ(tokens[2], 0x42415443u);        // ...holding the constant table, "CTAB"
    EXPECT_EQ(tokens.back(), 0x0000FFFFu);
    // -FoFILE, as fxc also takes it, writes the same.
    ASSERT_EQ(RunHlslc("-T ps_3_0 -Foagain.bin shader.hlsl"), 0);
    EXPECT_EQ(ReadTokens("again.bin"), tokens);
}

TEST(HlslcOutput, WritesNothingForAShaderThatDoesNotCompileOrAMissingFile) {
    korv::test::ScratchDirectory directory;
    directory.Write("broken.hlsl", "float4 main() : COLOR0 { return undefined; }\n");
    directory.Write("shader.hlsl", "float4 main() : COLOR0 { return 1; }\n");
    const struct {
        const char* arguments;
        int status;
    } cases[] = {
        {"-Fo out.bin broken.hlsl", 1},
        {"-Fo missing/out.bin shader.hlsl", 1},
        {"shader.hlsl -Fo", 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RunHlslc(c.arguments), c.status) << c.arguments;
        EXPECT_FALSE(std::filesystem::exists("out.bin")) << c.arguments;
    }
}

}  // namespace
