// Tokens to a syntax tree. The parser knows type names (built-in, struct, typedef) because the
// grammar needs them to tell a cast "(T)x" from a parenthesised expression. It stops at the first
// syntax error, as the reference compiler does; the checker then reports as much as it can.
#pragma once

#include <string>
#include <vector>

#include "platform/hlsl/Ast.hpp"
#include "platform/hlsl/Diagnostics.hpp"
#include "platform/hlsl/Lexer.hpp"

namespace hlsl {

// Deeper nesting than this, of expressions, statements or braces, is an error rather than a crash.
constexpr int kNestingLimit = 200;
// Operator and subscript chains are nested too, one level per operator, however they are written.
constexpr int kExpressionHeightLimit = 5000;

// `profile` (vs_3_0, ps_3_0) decides which of a variable's profile-specific register bindings holds.
bool Parse(const std::vector<Token>& tokens, Program& program, Diagnostics& diagnostics, const std::string& profile);

}  // namespace hlsl
