// Throughput of the shader interpreter: one Execute per batch of kLanes vertices or pixels, with the
// constants bound as the device binds them.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/direct3d/shader/Execute.hpp"
#include "platform/direct3d/shader/Program.hpp"
#include "platform/direct3d/shader/Steps.hpp"
#include "testing/Assemble.hpp"

namespace {

std::unique_ptr<sm3::Program> Build(const char* text) {
  const std::vector<std::uint32_t> tokens = sm3::test::Assemble(text);
  std::string error;
  auto program = sm3::Program::Decode(tokens.data(), tokens.size(), error);
  if (program == nullptr) std::abort();
  return program;
}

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

enum class Through { Runner, RunnerWithBaselineKernels, Execute };

void RunBatches(benchmark::State& state, const char* text, Through through = Through::Runner) {
  const auto program = Build(text);
  Registers registers;
  auto batch = std::make_unique<sm3::Batch>();
  batch->count = sm3::kLanes;
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 4; ++c) {
      for (int l = 0; l < sm3::kLanes; ++l) batch->in[r][c][l] = 0.1f * float(l + c + r);
    }
  }
  // Bound once, as a draw binds its constants, then run batch after batch.
  sm3::detail::ResolveWithBaselineKernels(through == Through::RunnerWithBaselineKernels);
  const sm3::Runner runner(*program, registers.constants);
  sm3::detail::ResolveWithBaselineKernels(false);
  const bool bound = through != Through::Execute;
  for (auto _ : state) {
    if (bound) {
      runner.Run(*batch);
    } else {
      sm3::Execute(*program, registers.constants, *batch);
    }
    benchmark::DoNotOptimize(batch->out[0][0][0]);
  }
  state.SetItemsProcessed(state.iterations() * sm3::kLanes);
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

// The same with the x86-64 baseline's kernels, where the processor would have AVX2 ones.
void BM_DemoFragmentBaselineKernels(benchmark::State& state) {
  RunBatches(state, "ps_3_0\n dcl_color v0\n mul oC0.xyz, v0, c0\n mov oC0.w, v0.w", Through::RunnerWithBaselineKernels);
}
BENCHMARK(BM_DemoFragmentBaselineKernels);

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

void BM_DemoVertexBaselineKernels(benchmark::State& state) { RunBatches(state, kDemoVertex, Through::RunnerWithBaselineKernels); }
BENCHMARK(BM_DemoVertexBaselineKernels);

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

}  // namespace

BENCHMARK_MAIN();
