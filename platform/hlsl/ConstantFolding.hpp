// Constant arithmetic, in one place: the rules by which the reference compiler folds literals at shader
// model 3, which code generation applies to the values it folds and the checker to the constants the
// language needs before any code exists (array sizes, case labels, loop counts, register subscripts).
// Values are 32-bit floats, as every number is underneath at this model; an int saturates at the ends
// of its range and a uint wraps at 32 bits.
#pragma once

#include <cstdint>

#include "platform/hlsl/Ast.hpp"

namespace hlsl {

// A result of integer arithmetic brought into its type's range.
float IntegerResult(float value, BaseType base);

// A value converted from one base type to another: to an integer it truncates, to bool it is 0 or 1.
float ConvertedTo(float value, BaseType from, BaseType to);

// a op b for operands of base type 'base' (arithmetic, comparisons, && and ||). Division and modulus
// by zero have no value: false, as for any operator that does not fold.
bool FoldBinary(Op op, BaseType base, float a, float b, float& out);

// The value of a checked constant expression with one component (literals, static const names, casts,
// arithmetic), truncated to an integer; false when it is not known before the program runs.
bool EvaluateConstantInt(const Expr& expr, std::int64_t& value);

}  // namespace hlsl
