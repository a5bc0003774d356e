// The syntax tree. The parser builds it; the checker fills in the fields marked "checked" (types,
// the variable or function a name means, the components a swizzle picks), and code generation
// reads only checked trees.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/hlsl/Diagnostics.hpp"
#include "platform/hlsl/Intrinsics.hpp"
#include "platform/hlsl/Types.hpp"

namespace hlsl {

struct Expr;
struct Stmt;
struct VarDecl;
struct FunctionDecl;
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;

enum class ExprKind : std::uint8_t {
    IntLiteral,
    FloatLiteral,
    BoolLiteral,
    Name,
    Unary,        // op, operands[0]
    Binary,       // op, operands[0..1]
    Assign,       // op (Assign or a compound one), operands[0] target, operands[1] value
    Conditional,  // operands: condition, then, else
    Comma,
    Call,         // name, operands = arguments
    Constructor,  // castType, operands
    Cast,         // castType, operands[0]; also made by the checker for implicit conversions
    Member,       // operands[0] . name
    Index,        // operands[0] [ operands[1] ]
    InitList,     // { operands }
    String,       // "text" in effect values and annotations: name holds the text
};

enum class Op : std::uint8_t {
    None,
    Add,
    Sub,
    Mul,
    Div,
    Mod,
    Less,
    Greater,
    LessEqual,
    GreaterEqual,
    Equal,
    NotEqual,
    LogicalAnd,
    LogicalOr,
    BitAnd,
    BitOr,
    BitXor,
    ShiftLeft,
    ShiftRight,
    Negate,
    Plus,
    Not,
    BitNot,
    PreIncrement,
    PreDecrement,
    PostIncrement,
    PostDecrement,
    Assign,
    AddAssign,
    SubAssign,
    MulAssign,
    DivAssign,
    ModAssign,
    AndAssign,
    OrAssign,
    XorAssign,
    ShlAssign,
    ShrAssign,
};

enum class Intrinsic : std::uint8_t;

// How a member access reads its operand, settled by the checker.
enum class MemberKind : std::uint8_t { None, Field, Swizzle };

struct Expr {
    ExprKind kind;
    SourcePos pos;
    Op op = Op::None;
    std::string name;
    double number = 0.0;
    std::int64_t integer = 0;
    bool isUnsigned = false;
    Type castType;
    std::vector<ExprPtr> operands;
    int height = 1;       // levels of the tree from here down; the parser bounds it so walks over it cannot overflow
    bool method = false;  // Call: object.name(...), the object its first operand

    // checked
    Type type;
    bool isLvalue = false;
    VarDecl* variable = nullptr;
    FunctionDecl* function = nullptr;
    int intrinsic = -1;
    MemberKind member = MemberKind::None;
    int fieldIndex = -1;
    bool invalid = false;      // an error was reported here; checks above it stay quiet
    std::vector<int> swizzle;  // element indices into the operand (row * cols + col for matrices)
    // A texture sample (tex2D, tex2Dlod, Texture2D.Sample ...): operands are the sampler (a method: the
    // texture, then the sampler), the coordinates, and the level, bias or two gradients of its kind.
    bool sample = false;
    SampleCall sampleCall;

    Expr(ExprKind k, SourcePos p) : kind(k), pos(p) {}
};

enum class StmtKind : std::uint8_t {
    Block,
    Declaration,
    Expression,
    If,
    For,
    While,
    DoWhile,
    Switch,
    Break,
    Continue,
    Return,
    Discard,
    Empty,
};

struct SwitchCase {
    bool isDefault = false;
    ExprPtr value;
    std::int64_t checkedValue = 0;  // checked
    std::vector<StmtPtr> body;
    SourcePos pos;
};

struct Stmt {
    StmtKind kind;
    SourcePos pos;
    std::vector<StmtPtr> body;                    // Block
    std::vector<std::unique_ptr<VarDecl>> decls;  // Declaration
    ExprPtr expr;                                 // condition, returned value, expression
    ExprPtr step;                                 // For
    StmtPtr init;                                 // For
    StmtPtr then;                                 // If; loop body
    StmtPtr otherwise;                            // If
    std::vector<SwitchCase> cases;                // Switch
    bool unroll = false;                          // [unroll]
    bool loop = false;                            // [loop]
    ExprPtr unrollCount;                          // [unroll(n)]: n as written
    int unrollLimit = 0;                          // [unroll(n)]; 0 when not given (checked)

    Stmt(StmtKind k, SourcePos p) : kind(k), pos(p) {}
};

enum class ParamDirection : std::uint8_t { In, Out, InOut };
enum class VarKind : std::uint8_t { Uniform, Static, Local, Parameter };

struct Qualifiers {
    bool isUniform = false, isStatic = false, isConst = false, isExtern = false, isShared = false, isVolatile = false;
    bool isExport = false;  // a function others may link against; nothing at this model
    bool in = false, out = false, inout = false;
    Packing packing = Packing::Default;
    bool bothPackings = false;  // row_major and column_major both written
};

// One "State[index] = value;" of an effect state block, a sampler_state block or a pass. Effects
// read them; a shader's program never does, but the values are checked where they stand.
struct StateAssignment {
    std::string state;
    SourcePos pos;
    int index = -1;
    ExprPtr value;  // null for a compiled shader, an asm block or a nested state block
};

// No register file of shader model 3 comes near this; larger numbers are refused rather than wrapped.
constexpr std::int64_t kRegisterLimit = 65535;

// Up to 65536 elements an array, like the reference compiler. Nesting arrays in structs multiplies
// them, so a whole type is also held to what the largest single array can be (65536 4x4 matrices):
// anything past that would be laid out component by component until memory ran out.
constexpr std::int64_t kArrayElementLimit = 65536;
constexpr std::int64_t kTypeComponentLimit = kArrayElementLimit * 16;

struct StateBlock {
    SourcePos pos;
    std::vector<StateAssignment> states;
};

struct VarDecl {
    std::string name;
    SourcePos pos;
    Qualifiers qualifiers;
    Type baseType;                    // before array dimensions
    std::vector<ExprPtr> dimensions;  // outermost first; null for "[]"
    std::string semantic;
    SourcePos semanticPos;
    char registerSet = 0;  // 'c', 's', 'b', 'i' for register(c3)
    int registerIndex = -1;
    ExprPtr registerOffset;  // register(c3[n]): n, which the checker adds to registerIndex
    ExprPtr init;
    // "T v { ... };", "T v { {...}, {...} };" (one block per component) and "= sampler_state { ... }"
    std::vector<StateBlock> stateBlocks;
    bool stateBlockList = false;  // the blocks were written as a list

    // checked
    Type type;
    VarKind kind = VarKind::Local;
    ParamDirection direction = ParamDirection::In;
    bool isConst = false;
    bool written = false;  // assigned anywhere after its declaration
    bool read = false;
    bool readAsNumber = false;  // read other than as the bound of a for loop's counter
    int index = -1;             // declaration order among globals
};

struct FunctionDecl {
    std::string name;
    SourcePos pos;
    Type returnType;
    Qualifiers returnQualifiers;  // as written before the return type
    std::string returnSemantic;
    SourcePos returnSemanticPos;
    std::vector<std::unique_ptr<VarDecl>> params;
    StmtPtr body;                  // null for a prototype
    std::size_t globalsAbove = 0;  // globals declared before it in the source: the ones its body may name
    // checked
    FunctionDecl* definition = nullptr;  // a prototype's body
    bool checking = false;               // inside its own body: a call now is recursion
};

// A value of an effect's technique, pass or annotation: checked in the scope where it stands (the
// globals above it), and no part of the program. State values may name what nothing declares.
struct EffectValue {
    ExprPtr value;
    std::size_t globalsAbove = 0;
    bool isState = false;
};

// Global declarations in source order, which the constant allocation's ties follow.
struct Program {
    std::vector<EffectValue> effectValues;
    std::vector<std::unique_ptr<VarDecl>> globals;
    std::vector<std::unique_ptr<FunctionDecl>> functions;
    std::vector<std::shared_ptr<StructDef>> structs;
};

}  // namespace hlsl
