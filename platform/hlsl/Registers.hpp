// Temporary registers: shader model 3 reads at most one constant and one input register per
// instruction, has 32 temporaries, and code generation has used as many virtual ones as it liked.
#pragma once

#include "platform/hlsl/Diagnostics.hpp"
#include "platform/hlsl/Ir.hpp"

namespace hlsl {

// Moves extra constant or input operands into temporaries, drops instructions whose results are
// never read, then maps virtual temporaries onto r0..r31. False (and an error) when 32 do not suffice.
bool AssignTemporaries(ir::Shader& shader, Diagnostics& diagnostics);

}  // namespace hlsl
