// Long shader programs written out as assembly (for testing/Assemble.hpp), for what grows with a
// program's length: creating its code, the memory that code holds, the limits past which the
// interpreter runs it. The same arguments always give the same text.
#pragma once

#include <string>

namespace sm3::test {

// A ps_3_0 program of `instructions` arithmetic instructions with no flow control: a mix of the common
// operations over sixteen temporaries that stay live to the end, where they are summed into oC0.
// `seed` changes the constants and so the token stream, not the shape.
std::string StraightPixelShader(int instructions, int seed = 0);

// The same for vs_3_0: the position and four further outputs.
std::string StraightVertexShader(int instructions, int seed = 0);

// A vs_3_0 program whose main calls one subroutine of `body` instructions `calls` times: small as
// tokens, large once every call is inlined.
std::string ManyCallsVertexShader(int calls, int body, int seed = 0);

}  // namespace sm3::test
