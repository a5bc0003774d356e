// The parser: tokens to a syntax tree, one function per grammar rule.
#include "platform/hlsl/Parser.hpp"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace hlsl {
namespace {

// Turns a token list into the globals, functions, structs and effect values of a Program by
// recursive descent. Free functions decide what a spelling means on its own, and the Parser adds
// what the source has declared so far, so the same word can read differently before and after a
// typedef. Tokens are not given back once consumed: where two rules begin alike, the parser peeks
// ahead first. An error that parsing can get past is only reported; any other is reported and then
// thrown as SyntaxError, which Run catches, so the first thrown error ends the whole parse.
struct SyntaxError {};

// Looked up for most identifiers the parser meets: hashed rather than walked.
const std::unordered_set<std::string> kQualifierWords = {
    "uniform",  "static",        "const",        "extern",      "shared", "volatile", "precise",         "export",
    "inline",   "row_major",     "column_major", "in",          "out",    "inout",    "nointerpolation", "linear",
    "centroid", "noperspective", "sample",       "groupshared", "snorm",  "unorm"};

// ExpectIdentifier refuses these as names, and ParsePrimary refuses them in expressions.
// "unsigned" is among them and still begins a type, because StartsType and ParseType ask
// IsUnsignedInt before this table matters.
const std::unordered_set<std::string> kReservedWords = {
    "auto",    "case",         "catch",    "char",        "class",     "const_cast", "default",
    "delete",  "dynamic_cast", "enum",     "explicit",    "friend",    "goto",       "long",
    "mutable", "new",          "operator", "private",     "protected", "public",     "reinterpret_cast",
    "short",   "signed",       "sizeof",   "static_cast", "template",  "this",       "throw",
    "try",     "typename",     "union",    "unsigned",    "using",     "virtual"};

// Leaves base untouched when the word is unknown, so a caller must test the result or be sure that
// the word is in the table. The minimum-precision words map onto the full types: "min16float"
// gives Float and "min12int" gives Int.
bool ParseBaseWord(const std::string& word, BaseType& base) {
    static const std::map<std::string, BaseType> words = {
        {"bool", BaseType::Bool},     {"int", BaseType::Int},          {"uint", BaseType::Uint},
        {"dword", BaseType::Uint},    {"half", BaseType::Half},        {"float", BaseType::Float},
        {"double", BaseType::Double}, {"min16float", BaseType::Float}, {"min10float", BaseType::Float},
        {"min16int", BaseType::Int},  {"min12int", BaseType::Int},     {"min16uint", BaseType::Uint}};
    auto it = words.find(word);
    if (it == words.end()) return false;
    base = it->second;
    return true;
}

// "float", "float3", "float4x4", "int2x3", ... without the vector<> and matrix<> forms.
bool ParseNumericTypeWord(const std::string& word, Type& type) {
    // Asked of nearly every identifier the parser meets, so nothing here allocates until a base matches.
    static constexpr std::string_view bases[] = {"bool",       "int",      "uint",     "dword",
                                                 "half",       "float",    "double",   "min16float",
                                                 "min10float", "min16int", "min12int", "min16uint"};
    // A prefix match alone does not settle it: what follows the base must be nothing, one digit
    // from 1 to 4, or digit, x, digit. "float3x4" leaves "3x4" and becomes a matrix of 3 by 4.
    // "float5" and "floaty" fit no form under any base, so they stay ordinary identifiers.
    for (const std::string_view prefix : bases) {
        if (word.compare(0, prefix.size(), prefix) != 0) continue;
        const std::string_view rest = std::string_view(word).substr(prefix.size());
        BaseType base;
        // The result is not tested, because the words in bases are exactly the keys of
        // ParseBaseWord's table. A word added to bases alone would leave base uninitialised here.
        ParseBaseWord(std::string(prefix), base);
        if (rest.empty()) {
            type = Type::Scalar(base);
            return true;
        }
        if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '4') {
            type = Type::Vector(base, rest[0] - '0');
            return true;
        }
        if (rest.size() == 3 && rest[0] >= '1' && rest[0] <= '4' && rest[1] == 'x' && rest[2] >= '1' &&
            rest[2] <= '4') {
            type = Type::Matrix(base, rest[0] - '0', rest[2] - '0');
            return true;
        }
    }
    return false;
}

// Tries the exact spelling first and the lower-case one second, so "sampler2D" is a type but
// "SAMPLER2D" is not, while "TEXTURE" falls back to the entry for "texture". Effect state objects
// borrow the entry of "string": they get a type that can be declared, with no sampler shape.
bool ParseObjectTypeWord(const std::string& word, Type& type) {
    static const std::map<std::string, std::pair<BaseType, SamplerShape>> words = {
        {"sampler", {BaseType::Sampler, SamplerShape::Generic}},
        {"sampler1D", {BaseType::Sampler, SamplerShape::Dim1}},
        {"sampler2D", {BaseType::Sampler, SamplerShape::Dim2}},
        {"sampler3D", {BaseType::Sampler, SamplerShape::Dim3}},
        {"samplerCUBE", {BaseType::Sampler, SamplerShape::Cube}},
        {"sampler_state", {BaseType::Sampler, SamplerShape::Generic}},
        {"SamplerState", {BaseType::Sampler, SamplerShape::Generic}},
        {"texture", {BaseType::Texture, SamplerShape::None}},
        {"Texture", {BaseType::Texture, SamplerShape::None}},
        {"texture1D", {BaseType::Texture, SamplerShape::Dim1}},
        {"texture2D", {BaseType::Texture, SamplerShape::Dim2}},
        {"texture3D", {BaseType::Texture, SamplerShape::Dim3}},
        {"textureCUBE", {BaseType::Texture, SamplerShape::Cube}},
        {"Texture1D", {BaseType::Texture, SamplerShape::Dim1}},
        {"Texture2D", {BaseType::Texture, SamplerShape::Dim2}},
        {"Texture3D", {BaseType::Texture, SamplerShape::Dim3}},
        {"TextureCube", {BaseType::Texture, SamplerShape::Cube}},
        {"string", {BaseType::String, SamplerShape::None}},
        // Shader objects of effect files hold compiled shaders; a shader never reads them.
        {"VertexShader", {BaseType::String, SamplerShape::None}},
        {"PixelShader", {BaseType::String, SamplerShape::None}},
        {"vertexshader", {BaseType::String, SamplerShape::None}},
        {"pixelshader", {BaseType::String, SamplerShape::None}}};
    // Effect state objects and the shader objects of later models: declared beside shaders, read by effects.
    static const std::set<std::string> stateObjects = {
        "BlendState",     "DepthStencilState", "RasterizerState", "SamplerComparisonState",
        "GeometryShader", "HullShader",        "DomainShader",    "ComputeShader",
        "stateblock",     "StateBlock"};
    auto it = words.find(word);
    if (it == words.end()) {
        // "string" and "texture" are words in any case ("String", "teXture").
        std::string lower = word;
        for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lower == "string" || lower == "texture")
            it = words.find(lower);
        else if (stateObjects.count(word))
            it = words.find("string");
        if (it == words.end()) return false;
    }
    // Starts again from a fresh Type, so nothing a caller left in the variable (a struct
    // definition, a packing) leaks into the object type.
    type = Type{};
    type.cls = TypeClass::Object;
    type.base = it->second.first;
    type.sampler = it->second.second;
    return true;
}

std::string Lower(const std::string& word) {
    std::string lower = word;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// "DWORD", "Matrix", "vectoR": spellings of built-in words that are types in any case (without template
// arguments), unless a typedef takes them.
bool IsWordOfAnyCase(const std::string& word, Type& type) {
    // The three words have five or six letters, so the length alone turns most identifiers away
    // before a string is copied.
    if (word.size() != 5 && word.size() != 6) return false;  // none of the three: no lower-case copy
    const std::string lower = Lower(word);
    if (lower == "dword")
        type = Type::Scalar(BaseType::Uint);
    else if (lower == "vector")
        type = Type::Vector(BaseType::Float, 4);
    else if (lower == "matrix")
        type = Type::Matrix(BaseType::Float, 4, 4);
    else
        return false;
    return true;
}

// The spellings of object types that no typedef may take; other spellings of "string" may be taken.
bool IsExactObjectWord(const std::string& word) {
    // Only the yes or no of ParseObjectTypeWord is wanted. "sampler2D" and "String" give true
    // here, while "sTring" gives false although it also parses as a type, which leaves it free for
    // a typedef.
    Type scratch;
    if (!ParseObjectTypeWord(word, scratch)) return false;
    std::string lower = word;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return (lower != "string" && lower != "texture") || word == "string" || word == "String" || word == "texture" ||
           word == "Texture";
}

// "TEXCOORD0_centroid" asks for centroid sampling of TEXCOORD0; the software rasterizer samples at
// pixel centres anyway, so the suffix only has to be understood.
std::string WithoutCentroid(const std::string& semantic) {
    static const std::string suffix = "_centroid";
    // A semantic no longer than the suffix is returned whole. The test also keeps the unsigned
    // subtraction below from wrapping, and it means that a bare "_centroid" never becomes an empty
    // semantic.
    if (semantic.size() <= suffix.size()) return semantic;
    const std::size_t at = semantic.size() - suffix.size();
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(semantic[at + i])) != suffix[i]) return semantic;
    // "TEXCOORD0_centroid" has 18 characters and the suffix 9, so the cut falls at 9 and
    // "TEXCOORD0" is left.
    return semantic.substr(0, at);
}

// Holds the state of one run: the position, the names that are types at this point, and a few
// flags that tell inner rules where they stand. Most rule functions expect the position on the
// first token of their rule and leave it just behind the last one. The tokens, program and
// diagnostics are held by reference and must outlive the parser.
class Parser {
public:
    Parser(const std::vector<Token>& tokens, Program& program, Diagnostics& diagnostics, std::string profile)
        : tokens_(tokens), program_(program), diagnostics_(diagnostics), profile_(std::move(profile)) {}

    // A true result means only that the whole token list was read. Errors that are reported
    // without a throw, such as a redefinition, still end in true, so the caller has to look at the
    // diagnostics as well. After false the program holds whatever was added before the error.
    bool Run() {
        try {
            while (!AtEnd()) TopLevel();
        } catch (const SyntaxError&) {
            return false;
        }
        return true;
    }

private:
    // ---- token access

    const Token& Peek(std::size_t ahead = 0) const {
        // Looking beyond the end gives the last token again, so lookahead needs no bounds check of
        // its own. This relies on a list that is not empty and whose last token is EndOfFile.
        std::size_t i = pos_ + ahead;
        return i < tokens_.size() ? tokens_[i] : tokens_.back();
    }
    bool AtEnd() const { return Peek().kind == TokenKind::EndOfFile; }
    const Token& Next() {
        const Token& t = Peek();
        // The position never leaves the last token: at the end, Next hands out EndOfFile again and
        // again. A loop that skips tokens therefore has to test for the end itself, or it would
        // never stop. The returned reference points into the token list, so it stays valid after
        // later calls.
        if (pos_ < tokens_.size() - 1) ++pos_;
        return t;
    }
    bool Accept(const char* punct) {
        if (Peek().Is(punct)) {
            Next();
            return true;
        }
        return false;
    }
    bool AcceptWord(const char* word) {
        if (Peek().IsWord(word)) {
            Next();
            return true;
        }
        return false;
    }
    // Chooses between three errors: the source ended, a stray character, or a token in the wrong
    // place. A one-character punctuation token outside the listed set, such as "@", counts as a
    // stray character. String tokens get their quotes back in the message, since their text is
    // held without them. It does not return, so callers may go on as if their test had succeeded.
    [[noreturn]] void Unexpected(const Token& t) {
        if (t.kind == TokenKind::EndOfFile)
            diagnostics_.Report(Diag::UnexpectedEndOfFile, t.pos);
        else if (t.kind == TokenKind::Punct && t.text.size() == 1 &&
                 std::string("{}[]();,.?:~!+-*/%<>=&|^#'").find(t.text) == std::string::npos &&
                 !std::isalnum(static_cast<unsigned char>(t.text[0])))
            diagnostics_.Report(Diag::IllegalCharacter, t.pos);
        else
            diagnostics_.Report(Diag::UnexpectedToken, t.pos,
                                {t.kind == TokenKind::String ? "\"" + t.text + "\"" : t.text});
        throw SyntaxError{};
    }
    const Token& Expect(const char* punct) {
        if (!Peek().Is(punct)) Unexpected(Peek());
        return Next();
    }
    std::string ExpectIdentifier() {
        // A type name is refused as well, so a declaration like "float float3" fails here.
        // ParseDeclarators and ParseTypedef, which let some names of types be taken, read the name
        // token themselves. "precise" is the one qualifier word that may serve as a name.
        const Token& t = Peek();
        if (t.kind != TokenKind::Identifier || kReservedWords.count(t.text) || IsTypeName(t.text) ||
            (kQualifierWords.count(t.text) && t.text != "precise") || IsStatementWord(t.text))
            Unexpected(t);
        Next();
        return t.text;
    }
    // "case" and "default" are not listed, because kReservedWords already keeps them from being
    // names.
    static bool IsStatementWord(const std::string& w) {
        // Compared as views, which tell lengths apart before they look at a character.
        static constexpr std::string_view kWords[] = {"if",     "else",    "for",      "while",   "do",
                                                      "return", "break",   "continue", "discard", "switch",
                                                      "struct", "typedef", "true",     "false"};
        return std::find(std::begin(kWords), std::end(kWords), std::string_view(w)) != std::end(kWords);
    }

    // Guards the call stack: a rule that can recurse creates one on entry, and its destructor
    // takes the level back on each way out. When the limit is passed, the constructor throws and
    // its own destructor does not run, which leaves the count one too high; that does no harm, as
    // the error ends the parse.
    struct Depth {
        Parser& p;
        explicit Depth(Parser& parser) : p(parser) {
            if (++p.depth_ > kNestingLimit) {
                p.diagnostics_.Report(Diag::NestingTooDeep, p.Peek().pos, {std::to_string(kNestingLimit)});
                throw SyntaxError{};
            }
        }
        ~Depth() { --p.depth_; }
    };

    // ---- types

    bool IsTypeName(const std::string& word) const {
        // This test has to come first: a local variable named "float" must read as a variable
        // although the built-in word and any typedef of that name still exist. The entry goes away
        // when the variable's block ends.
        if (shadowed_.count(word)) return false;  // a local variable took the name
        return IsBuiltInTypeWord(word) || typeNames_.count(word);
    }
    // Asked several times of every identifier, and the answer depends on the word alone: worked out once
    // per word of the source.
    bool IsBuiltInTypeWord(const std::string& word) const {
        // One lookup serves both cases: try_emplace inserts a provisional false for a new word,
        // and made tells whether the real answer still has to be worked out. Typedefs and
        // shadowing must stay out of this cache, because they change during the parse; IsTypeName
        // adds them.
        auto [known, made] = builtInTypeWords_.try_emplace(word, false);
        if (made) {
            Type scratch;
            known->second = ParseNumericTypeWord(word, scratch) || ParseObjectTypeWord(word, scratch) ||
                            word == "void" || IsWordOfAnyCase(word, scratch);
        }
        return known->second;
    }
    bool StartsType(std::size_t ahead = 0) const {
        const Token& t = Peek(ahead);
        return t.kind == TokenKind::Identifier && (IsTypeName(t.text) || t.text == "struct" || IsUnsignedInt(ahead));
    }
    // "unsigned int", "unsigned int3", "unsigned Int" for a typedef of an int type: the C spelling of uint.
    bool IsUnsignedInt(std::size_t ahead) const {
        // Looks at two tokens, so callers that step over the type by hand must step once more than
        // for a one-word type.
        if (!Peek(ahead).IsWord("unsigned") || Peek(ahead + 1).kind != TokenKind::Identifier) return false;
        const std::string& word = Peek(ahead + 1).text;
        Type type;
        // A typedef is asked before the built-in words, in the same order as in ParseType. The
        // prefix test then keeps out other integer words: "min16int" also has the base Int, yet
        // "unsigned min16int" is no type.
        if (auto named = typeNames_.find(word); named != typeNames_.end())
            type = named->second;
        else if (word.rfind("int", 0) != 0 || !ParseNumericTypeWord(word, type))
            return false;
        return type.IsNumeric() && type.base == BaseType::Int;
    }
    // After '(' at Peek(0): whether "( qualifiers type dimensions )" follows, which makes a cast. A
    // constructor such as "(float3(1, 1, 1) - c)" begins the same way but is a parenthesised expression.
    bool IsCastAhead() const {
        // Index 0 is the parenthesis. For "(unsigned int)x" i stands at 1 on "unsigned", moves to
        // 2 for the extra word and to 3 for the type, where ")" makes it a cast. For "(float3(1,
        // 1, 1) - c)" i is 2 after the type and finds "(", so it is an expression.
        std::size_t i = 1;
        while (Peek(i).kind == TokenKind::Identifier && kQualifierWords.count(Peek(i).text) &&
               Peek(i).text != "precise")
            ++i;
        if (Peek(i).IsWord("precise") && StartsType(i + 1)) ++i;
        // A struct settles it at once, without a look for the closing parenthesis, since no
        // expression can begin with that word.
        if (Peek(i).IsWord("struct")) return true;
        if (IsUnsignedInt(i))
            ++i;
        else if (!StartsType(i))
            return false;
        ++i;
        if (Peek(i).Is("<")) {
            // Steps over the arguments of a type such as "vector<float, 3>" by counting angle
            // brackets. The end of the source must be tested here, because Peek would go on
            // returning the last token and the loop would not finish.
            int level = 0;
            do {
                if (Peek(i).kind == TokenKind::EndOfFile) return false;
                if (Peek(i).Is("<"))
                    ++level;
                else if (Peek(i).Is(">"))
                    --level;
                ++i;
            } while (level > 0);
        }
        // Steps over array sizes without reading them: for "(float[2])x" the index goes from "["
        // at 2 to "]" at 4 and on to ")" at 5. WithLiteralDimensions checks the sizes when the
        // cast is really parsed.
        while (Peek(i).Is("[")) {
            while (!Peek(i).Is("]")) {
                if (Peek(i).kind == TokenKind::EndOfFile) return false;
                ++i;
            }
            ++i;
        }
        return Peek(i).Is(")");
    }
    // Separates "float3 x = ..." from "float3(1, 2, 3);", both of which begin with a type: only a
    // name or "<" after the type makes a declaration. A leading qualifier settles it without a
    // look at the type. "precise" counts as one here only before a type, so "precise = 1;" remains
    // an expression.
    bool StartsDeclaration() const {
        std::size_t i = 0;
        while (Peek(i).kind == TokenKind::Identifier && kQualifierWords.count(Peek(i).text) &&
               !(Peek(i).text == "precise" && !StartsType(i + 1)))
            ++i;
        if (i > 0) return true;
        if (Peek().IsWord("typedef") || Peek().IsWord("struct")) return true;
        // "T name" or "T<" ... : a type followed by a declarator name
        return StartsType() && (Peek(1).kind == TokenKind::Identifier || Peek(1).Is("<")) && !Peek(1).Is("(");
    }

    // qualifiers := { 'uniform' | 'static' | 'const' | 'in' | 'out' | 'inout' | 'row_major' | ... }
    Qualifiers ParseQualifiers() {
        Qualifiers q;
        // These flags hold the direction words met before the current one, and are updated only
        // after the duplicate test. That is how "in out" passes while "in in" and "inout in" are
        // reported.
        bool sawIn = false, sawOut = false, sawInout = false;
        std::set<std::string> seen;
        while (Peek().kind == TokenKind::Identifier && kQualifierWords.count(Peek().text)) {
            // "precise" is no keyword: a qualifier only when a type or qualifier follows.
            if (Peek().text == "precise" &&
                !(StartsType(1) || (Peek(1).kind == TokenKind::Identifier && kQualifierWords.count(Peek(1).text))))
                break;
            const SourcePos at = Peek().pos;
            std::string w = Next().text;
            if (w == "uniform")
                q.isUniform = true;
            else if (w == "static")
                q.isStatic = true;
            else if (w == "const")
                q.isConst = true;
            else if (w == "extern")
                q.isExtern = true;
            else if (w == "shared")
                q.isShared = true;
            else if (w == "volatile")
                q.isVolatile = true;
            else if (w == "export")
                q.isExport = true;
            else if (w == "in")
                q.in = true;
            else if (w == "out")
                q.out = true;
            else if (w == "inout")
                q.inout = true;
            else if (w == "row_major" || w == "column_major") {
                const Packing p = w == "row_major" ? Packing::RowMajor : Packing::ColumnMajor;
                // "row_major column_major" is no repetition of a word, so the duplicate test below
                // lets it through. The conflict is only noted here, and ApplyPacking reports it
                // once the type is known.
                if (q.packing != Packing::Default && q.packing != p) q.bothPackings = true;
                q.packing = p;
            }
            // "in out" is inout; any other repetition of a word is refused.
            const bool direction = w == "in" || w == "out" || w == "inout";
            // The word is reported and parsing goes on with the flags already set, so a repeated
            // qualifier does not hide later errors.
            if ((w == "in" && (sawIn || q.inout)) || (w == "out" && (sawOut || q.inout)) ||
                (w == "inout" && (sawIn || sawOut || sawInout)) || (!direction && !seen.insert(w).second))
                diagnostics_.Report(Diag::DuplicateUsage, at);
            sawIn = sawIn || w == "in";
            sawOut = sawOut || w == "out";
            sawInout = sawInout || w == "inout";
        }
        return q;
    }

    // type := numeric-word | 'vector' [ '<' base ',' n '>' ] | 'matrix' [ '<' base ',' r ',' c '>' ]
    //       | 'struct' [name] [ '{' fields '}' ] | typedef-name | object-word
    Type ParseType() {
        // The order of the tests matters. "unsigned" comes first because it spans two words, and
        // typedefs come before the built-in words so that a local "typedef float2 float;" wins.
        // The spellings in any case come last, which leaves "vector<...>" and "matrix<...>" to the
        // branch that reads their arguments.
        const Token& t = Peek();
        if (t.kind != TokenKind::Identifier) Unexpected(t);
        Type type;
        if (t.text == "struct") return ParseStruct();
        if (IsUnsignedInt(0)) {
            Next();
            const std::string& word = Next().text;
            if (auto named = typeNames_.find(word); named != typeNames_.end())
                type = named->second;
            else
                ParseNumericTypeWord(word, type);
            // Only the base changes: "unsigned int3" is read as int3 and becomes a vector of three
            // uints, and a typedef of an int type keeps its shape in the same way.
            return type.WithBase(BaseType::Uint);
        }
        if (t.text == "void") {
            Next();
            return Type::Void();
        }
        // A typedef may take a spelling of a word that is a type in any case ("typedef float4 sTring").
        if (auto named = typeNames_.find(t.text); named != typeNames_.end()) {
            Next();
            return named->second;
        }
        if (ParseNumericTypeWord(t.text, type) || ParseObjectTypeWord(t.text, type)) {
            Next();
            if (type.IsObject() && Peek().Is("<")) SkipAngles();  // Texture2D<float4>
            return type;
        }
        if (t.text == "vector" || t.text == "matrix") {
            bool isVector = t.text == "vector";
            Next();
            // Without arguments these words mean four floats and four by four floats. With them,
            // "vector<int, 3>" gives three ints and "matrix<float, 3, 4>" gives 3 rows and 4
            // columns.
            if (!Accept("<")) return isVector ? Type::Vector(BaseType::Float, 4) : Type::Matrix(BaseType::Float, 4, 4);
            const Token& b = Next();
            BaseType base;
            if (b.kind != TokenKind::Identifier || !ParseBaseWord(b.text, base)) Unexpected(b);
            Expect(",");
            int r = ParseSmallInt();
            int c = 1;
            if (!isVector) {
                Expect(",");
                c = ParseSmallInt();
            }
            Expect(">");
            return isVector ? Type::Vector(base, r) : Type::Matrix(base, r, c);
        }
        if (IsWordOfAnyCase(t.text, type)) {
            Next();
            return type;
        }
        UnknownTypeOrUnexpected(t);
    }
    // "foo x" where foo names no type: the reference compiler says what it did not recognise.
    [[noreturn]] void UnknownTypeOrUnexpected(const Token& t) {
        // Two identifiers in a row look like a declaration with a type that was never declared, so
        // the message names the type. A reserved word in that place is reported as an unexpected
        // token instead.
        if (t.kind == TokenKind::Identifier && Peek(1).kind == TokenKind::Identifier && !kReservedWords.count(t.text)) {
            diagnostics_.Report(Diag::UnknownType, t.pos, {t.text});
            throw SyntaxError{};
        }
        Unexpected(t);
    }
    // Reads a vector or matrix size. The value is limited to 1 to 4 before the cast to int, so
    // nothing is cut off.
    int ParseSmallInt() {
        const Token& t = Next();
        if (t.kind != TokenKind::IntLiteral || t.intValue < 1 || t.intValue > 4) Unexpected(t);
        return static_cast<int>(t.intValue);
    }
    // Drops the arguments of an object type, nested brackets included. The caller has already seen
    // the opening bracket, so the depth is 1 after the first turn and the loop ends just behind
    // the bracket that matches it.
    void SkipAngles() {
        int depth = 0;
        do {
            if (Peek().Is("<"))
                ++depth;
            else if (Peek().Is(">"))
                --depth;
            else if (AtEnd())
                Unexpected(Peek());
            Next();
        } while (depth > 0);
    }

    // struct := 'struct' [name] [ '{' { qualifiers type declarator-list ';' } '}' ]
    Type ParseStruct() {
        SourcePos pos = Next().pos;
        std::string name;
        if (Peek().kind == TokenKind::Identifier && !Peek().Is("{")) {
            name = Next().text;
            // With neither a body nor a base following, this is a use of a struct declared
            // earlier, as in "struct Light l;". The name must then already stand for a struct.
            if (!Peek().Is("{") && !Peek().Is(":")) {
                auto it = typeNames_.find(name);
                if (it == typeNames_.end() || !it->second.IsStruct()) {
                    diagnostics_.Report(Diag::UnknownType, pos, {name});
                    throw SyntaxError{};
                }
                return it->second;
            }
        }
        auto def = std::make_shared<StructDef>();
        def->name = name;
        // struct B : A { ... }: B begins with A's fields.
        if (!name.empty() && Accept(":")) {
            const Token& baseName = Next();
            auto base = typeNames_.find(baseName.text);
            if (baseName.kind != TokenKind::Identifier || base == typeNames_.end() || !base->second.IsStruct()) {
                diagnostics_.Report(Diag::UnknownType, baseName.pos, {baseName.text});
                throw SyntaxError{};
            }
            // The base's fields are copied in ahead of the struct's own. The redefinition test
            // below runs over the same list, so it also catches a member that repeats a name from
            // the base.
            def->fields = base->second.structDef->fields;
        }
        Depth depth(*this);
        Expect("{");
        while (!Accept("}")) {
            if (ConsumePragma()) continue;
            Qualifiers q = ParseQualifiers();
            Type fieldType = ApplyPacking(ParseType(), q);
            // Array sizes belong to one declarator: in "float a[2], b;" each turn starts from
            // fieldType again, so b stays a plain float.
            do {
                StructField field;
                field.pos = Peek().pos;
                field.name = ExpectIdentifier();
                if (q.isUniform) diagnostics_.Report(Diag::UniformMember, field.pos, {field.name});
                Type t = WithLiteralDimensions(fieldType);
                while (Accept(":")) field.semantic = WithoutCentroid(Next().text);  // the last of several counts
                ParseAnnotations(true);
                for (const StructField& other : def->fields)
                    if (other.name == field.name) diagnostics_.Report(Diag::Redefinition, field.pos, {field.name});
                field.type = std::make_shared<Type>(t);
                def->fields.push_back(std::move(field));
            } while (Accept(","));
            Expect(";");
        }
        // A struct needs at least one field, and inherited ones count. The token reported is the
        // one behind the closing brace.
        if (def->fields.empty()) Unexpected(Peek());
        // The sum is kept in 64 bits, because many fields that are each within the limit can add
        // up to far more than one field may hold.
        std::int64_t components = 0;
        for (const StructField& f : def->fields) components += f.type->Components();
        if (components > kTypeComponentLimit) {
            diagnostics_.Report(Diag::TypeTooLarge, pos, {std::to_string(kTypeComponentLimit)});
            throw SyntaxError{};
        }
        Type type;
        type.cls = TypeClass::Struct;
        type.structDef = def;
        // The definition is recorded whether or not the struct has a name. The name becomes a type
        // only below, after the fields were read, so a struct cannot hold itself as a member.
        program_.structs.push_back(def);
        if (!name.empty()) {
            if (typeNames_.count(name)) diagnostics_.Report(Diag::Redefinition, pos, {name});
            typeNames_[name] = type;
        }
        return type;
    }

    // Majority belongs to matrices alone: a struct or array keeps what its members were given
    // when they were declared.
    // '[' n ']' ... after a name where only literal sizes are accepted (struct fields, typedefs, casts).
    Type WithLiteralDimensions(Type type) {
        // The sizes are gathered first and applied backwards. For "float m[2][3]" dims is {2, 3}:
        // the type is wrapped in 3 first and then in 2, which gives two elements of three floats
        // each, as in C.
        std::vector<int> dims;
        // A type without components counts as one. Otherwise the product would stay at zero, and
        // the limit would never stop a huge array of such a type.
        std::int64_t components = std::max(1, type.Components());
        while (Accept("[")) {
            const Token& n = Next();
            if (n.kind != TokenKind::IntLiteral || n.intValue == 0) Unexpected(n);
            // Each size is checked before it is multiplied in and the product after every step, so
            // the 64-bit product starts each turn within bounds and the cast to int loses nothing.
            if (n.intValue > static_cast<std::uint64_t>(kArrayElementLimit)) {
                diagnostics_.Report(Diag::ArrayTooLarge, n.pos, {std::to_string(kArrayElementLimit)});
                throw SyntaxError{};
            }
            components *= static_cast<std::int64_t>(n.intValue);
            if (components > kTypeComponentLimit) {
                diagnostics_.Report(Diag::TypeTooLarge, n.pos, {std::to_string(kTypeComponentLimit)});
                throw SyntaxError{};
            }
            dims.push_back(static_cast<int>(n.intValue));
            Expect("]");
        }
        for (auto d = dims.rbegin(); d != dims.rend(); ++d) type = Type::Array(type, *d);
        return type;
    }

    Type ApplyPacking(Type type, const Qualifiers& q) {
        const Type* element = &type;
        while (element->IsArray()) element = element->element.get();
        // The innermost element is tested rather than the type, so a typedef of an array of
        // matrices may carry the qualifier without an error. The array itself is returned
        // unchanged further down.
        if (q.packing != Packing::Default && !element->IsMatrix()) {
            diagnostics_.Report(Diag::PackingOfNonMatrix, Peek().pos);
            return type;
        }
        if (q.bothPackings) {
            diagnostics_.Report(Diag::ConflictingPacking, Peek().pos);
            return type;
        }
        if (!type.IsMatrix()) return type;
        // Here the qualifier contradicts the order fixed by the type itself, and this conflict
        // ends the parse, unlike the two above, which are reported and passed over.
        if (q.packing != Packing::Default && type.packing != Packing::Default && q.packing != type.packing) {
            diagnostics_.Report(Diag::ConflictingPacking, Peek().pos);
            throw SyntaxError{};
        }
        Packing p = q.packing != Packing::Default      ? q.packing
                    : type.packing != Packing::Default ? type.packing
                                                       : pragmaPacking_;
        type.packing = p;
        return type;
    }

    bool ConsumePragma() {
        if (Peek().kind == TokenKind::PragmaPackRowMajor) {
            pragmaPacking_ = Packing::RowMajor;
            Next();
            return true;
        }
        if (Peek().kind == TokenKind::PragmaPackColumnMajor) {
            pragmaPacking_ = Packing::ColumnMajor;
            Next();
            return true;
        }
        return false;
    }

    // ---- effects

    static bool IsWordInAnyCase(const Token& t, const char* word) {
        if (t.kind != TokenKind::Identifier) return false;
        const std::string& text = t.text;
        std::size_t i = 0;
        for (; word[i] && i < text.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(text[i])) != word[i]) return false;
        return !word[i] && i == text.size();
    }
    // "technique" in any case; the later models' words only as written.
    static bool IsTechniqueWord(const Token& t) {
        return IsWordInAnyCase(t, "technique") || t.IsWord("technique10") || t.IsWord("technique11");
    }

    // technique := technique-word [name] [annotations] '{' { pass } '}'
    // pass := 'pass' [name] [annotations] state-block
    void ParseTechnique() {
        // Technique and pass names are read and dropped; what remains of a technique in the
        // program is its annotation values and the values its passes assign.
        Next();
        if (Peek().kind == TokenKind::Identifier) Next();
        ParseAnnotations(true);
        Depth depth(*this);
        Expect("{");
        while (!Accept("}")) {
            if (!IsWordInAnyCase(Peek(), "pass")) Unexpected(Peek());
            Next();
            if (Peek().kind == TokenKind::Identifier) Next();
            ParseAnnotations(true);
            StateBlock pass = ParseStateBlock(true);
            // A state without a value, such as a compiled shader or a nested sampler block, has no
            // expression to check and is left out. The number of globals declared so far goes with
            // each value, which records which variables stood above it.
            for (StateAssignment& a : pass.states)
                if (a.value) program_.effectValues.push_back({std::move(a.value), program_.globals.size(), true});
        }
    }

    // fxgroup := 'fxgroup' name [annotations] '{' { technique } '}'
    void ParseFxGroup() {
        Next();
        ExpectIdentifier();
        ParseAnnotations(true);
        Depth depth(*this);
        Expect("{");
        while (!Accept("}")) {
            if (!IsTechniqueWord(Peek())) Unexpected(Peek());
            ParseTechnique();
        }
    }

    // annotations := '<' { qualifiers type name dimensions '=' value { ',' name dimensions '=' value } ';' } '>'
    // Each value is checked where it stands; the names are the annotation's own and no variables.
    void ParseAnnotations(bool allowed) {
        // Callers invoke this wherever annotations could stand, so their absence is no error.
        // Where they are not allowed, as after a local variable, the first token inside the
        // brackets is reported.
        if (!Peek().Is("<")) return;
        Depth depth(*this);
        Next();
        std::set<std::string> names;
        while (!Accept(">")) {
            if (!allowed) Unexpected(Peek());
            Qualifiers q = ParseQualifiers();
            // The type is dropped, but parsing it and applying the packing still reports what is
            // wrong with it.
            ApplyPacking(ParseType(), q);
            do {
                const SourcePos pos = Peek().pos;
                const std::string name = ExpectIdentifier();
                // Sizes are optional and are not compared with the value: "[]" and "[3]" both
                // pass, but an expression in the brackets does not.
                while (Accept("[")) {
                    if (Accept("]")) continue;
                    const Token& n = Next();
                    if (n.kind != TokenKind::IntLiteral) Unexpected(n);
                    Expect("]");
                }
                // The set lives for one pair of angle brackets, so an annotation may share its
                // name with a variable or with an annotation elsewhere. A repetition is reported
                // and its value is still read.
                if (!names.insert(name).second) diagnostics_.Report(Diag::Redefinition, pos, {name});
                Expect("=");
                // The flag stops ParseBinary at an operator that begins with ">". The earlier
                // value is put back rather than cleared, so a nested use leaves the outer one
                // intact.
                const bool outer = inAnnotation_;
                inAnnotation_ = true;
                ExprPtr value = ParseInitializer();
                inAnnotation_ = outer;
                program_.effectValues.push_back({std::move(value), program_.globals.size(), false});
            } while (Accept(","));
            Expect(";");
        }
    }

    // state-block := '{' { state [ '[' integer ']' ] '=' state-value ';' } '}'
    // A pass also takes the later models' calls: "SetVertexShader(CompileShader(vs_4_0, VS()));".
    StateBlock ParseStateBlock(bool pass) {
        Depth depth(*this);
        StateBlock block;
        block.pos = Expect("{").pos;
        while (!Accept("}")) {
            StateAssignment a;
            a.pos = Peek().pos;
            const Token& name = Next();
            if (name.kind != TokenKind::Identifier) Unexpected(name);
            a.state = name.text;
            // Such a call is skipped up to its matching parenthesis and leaves no entry in the
            // block. Outside a pass the same text fails at the expected "=".
            if (pass && Peek().Is("(")) {
                SkipParentheses();
                Expect(";");
                continue;
            }
            // Only a literal index: not even a constant expression.
            if (Accept("[")) {
                const Token& n = Next();
                // The bound is the largest int, so the cast on the next line keeps the value.
                if (n.kind != TokenKind::IntLiteral || n.intValue > 0x7FFFFFFF) Unexpected(n);
                a.index = static_cast<int>(n.intValue);
                Expect("]");
            }
            Expect("=");
            a.value = ParseStateValue();
            Expect(";");
            block.states.push_back(std::move(a));
        }
        return block;
    }

    // state-value := 'compile' profile name arguments | 'asm' '{' ... '}' | 'sampler_state' state-block
    //              | 'stateblock_state' state-block | '<' name '>' | initializer
    ExprPtr ParseStateValue() {
        // Returns null for a value that holds no expression of the program: compiled shaders, asm
        // blocks and nested state blocks. Callers have to test for null before they use a state's
        // value. These forms are tried first because ParseInitializer would otherwise read their
        // words as ordinary names or types.
        if (ParseShaderObjectValue()) return nullptr;
        if (IsWordInAnyCase(Peek(), "sampler_state") || IsWordInAnyCase(Peek(), "stateblock_state")) {
            Next();
            ParseStateBlock(false);
            return nullptr;
        }
        // ColorArg1[0] = Texture: the texture stage argument, spelled as the type word is.
        if (IsWordInAnyCase(Peek(), "texture") && Peek(1).Is(";")) {
            auto name = std::make_unique<Expr>(ExprKind::Name, Peek().pos);
            name->name = Next().text;
            return name;
        }
        if (Accept("<")) {  // Texture = <g_texture>
            auto name = std::make_unique<Expr>(ExprKind::Name, Peek().pos);
            name->name = ExpectIdentifier();
            Expect(">");
            return name;
        }
        return ParseInitializer();
    }

    // A compiled shader or an assembly block: values of shader objects, which hold no expression of
    // this program.
    bool ParseShaderObjectValue() {
        if (IsWordInAnyCase(Peek(), "compile")) {
            Next();
            if (Next().kind != TokenKind::Identifier) Unexpected(Peek());  // the profile
            const Token& entry = Next();
            if (entry.kind != TokenKind::Identifier) Unexpected(entry);
            if (Peek().Is("(")) SkipParentheses();
            return true;
        }
        if (IsWordInAnyCase(Peek(), "asm")) {
            Next();
            SkipBraces();
            return true;
        }
        return false;
    }

    // After a declarator: one state block, or a list of them, one per component.
    void ParseDeclaratorStateBlocks(VarDecl& decl) {
        // The current token is "{"; the one after it tells the two forms apart. "{ Filter =
        // Linear; }" is one block, while "{ { ... }, { ... } }" is a list. The list form sets
        // stateBlockList even when it holds a single block.
        if (!Peek(1).Is("{")) {
            decl.stateBlocks.push_back(ParseStateBlock(false));
            return;
        }
        Depth depth(*this);
        Next();
        decl.stateBlockList = true;
        do decl.stateBlocks.push_back(ParseStateBlock(false));
        while (Accept(","));
        Expect("}");
    }

    // ---- top level

    // top-level := pragma | ';' | 'typedef' declaration | struct-declaration | 'cbuffer' name '{' ... '}'
    //            | 'technique' ... '{' ... '}' | qualifiers type ( function | declarator-list ';' )
    void TopLevel() {
        // Reads one item per call, and Run repeats it until the end. The words with a grammar of
        // their own are tested before the general case, in which a qualifier and type lead to
        // either a function or variables.
        if (ConsumePragma() || Accept(";")) return;
        const Token& t = Peek();
        if (IsTechniqueWord(t)) {
            ParseTechnique();
            return;
        }
        if (t.IsWord("fxgroup")) {
            ParseFxGroup();
            return;
        }
        if (t.IsWord("cbuffer") || t.IsWord("tbuffer")) {
            Next();
            ExpectIdentifier();
            // Nothing is recorded for the buffer itself: its name and register are read and
            // dropped, and its variables are added to the program's globals like any others. The
            // semicolon after the brace is optional.
            ParseSemanticsAndRegisters(nullptr);
            Depth depth(*this);
            Expect("{");
            while (!Accept("}")) {
                if (ConsumePragma()) continue;
                ParseDeclarationStatement(program_.globals, true);
            }
            Accept(";");
            return;
        }
        if (t.IsWord("typedef")) {
            ParseTypedef();
            return;
        }
        // Attributes before a function ([numthreads(1, 1, 1)], [maxvertexcount(3)], any other name).
        const bool attributed = Peek().Is("[");
        if (attributed) {
            bool unroll = false, loop = false;
            ExprPtr unrollCount;
            ParseAttributes(unroll, loop, unrollCount, true);
            if (unrollCount) program_.effectValues.push_back({std::move(unrollCount), program_.globals.size(), false});
        }
        Qualifiers q = ParseQualifiers();
        Type type = ParseType();
        // "struct S { ... };" ends here with no variable. Anything else after the type begins a
        // declarator or a function name.
        if (type.IsStruct() && !attributed && Peek().Is(";")) {
            StructDeclaresSomething(type);
            Next();
            return;
        }
        type = ApplyPacking(type, q);
        // The name is the current token, so one token of lookahead is enough: a parenthesis behind
        // it makes a function, anything else a list of variables.
        if (Peek(1).Is("(")) {
            ParseFunction(type, q);
            return;
        }
        if (attributed) Unexpected(Peek());  // only functions take attributes here
        ParseDeclarators(q, type, program_.globals, true);
        Expect(";");
    }

    // "struct { ... };" names no type and declares no variable.
    void StructDeclaresSomething(const Type& type) {
        if (type.structDef && type.structDef->name.empty()) diagnostics_.Report(Diag::EmptyDeclaration, Peek().pos);
    }

    // typedef := 'typedef' qualifiers type name { '[' n ']' } { ',' name ... } ';'
    void ParseTypedef() {
        Next();
        Qualifiers q = ParseQualifiers();
        Type type = ApplyPacking(ParseType(), q);
        do {
            // The name is taken with Next rather than ExpectIdentifier, because a typedef may use
            // the name of an existing type. Which of those are permitted is decided below.
            SourcePos pos = Peek().pos;
            const Token& nameToken = Next();
            if (nameToken.kind != TokenKind::Identifier || kReservedWords.count(nameToken.text)) Unexpected(nameToken);
            Type t = WithLiteralDimensions(type);
            const std::string& name = nameToken.text;
            auto it = typeNames_.find(name);
            Type builtin;
            // Inside a function a typedef may take the name of a built-in numeric type, even "float";
            // "vector" and "matrix" no typedef may take.
            const bool local = !nameScopes_.empty();
            // At file scope there is one scope, so an earlier meaning always counts as the same
            // scope. Inside a function only a typedef made in this very block does, which lets an
            // inner block give an outer name a new meaning. Repeating a typedef with the same type
            // is accepted in both places.
            const bool sameScope = !local || nameScopes_.back().typedefs.count(name);
            if ((it != typeNames_.end() && sameScope && !SameType(it->second, t)) || name == "vector" ||
                name == "matrix" || (!local && (ParseNumericTypeWord(name, builtin) || IsExactObjectWord(name))))
                diagnostics_.Report(Diag::Redefinition, pos, {name});
            // Only the first typedef of a name in a block saves what it meant before. With
            // "typedef float T;" outside and T redefined inside, the saved entry stays float and
            // ParseBlock brings that back. An empty optional says that the name meant nothing
            // before.
            if (local && !nameScopes_.back().typedefs.count(name))
                nameScopes_.back().typedefs[name] = it == typeNames_.end() ? std::optional<Type>{} : it->second;
            typeNames_[name] = t;
        } while (Accept(","));
        Expect(";");
    }

    // Tokens inside are dropped unread, with only the parentheses counted. For
    // "(CompileShader(vs_4_0, VS()))" the level climbs to 3 and falls back to 0 at the last one.
    void SkipParentheses() {
        Depth depth(*this);
        Expect("(");
        int level = 1;
        while (level > 0) {
            if (AtEnd()) Unexpected(Peek());
            if (Peek().Is("("))
                ++level;
            else if (Peek().Is(")"))
                --level;
            Next();
        }
    }

    // Serves asm blocks, whose content is no HLSL: apart from braces, which must balance, any
    // tokens may stand inside.
    void SkipBraces() {
        Depth depth(*this);
        Expect("{");
        int level = 1;
        while (level > 0) {
            if (AtEnd()) Unexpected(Peek());
            if (Peek().Is("{"))
                ++level;
            else if (Peek().Is("}"))
                --level;
            Next();
        }
    }

    // Semantics and register bindings after a declarator, recorded in decl (when given), with an error
    // for a register that cannot be:
    //   { ':' semantic | ':' 'register' '(' reg ')' | ':' 'packoffset' '(' ... ')' }
    void ParseSemanticsAndRegisters(VarDecl* decl) {
        while (Accept(":")) {
            const Token& t = Next();
            if (t.kind != TokenKind::Identifier) Unexpected(t);
            if (t.text == "register") {
                Expect("(");
                const Token* reg = &Next();
                if (reg->kind != TokenKind::Identifier) Unexpected(*reg);
                // register(ps_3_0, c3) and register(ps, c3) bind only for that profile, or that stage.
                bool applies = true;
                // A comma means that the first word was a profile and the register follows. For
                // the target "ps_3_0" both "ps_3_0" and "ps" match, while "vs" does not. With no
                // target given, each binding applies. A binding that does not apply is still
                // parsed in full, so its syntax is checked, but it records nothing.
                if (Accept(",")) {
                    const std::string& named = reg->text;
                    applies = profile_.empty() || named == profile_ ||
                              (named.size() == 2 && profile_.compare(0, 2, named) == 0);
                    reg = &Next();
                    if (reg->kind != TokenKind::Identifier) Unexpected(*reg);
                }
                // c3, c3[2], c[1 + 1] and c all name a register: the subscript, which the checker
                // evaluates, counts on from the number (c alone is c0). Letters after the number are
                // ignored, except in the b set; letters with no number are no register.
                const char set = static_cast<char>(std::tolower(static_cast<unsigned char>(reg->text[0])));
                const std::string rest = reg->text.substr(1);
                // When the rest is all digits or empty, the search finds nothing and min turns
                // that into the full length. "c3x" gives the digits "3" with letters trailing,
                // which is valid, whereas "b3x" is not. "color" has letters but no digits and is
                // refused, and "c" alone has neither and stands for index 0.
                const std::size_t digitCount = std::min(rest.find_first_not_of("0123456789"), rest.size());
                const std::string digits = rest.substr(0, digitCount);
                const bool trailing = digitCount < rest.size();
                const bool valid = std::isalpha(static_cast<unsigned char>(reg->text[0])) &&
                                   !(trailing && (digits.empty() || set == 'b'));
                std::int64_t index = 0;
                // More than nine digits are not converted: the index is put just past the limit
                // instead, so the range test refuses it and std::stoll never meets a number it
                // cannot hold.
                if (!digits.empty()) index = digits.size() > 9 ? kRegisterLimit + 1 : std::stoll(digits);
                ExprPtr offset;
                if (Accept("[")) {
                    offset = ParseExpression();
                    Expect("]");
                }
                Expect(")");
                // A c binding is the one a numeric variable uses, whatever other sets it names too.
                if (decl && applies && !(decl->registerSet == 'c' && set != 'c')) {
                    // A bad register is reported and parsing goes on with any earlier binding
                    // kept. The offset is stored even when it is null, so a second binding does
                    // not inherit the subscript of the first.
                    if (valid && index <= kRegisterLimit) {
                        decl->registerSet = set;
                        decl->registerIndex = static_cast<int>(index);
                        decl->registerOffset = std::move(offset);
                    } else {
                        diagnostics_.Report(Diag::InvalidRegister, reg->pos);
                    }
                }
            } else if (t.text == "packoffset") {
                Expect("(");
                while (!Accept(")")) {
                    if (AtEnd()) Unexpected(Peek());
                    Next();
                }
            } else if (decl) {
                // Each semantic overwrites the one before, so the last of several counts, as it
                // does for struct fields and functions.
                decl->semantic = WithoutCentroid(t.text);
                decl->semanticPos = t.pos;
            }
        }
    }

    // declarator-list := declarator { ',' declarator }
    // declarator := name { '[' [expr] ']' } semantics [ '=' ( initializer | 'sampler_state' '{' ... '}' ) ]
    void ParseDeclarators(const Qualifiers& q, const Type& type, std::vector<std::unique_ptr<VarDecl>>& out,
                          bool global) {
        // The qualifiers and base type are shared by the whole list, while dimensions, bindings
        // and initial value belong to one declarator. In "float a[2], b = 1;" only a gets a
        // dimension.
        do {
            auto decl = std::make_unique<VarDecl>();
            decl->pos = Peek().pos;
            // A local variable may take a type's name ("float4 float = ..."): the name means the
            // variable until its block ends.
            const Token& nameToken = Peek();
            // The token after the name shows that a name is really being declared, so that a type
            // name in any other position still gives the usual error.
            const Token& after = Peek(1);
            if (!global && !nameScopes_.empty() && nameToken.kind == TokenKind::Identifier &&
                IsTypeName(nameToken.text) &&
                (after.Is("=") || after.Is(";") || after.Is(",") || after.Is("[") || after.Is(":"))) {
                decl->name = Next().text;
                // While the name is shadowed, IsTypeName denies it. A further declaration of it in
                // an inner block therefore takes the other branch and records nothing, and the
                // name stays a variable until the block that first took it ends.
                shadowed_.insert(decl->name);
                nameScopes_.back().shadows.push_back(decl->name);
            } else {
                decl->name = ExpectIdentifier();
            }
            decl->qualifiers = q;
            decl->baseType = type;
            while (Accept("[")) {
                // An empty pair of brackets is kept as a null dimension, so the number of
                // dimensions stays right and later code has to expect null among them. Unlike in
                // struct fields, a size here may be any expression and is not evaluated by the
                // parser.
                if (Accept("]")) {
                    decl->dimensions.push_back(nullptr);
                    continue;
                }
                decl->dimensions.push_back(ParseExpression());
                Expect("]");
            }
            ParseSemanticsAndRegisters(decl.get());
            ParseAnnotations(global);
            if (Peek().Is(":")) ParseSemanticsAndRegisters(decl.get());  // "name <...> : register(c0)"
            if (Peek().Is("{")) {
                ParseDeclaratorStateBlocks(*decl);
            } else if (Accept("=")) {
                if (IsWordInAnyCase(Peek(), "sampler_state") || IsWordInAnyCase(Peek(), "stateblock_state")) {
                    Next();
                    decl->stateBlocks.push_back(ParseStateBlock(false));
                } else if (!ParseShaderObjectValue()) {
                    // ParsePrimary sets this flag when it meets a shader object or a sampler's
                    // states among the values. It must be cleared before each initializer, or one
                    // such value would cost the following variables theirs.
                    shaderObjectSeen_ = false;
                    decl->init = ParseInitializer();
                    // A value that holds a compiled shader is for effects, and a string is for effects
                    // and tools: no default value is kept.
                    if (shaderObjectSeen_) decl->init.reset();
                }
            }
            // The variable joins the list only now, after its annotations and initial value were
            // read. For a global, the counts stored with its annotation values therefore do not
            // include the variable itself.
            out.push_back(std::move(decl));
        } while (Accept(","));
    }

    // initializer := assignment-expression | '{' initializer { ',' initializer } [','] '}'
    ExprPtr ParseInitializer() {
        if (!Peek().Is("{")) return ParseAssignment();
        Depth depth(*this);
        auto list = std::make_unique<Expr>(ExprKind::InitList, Next().pos);
        // The closing brace is tested before each element, which permits both "{}" and a comma
        // before the brace: "{1, 2,}" gives two operands.
        while (!Accept("}")) {
            list->operands.push_back(ParseInitializer());
            if (!Accept(",")) {
                Expect("}");
                break;
            }
        }
        return list;
    }

    // function := type name '(' [ parameter { ',' parameter } ] ')' [ ':' semantic ] ( ';' | block )
    // parameter := qualifiers type name { '[' n ']' } semantics [ '=' expr ]
    void ParseFunction(const Type& returnType, const Qualifiers& q) {
        auto function = std::make_unique<FunctionDecl>();
        function->returnQualifiers = q;
        // Remembers how many globals were declared before the function, so that a global declared
        // further down can be told from one above it.
        function->globalsAbove = program_.globals.size();
        function->pos = Peek().pos;
        function->name = ExpectIdentifier();
        function->returnType = returnType;
        Expect("(");
        // "(void)" means no parameters, but only when the parenthesis closes right after the word.
        // In that case the word is skipped in the else branch and both paths meet at the expected
        // ")".
        if (!(Peek().IsWord("void") && Peek(1).Is(")"))) {
            while (!Peek().Is(")")) {
                auto param = std::make_unique<VarDecl>();
                param->qualifiers = ParseQualifiers();
                param->baseType = ApplyPacking(ParseType(), param->qualifiers);
                param->pos = Peek().pos;
                param->name = ExpectIdentifier();
                while (Accept("[")) {
                    // A parameter's dimension needs an expression; the empty brackets that a
                    // variable may have are refused here.
                    param->dimensions.push_back(ParseExpression());
                    Expect("]");
                }
                ParseSemanticsAndRegisters(param.get());
                ParseAnnotations(true);
                if (Accept("=")) param->init = ParseAssignment();
                function->params.push_back(std::move(param));
                if (!Accept(",")) break;
            }
        } else {
            Next();
        }
        Expect(")");
        while (Accept(":")) {  // the last of several semantics counts
            const Token& s = Next();
            if (s.kind != TokenKind::Identifier) Unexpected(s);
            function->returnSemantic = WithoutCentroid(s.text);
            function->returnSemanticPos = s.pos;
        }
        ParseAnnotations(true);
        // A function that ends in a semicolon is a declaration only and keeps a null body. It is
        // added to the program like a definition, so one name may appear several times in the
        // list.
        if (!Accept(";")) function->body = ParseBlock();
        program_.functions.push_back(std::move(function));
    }

    // ---- statements

    // block := '{' { statement } '}'
    StmtPtr ParseBlock() {
        Depth depth(*this);
        auto block = std::make_unique<Stmt>(StmtKind::Block, Expect("{").pos);
        // Opens the scope in which ParseTypedef and ParseDeclarators note what they change. Its
        // presence is also what tells ParseTypedef that it is inside a function.
        nameScopes_.emplace_back();
        while (!Accept("}")) {
            if (AtEnd()) Unexpected(Peek());
            block->body.push_back(ParseStatement());
        }
        // Typedefs and variables that took type names end with the block.
        for (auto& [name, before] : nameScopes_.back().typedefs) {
            if (before)
                typeNames_[name] = *before;
            else
                typeNames_.erase(name);
        }
        for (const std::string& name : nameScopes_.back().shadows) shadowed_.erase(shadowed_.find(name));
        // The scope is removed only after its changes were undone above. A thrown error skips
        // both, which does not matter because the parser is not used again after it.
        nameScopes_.pop_back();
        return block;
    }

    // attributes := { '[' name [ '(' assignment { ',' assignment } ')' ] ']' }
    // Any name is an attribute; those the compiler does not know are dropped, but their arguments
    // must still be expressions (the top level has them checked). A name may not come twice.
    void ParseAttributes(bool& unroll, bool& loop, ExprPtr& unrollCount, bool checkArguments) {
        std::set<std::string> seen;
        while (Peek().Is("[")) {
            Next();
            const Token& name = Next();
            if (name.kind != TokenKind::Identifier) Unexpected(name);
            if (!seen.insert(name.text).second) {
                diagnostics_.Report(Diag::DuplicateAttribute, name.pos, {name.text});
                throw SyntaxError{};
            }
            if (name.text == "unroll") unroll = true;
            if (name.text == "loop") loop = true;
            // Arguments are parsed even when nobody keeps them, so a syntax error in an unknown
            // attribute is still found. Only the first argument of unroll is handed back; further
            // ones are dropped.
            if (Peek().Is("(")) {
                if (Peek(1).Is(")")) {  // no empty list
                    Next();
                    Unexpected(Peek());
                }
                std::vector<ExprPtr> arguments;
                ParseArguments(arguments);
                if (name.text == "unroll") {
                    unrollCount = std::move(arguments.front());  // the checker evaluates it
                } else if (checkArguments) {
                    for (ExprPtr& argument : arguments)
                        program_.effectValues.push_back({std::move(argument), program_.globals.size(), false});
                }
            }
            Expect("]");
        }
        // Attributes that ask for opposite things of the same statement.
        if (unroll && (loop || seen.count("fastopt"))) {
            diagnostics_.Report(Diag::DuplicateAttribute, Peek().pos, {"loop"});
            throw SyntaxError{};
        }
        if (seen.count("branch") && seen.count("flatten")) {
            diagnostics_.Report(Diag::DuplicateAttribute, Peek().pos, {"flatten"});
            throw SyntaxError{};
        }
    }

    // statement := block | declaration ';' | expression ';' | ';' | if | for | while | do | switch
    //            | 'break' ';' | 'continue' ';' | 'discard' ';' | 'return' [expression] ';'
    StmtPtr ParseStatement() {
        Depth depth(*this);
        bool unroll = false, loop = false;
        ExprPtr unrollCount;
        // Attributes are read in front of any statement, but only the loops below store them; for
        // other statements they are checked for syntax and for conflicts and then forgotten.
        ParseAttributes(unroll, loop, unrollCount, false);
        const Token& t = Peek();
        SourcePos pos = t.pos;
        if (t.Is("{")) return ParseBlock();
        if (Accept(";")) return std::make_unique<Stmt>(StmtKind::Empty, pos);
        if (t.kind == TokenKind::Identifier) {
            if (t.text == "if") return ParseIf();
            if (t.text == "for" || t.text == "while" || t.text == "do") {
                // The loop functions know nothing of attributes, so the results are put on the
                // finished statement here.
                StmtPtr s = t.text == "for" ? ParseFor() : t.text == "while" ? ParseWhile() : ParseDoWhile();
                s->unroll = unroll;
                s->loop = loop;
                s->unrollCount = std::move(unrollCount);
                return s;
            }
            if (t.text == "switch") return ParseSwitch();
            if (t.text == "break" || t.text == "continue" || t.text == "discard") {
                Next();
                Expect(";");
                return std::make_unique<Stmt>(t.text == "break"      ? StmtKind::Break
                                              : t.text == "continue" ? StmtKind::Continue
                                                                     : StmtKind::Discard,
                                              pos);
            }
            if (t.text == "return") {
                Next();
                auto s = std::make_unique<Stmt>(StmtKind::Return, pos);
                if (!Peek().Is(";")) s->expr = ParseExpression();
                Expect(";");
                return s;
            }
            if (t.text == "typedef") {
                ParseTypedef();
                // A local typedef takes effect in typeNames_ while it is parsed, and an empty
                // statement is returned only because the caller needs one.
                return std::make_unique<Stmt>(StmtKind::Empty, pos);
            }
            // Catches "foo x;" where foo is no type, before it would be read as an expression and
            // fail at x with a less helpful message. Qualifiers and statement words are left out,
            // because an identifier may rightly follow them.
            if (!IsTypeName(t.text) && !IsUnsignedInt(0) && Peek(1).kind == TokenKind::Identifier &&
                !kQualifierWords.count(t.text) && !IsStatementWord(t.text))
                UnknownTypeOrUnexpected(t);
            // The declaration must be tried before the expression: "float3 v;" and "float3(1, 2,
            // 3);" both begin with a type, and StartsDeclaration lets only the first one through.
            if (StartsDeclaration()) {
                auto s = std::make_unique<Stmt>(StmtKind::Declaration, pos);
                ParseDeclarationStatement(s->decls, false);
                return s;
            }
        }
        auto s = std::make_unique<Stmt>(StmtKind::Expression, pos);
        s->expr = ParseExpression();
        Expect(";");
        return s;
    }

    // declaration := qualifiers type declarator-list ';' | struct-definition ';'
    void ParseDeclarationStatement(std::vector<std::unique_ptr<VarDecl>>& out, bool global) {
        if (Peek().IsWord("typedef")) {
            ParseTypedef();
            return;
        }
        Qualifiers q = ParseQualifiers();
        Type type = ParseType();
        if (type.IsStruct() && Peek().Is(";")) {
            StructDeclaresSomething(type);
            Next();
            return;
        }
        // The packing is applied only here, once it is clear that variables follow. The vector
        // passed in as out decides where they end up: the program's globals or the statement's own
        // list.
        ParseDeclarators(q, ApplyPacking(type, q), out, global);
        Expect(";");
    }

    // if := 'if' '(' expression ')' statement [ 'else' statement ]
    StmtPtr ParseIf() {
        auto s = std::make_unique<Stmt>(StmtKind::If, Next().pos);
        Expect("(");
        s->expr = ParseExpression();
        Expect(")");
        s->then = ParseStatement();
        // The word is taken by the innermost if still open, so in "if (a) if (b) x; else y;" the
        // else belongs to the test of b.
        if (AcceptWord("else")) s->otherwise = ParseStatement();
        return s;
    }

    // for := 'for' '(' [ declaration | expression ] ';' [expression] ';' [expression] ')' statement
    StmtPtr ParseFor() {
        auto s = std::make_unique<Stmt>(StmtKind::For, Next().pos);
        Expect("(");
        if (!Peek().Is(";")) {
            if (StartsDeclaration()) {
                s->init = std::make_unique<Stmt>(StmtKind::Declaration, Peek().pos);
                // ParseDeclarationStatement consumes the semicolon itself, whereas the expression
                // branch has to ask for it. All three branches end just behind the first semicolon
                // of the header.
                ParseDeclarationStatement(s->init->decls, false);
            } else {
                s->init = std::make_unique<Stmt>(StmtKind::Expression, Peek().pos);
                s->init->expr = ParseExpression();
                Expect(";");
            }
        } else {
            Next();
        }
        // Both remaining parts may be missing. They then stay null, so later code cannot count on
        // a loop having a condition.
        if (!Peek().Is(";")) s->expr = ParseExpression();
        Expect(";");
        if (!Peek().Is(")")) s->step = ParseExpression();
        Expect(")");
        s->then = ParseStatement();
        return s;
    }

    // while := 'while' '(' expression ')' statement
    StmtPtr ParseWhile() {
        auto s = std::make_unique<Stmt>(StmtKind::While, Next().pos);
        Expect("(");
        s->expr = ParseExpression();
        Expect(")");
        s->then = ParseStatement();
        return s;
    }

    // do := 'do' statement 'while' '(' expression ')' ';'
    StmtPtr ParseDoWhile() {
        auto s = std::make_unique<Stmt>(StmtKind::DoWhile, Next().pos);
        s->then = ParseStatement();
        if (!AcceptWord("while")) Unexpected(Peek());
        Expect("(");
        s->expr = ParseExpression();
        Expect(")");
        Expect(";");
        return s;
    }

    // switch := 'switch' '(' expression ')' '{' { ( 'case' expr | 'default' ) ':' { statement } } '}'
    StmtPtr ParseSwitch() {
        auto s = std::make_unique<Stmt>(StmtKind::Switch, Next().pos);
        Expect("(");
        s->expr = ParseExpression();
        Expect(")");
        Depth depth(*this);
        Expect("{");
        // Each label opens a case of its own, and its body runs to the next label or the closing
        // brace. "case 1: case 2: x;" therefore gives a first case with an empty body and a second
        // that holds the statement. A break is kept in the body as an ordinary statement.
        while (!Accept("}")) {
            SwitchCase c;
            c.pos = Peek().pos;
            if (AcceptWord("case"))
                c.value = ParseConditional();
            else if (AcceptWord("default"))
                c.isDefault = true;
            else
                Unexpected(Peek());
            Expect(":");
            while (!Peek().IsWord("case") && !Peek().IsWord("default") && !Peek().Is("}")) {
                if (AtEnd()) Unexpected(Peek());
                c.body.push_back(ParseStatement());
            }
            s->cases.push_back(std::move(c));
        }
        return s;
    }

    // ---- expressions

    // Long operator chains ("1 + 1 + ... + 1") and subscript chains are parsed in loops, but every later
    // stage walks the tree recursively: its height is bounded here, with an error instead of a crash.
    ExprPtr Measured(ExprPtr e) {
        // Looks only one level down, so the operands must have been measured already, which
        // building from the leaves up ensures. A leaf has height 1, "a + b" has 2, and each
        // further term of "a + b + c + d" adds one, which gives 4.
        int height = 1;
        for (const ExprPtr& operand : e->operands)
            if (operand) height = std::max(height, operand->height + 1);
        e->height = height;
        if (height > kExpressionHeightLimit) {
            diagnostics_.Report(Diag::ExpressionTooDeep, e->pos, {std::to_string(kExpressionHeightLimit)});
            throw SyntaxError{};
        }
        return e;
    }

    // expression := assignment { ',' assignment }
    ExprPtr ParseExpression() {
        ExprPtr first = ParseAssignment();
        // A single expression is returned without a wrapper. A list becomes one flat node, so a
        // long list adds just one level above its tallest operand.
        if (!Peek().Is(",")) return first;
        auto comma = std::make_unique<Expr>(ExprKind::Comma, first->pos);
        comma->operands.push_back(std::move(first));
        while (Accept(",")) comma->operands.push_back(ParseAssignment());
        return Measured(std::move(comma));
    }

    // assignment := conditional [ assign-op assignment ]
    ExprPtr ParseAssignment() {
        Depth depth(*this);
        // The left side is read as any conditional expression; whether it can be assigned to is
        // not tested here.
        ExprPtr target = ParseConditional();
        static const std::map<std::string, Op> ops = {
            {"=", Op::Assign},     {"+=", Op::AddAssign},  {"-=", Op::SubAssign}, {"*=", Op::MulAssign},
            {"/=", Op::DivAssign}, {"%=", Op::ModAssign},  {"&=", Op::AndAssign}, {"|=", Op::OrAssign},
            {"^=", Op::XorAssign}, {"<<=", Op::ShlAssign}, {">>=", Op::ShrAssign}};
        if (Peek().kind == TokenKind::Punct) {
            auto it = ops.find(Peek().text);
            if (it != ops.end()) {
                auto assign = std::make_unique<Expr>(ExprKind::Assign, Next().pos);
                assign->op = it->second;
                assign->operands.push_back(std::move(target));
                // The right side calls this rule again, which groups from the right: "a = b = c"
                // assigns b = c first and its result to a.
                assign->operands.push_back(ParseAssignment());
                return Measured(std::move(assign));
            }
        }
        return target;
    }

    // conditional := binary [ '?' assignment ':' assignment ]
    ExprPtr ParseConditional() {
        // Starts at 1, the lowest precedence in the table, so all binary operators are taken
        // before the question mark is looked for.
        ExprPtr condition = ParseBinary(1);
        if (!Peek().Is("?")) return condition;
        Depth depth(*this);
        auto e = std::make_unique<Expr>(ExprKind::Conditional, Next().pos);
        e->operands.push_back(std::move(condition));
        e->operands.push_back(ParseAssignment());
        Expect(":");
        // Reading the last part as an assignment lets conditionals chain to the right: "a ? b : c
        // ? d : e" holds the second conditional as its third operand. The operands are kept in the
        // order condition, true value, false value.
        e->operands.push_back(ParseAssignment());
        return Measured(std::move(e));
    }

    // Higher numbers bind tighter. A token that is no binary operator gives -1, which is below any
    // minimum ParseBinary is called with and so ends its loop; op is then left unset and must not
    // be read.
    static int Precedence(const Token& t, Op& op) {
        if (t.kind != TokenKind::Punct) return -1;
        static const std::map<std::string, std::pair<int, Op>> table = {
            {"||", {1, Op::LogicalOr}},  {"&&", {2, Op::LogicalAnd}},   {"|", {3, Op::BitOr}},
            {"^", {4, Op::BitXor}},      {"&", {5, Op::BitAnd}},        {"==", {6, Op::Equal}},
            {"!=", {6, Op::NotEqual}},   {"<", {7, Op::Less}},          {">", {7, Op::Greater}},
            {"<=", {7, Op::LessEqual}},  {">=", {7, Op::GreaterEqual}}, {"<<", {8, Op::ShiftLeft}},
            {">>", {8, Op::ShiftRight}}, {"+", {9, Op::Add}},           {"-", {9, Op::Sub}},
            {"*", {10, Op::Mul}},        {"/", {10, Op::Div}},          {"%", {10, Op::Mod}}};
        auto it = table.find(t.text);
        if (it == table.end()) return -1;
        op = it->second.second;
        return it->second.first;
    }

    // binary := unary { binary-op unary }, C precedence, left to right
    ExprPtr ParseBinary(int minPrecedence) {
        Depth depth(*this);
        // Precedence climbing: the loop takes operators of at least minPrecedence, and the right
        // side is read with a minimum one higher. In "a - b - c" the right side stops at the
        // second minus, since 9 is below 10, which gives (a - b) - c. In "a + b * c" it goes on,
        // since the product has 10, and b * c becomes the right operand.
        ExprPtr left = ParseUnary();
        while (true) {
            Op op;
            int precedence = Precedence(Peek(), op);
            if (precedence < minPrecedence) break;
            if (inAnnotation_ && Peek().text[0] == '>') break;  // closes the annotations
            auto e = std::make_unique<Expr>(ExprKind::Binary, Next().pos);
            e->op = op;
            e->operands.push_back(std::move(left));
            e->operands.push_back(ParseBinary(precedence + 1));
            left = Measured(std::move(e));
        }
        return left;
    }

    // unary := ( '-' | '+' | '!' | '~' | '++' | '--' ) unary | '(' type ')' unary | postfix
    ExprPtr ParseUnary() {
        Depth depth(*this);
        const Token& t = Peek();
        static const std::map<std::string, Op> ops = {{"-", Op::Negate},        {"+", Op::Plus},
                                                      {"!", Op::Not},           {"~", Op::BitNot},
                                                      {"++", Op::PreIncrement}, {"--", Op::PreDecrement}};
        if (t.kind == TokenKind::Punct) {
            auto it = ops.find(t.text);
            if (it != ops.end()) {
                auto e = std::make_unique<Expr>(ExprKind::Unary, Next().pos);
                e->op = it->second;
                // The operand is another unary expression, so "-a * b" negates a alone, while
                // "-a.x" negates the component, because postfix operators are taken further down.
                e->operands.push_back(ParseUnary());
                return Measured(std::move(e));
            }
        }
        if (t.Is("(") && IsCastAhead()) {
            SourcePos pos = Next().pos;
            // Qualifiers in a cast are accepted and have no effect. The operand is a unary
            // expression, so "(float3)a * b" casts a and then multiplies.
            Qualifiers q = ParseQualifiers();
            Type type = WithLiteralDimensions(ParseType());
            (void)q;
            Expect(")");
            auto e = std::make_unique<Expr>(ExprKind::Cast, pos);
            e->castType = type;
            e->operands.push_back(ParseUnary());
            return Measured(std::move(e));
        }
        return ParsePostfix(ParsePrimary());
    }

    // postfix := primary { '[' expression ']' | '.' name | '++' | '--' | '(' arguments ')' }
    ExprPtr ParsePostfix(ExprPtr e) {
        // ParsePrimary returns calls and constructors without their height, so it is worked out
        // here before anything is built on top of them.
        e = Measured(std::move(e));
        while (true) {
            // Lives for one turn of the loop, so a long chain such as "a[0][1].x" does not add up
            // levels here. The height of the tree it builds is limited by Measured instead.
            Depth depth(*this);
            if (Peek().Is("[")) {
                auto index = std::make_unique<Expr>(ExprKind::Index, Next().pos);
                index->operands.push_back(std::move(e));
                index->operands.push_back(ParseExpression());
                Expect("]");
                e = Measured(std::move(index));
            } else if (Peek().Is(".")) {
                auto member = std::make_unique<Expr>(ExprKind::Member, Next().pos);
                const Token& name = Next();
                if (name.kind != TokenKind::Identifier) Unexpected(name);
                member->name = name.text;
                // Errors about a member point at its name rather than at the dot.
                member->pos = name.pos;
                member->operands.push_back(std::move(e));
                if (Peek().Is("(")) {  // method calls on objects: tex.Sample(...)
                    auto call = std::make_unique<Expr>(ExprKind::Call, member->pos);
                    call->name = member->name;
                    call->method = true;
                    // The object becomes the first operand and ParseArguments appends the rest:
                    // "tex.Sample(s, uv)" holds tex, s and uv, and the method flag tells this
                    // apart from a plain call with three arguments.
                    call->operands.push_back(std::move(member->operands[0]));
                    ParseArguments(call->operands);
                    e = Measured(std::move(call));
                } else {
                    e = Measured(std::move(member));
                }
            } else if (Peek().Is("++") || Peek().Is("--")) {
                auto post = std::make_unique<Expr>(ExprKind::Unary, Peek().pos);
                post->op = Next().text == "++" ? Op::PostIncrement : Op::PostDecrement;
                post->operands.push_back(std::move(e));
                e = Measured(std::move(post));
            } else {
                return e;
            }
        }
    }

    // arguments := '(' [ assignment { ',' assignment } ] ')'
    void ParseArguments(std::vector<ExprPtr>& out) {
        Expect("(");
        if (Accept(")")) return;
        // Each argument is an assignment rather than a full expression, because a full expression
        // would swallow the commas that separate the arguments. The results are appended, so
        // operands already in out keep their place.
        do out.push_back(ParseAssignment());
        while (Accept(","));
        Expect(")");
    }

    // primary := literal | 'true' | 'false' | name | name arguments | type arguments | '(' expression ')'
    ExprPtr ParsePrimary() {
        // The order of the identifier cases matters. Sampler states must be recognised before
        // types, since "sampler_state" is also an object type word, and types before the reserved
        // words, since "unsigned int(x)" begins with one.
        const Token& t = Peek();
        switch (t.kind) {
            case TokenKind::IntLiteral: {
                // Integers are 32 bits wide: a longer literal is refused rather than cut to its low bits.
                // (The preprocessor's own arithmetic is 64-bit, so only here is it an error.)
                if (t.intValue > 0xFFFFFFFFu) {
                    diagnostics_.Report(Diag::IntegerTooLarge, t.pos, {t.text});
                    throw SyntaxError{};
                }
                auto e = std::make_unique<Expr>(ExprKind::IntLiteral, Next().pos);
                // The value was limited to 32 bits just above, so 4294967295 is still stored while
                // 4294967296 ends the parse. The signed 64-bit field holds the whole range without
                // turning large values negative.
                e->integer = static_cast<std::int64_t>(t.intValue);
                e->isUnsigned = t.isUnsigned;
                return e;
            }
            case TokenKind::FloatLiteral: {
                auto e = std::make_unique<Expr>(ExprKind::FloatLiteral, Next().pos);
                e->number = t.floatValue;
                return e;
            }
            case TokenKind::Identifier: {
                if (t.text == "true" || t.text == "false") {
                    auto e = std::make_unique<Expr>(ExprKind::BoolLiteral, Next().pos);
                    e->integer = t.text == "true";
                    return e;
                }
                if ((IsWordInAnyCase(t, "sampler_state") || IsWordInAnyCase(t, "stateblock_state")) &&
                    Peek(1).Is("{")) {
                    // the states of one sampler in the brace list of an array of them
                    auto placeholder = std::make_unique<Expr>(ExprKind::IntLiteral, Next().pos);
                    // The states are parsed for their syntax and then dropped. The placeholder
                    // only keeps its position in the list, and the flag makes ParseDeclarators
                    // discard the whole initializer that contains it.
                    ParseStateBlock(false);
                    shaderObjectSeen_ = true;
                    return placeholder;
                }
                // In an expression a type can only begin a constructor such as "float3(1, 2, 3)",
                // so a parenthesis has to follow it. The arguments are not counted against the
                // type here.
                if (StartsType() && !t.IsWord("struct")) {
                    SourcePos pos = t.pos;
                    Type type = ParseType();
                    if (!Peek().Is("(")) Unexpected(Peek());
                    auto e = std::make_unique<Expr>(ExprKind::Constructor, pos);
                    e->castType = type;
                    ParseArguments(e->operands);
                    return e;
                }
                if (kReservedWords.count(t.text) || (kQualifierWords.count(t.text) && t.text != "precise") ||
                    IsStatementWord(t.text))
                    Unexpected(t);
                if ((IsWordInAnyCase(t, "compile") && Peek(1).kind == TokenKind::Identifier) ||
                    (IsWordInAnyCase(t, "asm") && Peek(1).Is("{"))) {
                    // "compile ps_3_0 f()" and asm blocks, in the brace lists of shader arrays
                    auto placeholder = std::make_unique<Expr>(ExprKind::IntLiteral, t.pos);
                    // ParseShaderObjectValue consumes the leading word itself, which is why the
                    // placeholder above takes its position from t without moving on.
                    ParseShaderObjectValue();
                    shaderObjectSeen_ = true;
                    return placeholder;
                }
                if (t.text == "CompileShader" && Peek(1).Is("(")) {
                    // CompileShader(profile, entry(...)) makes a shader object for an effect; its
                    // arguments are not expressions of this shader.
                    auto placeholder = std::make_unique<Expr>(ExprKind::IntLiteral, Next().pos);
                    SkipParentheses();
                    shaderObjectSeen_ = true;
                    return placeholder;
                }
                auto name = std::make_unique<Expr>(ExprKind::Name, Next().pos);
                name->name = t.text;
                // A name with a parenthesis behind it is a call. The node already made is turned
                // into one, which keeps its name and position. Whether such a function exists is
                // not asked here.
                if (Peek().Is("(")) {
                    name->kind = ExprKind::Call;
                    ParseArguments(name->operands);
                }
                return name;
            }
            case TokenKind::String: {
                // Adjacent strings make one; only effect values, annotations and string variables hold them.
                auto e = std::make_unique<Expr>(ExprKind::String, Next().pos);
                e->name = t.text;
                while (Peek().kind == TokenKind::String) e->name += Next().text;
                return e;
            }
            case TokenKind::Punct:
                if (t.Is("(")) {
                    Depth depth(*this);
                    // The parentheses leave no node behind; they show only in the shape of the
                    // tree.
                    Next();
                    const bool outer = inAnnotation_;  // inside parentheses '>' compares again
                    inAnnotation_ = false;
                    ExprPtr e = ParseExpression();
                    inAnnotation_ = outer;
                    Expect(")");
                    return e;
                }
                // A brace list where an expression is expected is read like an initializer;
                // whether it has a meaning there is not decided by the parser.
                if (t.Is("{")) return ParseInitializer();
                Unexpected(t);
            default: Unexpected(t);
        }
    }

    const std::vector<Token>& tokens_;
    Program& program_;
    Diagnostics& diagnostics_;
    // Index of the current token; Next keeps it at or below the last index.
    std::size_t pos_ = 0;
    // Levels of recursion now open, counted by Depth across all rules together, so mixed nesting
    // of blocks, types and expressions shares one limit.
    int depth_ = 0;
    // Typedefs and named structs by the name they have at this point of the source. ParseTypedef
    // and ParseStruct add to it, and ParseBlock restores what typedefs inside the block replaced.
    std::map<std::string, Type> typeNames_;
    // What each open block changed: typedefs (with what the name meant before) and type names that
    // local variables took.
    struct NameScope {
        // An empty optional means that the name was no declared type before the block, so it is
        // erased at the end rather than restored.
        std::map<std::string, std::optional<Type>> typedefs;
        std::vector<std::string> shadows;
    };
    // One entry per open block, the innermost last; empty outside function bodies.
    std::vector<NameScope> nameScopes_;
    // Names of types that currently mean local variables. IsTypeName asks here before anything
    // else.
    std::multiset<std::string> shadowed_;
    mutable std::unordered_map<std::string, bool> builtInTypeWords_;  // IsBuiltInTypeWord's answers
    Packing pragmaPacking_ = Packing::Default;
    bool shaderObjectSeen_ = false;  // in the initializer being read
    bool inAnnotation_ = false;      // '>' closes the annotations rather than compares
    std::string profile_;            // the target: register bindings for other profiles do not apply
};

}  // namespace

bool Parse(const std::vector<Token>& tokens, Program& program, Diagnostics& diagnostics, const std::string& profile) {
    return Parser(tokens, program, diagnostics, profile).Run();
}

}  // namespace hlsl
