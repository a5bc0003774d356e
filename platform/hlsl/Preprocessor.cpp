// The preprocessor: directives, includes and macro expansion over the lexer's tokens.
#include "platform/hlsl/Preprocessor.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <map>
#include <memory>
#include <set>

#include "platform/hlsl/SourceFile.hpp"

namespace hlsl {
namespace {

// Bounds that keep hostile input from recursing without end or doubling its work at every level: a file
// that includes itself twice, a macro whose every expansion holds its argument twice.
constexpr int kIncludeDepthLimit = 32;
// This counts #include directives that get as far as being read, not distinct files, so a header
// included twice costs two. The 1024th is accepted and the 1025th is refused.
constexpr int kIncludeCountLimit = 1024;
// A running total over the included files of one compile; a repeated include adds its size again,
// and the main source is not counted.
constexpr std::size_t kIncludedBytesLimit = kSourceBytesLimit;
// Measured in nested Expand calls: rescanning a result and expanding an argument beforehand both
// go one level deeper.
constexpr int kExpansionDepthLimit = 128;
// Tokens made by macro expansion in one compile, the copies made while arguments are expanded and
// results rescanned included. Real shaders need a few thousand.
constexpr std::size_t kExpansionTokenLimit = 1'000'000;
// Tokens lexed from the source and its includes in one compile. Each costs some hundred bytes by the
// time it is parsed, far more than the byte or two of text it was made from; a real shader, headers and
// all, has a few tens of thousands.
constexpr std::size_t kLexedTokenLimit = 1'000'000;

// One definition. The body is kept as written and is expanded at the point of use, so a macro sees
// the definitions in force when it is used, not those in force when it was defined. For a variadic
// macro, "..." sets the flag and adds no entry to `parameters`; its argument sits one past the
// last named one.
struct Macro {
    bool functionLike = false;
    bool variadic = false;
    std::vector<std::string> parameters;
    std::vector<Token> body;
};

using Line = std::vector<Token>;

// Keeps the trailing separator so that a file name can be appended directly: "fx/main.hlsl" gives
// "fx/", and a bare "main.hlsl" gives an empty string.
std::string DirectoryOf(const std::string& path) {
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Rebuilds text from tokens, for #error messages and for the # operator. A gap between tokens
// becomes one space, a gap before the first token is dropped, and strings get back the quotes that
// their token text lacks.
std::string Spell(const std::vector<Token>& tokens) {
    std::string out;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        if (i > 0 && tokens[i].spaceBefore) out += ' ';
        if (tokens[i].kind == TokenKind::String)
            out += '"' + tokens[i].text + '"';
        else
            out += tokens[i].text;
    }
    return out;
}

// #if arithmetic, on 64-bit integers as C does; sums, differences and products wrap around as two's
// complement instead of overflowing.
class ConditionEvaluator {
public:
    // Keeps a reference to the tokens, so the vector must outlive the evaluator.
    ConditionEvaluator(const std::vector<Token>& tokens, Diagnostics& diagnostics)
        : tokens_(tokens), diagnostics_(diagnostics) {}

    // Parses and computes in one pass, leaving the result in `value`. Callers must test the return
    // value first, because a failed evaluation can still have written a number. Tokens left over
    // after a complete expression are an error, as in "1 2".
    bool Evaluate(SourcePos where, long long& value) {
        if (tokens_.empty()) return Fail(where, "expected an expression");
        value = Conditional();
        if (!failed_ && index_ != tokens_.size())
            Fail(tokens_[index_].pos, "unexpected '" + tokens_[index_].text + "'");
        return !failed_;
    }

private:
    // Reports the first problem and stays silent on later ones, since parsing carries on after a
    // failure and the callers up the stack would add complaints of their own. The constant false
    // lets a caller write "return Fail(...)".
    bool Fail(SourcePos pos, const std::string& why) {
        if (!failed_) diagnostics_.Report(Diag::PreprocessorExpression, pos, {why});
        failed_ = true;
        return false;
    }
    bool Accept(const char* punct) {
        if (index_ < tokens_.size() && tokens_[index_].Is(punct)) {
            ++index_;
            return true;
        }
        return false;
    }
    // Whichever arm is chosen, the tokens of both have to be consumed. The last arm calls
    // Conditional again, which makes the operator group to the right: "0 ? 1 : 0 ? 2 : 3" reads as
    // "0 ? 1 : (0 ? 2 : 3)" and gives 3.
    long long Conditional() {
        long long c = Binary(1);
        if (Accept("?")) {
            long long a = Conditional();
            if (!Accept(":")) Fail(Pos(), "expected ':'");
            long long b = Conditional();
            return c ? a : b;
        }
        return c;
    }
    // At the end of the input there is no current token, so errors point at the last one. This
    // needs a non-empty vector, which Evaluate checks before parsing starts.
    SourcePos Pos() const { return index_ < tokens_.size() ? tokens_[index_].pos : tokens_.back().pos; }

    // A higher number binds tighter. Punctuation that is not a binary operator gives -1, which
    // ends the loop in Binary and leaves "?", ":" and ")" for the callers that expect them.
    static int Precedence(const std::string& op) {
        static const std::map<std::string, int> table = {
            {"||", 1}, {"&&", 2}, {"|", 3},  {"^", 4},  {"&", 5}, {"==", 6}, {"!=", 6}, {"<", 7},  {">", 7},
            {"<=", 7}, {">=", 7}, {"<<", 8}, {">>", 8}, {"+", 9}, {"-", 9},  {"*", 10}, {"/", 10}, {"%", 10}};
        auto it = table.find(op);
        return it == table.end() ? -1 : it->second;
    }
    // Precedence climbing: reads one operand, then folds in operators of at least `minPrecedence`.
    // In "1 + 2 * 3" the right side of "+" is read with minimum 10, so it takes "2 * 3" whole and
    // the sum is 7.
    long long Binary(int minPrecedence) {
        long long left = Unary();
        while (index_ < tokens_.size() && tokens_[index_].kind == TokenKind::Punct) {
            std::string op = tokens_[index_].text;
            int precedence = Precedence(op);
            if (precedence < 0 || precedence < minPrecedence) break;
            SourcePos pos = tokens_[index_].pos;
            ++index_;
            // The +1 makes operators of equal rank group to the left. In "10 - 4 - 3" the first
            // right operand is read with minimum 10, stops before the second "-" (rank 9) and
            // yields 4; the loop then computes 6 - 3 = 3.
            long long right = Binary(precedence + 1);
            if ((op == "/" || op == "%") && right == 0) {
                Fail(pos, "division by zero");
                return 0;
            }
            // Signed overflow is undefined in C++, so sums, differences, products and left shifts
            // are done on the unsigned copies and converted back.
            const auto wrap = [](unsigned long long bits) { return static_cast<long long>(bits); };
            const unsigned long long l = static_cast<unsigned long long>(left);
            const unsigned long long r = static_cast<unsigned long long>(right);
            if (op == "||")
                left = left || right;
            else if (op == "&&")
                left = left && right;
            else if (op == "|")
                left |= right;
            else if (op == "^")
                left ^= right;
            else if (op == "&")
                left &= right;
            else if (op == "==")
                left = left == right;
            else if (op == "!=")
                left = left != right;
            else if (op == "<")
                left = left < right;
            else if (op == ">")
                left = left > right;
            else if (op == "<=")
                left = left <= right;
            else if (op == ">=")
                left = left >= right;
            else if (op == "<<")
                left = right >= 0 && right < 64 ? wrap(l << right) : 0;
            else if (op == ">>")
                left = right >= 0 && right < 64 ? left >> right : 0;
            else if (op == "+")
                left = wrap(l + r);
            else if (op == "-")
                left = wrap(l - r);
            else if (op == "*")
                left = wrap(l * r);
            else if (right == -1)
                left = op == "/" ? wrap(0 - l) : 0;  // LLONG_MIN / -1 wraps too
            else if (op == "/")
                left /= right;
            else
                left %= right;
        }
        return left;
    }
    // Parentheses and prefix operators recurse through here, so the depth count keeps input such
    // as a long run of "(" or "!" from exhausting the stack. The count goes back down on a normal
    // return, so it measures nesting and not the length of the expression.
    long long Unary() {
        if (++depth_ > 200) {
            Fail(Pos(), "too deeply nested");
            return 0;
        }
        long long result = 0;
        if (index_ >= tokens_.size())
            Fail(Pos(), "unexpected end of expression");
        else if (Accept("!"))
            result = !Unary();
        else if (Accept("~"))
            result = ~Unary();
        else if (Accept("-"))
            result = static_cast<long long>(0 - static_cast<unsigned long long>(Unary()));
        else if (Accept("+"))
            result = Unary();
        else if (Accept("(")) {
            result = Conditional();
            if (!Accept(")")) Fail(Pos(), "expected ')'");
        } else if (tokens_[index_].kind == TokenKind::IntLiteral) {
            result = static_cast<long long>(tokens_[index_++].intValue);
        } else {
            Fail(tokens_[index_].pos, "unexpected '" + tokens_[index_].text + "'");
            // Stepping over the offending token keeps the parse moving forward after the error.
            ++index_;
        }
        --depth_;
        return result;
    }

    const std::vector<Token>& tokens_;
    Diagnostics& diagnostics_;
    std::size_t index_ = 0;
    int depth_ = 0;
    bool failed_ = false;
};

// Holds the state of one compile: macros, budgets and output are shared by the main source and its
// includes. RunFile splits a file into directives and stretches of text, Directive acts on the
// former, and Flush sends the latter through Expand to the output.
class Preprocessor {
public:
    Preprocessor(const PreprocessInput& input, Diagnostics& diagnostics) : input_(input), diagnostics_(diagnostics) {}

    // Good for one call, because it moves the output out. Predefined macros go in before the
    // source is read, so a #define or #undef in the source can replace or remove them.
    std::vector<Token> Run() {
        for (const auto& [name, value] : input_.defines) {
            Macro macro;
            std::vector<Token> body = Tokenize(value, 0, diagnostics_);
            // Tokenize ends its result with an end token, which must not become part of the macro
            // body.
            body.pop_back();
            macro.body = std::move(body);
            // The name is used as the key just as it is given, so macros from the input are
            // object-like: a name written as "F(x)" would not define a function-like macro.
            macros_[name] = std::move(macro);
        }
        RunFile(input_.source, 0, 0);
        Token end;
        end.kind = TokenKind::EndOfFile;
        end.pos = lastPos_;
        output_.push_back(end);
        return std::move(output_);
    }

private:
    // One open #if. An entry is pushed for conditionals inside skipped text as well, so that their
    // #endif closes them and not an outer one.
    struct Conditional {
        bool active;  // this branch's text is kept
        bool taken;   // some branch of this #if was already kept
        // Whether the text around the #if was kept. When it was not, no branch of this one can
        // become active.
        bool parentActive;
        bool sawElse;
        SourcePos pos;
    };

    // Processes one file; Include calls back into it with depth + 1. `file` is the file's own
    // number and is used to resolve its includes, while `fileName` is the number written into
    // token positions, which #line may change.
    void RunFile(std::string_view source, int file, int depth) {
        bool truncated = false;
        // The lexer gets what is left of the token budget, so the source and its includes draw on
        // one allowance.
        std::vector<Token> tokens = Tokenize(source, file, diagnostics_, kLexedTokenLimit - lexedTokens_, &truncated);
        // The end token is not counted against the budget.
        lexedTokens_ += tokens.size() - 1;
        if (!tokens.empty()) lastPos_ = tokens.back().pos;
        if (truncated) {
            // Nothing of a file cut short is used: the compile has failed, and what the cut leaves would
            // only give messages of its own. No file is read after this one.
            diagnostics_.Report(Diag::TooManyTokens, tokens.back().pos, {std::to_string(kLexedTokenLimit)});
            includeBudgetSpent_ = true;
            return;
        }
        std::vector<Conditional> conditionals;
        // Text lines gathered, so a macro call may span lines: the kept lines since the last directive,
        // which follow one another in `tokens`, expanded once a directive or the end is reached.
        std::size_t pendingBegin = 0;
        std::size_t pendingEnd = 0;
        long long lineDelta = 0;
        int fileName = file;
        std::size_t i = 0;
        // Looking at the innermost entry is enough, because a branch can be active only if its
        // parent was.
        auto active = [&] { return conditionals.empty() || conditionals.back().active; };
        while (tokens[i].kind != TokenKind::EndOfFile) {
            const std::size_t start = i;
            // Taken before the loop below rewrites positions, since #line has to compute its
            // offset from the line number in the real file.
            const int physicalLine = tokens[start].pos.line;
            // Gathers one line: its first token and those that follow up to the next token marked
            // as starting a line. Positions are corrected here, in place, so that both directives
            // and text carry the numbers set by #line.
            do {
                // Lines after "#line 2147483647" stay on the last line there is.
                Token& t = tokens[i];
                t.pos.line = static_cast<int>(std::min<long long>(t.pos.line + lineDelta, INT_MAX));
                t.pos.file = fileName;
                ++i;
            } while (tokens[i].kind != TokenKind::EndOfFile && !tokens[i].lineStart);
            if (tokens[start].Is("#") && tokens[start].lineStart) {
                if (active()) Flush(tokens, pendingBegin, pendingEnd);
                const Line line(tokens.begin() + static_cast<long>(start), tokens.begin() + static_cast<long>(i));
                Directive(line, conditionals, active(), file, depth, lineDelta, fileName, physicalLine);
                // The next stretch of text begins after the directive, so a macro call cannot
                // continue across one; if its arguments are still open there, Expand reports it.
                pendingBegin = pendingEnd = i;
                continue;
            }
            // Skipped lines leave the range empty. The active state changes only at directives, so
            // a range does not mix kept and skipped lines.
            if (active()) pendingEnd = i;
        }
        Flush(tokens, pendingBegin, pendingEnd);
        if (!conditionals.empty()) diagnostics_.Report(Diag::UnterminatedConditional, conditionals.back().pos);
    }

    // Expands tokens [begin, end) onto the output. The output is made room for in one step, as a long
    // file is mostly text that expands to itself.
    void Flush(const std::vector<Token>& tokens, std::size_t begin, std::size_t end) {
        if (begin >= end) return;
        const std::size_t needed = output_.size() + (end - begin) + 1;  // and the end token
        // Growing to at least twice the old capacity keeps a file with many directives, and so
        // many small flushes, from reallocating each time.
        if (needed > output_.capacity()) output_.reserve(std::max(needed, 2 * output_.capacity()));
        std::set<std::string> disabled;
        Expand(tokens, begin, end, output_, disabled, 0);
    }

    // Carries out one directive line, where line[0] is the "#" and line[1] the name. The
    // conditional directives come before the `active` test because skipped text still has to be
    // tracked for nesting; the others are ignored there, even when their names are unknown.
    void Directive(const Line& line, std::vector<Conditional>& conditionals, bool active, int file, int depth,
                   long long& lineDelta, int& fileName, int physicalLine) {
        if (line.size() == 1) return;  // the null directive
        const Token& name = line[1];
        std::string word = name.text;
        std::vector<Token> rest(line.begin() + 2, line.end());
        if (word == "if" || word == "ifdef" || word == "ifndef") {
            // Within skipped text the entry stays inactive and its condition is not evaluated, so
            // a faulty expression there gives no message.
            Conditional c{false, false, active, false, name.pos};
            if (active) {
                bool value = false;
                if (word == "if")
                    value = EvaluateCondition(rest, name.pos);
                else if (!rest.empty() && rest[0].kind == TokenKind::Identifier)
                    value = (macros_.count(rest[0].text) > 0) == (word == "ifdef");
                else
                    diagnostics_.Report(Diag::InvalidDirective, name.pos, {word});
                c.active = value;
                c.taken = value;
            }
            conditionals.push_back(c);
            return;
        }
        if (word == "elif" || word == "else" || word == "endif") {
            if (conditionals.empty()) {
                diagnostics_.Report(Diag::UnmatchedDirective, name.pos, {word});
                return;
            }
            Conditional& c = conditionals.back();
            if (word == "endif") {
                conditionals.pop_back();
            } else if (word == "else") {
                // Setting `taken` as well keeps a branch after this one from being chosen.
                c.active = c.parentActive && !c.taken;
                c.taken = true;
                c.sawElse = true;
            } else {
                // The condition is evaluated only when no earlier branch was kept. With "#if 0",
                // "#elif 1", "#elif 1", the first #elif sets active and taken, and the second
                // finds `taken` set, skips its expression and turns inactive.
                bool value = c.parentActive && !c.taken && EvaluateCondition(rest, name.pos);
                c.active = value;
                c.taken = c.taken || value;
            }
            return;
        }
        if (!active) return;
        if (word == "define")
            Define(rest, name.pos);
        else if (word == "undef") {
            if (!rest.empty()) macros_.erase(rest[0].text);
        } else if (word == "include")
            Include(rest, name.pos, file, depth);
        else if (word == "line") {
            // As in C, a line number is at most 2147483647.
            if (!rest.empty() && rest[0].kind == TokenKind::IntLiteral && rest[0].intValue <= INT_MAX) {
                lineDelta = static_cast<long long>(rest[0].intValue) - (physicalLine + 1);
                // Only reported positions take on this name; relative includes are still resolved
                // against the real file.
                if (rest.size() > 1 && rest[1].kind == TokenKind::String) fileName = diagnostics_.AddFile(rest[1].text);
            } else {
                diagnostics_.Report(Diag::InvalidDirective, name.pos, {word});
            }
        } else if (word == "error") {
            diagnostics_.Report(Diag::ErrorDirective, name.pos, {Spell(rest)});
        } else if (word == "pragma") {
            Pragma(rest, name.pos);
        } else {
            diagnostics_.Report(Diag::InvalidDirective, name.pos, {word});
        }
    }

    void Pragma(const std::vector<Token>& rest, SourcePos pos) {
        if (rest.empty()) return;
        // The four tokens are the word, "(", the layout and ")".
        if (rest[0].IsWord("pack_matrix") && rest.size() >= 4) {
            Token marker;
            marker.pos = pos;
            if (rest[2].IsWord("row_major"))
                marker.kind = TokenKind::PragmaPackRowMajor;
            else if (rest[2].IsWord("column_major"))
                marker.kind = TokenKind::PragmaPackColumnMajor;
            else
                return;
            // The change of layout travels as a token in the output, so it takes effect at its
            // place among the surrounding text. RunFile has already flushed the text before it.
            output_.push_back(marker);
        } else if (rest[0].IsWord("warning")) {
            // warning(disable : 3205 3571)
            bool disabling = false;
            // The specifier last seen governs the numbers after it: in "disable : 3205; error :
            // 3571" only 3205 is turned off. Punctuation is passed over.
            for (const Token& t : rest) {
                if (t.IsWord("disable"))
                    disabling = true;
                else if (t.IsWord("default") || t.IsWord("error") || t.IsWord("once"))
                    disabling = false;
                else if (disabling && t.kind == TokenKind::IntLiteral)
                    diagnostics_.DisableWarning(static_cast<int>(t.intValue));
            }
        } else if (rest[0].IsWord("once")) {
            onceFiles_.insert(currentFile_);
        }
    }

    // Records a definition, replacing an earlier one of the same name without a message. On a
    // malformed parameter list it returns before touching the table, so an earlier definition
    // stays in force.
    void Define(const std::vector<Token>& rest, SourcePos pos) {
        if (rest.empty() || rest[0].kind != TokenKind::Identifier) {
            diagnostics_.Report(Diag::InvalidDirective, pos, {"define"});
            return;
        }
        Macro macro;
        std::size_t i = 1;
        // The parenthesis must touch the name: "#define F(x) x" takes a parameter, while "#define
        // F (x)" is object-like with the body "(x)".
        if (rest.size() > 1 && rest[1].Is("(") && !rest[1].spaceBefore) {
            macro.functionLike = true;
            i = 2;
            while (i < rest.size() && !rest[i].Is(")")) {
                if (rest[i].kind == TokenKind::Identifier)
                    macro.parameters.push_back(rest[i].text);
                else if (rest[i].Is("..."))
                    macro.variadic = true;
                else if (!rest[i].Is(",")) {
                    diagnostics_.Report(Diag::InvalidDirective, rest[i].pos, {"define"});
                    return;
                }
                ++i;
            }
            if (i >= rest.size()) {
                diagnostics_.Report(Diag::InvalidDirective, pos, {"define"});
                return;
            }
            ++i;
        }
        // By now `i` is past the name, or past the ")" of the parameter list. An empty body is
        // valid and makes the macro expand to nothing.
        macro.body.assign(rest.begin() + static_cast<long>(i), rest.end());
        macros_[rest[0].text] = std::move(macro);
    }

    // Resolves the path, charges the budgets, reads the file and runs it in place, so its output
    // lands where the directive stood. Meeting a limit sets `includeBudgetSpent_`, which ends
    // further reading; a file that is not found is reported and the rest goes on.
    void Include(const std::vector<Token>& written, SourcePos pos, int file, int depth) {
        // A line that starts with a name is expanded, as C does, and must then give "file" or <file>.
        std::vector<Token> rest = written;
        if (!rest.empty() && rest[0].kind == TokenKind::Identifier) {
            rest.clear();
            std::size_t index = 0;
            std::set<std::string> disabled;
            Expand(written, index, written.size(), rest, disabled, 0);
        }
        std::string path;
        if (!rest.empty() && rest[0].kind == TokenKind::String) {
            path = rest[0].text;
        } else if (!rest.empty() && rest[0].Is("<")) {
            // The path is joined from the text of the tokens between the brackets, without spaces.
            // From here on both forms of include are resolved alike.
            for (std::size_t i = 1; i < rest.size() && !rest[i].Is(">"); ++i) path += rest[i].text;
        } else {
            diagnostics_.Report(Diag::InvalidDirective, pos, {"include"});
            return;
        }
        // After the first limit is met, no file is read any more: the compile has failed, and going on
        // would only repeat the message for every directive left.
        if (includeBudgetSpent_) return;
        // The main source has depth 0. A file at depth 30 may still include one at depth 31, but
        // an include from depth 31 is refused, so a chain holds at most 32 files.
        if (depth + 1 >= kIncludeDepthLimit) {
            diagnostics_.Report(Diag::NestingTooDeep, pos, {std::to_string(kIncludeDepthLimit)});
            includeBudgetSpent_ = true;
            return;
        }
        if (++includeCount_ > kIncludeCountLimit) {
            diagnostics_.Report(Diag::TooManyIncludes, pos, {std::to_string(kIncludeCountLimit)});
            includeBudgetSpent_ = true;
            return;
        }
        std::string resolved = path;
        // A relative path is taken from the directory of the including file: "common.fxh" named in
        // "fx/main.hlsl" becomes "fx/common.fxh".
        if (!path.empty() && path[0] != '/') resolved = DirectoryOf(diagnostics_.FileName(file)) + path;
        std::string contents;
        bool found = false;
        // When the caller supplies a reader it takes the place of the file system, and a false
        // result means not found. The limit on total size below applies either way.
        if (input_.readInclude) {
            found = input_.readInclude(resolved, contents);
        } else {
            const files::ReadResult read = ReadSourceFile(resolved, contents);
            if (read.problem == files::ReadProblem::TooLarge) {
                diagnostics_.Report(Diag::IncludedTextTooLarge, pos, {std::to_string(kIncludedBytesLimit)});
                includeBudgetSpent_ = true;
                return;
            }
            found = static_cast<bool>(read);
        }
        if (!found) {
            diagnostics_.Report(Diag::IncludeNotFound, pos, {path});
            return;
        }
        includedBytes_ += contents.size();
        if (includedBytes_ > kIncludedBytesLimit) {
            diagnostics_.Report(Diag::IncludedTextTooLarge, pos, {std::to_string(kIncludedBytesLimit)});
            includeBudgetSpent_ = true;
            return;
        }
        int included = diagnostics_.AddFile(resolved);
        // The once set holds the numbers that AddFile returns, so this works only as long as the
        // same path gets the same number. The file has already been read and charged to the
        // budgets at this point.
        if (onceFiles_.count(included)) return;
        int saved = currentFile_;
        currentFile_ = included;
        // The included file keeps its own text alive while its tokens are made.
        auto text = std::make_unique<std::string>(std::move(contents));
        RunFile(*text, included, depth + 1);
        currentFile_ = saved;
    }

    // Turns the tokens of an #if or #elif into a truth value in three steps: settle `defined`,
    // expand macros, then replace leftover names and fractions by integers for ConditionEvaluator.
    // A reported error counts as false, so the branch is skipped.
    bool EvaluateCondition(const std::vector<Token>& rest, SourcePos pos) {
        // "defined X" is settled before expansion, as C requires.
        std::vector<Token> resolved;
        for (std::size_t i = 0; i < rest.size(); ++i) {
            if (rest[i].IsWord("defined")) {
                // Both "defined X" and "defined(X)" become a single literal 1 or 0. Were X
                // expanded first, its name would be replaced by its body and could no longer be
                // looked up.
                std::size_t j = i + 1;
                bool paren = j < rest.size() && rest[j].Is("(");
                if (paren) ++j;
                if (j >= rest.size() || rest[j].kind != TokenKind::Identifier) {
                    diagnostics_.Report(Diag::PreprocessorExpression, rest[i].pos, {"'defined' needs a name"});
                    return false;
                }
                Token value = rest[i];
                value.kind = TokenKind::IntLiteral;
                value.intValue = macros_.count(rest[j].text) ? 1 : 0;
                value.text = value.intValue ? "1" : "0";
                resolved.push_back(value);
                i = j;
                if (paren) {
                    if (i + 1 < rest.size() && rest[i + 1].Is(")")) ++i;
                }
                continue;
            }
            resolved.push_back(rest[i]);
        }
        std::vector<Token> expanded;
        std::size_t index = 0;
        std::set<std::string> disabled;
        Expand(resolved, index, resolved.size(), expanded, disabled, 0);
        // This runs after expansion, so a name still here has no value to give. For an undefined
        // FOO, "FOO > 2" becomes "0 > 2", and "FOO(3)" becomes "0(3)", which the evaluator rejects
        // at the parenthesis.
        for (Token& t : expanded) {
            if (t.kind == TokenKind::Identifier) {  // names left over are 0, as in C
                t.kind = TokenKind::IntLiteral;
                t.intValue = t.text == "true" ? 1 : 0;
            } else if (t.kind == TokenKind::FloatLiteral) {
                // Truncated as a cast would, when the integer can hold it.
                if (!(std::fabs(t.floatValue) < 9223372036854775808.0)) {
                    diagnostics_.Report(Diag::PreprocessorExpression, t.pos, {"'" + t.text + "' is out of range"});
                    return false;
                }
                t.kind = TokenKind::IntLiteral;
                t.intValue = static_cast<std::uint64_t>(static_cast<long long>(t.floatValue));
            }
        }
        long long value = 0;
        ConditionEvaluator evaluator(expanded, diagnostics_);
        if (!evaluator.Evaluate(pos, value)) return false;
        return value != 0;
    }

    // Expands tokens[index, end) into out. A macro's own name inside its expansion is painted so that
    // it is never expanded again, which is what stops "#define A A" and mutual recursion.
    void Expand(const std::vector<Token>& tokens, std::size_t& index, std::size_t end, std::vector<Token>& out,
                std::set<std::string>& disabled, int depth) {
        // Moving `index` to the end and setting the flag makes the callers unwind without
        // expanding more; the flag is not reset, so the message comes once per compile.
        if (depth > kExpansionDepthLimit) {
            if (!expansionOverflow_)
                diagnostics_.Report(Diag::NestingTooDeep, tokens[index < end ? index : 0].pos,
                                    {std::to_string(kExpansionDepthLimit)});
            expansionOverflow_ = true;
            index = end;
            return;
        }
        while (index < end) {
            // Tokens at depth 0 come straight from the source and are not charged here, while
            // those at deeper levels are copies made by expansion.
            if (expansionOverflow_ || (depth > 0 && !Spend(1, tokens[index].pos))) {
                index = end;
                return;
            }
            // This reference points into `tokens` and is used until the end of the iteration, so
            // `out` must be a different vector: pushing to it could otherwise move the token away.
            const Token& token = tokens[index];
            if (token.kind != TokenKind::Identifier || token.noExpand) {
                out.push_back(token);
                ++index;
                continue;
            }
            auto found = macros_.find(token.text);
            if (found == macros_.end() && token.text == "__LINE__") {
                // The line of the use, which inside an expansion is where the outermost macro was named.
                Token line = token;
                line.kind = TokenKind::IntLiteral;
                line.intValue = static_cast<std::uint64_t>(std::max(token.pos.line, 0));
                line.text = std::to_string(line.intValue);
                out.push_back(line);
                ++index;
                continue;
            }
            if (found == macros_.end()) {
                out.push_back(token);
                ++index;
                continue;
            }
            if (disabled.count(token.text)) {
                // The mark stays on the token after the name is enabled again, so a later rescan
                // that meets this token leaves it alone too.
                Token painted = token;
                painted.noExpand = true;
                out.push_back(painted);
                ++index;
                continue;
            }
            const Macro& macro = found->second;
            std::vector<Token> replacement;
            if (!macro.functionLike) {
                // Charged before the body is copied, so a large body cannot pass the limit first.
                if (!Spend(macro.body.size(), token.pos)) {
                    index = end;
                    return;
                }
                replacement = macro.body;
                ++index;
            } else {
                // A function-like name without a following "(" is an ordinary identifier.
                if (index + 1 >= end || !tokens[index + 1].Is("(")) {
                    out.push_back(token);
                    ++index;
                    continue;
                }
                // Splits the call into raw arguments, starting with one that may stay empty.
                // Commas inside nested parentheses belong to the argument.
                std::vector<std::vector<Token>> args;
                std::size_t j = index + 2;
                int parens = 0;
                args.emplace_back();
                bool closed = false;
                for (; j < end; ++j) {
                    const Token& t = tokens[j];
                    if (t.Is("("))
                        ++parens;
                    else if (t.Is(")")) {
                        if (parens == 0) {
                            closed = true;
                            break;
                        }
                        --parens;
                    } else if (t.Is(",") && parens == 0 && !(macro.variadic && args.size() > macro.parameters.size())) {
                        args.emplace_back();
                        continue;
                    }
                    args.back().push_back(t);
                }
                if (!closed) {
                    diagnostics_.Report(Diag::MacroArgumentCount, token.pos, {token.text});
                    index = end;
                    return;
                }
                // "F()" has been read as one empty argument. That is right for a macro with one
                // parameter, but one with no named parameters needs it to count as none.
                if (args.size() == 1 && args[0].empty() && macro.parameters.empty()) args.clear();
                std::size_t expected = macro.parameters.size() + (macro.variadic ? 1 : 0);
                // The variadic argument may be left out altogether; Substitute then treats it as
                // empty.
                if (args.size() != expected && !(macro.variadic && args.size() == macro.parameters.size())) {
                    diagnostics_.Report(Diag::MacroArgumentCount, token.pos, {token.text});
                    index = j + 1;
                    continue;
                }
                replacement = Substitute(macro, args, disabled, depth);
                index = j + 1;
            }
            // Results take the position of the call, so messages and __LINE__ refer to the place
            // of use and not to the #define. Arguments may have come from several lines, so their
            // line-start marks are cleared.
            for (Token& t : replacement) {
                t.pos = token.pos;
                t.lineStart = false;
            }
            if (!replacement.empty()) replacement[0].spaceBefore = token.spaceBefore;
            // The name was not in the set, as tested above, so the erase after the rescan restores
            // the set exactly as it was.
            disabled.insert(token.text);
            // The expansion is rescanned together with what follows, so that a function-like macro name
            // produced by an expansion can take its arguments from the source text.
            std::vector<Token> rescan = std::move(replacement);
            std::size_t consumedTail = 0;
            // `index` is already past the call, so this looks at the source that follows. With
            // "#define G F" and "#define F(x) x+1", "G(2)" yields F followed by "(2)"; the
            // parenthesised tokens are moved into the rescan, which then gives "2+1".
            if (!rescan.empty() && rescan.back().kind == TokenKind::Identifier && index < end &&
                tokens[index].Is("(")) {
                auto next = macros_.find(rescan.back().text);
                if (next != macros_.end() && next->second.functionLike && !disabled.count(rescan.back().text)) {
                    int parens = 0;
                    std::size_t k = index;
                    for (; k < end; ++k) {
                        if (tokens[k].Is("("))
                            ++parens;
                        else if (tokens[k].Is(")") && --parens == 0)
                            break;
                    }
                    // If the parenthesis is not closed within the range, nothing is taken and the
                    // name is rescanned alone.
                    if (k < end) {
                        rescan.insert(rescan.end(), tokens.begin() + static_cast<long>(index),
                                      tokens.begin() + static_cast<long>(k + 1));
                        consumedTail = k + 1 - index;
                    }
                }
            }
            index += consumedTail;
            std::size_t inner = 0;
            Expand(rescan, inner, rescan.size(), out, disabled, depth + 1);
            disabled.erase(token.text);
        }
    }

    // Counts tokens made by expansion; false, with the one message, once there have been too many.
    bool Spend(std::size_t tokens, SourcePos pos) {
        if (expansionOverflow_) return false;
        expansionTokens_ += tokens;
        if (expansionTokens_ <= kExpansionTokenLimit) return true;
        diagnostics_.Report(Diag::ExpansionTooLarge, pos, {std::to_string(kExpansionTokenLimit)});
        expansionOverflow_ = true;
        return false;
    }

    // Builds the body of a function-like macro with its arguments filled in. Beside # or ## a
    // parameter gives its argument as written; elsewhere the argument is fully expanded first. The
    // caller then rescans the result.
    std::vector<Token> Substitute(const Macro& macro, const std::vector<std::vector<Token>>& args,
                                  std::set<std::string>& disabled, int depth) {
        auto parameterIndex = [&](const Token& t) -> int {
            if (t.kind != TokenKind::Identifier) return -1;
            for (std::size_t p = 0; p < macro.parameters.size(); ++p)
                if (macro.parameters[p] == t.text) return static_cast<int>(p);
            // The variadic argument has the index just past the named ones, where the splitting in
            // Expand puts it.
            if (macro.variadic && t.text == "__VA_ARGS__") return static_cast<int>(macro.parameters.size());
            return -1;
        };
        auto argument = [&](int p) -> const std::vector<Token>& {
            static const std::vector<Token> empty;
            // An index past the end occurs when the variadic argument was omitted.
            return static_cast<std::size_t>(p) < args.size() ? args[static_cast<std::size_t>(p)] : empty;
        };
        std::vector<Token> result;
        const std::vector<Token>& body = macro.body;
        for (std::size_t i = 0; i < body.size(); ++i) {
            const Token& t = body[i];
            // Only a "#" directly before a parameter makes a string; another "#" is copied as an
            // ordinary token.
            if (t.Is("#") && i + 1 < body.size() && parameterIndex(body[i + 1]) >= 0) {
                Token str = t;
                str.kind = TokenKind::String;
                str.text = Spell(argument(parameterIndex(body[i + 1])));
                result.push_back(str);
                ++i;
                continue;
            }
            bool pasteNext = i + 1 < body.size() && body[i + 1].Is("##");
            bool pastePrev = i > 0 && body[i - 1].Is("##");
            if (t.Is("##")) continue;
            int p = parameterIndex(t);
            std::vector<Token> piece;
            if (p >= 0) {
                if (pasteNext || pastePrev) {
                    piece = argument(p);
                } else {
                    std::size_t k = 0;
                    const std::vector<Token>& raw = argument(p);
                    Expand(raw, k, raw.size(), piece, disabled, depth + 1);
                }
            } else {
                piece.push_back(t);
            }
            // A cut-short result can be returned here, because the overflow flag makes the
            // caller's rescan discard it.
            if (expansionOverflow_ || !Spend(piece.size(), t.pos)) return result;
            // Joins the last token so far with the first of this piece. For "a##b" called with x
            // and 1, the result holds "x", the "##" is skipped, and "x" + "1" is lexed as the one
            // token "x1". An empty argument on the right leaves "x" as it was.
            if (pastePrev && !result.empty() && !piece.empty()) {
                Token joined;
                std::string spelling = result.back().text + piece[0].text;
                if (TokenizeOne(spelling, result.back().pos, joined)) {
                    result.back() = joined;
                } else {
                    // The spelling does not form a single token, so the left token keeps its kind
                    // and takes the joined text.
                    result.back().text = spelling;
                }
                result.insert(result.end(), piece.begin() + 1, piece.end());
            } else {
                result.insert(result.end(), piece.begin(), piece.end());
            }
        }
        return result;
    }

    const PreprocessInput& input_;
    Diagnostics& diagnostics_;
    std::map<std::string, Macro> macros_;
    std::vector<Token> output_;
    std::set<int> onceFiles_;
    int currentFile_ = 0;
    // Set when expansion nests too deeply or makes too many tokens, and kept for the rest of the
    // compile.
    bool expansionOverflow_ = false;
    std::size_t expansionTokens_ = 0;
    int includeCount_ = 0;
    std::size_t includedBytes_ = 0;
    std::size_t lexedTokens_ = 0;
    // Set by whichever limit on reading is met first: depth, count, bytes or lexed tokens.
    bool includeBudgetSpent_ = false;
    SourcePos lastPos_{0, 1, 1};
};

}  // namespace

// A new object for each call, so macros and budgets do not carry over from one compile to the
// next.
std::vector<Token> Preprocess(const PreprocessInput& input, Diagnostics& diagnostics) {
    return Preprocessor(input, diagnostics).Run();
}

}  // namespace hlsl
