// Characters to tokens. The preprocessor works on these tokens, and the parser on what it leaves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/hlsl/Diagnostics.hpp"

namespace hlsl {

enum class TokenKind : std::uint8_t {
    Identifier,
    IntLiteral,
    FloatLiteral,
    String,
    Punct,
    PragmaPackRowMajor,  // #pragma pack_matrix, placed in the stream where it appeared
    PragmaPackColumnMajor,
    EndOfFile,
};

struct Token {
    TokenKind kind = TokenKind::EndOfFile;
    std::string text;  // spelling; for strings the contents without quotes
    SourcePos pos;
    bool lineStart = false;    // first token on its line: only there does '#' begin a directive
    bool spaceBefore = false;  // tells "#define F(x)" from "#define F (x)"
    bool noExpand = false;     // a macro name met inside its own expansion
    // literals
    double floatValue = 0.0;
    std::uint64_t intValue = 0;
    bool isUnsigned = false;

    bool Is(std::string_view punct) const { return kind == TokenKind::Punct && text == punct; }
    bool IsWord(std::string_view word) const { return kind == TokenKind::Identifier && text == word; }
};

// Splits one file into tokens; comments vanish, backslash-newline joins lines. At most `limit` tokens are
// made besides the end token: a file holding more ends there, with `truncated` set when it is given.
std::vector<Token> Tokenize(std::string_view source, int file, Diagnostics& diagnostics,
                            std::size_t limit = static_cast<std::size_t>(-1), bool* truncated = nullptr);

// Relexes a single spelling made by the ## operator; false when it is not one token.
bool TokenizeOne(const std::string& spelling, SourcePos pos, Token& out);

}  // namespace hlsl
