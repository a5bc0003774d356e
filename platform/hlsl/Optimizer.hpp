// Rewrites of the generated code before register allocation, each keeping every result bit for bit:
// copies read through, repeated computations read once, a multiply feeding one add made one mad, and
// the literals one instruction reads gathered into one def'd register.
#pragma once

#include <cstdint>

#include "platform/hlsl/Ir.hpp"

namespace hlsl {

// Components of a source an instruction reads.
std::uint8_t ReadMask(const ir::Inst& inst, const ir::Src& s);
// Whether each result component depends only on the same position of the sources' swizzles.
bool ComponentWise(std::uint16_t op);
// Drops instructions, and components of instructions, whose results nobody reads.
void RemoveDeadCode(ir::Shader& shader);

// Which uniform registers the code reads, and which inputs and outputs it has, stay as they were:
// the constant table and the constant allocation do not see the rewrites.
void Optimize(ir::Shader& shader);

// After register allocation: an operation that a nearby one repeats on the same registers into other
// components of the same register (scalars the allocation placed side by side) joins it.
void JoinNeighbours(ir::Shader& shader);

}  // namespace hlsl
