// The HLSL compiler on any text. The first byte picks the profile and packing; the rest is split at zero
// bytes into the main file and up to eight files it may include as "1.h" ... "8.h", served from memory.
// Whatever compiles must also decode and give a constant table: the compiler's output is input to both.
// It must also compute what the code as generated computes (D3DXSHADER_SKIPOPTIMIZATION), bit for bit
// (NaNs aside), and read the same constant table (testing/RewriteCheck.hpp): both run through the
// interpreter on constants and inputs picked by the input's bytes.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/direct3d/d3dx/D3DX9Api.hpp"
#include "platform/direct3d/shader/NativeControl.hpp"
#include "platform/direct3d/shader/Program.hpp"
#include "platform/hlsl/Compiler.hpp"
#include "testing/RewriteCheck.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t flags = data[0];
    std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    std::map<std::string, std::string> files;
    std::size_t cut = text.find('\0');
    const std::string source = text.substr(0, cut);
    for (int n = 1; cut != std::string::npos && n <= 8; ++n) {
        const std::size_t next = text.find('\0', cut + 1);
        files[std::to_string(n) + ".h"] = text.substr(cut + 1, next == std::string::npos ? next : next - cut - 1);
        cut = next;
    }
    hlsl::CompileOptions options;
    options.profile = (flags & 1) != 0 ? "vs_3_0" : "ps_3_0";
    options.packMatrixRowMajor = (flags & 2) != 0;
    options.entryPoint = (flags & 4) != 0 ? "f" : "main";
    options.readInclude = [&](const std::string& path, std::string& contents) {
        auto found = files.find(path);
        if (found == files.end()) return false;
        contents = found->second;
        return true;
    };
    const hlsl::CompileResult result = hlsl::CompileSource(source, "fuzz.hlsl", options);
    if (!result.succeeded) return 0;
    std::string error;
    if (sm3::Program::Decode(result.code.data(), result.code.size(), error) == nullptr) {
        std::fprintf(stderr, "compiled code does not decode: %s\n", error.c_str());
        std::abort();
    }
    ID3DXConstantTable* table = nullptr;
    if (D3DXGetShaderConstantTable(reinterpret_cast<const DWORD*>(result.code.data()), &table) != D3D_OK) {
        std::fprintf(stderr, "compiled code has no readable constant table\n");
        std::abort();
    }
    table->Release();
    options.skipOptimization = true;
    const hlsl::CompileResult generated = hlsl::CompileSource(source, "fuzz.hlsl", options);
    // The code as generated may need more registers than the machine has; then there is nothing to compare.
    if (generated.succeeded) {
        const sm3::control::Engine interpreter(true, false);
        const hlsl::test::RewriteComparison comparison = hlsl::test::ComparePrograms(
            result.code, generated.code, std::string(reinterpret_cast<const char*>(data), size));
        if (!comparison.difference.empty()) {
            std::fprintf(stderr, "the rewritten code computes something else than the code as generated: %s\n",
                         comparison.difference.c_str());
            std::abort();
        }
    }
    return 0;
}
