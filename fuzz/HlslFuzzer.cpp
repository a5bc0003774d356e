// The HLSL compiler on any text. The first byte picks the profile and packing; the rest is split at zero
// bytes into the main file and up to eight files it may include as "1.h" ... "8.h", served from memory.
// Whatever compiles must also decode and give a constant table: the compiler's output is input to both.
// It must also compute what the code as generated computes (D3DXSHADER_SKIPOPTIMIZATION), bit for bit
// (NaNs aside): both run through the interpreter on the same constants and inputs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/direct3d/d3dx/D3DX9Api.hpp"
#include "platform/direct3d/shader/Batch.hpp"
#include "platform/direct3d/shader/Disassemble.hpp"
#include "platform/direct3d/shader/Execute.hpp"
#include "platform/direct3d/shader/NativeControl.hpp"
#include "platform/direct3d/shader/Program.hpp"
#include "platform/hlsl/Compiler.hpp"

namespace {

// Runs a program through the interpreter over one batch of varied inputs and constants; the results, as
// bits, every NaN as one: which NaN an operation passes on when both its operands are NaN depends on their
// order, which a mad made of mul and add may change.
std::vector<std::uint32_t> Results(const std::vector<std::uint32_t>& code) {
    std::string error;
    const std::unique_ptr<sm3::Program> program = sm3::Program::Decode(code.data(), code.size(), error);
    if (program == nullptr) return {};
    static float f[256][4];
    for (int r = 0; r < 256; ++r)
        for (int c = 0; c < 4; ++c) f[r][c] = static_cast<float>((r * 7 + c * 3) % 17) * 0.375f - 2.5f;
    static const int ints[16][4] = {};
    static const int bools[16] = {};
    const sm3::Constants constants{f, 256, ints, bools};
    auto batch = std::make_unique<sm3::Batch>();
    std::memset(batch.get(), 0, sizeof(sm3::Batch));
    batch->count = sm3::kLanes;
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 4; ++c)
            for (int lane = 0; lane < sm3::kLanes; ++lane)
                batch->in[r][c][lane] = static_cast<float>((r * 5 + c * 11 + lane * 3) % 23) * 0.25f - 2.75f;
    for (int lane = 0; lane < sm3::kLanes; ++lane) {
        batch->position[0][lane] = static_cast<float>(lane % 2 + 2 * (lane / 4)) + 0.5f;
        batch->position[1][lane] = static_cast<float>(lane / 2 % 2) + 0.5f;
        batch->face[lane] = lane % 8 < 4 ? 1.0f : -1.0f;
    }
    const sm3::control::Engine interpreter(true, false);
    sm3::Execute(*program, constants, *batch);
    std::vector<std::uint32_t> bits(sizeof batch->out / 4 + 1);
    std::memcpy(bits.data(), batch->out, sizeof batch->out);
    for (std::uint32_t& b : bits)
        if ((b & 0x7F800000u) == 0x7F800000u && (b & 0x007FFFFFu) != 0) b = 0x7FC00000u;
    bits.back() = batch->discarded;
    return bits;
}

}  // namespace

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
    // Nor is there where the code reads constants by index: past the array's end it reads the literals,
    // which the rewrites place anew.
    const bool indexed = sm3::Disassemble(result.code.data(), result.code.size()).find("[a") != std::string::npos;
    if (generated.succeeded && !indexed) {
        const std::vector<std::uint32_t> rewritten = Results(result.code), plain = Results(generated.code);
        for (std::size_t n = 0; n < rewritten.size(); ++n) {
            if (rewritten[n] == plain[n]) continue;
            std::fprintf(stderr,
                         "the rewritten code computes something else than the code as generated: output %zu.%zu, "
                         "lane %zu: %08x, not %08x\n",
                         n / (4 * sm3::kLanes), n / sm3::kLanes % 4, n % sm3::kLanes, rewritten[n], plain[n]);
            std::abort();
        }
    }
    return 0;
}
