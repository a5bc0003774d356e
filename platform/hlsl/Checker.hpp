// The semantic pass: resolves names and overloads, gives every expression its type, inserts the
// implicit conversions (as Cast nodes) with their warnings, and rejects what the language forbids.
// Swizzles look like member access to the parser; only here, with types known, are they told apart.
#pragma once

#include <string>

#include "platform/hlsl/Ast.hpp"
#include "platform/hlsl/Diagnostics.hpp"

namespace hlsl {

// False when an error was reported. Code generation runs only on programs that pass. Functions the
// entry point does not reach are checked too, but a call in them of a function that was declared
// and never defined is no error: that code is never compiled.
bool Check(Program& program, Diagnostics& diagnostics, const std::string& entryPoint);

// The entry point's interface: that the entry point exists, and that every input and output has a
// semantic the profile takes. False when an error was reported.
bool CheckEntryPoint(const Program& program, const std::string& entryPoint, const std::string& profile,
                     Diagnostics& diagnostics);

}  // namespace hlsl
