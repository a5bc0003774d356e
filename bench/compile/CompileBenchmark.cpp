// The compiler on the demo's shaders, and the interpreter running what it produced.

#include <benchmark/benchmark.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/hlsl/Compiler.hpp"
#if BENCH_COMPILE_HAS_INTERPRETER
#include "platform/direct3d/shader/Execute.hpp"
#include "platform/direct3d/shader/Program.hpp"
#endif

namespace {

// The shipped sources when run from the repository root; otherwise shaders of the same shape.
std::string ReadOr(const char* path, const char* fallback) {
    // Binary mode keeps the bytes as they are on disk, with no line-end translation. The fallback
    // is for a file that cannot be opened; an empty one gives an empty source.
    std::ifstream file(path, std::ios::binary);
    if (!file) return fallback;
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

const std::string& VertexSource() {
    // Read on the first call only, so later iterations compile the same string without touching
    // the disk.
    static const std::string source = ReadOr(
        "data/vertex.hlsl",
        "float4x4 g_transform_modelToWorld; float4x4 g_transform_worldToView; float4x4 g_transform_viewToScreen;\n"
        "void main(in float3 p : POSITION, in float4 c : COLOR, out float4 o : POSITION, out float4 oc : COLOR) {\n"
        "  o = mul(mul(mul(float4(p, 1.0), g_transform_modelToWorld), g_transform_worldToView), "
        "g_transform_viewToScreen);\n"
        "  oc = c; }\n");
    return source;
}

const std::string& FragmentSource() {
    static const std::string source = ReadOr(
        "data/fragment.hlsl",
        "float3 g_colorModifier = float3(1.0, 1.0, 1.0);\n"
        "float4 main(float4 color : COLOR0) : COLOR0 { return float4(color.rgb * g_colorModifier, color.a); }\n");
    return source;
}

// The name only accompanies the text: it stays the data path even when the fallback source is what
// gets compiled.
hlsl::CompileResult Compile(const std::string& source, const char* name, const char* profile) {
    hlsl::CompileOptions options;
    options.profile = profile;
    return hlsl::CompileSource(source, name, options);
}

void BM_CompileDemoShaders(benchmark::State& state) {
    for (auto _ : state) {
        hlsl::CompileResult vertex = Compile(VertexSource(), "data/vertex.hlsl", "vs_3_0");
        hlsl::CompileResult fragment = Compile(FragmentSource(), "data/fragment.hlsl", "ps_3_0");
        // One failed shader ends the run, with both shaders' messages joined in the report.
        if (!vertex.succeeded || !fragment.succeeded) {
            state.SkipWithError((vertex.messages + fragment.messages).c_str());
            break;
        }
        benchmark::DoNotOptimize(vertex.code.data());
        benchmark::DoNotOptimize(fragment.code.data());
    }
}
BENCHMARK(BM_CompileDemoShaders)->Unit(benchmark::kMicrosecond);

#if BENCH_COMPILE_HAS_INTERPRETER
// Compiling and decoding happen once, before the loop, so the timing covers the interpreter alone.
void BM_DemoFragmentShaderPixels(benchmark::State& state) {
    hlsl::CompileResult fragment = Compile(FragmentSource(), "data/fragment.hlsl", "ps_3_0");
    std::string error;
    // A failed compile and a failed decode both leave this null, so the single test below handles
    // either.
    std::unique_ptr<sm3::Program> program =
        fragment.succeeded ? sm3::Program::Decode(fragment.code.data(), fragment.code.size(), error) : nullptr;
    if (!program) {
        state.SkipWithError((fragment.messages + error).c_str());
        return;
    }
    float f[224][4] = {};
    f[0][0] = 1.0f;
    f[0][1] = 0.8f;
    f[0][2] = 0.55f;
    int ints[16][4] = {};
    int bools[16] = {};
    sm3::Constants constants{f, 224, ints, bools};
    auto batch = std::make_unique<sm3::Batch>();
    // Inputs that the loop below does not fill start at zero instead of being indeterminate.
    std::memset(batch.get(), 0, sizeof(sm3::Batch));
    batch->count = sm3::kLanes;
    // Every lane gets the same colour in input 0: 0.25, 0.5, 0.75 and 1.0 for k = 0 to 3.
    for (int lane = 0; lane < sm3::kLanes; ++lane)
        for (int k = 0; k < 4; ++k) batch->in[0][k][lane] = 0.25f * static_cast<float>(k + 1);
    for (auto _ : state) {
        sm3::Execute(*program, constants, *batch);
        benchmark::DoNotOptimize(batch->out[0][0][0]);
    }
    // One Execute call shades a whole batch, so 100 iterations count as 100 * kLanes items.
    state.SetItemsProcessed(state.iterations() * sm3::kLanes);  // pixels
    state.SetLabel("items = pixels");
}
BENCHMARK(BM_DemoFragmentShaderPixels);
#endif

}  // namespace

BENCHMARK_MAIN();
