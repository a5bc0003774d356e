// Directives and macro expansion over the lexer's tokens. What comes out is the token stream the
// parser reads: every directive handled, every macro expanded, positions kept at the point of use.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/hlsl/Diagnostics.hpp"
#include "platform/hlsl/Lexer.hpp"

namespace hlsl {

struct PreprocessInput {
    std::string_view source;
    std::vector<std::pair<std::string, std::string>> defines;
    std::function<bool(const std::string& path, std::string& contents)> readInclude;
};

std::vector<Token> Preprocess(const PreprocessInput& input, Diagnostics& diagnostics);

}  // namespace hlsl
