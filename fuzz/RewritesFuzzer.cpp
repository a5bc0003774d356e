// The HLSL compiler's rewrites against the code as generated: a shader compiled both ways must read the same
// constant table and give the same bits, through the interpreter, for the same constants and inputs.
//
// fuzz_hlsl holds the rewrites to the same on any text; this target writes the text itself, so that nearly
// every input is a shader that compiles and is full of what the rewrites look for.
//
// Input: byte 0 bit 0: vertex shader (else pixel); bit 1: row-major matrices. The rest drives
// RandomRewriteShader, a byte a decision; the whole input, cycled, picks the constants and inputs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/direct3d/shader/NativeControl.hpp"
#include "testing/RewriteCheck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t flags = data[0];
    const bool vertex = (flags & 1) != 0;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    std::size_t at = 0;
    const std::string source = hlsl::test::RandomRewriteShader(
        [&](unsigned n) { return at < rest.size() ? unsigned(std::uint8_t(rest[at++])) % n : 0u; }, vertex);
    hlsl::CompileOptions options;
    options.profile = vertex ? "vs_3_0" : "ps_3_0";
    options.packMatrixRowMajor = (flags & 2) != 0;
    const sm3::control::Engine interpreter(true, false);
    const hlsl::test::RewriteComparison result =
        hlsl::test::CompareRewrites(source, options, std::string(reinterpret_cast<const char*>(data), size));
    if (!result.difference.empty()) {
        std::fprintf(stderr, "the rewrites change the results: %s\n%s", result.difference.c_str(), source.c_str());
        std::abort();
    }
    return 0;
}
