// The table of every compiler message, and their formatting as file(line,col): error X####: text.
#include "platform/hlsl/Diagnostics.hpp"

#include <cstdio>

namespace hlsl {
namespace {

using enum Diag;
// Turns message ids and their arguments into the text shown to the user. Report and
// ReportUnpositioned look up the id's row with InfoOf and hand it to Append, which applies the
// disabled warnings, counts, and adds one finished line to text_ with FormatText filling in the
// arguments. ReportInternal writes its line directly, without a row. Errors are counted even when
// the message limit keeps them out of the text, so HasErrors stays right however long the output
// would be. Positions carry an index into files_, which AddFile hands out.
constexpr Severity E = Severity::Error;
// The severity in a row has effects beyond the printed word: an error raises the error count,
// while a warning can be silenced through its code. Rows may share a code, so disabling 3206
// silences both ImplicitTruncation and ArgumentTruncation.
constexpr Severity W = Severity::Warning;

// The texts are the reference compiler's own wherever it is known.
const DiagInfo kTable[] = {
    {CannotOpenFile, E, 1507, "failed to open source file: '{0}'"},
    {IncludeNotFound, E, 1507, "failed to open source file: '{0}'"},
    {ErrorDirective, E, 1503, "#error: {0}"},
    {UnterminatedConditional, E, 1504, "unexpected end of file in conditional directive"},
    {UnmatchedDirective, E, 1505, "unexpected #{0} without #if"},
    {InvalidDirective, E, 1501, "invalid preprocessor directive '{0}'"},
    {MacroArgumentCount, E, 1510, "wrong number of arguments to macro '{0}'"},
    {PreprocessorExpression, E, 1512, "invalid preprocessor expression: {0}"},
    {TooManyIncludes, E, 1508, "more than {0} #include directives in one compile"},
    {IncludedTextTooLarge, E, 1508, "included files hold more than {0} bytes in one compile"},
    {ExpansionTooLarge, E, 1511, "macro expansion makes more than {0} tokens"},
    {SourceTooLarge, E, 1508, "source text holds more than {0} bytes"},
    {TooManyTokens, E, 1508, "source text holds more than {0} tokens in one compile"},
    {UnterminatedComment, E, 1003, "unterminated comment"},
    {IllegalCharacter, E, 3000, "Illegal character in shader file"},
    {UnexpectedToken, E, 3000, "syntax error: unexpected token '{0}'"},
    {UnexpectedEndOfFile, E, 3000, "syntax error: unexpected end of file"},
    {NestingTooDeep, E, 3000, "nesting too deep: more than {0} levels"},
    {ExpressionTooDeep, E, 3000, "expression too complex: operators nest more than {0} levels deep"},
    {IntegerTooLarge, E, 3000, "integer literal '{0}' does not fit in 32 bits"},
    {Redefinition, E, 3003, "redefinition of '{0}'"},
    {UndeclaredIdentifier, E, 3004, "undeclared identifier '{0}'"},
    {NoMatchingFunction, E, 3013, "'{0}': no matching {1} parameter function"},
    {NoMatchingIntrinsic, E, 3013, "'{0}': no matching {1} parameter intrinsic function"},
    {AmbiguousCall, E, 3067, "'{0}': ambiguous function call"},
    {UnrollFailed, E, 3511,
     "unable to unroll loop, loop does not appear to terminate in a timely manner ({0} iterations)"},
    {AttributeArgument, E, 3084, "cannot match attribute {0}, non-uint parameters found"},
    {DuplicateAttribute, E, 3000, "syntax error: duplicate attribute '{0}'"},
    {ConstructorArgumentCount, E, 3014, "incorrect number of arguments to numeric-type constructor"},
    {CannotImplicitlyConvert, E, 3017, "cannot implicitly convert from '{0}' to '{1}'"},
    {CannotConvert, E, 3017, "cannot convert from '{0}' to '{1}'"},
    {InitializerMismatch, E, 3017, "'{0}': initializer does not match type"},
    {InvalidSubscript, E, 3018, "invalid subscript '{0}'"},
    {TypeMismatch, E, 3020, "type mismatch"},
    {ConditionalDimension, E, 3020, "dimension of conditional does not match value"},
    {BoolLvalue, E, 3020, "operator cannot be used with a bool lvalue"},
    {ConstLvalue, E, 3025, "l-value specifies const object"},
    {GlobalIsConstant, E, 3025,
     "global variables are implicitly constant, enable compatibility mode to allow modification"},
    {OutArgumentNotLvalue, E, 3025, "out parameters require l-value arguments"},
    {MissingReturnValue, E, 3080, "'{0}': function must return a value"},
    {VoidReturnsValue, E, 3079, "'{0}': void functions cannot return a value"},
    {NotAllPathsReturn, E, 3507, "'{0}': Not all control paths return a value"},
    {NotLiteralInitializer, E, 3011, "'{0}': initial value must be a literal expression"},
    {ArraySizeNotLiteral, E, 3058, "array dimensions must be literal scalar expressions"},
    {ArrayTooLarge, E, 3058, "array dimensions too large: an array holds at most {0} elements"},
    {TypeTooLarge, E, 3058, "type too large: a variable holds at most {0} components"},
    {IntegerDivideByZero, E, 4013, "integer divide by zero"},
    {NotAddressable, E, 3500, "array reference cannot be used as an l-value; not natively addressable"},
    {BreakOutsideLoop, E, 3518, "break must be inside a loop"},
    {ContinueOutsideLoop, E, 3519, "continue must be inside a loop"},
    {UnknownType, E, 3000, "unrecognized identifier '{0}'"},
    {RecursiveCall, E, 3500, "'{0}': recursive functions are not allowed"},
    {BitwiseUnsupported, E, 3535, "Bitwise operations not supported on legacy targets."},
    {UnsupportedFeature, E, 3524, "{0} is not supported in {1}"},
    {MissingInitialValue, E, 3012, "'{0}': missing initial value"},
    {VolatileGlobal, E, 3008, "'{0}': global variables cannot be declared 'volatile'"},
    {StaticGlobal, E, 3007, "'{0}': {1} global variables cannot be declared 'static'"},
    {UniformMember, E, 3047, "'{0}': struct/class members cannot be declared 'uniform'"},
    {StorageClassNotAllowed, E, 3047, "'{0}': {1} cannot be declared '{2}'"},
    {ReturnQualifiers, E, 3047, "'{0}': function return cannot have any qualifiers"},
    {EmptyDeclaration, E, 3000, "syntax error: an unnamed struct must declare a variable"},
    {CaseFallsThrough, E, 3533, "non-empty case statements must have break or return"},
    {ConditionNotScalar, E, 3019, "{0} statement conditional expressions must evaluate to a scalar"},
    {SwitchNotInteger, E, 3019, "switch statement conditional expressions must evaluate to a scalar integer"},
    {DuplicateCase, E, 3003, "duplicate case value {0}"},
    {CaseNotLiteral, E, 3020, "case labels must be literal scalar expressions"},
    {TextureSampling, E, 3524, "'{0}': texture sampling is not supported, the device has no textures"},
    {SamplerNotLiteral, E, 3512, "'{0}': the sampler must be a variable indexed by literal expressions"},
    {SamplerShapeConflict, E, 3585, "'{0}': a sampler is used with textures of different dimensions"},
    {InvalidSamplerRegister, E, 4509, "maximum sampler register index ({0}) exceeded"},
    {TextureShaderOnly, E, 3524, "'{0}': only texture shaders (tx_1_0) have this intrinsic"},
    {StringOutsideEffect, E, 3017, "strings are values of effects, annotations and string variables alone"},
    {UnknownTarget, E, 3506, "unrecognized compiler target '{0}'"},
    {EntryNotFound, E, 3501, "'{0}': entrypoint not found"},
    {InputMissingSemantics, E, 3502, "'{0}': input parameter '{1}' missing semantics"},
    {ReturnMissingSemantics, E, 3503, "'{0}': function return value missing semantics"},
    {OutputMissingSemantics, E, 3502, "'{0}': output parameter '{1}' missing semantics"},
    {InvalidInputSemantic, E, 4502, "invalid {0} input semantic '{1}'"},
    {InvalidOutputSemantic, E, 4502, "invalid {0} output semantic '{1}'"},
    {DuplicateSemantic, E, 4503, "output semantic '{0}' used more than once"},
    {FlowNestingTooDeep, E, 3527, "{0} nest deeper than the {1} levels shader model 3 allows"},
    {ConflictingPacking, E, 3048, "matrix types cannot be both column_major and row_major"},
    {PackingOfNonMatrix, E, 3077, "non-matrix types cannot be declared 'row_major' or 'column_major'"},
    {DuplicateUsage, E, 3048, "duplicate usages specified"},
    {IndexOutOfBounds, E, 3504, "array index out of bounds"},
    {TooManyVaryings, E, 4506, "{0} has only {2} {1} registers; the entry point needs more"},
    {LoopTooLong, E, 3511, "loop runs more than {0} iterations but is too large to unroll"},
    {TooComplex, E, 3526, "shader is too complex to compile: loops or calls nest too much work"},
    {TooManyTemporaries, E, 4505, "maximum temp register index exceeded"},
    {TooManyConstants, E, 4507, "maximum {0} constant register index ({1}) exceeded"},
    {InvalidRegister, E, 3530, "invalid register binding, expected a 'c' register"},
    {OverlappingRegisters, E, 4500, "overlapping register semantics not yet implemented '{0}'"},
    {ImplicitTruncation, W, 3206, "implicit truncation of vector type"},
    {ArgumentTruncation, W, 3206, "'{0}': implicit truncation of vector type"},
    {LossOfData, W, 3205, "conversion from larger type to smaller, possible loss of data"},
    {LoopUnrolled, W, 3557, "loop only executes for {0} iteration(s), forcing loop to unroll"},
    {PowNegativeBase, W, 3571,
     "pow(f, e) will not work for negative f, use abs(f) or conditionally handle negative values if you expect them"},
    {UninitializedVariable, W, 4000, "use of potentially uninitialized variable ({0})"},
    {FloatDivideByZero, W, 4008, "floating point division by zero"},
    {AttributeIgnored, W, 3554, "cannot match attribute {0}, parameter 1 is expected to be of type int"},
    {LoopVariableConflict, W, 3078,
     "'{0}': loop control variable conflicts with a previous declaration in the outer scope; most recent declaration "
     "will be used"},
};

// Enough to show every real problem in one run, few enough that a runaway input stays readable.
constexpr int kMessageLimit = 100;

}  // namespace

// Searches by id, so the rows need not follow the order of the enum. The table lives as long as
// the program, and so does the returned reference.
const DiagInfo& InfoOf(Diag id) {
    for (const DiagInfo& info : kTable) {
        if (info.id == id) return info;
    }
    // A new Diag value without a row compiles and fails here when it is first reported. The
    // exception leaves before Append runs, so neither the text nor the counts have changed.
    throw InternalError("diagnostic without a table entry");
}

// Replaces {0} to {9} in one pass. With "ps_3_0" and "223", the pattern "maximum {0} constant
// register index ({1}) exceeded" becomes "maximum ps_3_0 constant register index (223) exceeded".
// Inserted text is not scanned again, so braces in a user's identifier or #error text come out
// unchanged.
std::string FormatText(const char* pattern, const std::vector<std::string>& args) {
    std::string out;
    for (const char* p = pattern; *p; ++p) {
        // The tests run from left to right and stop at the first mismatch, so a brace at the end
        // of the pattern does not lead to a read past the terminating zero. A brace that does not
        // open a one-digit placeholder is copied as ordinary text.
        if (p[0] == '{' && p[1] >= '0' && p[1] <= '9' && p[2] == '}') {
            std::size_t index = static_cast<std::size_t>(p[1] - '0');
            // A placeholder without an argument disappears from the message instead of failing.
            // The number picks the argument, so a row may use them in any order, as
            // TooManyVaryings does with {2} before {1}.
            if (index < args.size()) out += args[index];
            // Skips the digit and closing brace; the loop's own step passes the opening one.
            p += 2;
        } else {
            out += *p;
        }
    }
    return out;
}

// The main file takes index 0. A default SourcePos therefore names it, and ReportInternal can rely
// on files_[0] being there.
Diagnostics::Diagnostics(std::string mainFile) { files_.push_back(std::move(mainFile)); }

// Returns the index to store in SourcePos::file. A name seen before gives its old index, so
// including a file twice adds one entry. Names are compared as text: "a.h" and "./a.h" count as
// two files.
int Diagnostics::AddFile(const std::string& name) {
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (files_[i] == name) return static_cast<int>(i);
    }
    // Entries are appended and not removed, so indexes already stored in positions stay valid. A
    // reference obtained from FileName may not, because the vector can move its strings when it
    // grows.
    files_.push_back(name);
    return static_cast<int>(files_.size() - 1);
}

// The order of the first three steps matters: filter, count the error, then apply the limit.
void Diagnostics::Append(const DiagInfo& info, const std::string& prefix, const std::vector<std::string>& args) {
    // A silenced warning leaves before the message count, so it uses up none of the limit. The
    // severity test comes first so that an error is reported even if its code is in the disabled
    // set.
    if (info.severity == Severity::Warning && disabled_.count(info.code)) return;
    // Counted ahead of the limit, so that an error arriving after 100 warnings still makes
    // HasErrors true although its text is not shown.
    if (info.severity == Severity::Error) ++errorCount_;
    // The 100th message is still written and the 101st is the first to be left out. No line in the
    // text says that messages were dropped.
    if (++messageCount_ > kMessageLimit) return;
    char code[16];
    // Pads the number to at least four digits, so 1003 gives "X1003". The buffer has room for any
    // int.
    std::snprintf(code, sizeof code, "X%04d", info.code);
    // With a prefix of "main.hlsl(12,5): " the finished line reads "main.hlsl(12,5): error X3004:
    // undeclared identifier 'foo'".
    text_ += prefix;
    text_ += info.severity == Severity::Error ? "error " : "warning ";
    text_ += code;
    text_ += ": ";
    text_ += FormatText(info.text, args);
    text_ += '\n';
}

// The file in pos must be an index from AddFile, or 0 for the main file, as it is used without a
// range check.
void Diagnostics::Report(Diag id, SourcePos pos, std::vector<std::string> args) {
    std::string prefix = files_[static_cast<std::size_t>(pos.file)] + "(" + std::to_string(pos.line) + "," +
                         std::to_string(pos.column) + "): ";
    Append(InfoOf(id), prefix, args);
}

// For faults that belong to the whole shader, such as running out of registers. With an empty
// prefix the line begins directly with "error" or "warning".
void Diagnostics::ReportUnpositioned(Diag id, std::vector<std::string> args) { Append(InfoOf(id), "", args); }

// Skips Append and with it the message limit, so an internal error is shown even after 100 other
// messages. It counts as an error, so HasErrors turns true. The main file is named without a line
// or column.
void Diagnostics::ReportInternal(const std::string& what) {
    ++errorCount_;
    text_ += files_[0] + ": internal error: " + what + "\n";
}

}  // namespace hlsl
