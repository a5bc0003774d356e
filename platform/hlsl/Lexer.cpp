// The lexer: characters to tokens.
#include "platform/hlsl/Lexer.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace hlsl {
namespace {

// Longest first, so that "<<=" wins over "<<" and "<".
constexpr std::string_view kPunctuators[] = {
    "<<=", ">>=", "...", "++", "--", "<<", ">>", "<=", ">=", "==", "!=", "&&", "||", "+=", "-=", "*=", "/=",
    "%=",  "&=",  "|=",  "^=", "##", "::", "{",  "}",  "[",  "]",  "(",  ")",  ";",  ",",  ".",  "?",  ":",
    "~",   "!",   "+",   "-",  "*",  "/",  "%",  "<",  ">",  "=",  "&",  "|",  "^",  "#",  "@",  "$",
};

// The cast matters: char may be signed, and isalpha is undefined for negative values other than
// EOF, which bytes above 127 would give.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool IsIdentChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Walks the source once with a single cursor. pos_ moves only in Advance and SkipSplices, which
// keep line_ and column_ in step; a branch that changed pos_ itself would put later tokens at
// wrong positions.
class Scanner {
public:
    Scanner(std::string_view source, int file, Diagnostics& diagnostics)
        : src_(source), file_(file), diagnostics_(diagnostics) {}

    // Stops before the token past `limit`, setting `truncated`.
    std::vector<Token> Run(std::size_t limit = static_cast<std::size_t>(-1), bool* truncated = nullptr) {
        std::vector<Token> tokens;
        // Room for the tokens at once, rather than through a dozen copies of a growing list: dense code
        // ("t3 = t1 * -0.419 + t7;") has a token in every three characters. Pages the tokens do not fill
        // are never touched.
        tokens.reserve(std::min(limit, src_.size() / 2) + 1);
        // True until a token is made on the current line. Spaces and comments leave it alone, so a
        // token after leading blanks still counts as first, and a newline inside a block comment
        // does not set it.
        bool lineStart = true;
        bool space = false;
        while (true) {
            // Advance already skips splices after each step, so this one matters for a splice at
            // the very start of the source.
            SkipSplices();
            if (pos_ >= src_.size()) break;
            char c = src_[pos_];
            // Blanks and comments are still consumed once the limit is reached, so a source with
            // exactly limit tokens and trailing space is not reported as truncated.
            if (tokens.size() == limit && !IsSpaceOrComment(c)) {
                if (truncated != nullptr) *truncated = true;
                break;
            }
            if (c == '\n') {
                Advance();
                lineStart = true;
                // Space counts only within a line: a token that opens its line without indentation
                // has spaceBefore false.
                space = false;
                continue;
            }
            if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
                Advance();
                space = true;
                continue;
            }
            if (c == '/' && Peek(1) == '/') {
                while (pos_ < src_.size() && src_[pos_] != '\n') Advance();
                // The newline is left for the main loop, which must see it to set lineStart. A
                // backslash at the end of the comment's line carries the comment onto the next,
                // because Advance steps over the splice.
                space = true;
                continue;
            }
            if (c == '/' && Peek(1) == '*') {
                // Kept so that an unterminated comment is reported where it opens, not at the end
                // of the source.
                SourcePos start = Here();
                Advance();
                Advance();
                bool closed = false;
                while (pos_ < src_.size()) {
                    if (src_[pos_] == '*' && Peek(1) == '/') {
                        Advance();
                        Advance();
                        closed = true;
                        break;
                    }
                    Advance();
                }
                // By now the rest of the source has been consumed, so the main loop ends and only
                // the end token follows.
                if (!closed) diagnostics_.Report(Diag::UnterminatedComment, start);
                space = true;
                continue;
            }
            Token token;
            // Position and flags are taken before the branches below move the cursor.
            token.pos = Here();
            token.lineStart = lineStart;
            token.spaceBefore = space;
            lineStart = false;
            space = false;
            if (IsIdentStart(c)) {
                std::size_t begin = pos_;
                while (pos_ < src_.size() && IsIdentChar(src_[pos_])) Advance();
                token.kind = TokenKind::Identifier;
                token.text = std::string(src_.substr(begin, pos_ - begin));
            } else if (std::isdigit(static_cast<unsigned char>(c)) ||
                       (c == '.' && std::isdigit(static_cast<unsigned char>(Peek(1))))) {
                // Tested ahead of the punctuators, so that ".5" becomes one number instead of "."
                // and "5".
                ScanNumber(token);
            } else if (c == '"') {
                Advance();
                // Starts after the opening quote, so the text holds neither quote.
                std::size_t begin = pos_;
                // An escaped quote does not end the string; the escapes themselves are only kept.
                while (pos_ < src_.size() && src_[pos_] != '"' && src_[pos_] != '\n') {
                    // Steps over the backslash so that the next Advance takes the escaped
                    // character: in "a\"b" the middle quote is passed and the string runs to the
                    // last one.
                    if (src_[pos_] == '\\' && pos_ + 1 < src_.size() && src_[pos_ + 1] != '\n') Advance();
                    Advance();
                }
                token.kind = TokenKind::String;
                token.text = std::string(src_.substr(begin, pos_ - begin));
                // A string may also stop at a line end or the end of the source. The newline is
                // then left in place so that the next token gets its lineStart.
                if (pos_ < src_.size() && src_[pos_] == '"') Advance();
            } else if (c == '\'') {
                // Character literals appear only in dead #if branches of shared headers; keep them whole.
                Advance();
                while (pos_ < src_.size() && src_[pos_] != '\'' && src_[pos_] != '\n') Advance();
                if (pos_ < src_.size() && src_[pos_] == '\'') Advance();
                token.kind = TokenKind::Punct;
                // The text is a lone quote whatever stood between the quotes.
                token.text = "'";
            } else {
                bool matched = false;
                for (const std::string_view p : kPunctuators) {
                    // The first match wins, which is why the table's order matters. The first
                    // character is compared before the slice as a quick rejection.
                    if (p[0] == c && src_.substr(pos_, p.size()) == p) {
                        token.kind = TokenKind::Punct;
                        token.text = std::string(p);
                        // One Advance per character keeps column_ right and skips a splice that
                        // follows.
                        for (std::size_t i = 0; i < p.size(); ++i) Advance();
                        matched = true;
                        break;
                    }
                }
                if (!matched) {
                    // Kept as a one-character token: only the parser knows whether it matters,
                    // since a dead #if branch may hold anything.
                    token.kind = TokenKind::Punct;
                    // A UTF-8 character that isalpha does not accept comes out as one token per
                    // byte.
                    token.text = std::string(1, c);
                    Advance();
                }
            }
            tokens.push_back(std::move(token));
        }
        // Appended in every case, also for empty or truncated input, so the list is not empty and
        // may hold limit + 1 tokens. lineStart is true even when the last line has no newline.
        Token end;
        end.kind = TokenKind::EndOfFile;
        end.pos = Here();
        end.lineStart = true;
        tokens.push_back(end);
        return tokens;
    }

private:
    // Characters that make no token where `c` stands.
    bool IsSpaceOrComment(char c) const {
        // Must accept the same characters and comment openers that Run skips; one missing here
        // would end a limited scan early and report truncation.
        return c == '\n' || c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v' ||
               (c == '/' && (Peek(1) == '/' || Peek(1) == '*'));
    }
    // Gives a NUL past the end, so lookahead needs no bounds check of its own.
    char Peek(std::size_t ahead) const {
        std::size_t p = pos_ + ahead;
        return p < src_.size() ? src_[p] : '\0';
    }
    SourcePos Here() const { return SourcePos{file_, line_, column_}; }
    // Requires pos_ to be inside the source. On return the cursor stands on the next character
    // that is not part of a splice, or at the end.
    void Advance() {
        if (src_[pos_] == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
        ++pos_;
        SkipSplices();
    }
    // Joins lines ended by a backslash, looping because several may follow one another. Backslash
    // and newline take two characters, with a carriage return three. The line is still counted, so
    // positions refer to physical lines.
    void SkipSplices() {
        while (
            pos_ + 1 < src_.size() && src_[pos_] == '\\' &&
            (src_[pos_ + 1] == '\n' || (src_[pos_ + 1] == '\r' && pos_ + 2 < src_.size() && src_[pos_ + 2] == '\n'))) {
            pos_ += src_[pos_ + 1] == '\r' ? 3 : 2;
            ++line_;
            column_ = 1;
        }
    }

    // Reads digits, then all letters that follow as a suffix, and only then decides the kind.
    // Expects the cursor on a digit, or on a point with a digit after it.
    void ScanNumber(Token& token) {
        std::size_t begin = pos_;
        bool isFloat = false;
        bool hex = false;
        if (src_[pos_] == '0' && (Peek(1) == 'x' || Peek(1) == 'X')) {
            hex = true;
            Advance();
            Advance();
            while (pos_ < src_.size() && std::isxdigit(static_cast<unsigned char>(src_[pos_]))) Advance();
        } else {
            while (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) Advance();
            // Either side of the point may lack digits: "1." and ".5" are both floats.
            if (pos_ < src_.size() && src_[pos_] == '.') {
                isFloat = true;
                Advance();
                while (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) Advance();
            }
            if (pos_ < src_.size() && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
                char next = Peek(1);
                char after = Peek(2);
                // The e is an exponent only if a digit follows, directly or after a sign. "1e+5"
                // passes with '+' and '5'; in "1e" the e falls to the suffix and makes the number
                // a bad one.
                if (std::isdigit(static_cast<unsigned char>(next)) ||
                    ((next == '+' || next == '-') && std::isdigit(static_cast<unsigned char>(after)))) {
                    isFloat = true;
                    Advance();
                    if (src_[pos_] == '+' || src_[pos_] == '-') Advance();
                    while (pos_ < src_.size() && std::isdigit(static_cast<unsigned char>(src_[pos_]))) Advance();
                }
            }
        }
        std::string digits(src_.substr(begin, pos_ - begin));
        // Suffixes: h H f F l L make a float, u U l L qualify an integer.
        std::string suffix;
        while (pos_ < src_.size() && std::isalpha(static_cast<unsigned char>(src_[pos_]))) {
            suffix += src_[pos_];
            Advance();
        }
        // Set before the suffix is judged, so a rejected number such as "2x" still carries its
        // full spelling.
        token.text = digits + suffix;
        bool floatSuffix = false;
        bool unsignedSuffix = false;
        bool badSuffix = false;
        for (char s : suffix) {
            if (s == 'f' || s == 'F' || s == 'h' || s == 'H')
                floatSuffix = true;
            else if (s == 'u' || s == 'U')
                unsignedSuffix = true;
            else if (s == 'l' || s == 'L') {
                // On an integer the l changes nothing, so 1L stays an int literal.
                if (isFloat) floatSuffix = true;
            } else
                badSuffix = true;
        }
        // In 0x1F the F was already read as a digit, giving 31, while the h of 0x1h is a float
        // suffix and is refused here.
        if (badSuffix || (floatSuffix && hex)) {
            token.kind = TokenKind::Punct;  // the parser reports it as an unexpected token
            return;
        }
        // A suffix alone is enough: 1f has no point but becomes a float. The value is parsed from
        // the digits without the suffix.
        if (isFloat || floatSuffix) {
            token.kind = TokenKind::FloatLiteral;
            token.floatValue = std::strtod(digits.c_str(), nullptr);
        } else {
            token.kind = TokenKind::IntLiteral;
            // A leading zero means octal, so 010 is 8, while a single 0 stays decimal. strtoull
            // accepts the 0x prefix in base 16 and clamps a value beyond its range to its maximum.
            int base = hex ? 16 : (digits.size() > 1 && digits[0] == '0') ? 8 : 10;
            token.intValue = std::strtoull(digits.c_str(), nullptr, base);
            // A hexadecimal or octal literal too large for int is taken as unsigned, as in C.
            token.isUnsigned = unsignedSuffix || (base != 10 && token.intValue > 0x7FFFFFFFu);
        }
    }

    // A view of the caller's text, which must stay alive during the scan. Tokens copy their
    // spelling and do not depend on it afterwards.
    std::string_view src_;
    int file_;
    Diagnostics& diagnostics_;
    std::size_t pos_ = 0;
    // Lines and columns count from 1.
    int line_ = 1;
    int column_ = 1;
};

}  // namespace

std::vector<Token> Tokenize(std::string_view source, int file, Diagnostics& diagnostics, std::size_t limit,
                            bool* truncated) {
    // Editors on Windows like to start UTF-8 files with a byte-order mark; it is not text.
    if (source.substr(0, 3) == "\xEF\xBB\xBF") source.remove_prefix(3);
    // Run only ever sets the flag to true, so it has to be cleared here for a source that fits.
    if (truncated != nullptr) *truncated = false;
    return Scanner(source, file, diagnostics).Run(limit, truncated);
}

// Succeeds only if the whole spelling forms a single token: two entries are expected, the token
// and the end marker. "<<" gives two and passes; "a b" gives three and fails, as does an empty
// spelling with one. out is untouched on failure.
bool TokenizeOne(const std::string& spelling, SourcePos pos, Token& out) {
    // Errors found in the trial scan go to this local object and do not reach the caller's
    // diagnostics.
    Diagnostics scratch("");
    std::vector<Token> tokens = Scanner(spelling, pos.file, scratch).Run();
    if (tokens.size() != 2 || scratch.HasErrors()) return false;
    out = tokens[0];
    // The scan counted from the start of the spelling, so the token gets the caller's position
    // instead.
    out.pos = pos;
    return true;
}

}  // namespace hlsl
