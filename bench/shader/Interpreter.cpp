// Throughput of the shader interpreter: one Execute per batch of kLanes vertices or pixels, with the
// constants bound as the device binds them.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/direct3d/shader/Execute.hpp"
#include "platform/direct3d/shader/Native.hpp"
#include "platform/direct3d/shader/NativeControl.hpp"
#include "platform/direct3d/shader/Program.hpp"
#include "platform/hlsl/Compiler.hpp"
#include "testing/Assemble.hpp"
#include "testing/LongShaders.hpp"

namespace {

struct Registers {
    float f[256][4] = {};
    int i[16][4] = {};
    int b[16] = {};
    sm3::Constants constants{f, 256, i, b};
    Registers() {
        for (int r = 0; r < 256; ++r) {
            for (int c = 0; c < 4; ++c) f[r][c] = 0.01f * float(r + c);
        }
        i[0][0] = 8;
        i[0][2] = 1;
    }
};

// Runner and Execute run compiled code where the program compiles; the others force a way of running.
enum class Through {
    Runner,
    Execute,
    Interpreter,  // a Runner with compiled code switched off
    Sse2Code,     // a Runner with compiled code for SSE2
    Avx2Code,     // a Runner with compiled code for AVX2 where the processor has AVX-512
};

void RunProgram(benchmark::State& state, const sm3::Program& program, Through through) {
    Registers registers;
    auto batch = std::make_unique<sm3::Batch>();
    batch->count = sm3::kLanes;
    for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 4; ++c) {
            for (int l = 0; l < sm3::kLanes; ++l) batch->in[r][c][l] = 0.1f * float(l + c + r);
        }
    }
    const sm3::control::Engine engine(through == Through::Interpreter, through == Through::Sse2Code,
                                      through == Through::Avx2Code);
    // Bound once, as a draw binds its constants, then run batch after batch.
    const sm3::Runner runner(program, registers.constants);
    const bool bound = through != Through::Execute;
    for (auto _ : state) {
        if (bound) {
            runner.Run(*batch);
        } else {
            sm3::Execute(program, registers.constants, *batch);
        }
        benchmark::DoNotOptimize(batch->out[0][0][0]);
    }
    state.SetItemsProcessed(state.iterations() * sm3::kLanes);
}

void RunBatches(benchmark::State& state, const char* text, Through through = Through::Runner) {
    RunProgram(state, *sm3::test::AssembleProgram(text), through);
}

// The demo's fragment program: colour times the material's modifier.
void BM_DemoFragment(benchmark::State& state) {
    RunBatches(state, "ps_3_0\n dcl_color v0\n mul oC0.xyz, v0, c0\n mov oC0.w, v0.w");
}
BENCHMARK(BM_DemoFragment);

// The same through Execute, which checks the constants it spread on the previous call.
void BM_DemoFragmentThroughExecute(benchmark::State& state) {
    RunBatches(state, "ps_3_0\n dcl_color v0\n mul oC0.xyz, v0, c0\n mov oC0.w, v0.w", Through::Execute);
}
BENCHMARK(BM_DemoFragmentThroughExecute);

// The demo's vertex program: three matrix products and a colour copy.
constexpr const char* kDemoVertex =
    "vs_3_0\n dcl_position v0\n dcl_color v1\n dcl_position o0\n dcl_color o1\n"
    "def c12, 1, 0, 0, 0\n"
    "mov r0.xyz, v0\n mov r0.w, c12.x\n"
    "dp4 r1.x, r0, c0\n dp4 r1.y, r0, c1\n dp4 r1.z, r0, c2\n dp4 r1.w, r0, c3\n"
    "dp4 r2.x, r1, c4\n dp4 r2.y, r1, c5\n dp4 r2.z, r1, c6\n dp4 r2.w, r1, c7\n"
    "dp4 o0.x, r2, c8\n dp4 o0.y, r2, c9\n dp4 o0.z, r2, c10\n dp4 o0.w, r2, c11\n"
    "mov o1, v1";

void BM_DemoVertex(benchmark::State& state) { RunBatches(state, kDemoVertex); }
BENCHMARK(BM_DemoVertex);

// The device runs vertex programs through Execute.
void BM_DemoVertexThroughExecute(benchmark::State& state) { RunBatches(state, kDemoVertex, Through::Execute); }
BENCHMARK(BM_DemoVertexThroughExecute);

// Per-pixel lighting shape: normalise, dot products, pow, saturate, a divergent branch.
void BM_LitFragment(benchmark::State& state) {
    RunBatches(state,
               "ps_3_0\n dcl_texcoord v0\n dcl_texcoord1 v1\n dcl_color v2\n"
               "def c10, 0, 1, 16, 0.5\n"
               "nrm r0.xyz, v0\n nrm r1.xyz, v1\n dp3_sat r2.x, r0, r1\n"
               "if_gt r2.x, c10.w\n pow r2.y, r2.x, c10.z\n else\n mov r2.y, c10.x\n endif\n"
               "mad r3, v2, r2.x, r2.y\n mov_sat oC0, r3");
}
BENCHMARK(BM_LitFragment);

// A loop over constant registers indexed by aL.
void BM_LoopOverConstants(benchmark::State& state) {
    RunBatches(state,
               "vs_3_0\n dcl_position v0\n dcl_position o0\n"
               "mov r0, c255\n loop aL, i0\n mad r0, v0, c[aL], r0\n endloop\n mov o0, r0");
}
BENCHMARK(BM_LoopOverConstants);

// ---- compiled code against the interpreter ----------------------------------------------------------
void BM_DemoFragmentInterpreter(benchmark::State& state) {
    RunBatches(state, "ps_3_0\n dcl_color v0\n mul oC0.xyz, v0, c0\n mov oC0.w, v0.w", Through::Interpreter);
}
BENCHMARK(BM_DemoFragmentInterpreter);

void BM_DemoVertexInterpreter(benchmark::State& state) { RunBatches(state, kDemoVertex, Through::Interpreter); }
BENCHMARK(BM_DemoVertexInterpreter);

void BM_DemoVertexSse2Code(benchmark::State& state) { RunBatches(state, kDemoVertex, Through::Sse2Code); }
BENCHMARK(BM_DemoVertexSse2Code);

constexpr const char* kLit =
    "ps_3_0\n dcl_texcoord v0\n dcl_texcoord1 v1\n dcl_color v2\n"
    "def c10, 0, 1, 16, 0.5\n"
    "nrm r0.xyz, v0\n nrm r1.xyz, v1\n dp3_sat r2.x, r0, r1\n"
    "if_gt r2.x, c10.w\n pow r2.y, r2.x, c10.z\n else\n mov r2.y, c10.x\n endif\n"
    "mad r3, v2, r2.x, r2.y\n mov_sat oC0, r3";
void BM_LitFragmentInterpreter(benchmark::State& state) { RunBatches(state, kLit, Through::Interpreter); }
BENCHMARK(BM_LitFragmentInterpreter);

constexpr const char* kLoop =
    "vs_3_0\n dcl_position v0\n dcl_position o0\n"
    "mov r0, c255\n loop aL, i0\n mad r0, v0, c[aL], r0\n endloop\n mov o0, r0";
void BM_LoopOverConstantsInterpreter(benchmark::State& state) { RunBatches(state, kLoop, Through::Interpreter); }
BENCHMARK(BM_LoopOverConstantsInterpreter);

// A heavy fragment program of the kind people write: three normalisations, lighting with pow, and an
// 8-step loop of sin/cos patterns (reduced to [-pi, pi] before each sincos, as compilers emit it).
constexpr const char* kHeavyLoop =
    "ps_3_0\n"
    "def c1, 2, -1, -0.45, 32\n def c2, 0.1, 0.2, 0.3, 6.2831853\n"
    "def c3, 0.30304575, 0.808121979, -0.50507623, 0.159154937\n def c4, 0.5, -3.14159274, 1.3, 0.7\n"
    "def c5, 0.125, 0.2, 0, 0\n defi i0, 8, 0, 1, 0\n dcl_color v0\n"
    "mad r0.xyz, v0, c1.x, c1.y\n add r0.xyz, r0, c2\n nrm r1.xyz, r0\n"
    "add r0.xyz, v0.yzx, c1.z\n nrm r2.xyz, r0\n add r0.xyz, c3, r2\n nrm r2.xyz, r0\n"
    "dp3_sat r3.x, r1, c3\n dp3_sat r3.y, r1, r2\n pow r3.y, r3.y, c1.w\n"
    "mul r4.x, v0.x, c2.w\n mov r5.xyz, c5.z\n"
    "rep i0\n"
    " mad r6.x, r4.x, c3.w, c4.x\n frc r6.x, r6.x\n mad r6.x, r6.x, c2.w, c4.y\n sincos r7.y, r6.x\n"
    " mul r6.y, r4.x, c4.z\n mad r6.y, r6.y, c3.w, c4.x\n frc r6.y, r6.y\n mad r6.y, r6.y, c2.w, c4.y\n sincos r8.x, "
    "r6.y\n"
    " mad r6.z, r4.x, c4.w, v0.y\n mad r6.z, r6.z, c3.w, c4.x\n frc r6.z, r6.z\n mad r6.z, r6.z, c2.w, c4.y\n sincos "
    "r9.y, r6.z\n"
    " mov r7.x, r7.y\n mov r7.y, r8.x\n mov r7.z, r9.y\n mad r5.xyz, r7, c5.x, r5\n add r4.x, r4.x, c4.w\n"
    "endrep\n"
    "add r3.x, r3.x, r3.y\n mul r0.xyz, r3.x, v0\n mul r0.xyz, r0, c0\n mad oC0.xyz, r5, c5.y, r0\n mov oC0.w, v0.w";

void BM_HeavyLoopFragment(benchmark::State& state) { RunBatches(state, kHeavyLoop); }
BENCHMARK(BM_HeavyLoopFragment);
void BM_HeavyLoopFragmentAvx2Code(benchmark::State& state) { RunBatches(state, kHeavyLoop, Through::Avx2Code); }
BENCHMARK(BM_HeavyLoopFragmentAvx2Code);
void BM_HeavyLoopFragmentSse2Code(benchmark::State& state) { RunBatches(state, kHeavyLoop, Through::Sse2Code); }
BENCHMARK(BM_HeavyLoopFragmentSse2Code);
void BM_HeavyLoopFragmentInterpreter(benchmark::State& state) { RunBatches(state, kHeavyLoop, Through::Interpreter); }
BENCHMARK(BM_HeavyLoopFragmentInterpreter);

// The same maths in HLSL, as our compiler emits it (the loop unrolled into straight-line code).
constexpr const char* kHeavyHlsl = R"(
float3 g_colorModifier = float3(1.0, 1.0, 1.0);
float4 main(float4 color : COLOR0) : COLOR0
{
    float3 n = normalize(color.rgb * 2.0 - 1.0 + float3(0.1, 0.2, 0.3));
    float3 l = normalize(float3(0.3, 0.8, -0.5));
    float3 v = normalize(float3(color.g, color.b, color.r) - 0.45);
    float3 h = normalize(l + v);
    float diffuse = saturate(dot(n, l));
    float specular = pow(saturate(dot(n, h)), 32.0);
    float3 pattern = float3(0.0, 0.0, 0.0);
    for (int i = 0; i < 8; i++)
    {
        float t = color.r * 6.2831853 + float(i) * 0.7;
        pattern += float3(sin(t), cos(t * 1.3), sin(t * 0.7 + color.g)) * 0.125;
    }
    return float4((diffuse + specular) * color.rgb * g_colorModifier + pattern * 0.2, color.a);
}
)";

std::unique_ptr<sm3::Program> BuildHlsl(const char* source, const char* profile) {
    hlsl::CompileOptions options;
    options.profile = profile;
    const hlsl::CompileResult compiled = hlsl::CompileSource(source, "heavy.hlsl", options);
    if (!compiled.succeeded) std::abort();
    std::string error;
    auto program = sm3::Program::Decode(compiled.code.data(), compiled.code.size(), error);
    if (program == nullptr) std::abort();
    return program;
}

void BM_HeavyHlslFragment(benchmark::State& state) {
    RunProgram(state, *BuildHlsl(kHeavyHlsl, "ps_3_0"), Through::Runner);
}
BENCHMARK(BM_HeavyHlslFragment);
void BM_HeavyHlslFragmentAvx2Code(benchmark::State& state) {
    RunProgram(state, *BuildHlsl(kHeavyHlsl, "ps_3_0"), Through::Avx2Code);
}
BENCHMARK(BM_HeavyHlslFragmentAvx2Code);
void BM_HeavyHlslFragmentInterpreter(benchmark::State& state) {
    RunProgram(state, *BuildHlsl(kHeavyHlsl, "ps_3_0"), Through::Interpreter);
}
BENCHMARK(BM_HeavyHlslFragmentInterpreter);

// Compiling to machine code, as the device does once per program: decoding included. Compiled code is
// shared by token stream, so each pass of the process (across calls and repetitions alike) defines a
// constant of its own to compile afresh, as a user's edit does.
int NextPass() {
    static int pass = 0;
    return pass++;
}

std::vector<std::uint32_t> Unique(const char* text, int pass) {
    std::string source = text;
    const std::size_t line = source.find('\n');
    source.insert(line + 1, " def c200, " + std::to_string(pass) + ", 0, 0, 0\n");
    return sm3::test::Assemble(source);
}

void BM_CompileDemoShaders(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const int pass = NextPass();
        const std::vector<std::uint32_t> fragment =
            Unique("ps_3_0\n dcl_color v0\n mul oC0.xyz, v0, c0\n mov oC0.w, v0.w", pass);
        const std::vector<std::uint32_t> vertex = Unique(kDemoVertex, pass);
        state.ResumeTiming();
        std::string error;
        auto ps = sm3::Program::Decode(fragment.data(), fragment.size(), error);
        auto vs = sm3::Program::Decode(vertex.data(), vertex.size(), error);
        benchmark::DoNotOptimize(sm3::detail::NativeFor(ps->code()).run);
        benchmark::DoNotOptimize(sm3::detail::NativeFor(vs->code()).run);
    }
}
BENCHMARK(BM_CompileDemoShaders)->Unit(benchmark::kMicrosecond);

void BM_CompileHeavyLoopFragment(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<std::uint32_t> tokens = Unique(kHeavyLoop, NextPass());
        state.ResumeTiming();
        std::string error;
        auto program = sm3::Program::Decode(tokens.data(), tokens.size(), error);
        benchmark::DoNotOptimize(sm3::detail::NativeFor(program->code()).run);
    }
}
BENCHMARK(BM_CompileHeavyLoopFragment)->Unit(benchmark::kMicrosecond);

// Creating a program of so many instructions (testing/LongShaders.hpp): decoding and compiling, uncached.
// The time should grow with the length, not faster. The longest are near the largest the compiler takes
// (longer ones run through the interpreter): the 5,945-instruction vertex program, and a subroutine of
// 95 instructions called 60 times, nearly 6,000 once inlined.
void CreateShader(benchmark::State& state, const std::function<std::string(int pass)>& text, int instructions) {
    for (auto _ : state) {
        state.PauseTiming();
        const std::vector<std::uint32_t> tokens = sm3::test::Assemble(text(NextPass()));
        state.ResumeTiming();
        std::string error;
        auto program = sm3::Program::Decode(tokens.data(), tokens.size(), error);
        if (program == nullptr || sm3::detail::NativeFor(program->code()).run == nullptr) {
            state.SkipWithError("the program did not compile");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * instructions);
}

void BM_CreateShader(benchmark::State& state) {
    const int n = int(state.range(0));
    CreateShader(
        state, [n](int pass) { return sm3::test::StraightPixelShader(n, pass); }, n);
}
BENCHMARK(BM_CreateShader)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);

void BM_CreateVertexShader(benchmark::State& state) {
    const int n = int(state.range(0));
    CreateShader(
        state, [n](int pass) { return sm3::test::StraightVertexShader(n, pass); }, n);
}
BENCHMARK(BM_CreateVertexShader)->Arg(5945)->Unit(benchmark::kMillisecond);

void BM_CreateManyCallsShader(benchmark::State& state) {
    const int calls = int(state.range(0));
    CreateShader(
        state, [calls](int pass) { return sm3::test::ManyCallsVertexShader(calls, 95, pass); }, calls * 95);
}
BENCHMARK(BM_CreateManyCallsShader)->Arg(60)->Unit(benchmark::kMillisecond);

// Five trilinear taps of a 256x256 float texture with its full mip chain, wrapping, at coordinates that
// step 1.6 texels a pixel (level of detail about 0.7, so that every tap blends two levels), as a blur or
// a detail map samples: the sampling the OpenGL peer is compared on. Items are pixels.
void FiveTaps(benchmark::State& state, Through through) {
    constexpr int kSize = 256;
    std::vector<std::vector<float>> texels;
    std::vector<sm3::TextureLevel> levels;
    for (int size = kSize; size >= 1; size /= 2) texels.emplace_back(std::size_t(size) * size * 4);
    int size = kSize;
    for (std::vector<float>& level : texels) {
        for (std::size_t k = 0; k < level.size(); ++k) level[k] = float((k * 2654435761u) >> 24) / 255.0f;
        levels.push_back(sm3::TextureLevel{level.data(), size, size, 1});
        size /= 2;
    }
    const sm3::Texture texture{sm3::TextureShape::Flat, int(levels.size()), levels.data()};
    sm3::SamplerBinding binding{&texture, {}};
    binding.state.mag = binding.state.min = binding.state.mip = sm3::Filter::Linear;
    Registers registers;
    registers.constants.samplers = &binding;
    registers.constants.samplerCount = 1;
    const auto program = sm3::test::AssembleProgram(
        "ps_3_0\n def c0, 0.01, 0.02, 0, 0\n def c1, 0.2, 0.2, 0, 0\n dcl_texcoord v0.xy\n dcl_2d s0\n"
        " texld r0, v0, s0\n add r1, v0, c0\n texld r1, r1, s0\n add r2, v0, -c0\n texld r2, r2, s0\n"
        " add r3, v0, c0.yxzw\n texld r3, r3, s0\n add r4, v0, -c0.yxzw\n texld r4, r4, s0\n"
        " add r0, r0, r1\n add r2, r2, r3\n add r0, r0, r4\n add r0, r0, r2\n mul oC0, r0, c1.x");
    auto batch = std::make_unique<sm3::Batch>();
    batch->count = sm3::kLanes;
    for (int l = 0; l < sm3::kLanes; ++l) {
        const float x = float((l & 1) + 2 * (l / 4)), y = float((l >> 1) & 1);
        batch->in[0][0][l] = (x * 1.6f + 3.0f) / kSize;
        batch->in[0][1][l] = (y * 1.6f + 5.0f) / kSize;
    }
    const sm3::control::Engine engine(through == Through::Interpreter, through == Through::Sse2Code,
                                      through == Through::Avx2Code);
    const sm3::Runner runner(*program, registers.constants);
    for (auto _ : state) {
        runner.Run(*batch);
        benchmark::DoNotOptimize(batch->out[0][0][0]);
    }
    state.SetItemsProcessed(state.iterations() * sm3::kLanes);
}
void BM_FiveTrilinearTaps(benchmark::State& state) { FiveTaps(state, Through::Runner); }
BENCHMARK(BM_FiveTrilinearTaps);
void BM_FiveTrilinearTapsInterpreted(benchmark::State& state) { FiveTaps(state, Through::Interpreter); }
BENCHMARK(BM_FiveTrilinearTapsInterpreted);

}  // namespace

BENCHMARK_MAIN();
