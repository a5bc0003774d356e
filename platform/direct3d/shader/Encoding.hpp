// The token stream format under the name the interpreter's files use for it: the definitions themselves
// are shared with the compiler in platform/shaderformat.
#pragma once

#include "platform/shaderformat/TokenStream.hpp"

namespace sm3::encoding {
using namespace shaderformat;
}  // namespace sm3::encoding
