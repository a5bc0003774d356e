// Compiling a shader and running it on one lane, for the compiler's tests.
#include "ShaderRunner.hpp"

#include <cstring>
#include <memory>

#include "platform/direct3d/shader/Execute.hpp"
#include "platform/direct3d/shader/Program.hpp"
#include "platform/hlsl/Compiler.hpp"

namespace hlsl::test {
namespace {

// Compiles HLSL source for a given profile, decodes the token stream and executes it, then hands
// back one output register. RunPixel and RunVertex differ only in the profile and the output they
// pass to Run, which goes on to RunCode; a caller that already has tokens starts at RunCode.
// Failures come back in the result: compiled and messages for the compiler, runError for the
// decoder.
RunResult Run(const std::string& source, const char* profile, const std::vector<float>& constants,
              const std::vector<std::array<float, 4>>& inputs, int output) {
    RunResult result;
    CompileOptions options;
    options.profile = profile;
    CompileResult compiled = CompileSource(source, "test.hlsl", options);
    result.compiled = compiled.succeeded;
    result.messages = compiled.messages;
    if (!compiled.succeeded) return result;
    // RunCode starts a fresh result, so the compiler's messages, warnings included, have to be
    // copied over afterwards.
    RunResult run = RunCode(compiled.code, constants, inputs, output);
    run.compiled = true;
    run.messages = result.messages;
    return run;
}

}  // namespace

RunResult RunCode(const std::vector<std::uint32_t>& code, const std::vector<float>& constants,
                  const std::vector<std::array<float, 4>>& inputs, int output) {
    RunResult result;
    result.compiled = true;
    std::unique_ptr<sm3::Program> program = sm3::Program::Decode(code.data(), code.size(), result.runError);
    if (!program) return result;
    std::vector<std::array<float, 4>> f(256, {0, 0, 0, 0});
    // Values beyond 256 registers are dropped; c[5] lands in register 1, component 1.
    for (std::size_t i = 0; i < constants.size() && i < 256 * 4; ++i) f[i / 4][i % 4] = constants[i];
    int ints[16][4] = {};
    int bools[16] = {};
    // Holds pointers into these local arrays, which must outlive Execute.
    sm3::Constants c{reinterpret_cast<const float(*)[4]>(f.data()), 256, ints, bools};
    auto batch = std::make_unique<sm3::Batch>();
    std::memset(batch.get(), 0, sizeof(sm3::Batch));
    batch->count = 4;
    // Every lane gets the same inputs, so lane 0 can stand for the whole batch below.
    for (std::size_t r = 0; r < inputs.size() && r < 16; ++r)
        for (int k = 0; k < 4; ++k)
            for (int lane = 0; lane < sm3::kLanes; ++lane)
                batch->in[r][k][lane] = inputs[r][static_cast<std::size_t>(k)];
    sm3::Execute(*program, c, *batch);
    for (int k = 0; k < 4; ++k) result.color[static_cast<std::size_t>(k)] = batch->out[output][k][0];
    result.discarded = (batch->discarded & 1u) != 0;
    return result;
}

RunResult RunPixel(const std::string& source, const std::vector<float>& constants,
                   const std::vector<std::array<float, 4>>& inputs) {
    return Run(source, "ps_3_0", constants, inputs, 0);
}

RunResult RunVertex(const std::string& source, const std::vector<float>& constants,
                    const std::vector<std::array<float, 4>>& inputs, int output) {
    return Run(source, "vs_3_0", constants, inputs, output);
}

}  // namespace hlsl::test
