// Every message the compiler can print is one row of the table in Diagnostics.cpp, so that tests can
// name the message they expect and the text lives in one place.
#pragma once

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace hlsl {

// Where a token or node came from: the file as named to the compile call (or by #include / #line),
// 1-based line and column.
struct SourcePos {
    int file = 0;
    int line = 0;
    int column = 0;
};

enum class Diag {
    // preprocessor
    CannotOpenFile,
    IncludeNotFound,
    ErrorDirective,
    UnterminatedConditional,
    UnmatchedDirective,
    InvalidDirective,
    MacroArgumentCount,
    PreprocessorExpression,
    TooManyIncludes,
    IncludedTextTooLarge,
    ExpansionTooLarge,
    SourceTooLarge,
    TooManyTokens,
    UnterminatedComment,
    // syntax
    IllegalCharacter,
    UnexpectedToken,
    UnexpectedEndOfFile,
    NestingTooDeep,
    ExpressionTooDeep,
    IntegerTooLarge,
    // names and types
    Redefinition,
    UndeclaredIdentifier,
    NoMatchingFunction,
    NoMatchingIntrinsic,
    AmbiguousCall,
    UnrollFailed,
    AttributeArgument,
    DuplicateAttribute,
    ConstructorArgumentCount,
    CannotImplicitlyConvert,
    CannotConvert,
    InitializerMismatch,
    InvalidSubscript,
    TypeMismatch,
    ConditionalDimension,
    BoolLvalue,
    ConstLvalue,
    GlobalIsConstant,
    OutArgumentNotLvalue,
    MissingReturnValue,
    VoidReturnsValue,
    NotAllPathsReturn,
    NotLiteralInitializer,
    ArraySizeNotLiteral,
    ArrayTooLarge,
    TypeTooLarge,
    IntegerDivideByZero,
    NotAddressable,
    BreakOutsideLoop,
    ContinueOutsideLoop,
    UnknownType,
    RecursiveCall,
    BitwiseUnsupported,
    UnsupportedFeature,
    MissingInitialValue,
    VolatileGlobal,
    StaticGlobal,
    UniformMember,
    StorageClassNotAllowed,
    ReturnQualifiers,
    EmptyDeclaration,
    CaseFallsThrough,
    ConditionNotScalar,
    SwitchNotInteger,
    DuplicateCase,
    CaseNotLiteral,
    TextureSampling,
    SamplerNotLiteral,
    SamplerShapeConflict,
    InvalidSamplerRegister,
    TextureShaderOnly,
    StringOutsideEffect,
    // entry point and profile
    UnknownTarget,
    EntryNotFound,
    InputMissingSemantics,
    ReturnMissingSemantics,
    OutputMissingSemantics,
    InvalidInputSemantic,
    InvalidOutputSemantic,
    DuplicateSemantic,
    TooManyTemporaries,
    TooComplex,
    LoopTooLong,
    TooManyVaryings,
    ConflictingPacking,
    PackingOfNonMatrix,
    DuplicateUsage,
    IndexOutOfBounds,
    FlowNestingTooDeep,
    TooManyConstants,
    InvalidRegister,
    OverlappingRegisters,
    // warnings
    ImplicitTruncation,
    ArgumentTruncation,
    LossOfData,
    LoopUnrolled,
    PowNegativeBase,
    UninitializedVariable,
    FloatDivideByZero,
    AttributeIgnored,
    LoopVariableConflict,
};

enum class Severity { Error, Warning };

struct DiagInfo {
    Diag id;
    Severity severity;
    int code;          // the X number
    const char* text;  // {0}, {1}, {2} are replaced by the arguments
};

const DiagInfo& InfoOf(Diag id);

// A fault in the compiler itself, never in the user's source: reported apart, as "internal error".
struct InternalError : std::logic_error {
    using std::logic_error::logic_error;
};

class Diagnostics {
public:
    explicit Diagnostics(std::string mainFile);

    int AddFile(const std::string& name);
    const std::string& FileName(int file) const { return files_[file]; }

    void Report(Diag id, SourcePos pos, std::vector<std::string> args = {});
    void ReportUnpositioned(Diag id, std::vector<std::string> args = {});
    void ReportInternal(const std::string& what);
    void DisableWarning(int code) { disabled_.insert(code); }

    bool HasErrors() const { return errorCount_ > 0; }
    int ErrorCount() const { return errorCount_; }
    const std::string& Text() const { return text_; }

private:
    void Append(const DiagInfo& info, const std::string& prefix, const std::vector<std::string>& args);

    std::vector<std::string> files_;
    std::set<int> disabled_;
    std::string text_;
    int errorCount_ = 0;
    int messageCount_ = 0;
};

std::string FormatText(const char* pattern, const std::vector<std::string>& args);

}  // namespace hlsl
