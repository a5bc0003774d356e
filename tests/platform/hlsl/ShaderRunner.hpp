// Compiles a shader and runs it through the interpreter on one lane, with float constants laid
// out from c0 the way a test writes them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace hlsl::test {

struct RunResult {
    bool compiled = false;
    std::string messages;
    std::string runError;
    std::array<float, 4> color{};  // ps: oC0; vs: the output with the given register
    bool discarded = false;
};

// constants[i] is register c(i / 4), component i % 4.
RunResult RunPixel(const std::string& source, const std::vector<float>& constants = {},
                   const std::vector<std::array<float, 4>>& inputs = {});
// Runs code already compiled (a token stream) and returns output register 'output'.
RunResult RunCode(const std::vector<std::uint32_t>& code, const std::vector<float>& constants,
                  const std::vector<std::array<float, 4>>& inputs, int output);
// Runs a vertex shader and returns output register 'output'.
RunResult RunVertex(const std::string& source, const std::vector<float>& constants,
                    const std::vector<std::array<float, 4>>& inputs, int output);

}  // namespace hlsl::test
