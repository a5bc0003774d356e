// The HLSL compiler's rewrites between code generation and register allocation, held to their promise:
// the same source compiled with and without them (CompileOptions::skipOptimization, D3DXSHADER_SKIPOPTIMIZATION) must
// give programs that read the same constant table and produce the same bits for the same constants and inputs. Shared
// by the randomised test of the rewrites and their fuzz target; both also use the random shaders below, written to be
// full of what the rewrites look for (repeated subexpressions, copies, mul then add, scalar work on parts of vectors,
// selections by comparisons, literals) inside branches and loops.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/hlsl/Compiler.hpp"

namespace hlsl::test {

struct RewriteComparison {
    bool compared = false;   // both ways compiled and decoded, and ran
    std::string difference;  // empty: the same; otherwise the first difference, in words
};

// Compiles `source` both ways with `options` (whose skipOptimization is ignored) and runs both programs over
// one batch of lanes whose inputs and float constants are taken from `values` (cycled; each byte picks
// one of a fixed set of floats: small, exact halves, both signs of zero, huge, infinite, NaN), with
// integer and bool constants taken from `values` too. Programs run as the calling process runs them
// (tests and fuzz targets choose the interpreter or compiled code through sm3::control).
RewriteComparison CompareRewrites(const std::string& source, const hlsl::CompileOptions& options,
                                  const std::string& values);
// The same for two programs already compiled, `first` with the rewrites and `second` without. Programs
// that read constants by index are not compared (compared stays false), nor ones that do not decode.
RewriteComparison ComparePrograms(const std::vector<std::uint32_t>& first, const std::vector<std::uint32_t>& second,
                                  const std::string& values);

// A random shader for `profile` ("ps_3_0" or "vs_3_0") with entry point main, every decision taken by
// `choose(n)`, which returns a number below n (it may return anything; it is reduced modulo n).
std::string RandomRewriteShader(const std::function<unsigned(unsigned)>& choose, bool vertex);

}  // namespace hlsl::test
