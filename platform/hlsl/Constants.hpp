// Placement of uniforms in the float constant file, and the constant table that describes it.
//
// The rules are the reference compiler's: a uniform reserves only the registers up to the highest
// one the code reads; one with register(cN) reserves its whole size first; the rest go in order of
// decreasing used size (ties in declaration order), each at the lowest gap it fits; uniforms the
// code never reads are left out. Literal constants (def) take free registers after that.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/hlsl/Diagnostics.hpp"
#include "platform/hlsl/Ir.hpp"

namespace hlsl {

// Per uniform, the registers up to the highest one the code reads (all of an array read by index): what
// the allocation reserves, and whether the uniform is in the constant table at all.
std::vector<int> UsedUniformSizes(const ir::Shader& shader);

// Fills Uniform::usedSize and ::assigned, drops unread uniforms, and returns the c# register of
// each literal slot in 'literalRegisters'. False (with an error) when the constant file overflows.
bool AllocateConstants(ir::Shader& shader, const std::string& profile, Diagnostics& diagnostics,
                       std::vector<int>& literalRegisters);

// The 'CTAB' comment payload (FOURCC first), in DWORDs. Constants sorted by name.
std::vector<std::uint32_t> BuildConstantTable(const ir::Shader& shader, const std::string& profile,
                                              std::uint32_t version);

extern const char* const kCreator;

}  // namespace hlsl
