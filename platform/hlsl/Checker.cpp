// The semantic pass over the syntax tree: names, overloads, types, implicit conversions and the errors
// the language defines.
#include "platform/hlsl/Checker.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "platform/hlsl/ConstantFolding.hpp"
#include "platform/hlsl/Intrinsics.hpp"
#include "platform/hlsl/Semantics.hpp"

namespace hlsl {
namespace {

// Checks a parsed shader and annotates its syntax tree in place: names and calls are bound to
// declarations, expressions get types, and implicit conversions become Cast nodes. Check runs a
// Checker, which registers the functions, then declares the globals in source order, then walks
// the bodies with a stack of scopes and a current function as shared state. Expressions are
// checked operands first, and a failed one is marked invalid so that the expressions around it
// fail without more messages. The constant evaluator reads the types and bindings this leaves
// behind, so an expression has to be checked before it is evaluated. CheckEntryPoint is a later
// pass over the checked tree that judges the entry point's semantics and, outside ps_3_0, the
// pixel-only features it can reach.
BaseType Promote(BaseType a, BaseType b) {
    // The larger enumerator wins, so the order in which BaseType declares its members is the
    // promotion order. Moving one there changes the result type of mixed expressions here.
    BaseType r = a > b ? a : b;
    // Two bools compute as int, so true + true has room for 2. Where an operator should yield
    // bool, as a comparison does, CheckBinary puts Bool back with WithBase.
    return r == BaseType::Bool ? BaseType::Int : r;
}

// The base an intrinsic computes in when it needs a floating type: half and double stay as they
// are, and bool, int and uint become float.
BaseType FloatBase(BaseType b) { return b == BaseType::Half || b == BaseType::Double ? b : BaseType::Float; }

// Shape of an elementwise operation on two numeric operands; false when the shapes cannot meet.
bool IsScalarLike(const Type& t) { return t.IsNumeric() && t.Components() == 1; }
// Both float1x4 and float4x1 count as vectors here. A float1x1 does too, but Classify has already
// dealt with single components through IsScalarLike by the time it asks this.
bool IsVectorLike(const Type& t) { return t.IsVector() || (t.IsMatrix() && (t.rows == 1 || t.cols == 1)); }

// Both types must be numeric. 'out' is written only on success, and 'truncated' tells the caller
// that components are lost, which the caller has to report itself. exactCounts is set for ?:,
// where shapes that merely overlap or merely hold as many elements are refused.
bool CommonShape(const Type& a, const Type& b, Type& out, bool& truncated, bool exactCounts = false) {
    truncated = false;
    BaseType base = Promote(a.base, b.base);
    if (IsScalarLike(a) && IsScalarLike(b)) {
        // With one component on each side a plain scalar gives way to the other shape, so float
        // with float1 yields float1 whichever stands on the left.
        out = (a.IsScalar() ? b : a).WithBase(base);
        return true;
    }
    if (IsScalarLike(a)) {
        out = b.WithBase(base);
        return true;
    }
    if (IsScalarLike(b)) {
        out = a.WithBase(base);
        return true;
    }
    if (a.IsVector() && b.IsVector()) {
        // The shorter vector decides: a float4 with a float2 gives n = 2 and sets truncated.
        int n = std::min(a.cols, b.cols);
        truncated = a.cols != b.cols;
        out = Type::Vector(base, n);
        return true;
    }
    if (a.IsMatrix() && b.IsMatrix()) {
        // For ?: one must contain the other: a 2x4 and a 3x2 have no common shape there.
        bool aInB = a.rows <= b.rows && a.cols <= b.cols, bInA = b.rows <= a.rows && b.cols <= a.cols;
        if (exactCounts && !aInB && !bInA) return false;
        // Rows and columns are cut separately. Outside ?:, a 2x4 with a 3x2 becomes min(2, 3) by
        // min(4, 2), a 2x2, and counts as truncated.
        int r = std::min(a.rows, b.rows), c = std::min(a.cols, b.cols);
        truncated = a.rows != b.rows || a.cols != b.cols;
        out = Type::Matrix(base, r, c);
        return true;
    }
    // A vector meets a matrix only when one of them is really a vector of the same size.
    const Type& m = a.IsMatrix() ? a : b;
    const Type& v = a.IsMatrix() ? b : a;
    if ((m.rows == 1 || m.cols == 1) && m.rows * m.cols >= 1) {
        // The result is a vector even with the matrix on the left: a float4x1 with a float3 gives
        // n = min(4, 3) = 3 and sets truncated.
        int n = std::min(m.rows * m.cols, v.cols);
        truncated = m.rows * m.cols != v.cols;
        out = Type::Vector(base, n);
        return true;
    }
    // Operators accept a vector and a matrix of as many elements; the left operand's shape wins.
    if (!exactCounts && m.rows * m.cols == v.cols) {
        // A float2x2 and a float4 meet here, both with four elements: matrix first yields a
        // float2x2, vector first a float4. Nothing is lost, so truncated stays false.
        out = a.WithBase(base);
        return true;
    }
    return false;
}

// What it takes to turn one type into another. Exact needs no Cast node, Widen covers spreading as
// well as a change of base type in the same shape, and Truncate drops components, which Coerce
// reports. Impossible stops an implicit conversion, though CheckCast may still accept the pair.
enum class Conversion { Exact, Widen, Truncate, Impossible };

// Judges shape only: int3 to float3 is Widen, float4 to float2 is Truncate and float2 to float4 is
// Impossible. What a change of base type costs or reports is left to MatchCost and Coerce. The
// order of the tests matters, since later ones rely on single-component sources having been
// handled.
Conversion Classify(const Type& from, const Type& to) {
    if (SameType(from, to)) return Conversion::Exact;
    if (from.IsNumeric() && to.IsNumeric()) {
        // A float1 or float1x1 spreads like a scalar. Tested after the vector sizes, float1 to
        // float4 would come out as Impossible.
        if (IsScalarLike(from)) return Conversion::Widen;
        // The source has more than one component by now, so a scalar target means dropping all but
        // one of them.
        if (to.IsScalar()) return Conversion::Truncate;
        int fn = from.Components(), tn = to.Components();
        if (from.IsVector() && to.IsVector())
            return to.cols <= from.cols ? (to.cols < from.cols ? Conversion::Truncate : Conversion::Widen)
                                        : Conversion::Impossible;
        if (from.IsMatrix() && to.IsMatrix()) {
            // Both dimensions have to fit: 4x4 to 3x3 truncates, while 2x4 to 4x2 is refused
            // although each holds eight elements.
            if (to.rows <= from.rows && to.cols <= from.cols)
                return (to.rows < from.rows || to.cols < from.cols) ? Conversion::Truncate : Conversion::Widen;
            return Conversion::Impossible;
        }
        // vector <-> matrix: as many elements; a single row or column narrows to a vector, and a
        // vector narrows to a single row (but not to a column).
        if (fn == tn) return Conversion::Widen;
        // So float4x1 to float3 passes here and float4 to float1x3 passes the next test, while
        // float4 to float3x1 ends as Impossible.
        if (tn < fn && from.IsMatrix() && IsVectorLike(from) && to.IsVector()) return Conversion::Truncate;
        if (tn < fn && from.IsVector() && to.IsMatrix() && to.rows == 1) return Conversion::Truncate;
        return Conversion::Impossible;
    }
    // Arrays match by their total component count, however they are nested: float[2][3] and
    // float[6] both hold 6. The loops go down to the innermost element, whose base type must
    // agree, so int[6] to float[6] is refused.
    if (from.IsArray() && to.IsArray() && from.Components() == to.Components()) {
        const Type* f = &from;
        const Type* t = &to;
        while (f->IsArray()) f = f->element.get();
        while (t->IsArray()) t = t->element.get();
        return f->base == t->base ? Conversion::Widen : Conversion::Impossible;
    }
    // Structs convert to and from arrays and other structs of as many components, one by one, as
    // arrays of different shapes do.
    if ((from.IsStruct() || to.IsStruct()) && (from.IsStruct() || from.IsArray()) && (to.IsStruct() || to.IsArray()) &&
        from.Components() == to.Components() && from.Components() > 0)
        return Conversion::Widen;
    // Only the base is compared here. CheckConditional compares the sampler field as well before
    // it lets ?: choose between two objects.
    if (from.IsObject() && to.IsObject() && from.base == to.base) return Conversion::Exact;
    return Conversion::Impossible;
}

// Spells a type for a message, with const in front when the expression cannot be assigned to: a
// variable shows as float3, a computed value as const float3.
std::string ValueTypeName(const Expr& e) { return (e.isLvalue ? "" : "const ") + TypeName(e.type); }

// Where each storage class and parameter direction may stand. A local may be static or const; a global
// may be anything but a direction; a parameter takes a direction, const and uniform (a uniform one
// only as an input); a function takes static and export alone.
enum class Place : std::uint8_t { Global, Local, Parameter, UniformParameter, Return };

struct StorageRule {
    const char* word;
    bool Qualifiers::*flag;
    bool global, local, parameter, uniformParameter, returned;
};

const StorageRule kStorageRules[] = {
    {"uniform", &Qualifiers::isUniform, true, false, true, true, false},
    {"extern", &Qualifiers::isExtern, true, false, false, false, false},
    {"shared", &Qualifiers::isShared, true, false, false, false, false},
    {"static", &Qualifiers::isStatic, true, true, false, false, true},
    {"volatile", &Qualifiers::isVolatile, true, true, false, false, false},
    {"const", &Qualifiers::isConst, true, true, true, true, false},
    {"in", &Qualifiers::in, false, false, true, true, false},
    {"out", &Qualifiers::out, false, false, true, false, false},
    {"inout", &Qualifiers::inout, false, false, true, false, false},
    {"export", &Qualifiers::isExport, false, false, false, false, true},
};

// The first qualifier that may not stand where it was written, or null.
const char* MisplacedQualifier(const Qualifiers& q, Place place) {
    for (const StorageRule& rule : kStorageRules) {
        if (!(q.*rule.flag)) continue;
        const bool allowed = place == Place::Global             ? rule.global
                             : place == Place::Local            ? rule.local
                             : place == Place::Parameter        ? rule.parameter
                             : place == Place::UniformParameter ? rule.uniformParameter
                                                                : rule.returned;
        if (!allowed) return rule.word;
    }
    return nullptr;
}

// One level of names. The declarations belong to the syntax tree, and the map only points at them,
// so dropping a scope destroys no variable.
struct Scope {
    std::map<std::string, VarDecl*> names;
};

// 2^20 is 1048576, well within an int, so the narrowing in CheckUnrollCount cannot overflow once a
// count has been cut to this.
constexpr std::int64_t kUnrollCountLimit = 1 << 20;

class Checker {
public:
    bool Run() {
        scopes_.emplace_back();
        // Functions first, so that a global initializer may call one declared later.
        for (auto& function : program_.functions) DeclareFunction(*function);
        int index = 0;
        std::size_t effectValue = 0;
        for (auto& global : program_.globals) {
            CheckEffectValues(effectValue, static_cast<std::size_t>(index));
            global->index = index++;
            DeclareVariable(*global, true);
        }
        CheckEffectValues(effectValue, program_.globals.size());
        for (auto& function : program_.functions) {
            if (function->body) CheckFunction(*function);
        }
        ReportUndefinedCalls();
        return !diagnostics_.HasErrors();
    }

    // Program and diagnostics are kept by reference and must outlive the object; the name of the
    // entry point is copied.
    explicit Checker(Program& program, Diagnostics& diagnostics, std::string entryPoint)
        : program_(program), diagnostics_(diagnostics), entryPoint_(std::move(entryPoint)) {}

private:
    // What the message needs, put aside while bodies are walked, because whether the call matters
    // is known only afterwards.
    struct UndefinedCall {
        SourcePos pos;
        std::string name;
        std::size_t arguments;
    };

    // Calls of functions that were declared but never defined, from the functions the entry point
    // reaches (and from global initializers, which always run).
    void ReportUndefinedCalls() {
        if (undefinedCalls_.empty()) return;
        std::set<const FunctionDecl*> reached;
        // The null entry stands for the global initializers. Their calls are followed even if no
        // entry point is found below.
        std::vector<const FunctionDecl*> pending = {nullptr};
        for (auto& function : program_.functions) {
            // Takes the first function of that name with a body, the same choice CheckEntryPoint
            // makes.
            if (function->name == entryPoint_ && function->body) {
                pending.push_back(function.get());
                break;
            }
        }
        while (!pending.empty()) {
            const FunctionDecl* f = pending.back();
            pending.pop_back();
            // insert fails for a function that was seen before, so a helper called from many
            // places is expanded once and the walk ends even if the calls form a circle.
            if (!reached.insert(f).second) continue;
            for (const FunctionDecl* callee : calls_[f]) pending.push_back(callee);
        }
        std::vector<UndefinedCall> reported;
        for (const auto& [caller, list] : undefinedCalls_)
            if (reached.count(caller)) reported.insert(reported.end(), list.begin(), list.end());
        // The map is keyed by pointer, so its order follows addresses. Sorting by file, line and
        // column gives the same message order on every run.
        std::sort(reported.begin(), reported.end(), [](const UndefinedCall& a, const UndefinedCall& b) {
            return std::tie(a.pos.file, a.pos.line, a.pos.column) < std::tie(b.pos.file, b.pos.line, b.pos.column);
        });
        for (const UndefinedCall& call : reported)
            Error(Diag::NoMatchingFunction, call.pos, {call.name, std::to_string(call.arguments)});
    }

public:
private:
    // Carries warnings too: the Diag passed in decides how serious the report is, so a call to
    // this does not by itself mean that the expression fails.
    void Error(Diag d, SourcePos pos, std::vector<std::string> args = {}) {
        diagnostics_.Report(d, pos, std::move(args));
    }

    // ---- effects

    // The values of techniques, passes and annotations that stand before the global numbered 'upTo'.
    void CheckEffectValues(std::size_t& next, std::size_t upTo) {
        for (; next < program_.effectValues.size() && program_.effectValues[next].globalsAbove <= upTo; ++next) {
            EffectValue& v = program_.effectValues[next];
            CheckEffectValue(v.value, v.isState);
        }
    }

    // A state value may name what nothing declares: such a name is taken for a 'const int', as the
    // reference compiler takes it. Subscripts of arrays are not checked against their lengths there.
    void CheckEffectValue(ExprPtr& value, bool isState) {
        const bool outer = inState_, outerEffect = inEffectValue_;
        inState_ = isState;
        inEffectValue_ = true;
        if (value->kind == ExprKind::InitList) {
            for (auto& element : value->operands) CheckEffectValue(element, isState);
        } else {
            CheckExpr(value);
        }
        inState_ = outer;
        inEffectValue_ = outerEffect;
    }

    // Objects take one state block each; numbers one per component.
    static int StateBlockSlots(const Type& t) {
        if (t.IsObject()) return 1;
        if (t.IsArray()) return t.length * StateBlockSlots(*t.element);
        return t.Components();
    }

    void CheckStateBlocks(VarDecl& decl) {
        if (decl.stateBlocks.empty()) return;
        if (decl.stateBlockList && static_cast<int>(decl.stateBlocks.size()) != StateBlockSlots(decl.type))
            Error(Diag::InitializerMismatch, decl.stateBlocks.front().pos, {decl.name});
        for (StateBlock& block : decl.stateBlocks)
            for (StateAssignment& a : block.states)
                if (a.value) CheckEffectValue(a.value, true);
    }

    // ---- declarations

    // Up to 65536 elements, like the reference compiler; a uniform one fewer, because the constant
    // table counts its elements in 16 bits.
    Type ResolveDimensions(VarDecl& decl, bool uniform) {
        const std::int64_t limit = uniform ? kArrayElementLimit - 1 : kArrayElementLimit;
        Type type = decl.baseType;
        std::int64_t elements = 1;
        for (auto d = decl.dimensions.rbegin(); d != decl.dimensions.rend(); ++d) {
            int length = 0;
            if (*d) {
                std::int64_t value = 0;
                if (!CheckExpr(*d) || !EvaluateConstantInt(**d, value) || value <= 0) {
                    if (!(*d)->invalid) Error(Diag::ArraySizeNotLiteral, (*d)->pos);
                    value = 1;
                } else if (value > limit / elements) {
                    Error(Diag::ArrayTooLarge, (*d)->pos, {std::to_string(limit)});
                    value = limit / elements;  // as large as can be, so that uses are not reported too
                } else if (value * elements * std::max(1, type.Components()) > kTypeComponentLimit) {
                    Error(Diag::TypeTooLarge, (*d)->pos, {std::to_string(kTypeComponentLimit)});
                    value = std::max<std::int64_t>(1, kTypeComponentLimit / (elements * type.Components()));
                }
                elements *= value;
                length = static_cast<int>(value);
            } else if (!decl.init) {
                Error(Diag::ArraySizeNotLiteral, decl.pos);
                length = 1;
            } else {
                // float a[] = {...}: the initializer decides
                int per = type.Components();
                int count = 0;
                if (decl.init && decl.init->kind == ExprKind::InitList)
                    count = CountInitializer(*decl.init);
                else if (decl.init && CheckExpr(decl.init))
                    count = decl.init->type.Components();
                length = per > 0 && count > 0 ? count / per : 1;
                if (length == 0) length = 1;
            }
            Type array = Type::Array(type, length);
            array.packing = type.packing;
            type = array;
        }
        return type;
    }

    // Counts components through nested lists: {{1, 2}, {3, 4}, v} with a float2 v gives 6. It also
    // checks each element, which is where those get their types, and one that fails adds nothing.
    // ResolveDimensions and CheckInitializer may both count the same list, as elements that were
    // checked or marked invalid return early.
    int CountInitializer(Expr& list) {
        int n = 0;
        for (auto& e : list.operands) {
            if (e->kind == ExprKind::InitList)
                n += CountInitializer(*e);
            else if (CheckExpr(e))
                n += e->type.Components();
        }
        return n;
    }

    // register(c2[n]): n is a constant expression, an int or a float cut to one, and may be negative
    // as long as the register it names is not.
    void ResolveRegisterOffset(VarDecl& decl) {
        if (!decl.registerOffset) return;
        std::int64_t value = 0;
        const bool ok = CheckExpr(decl.registerOffset) && EvaluateConstantInt(*decl.registerOffset, value);
        if (ok && decl.registerIndex + value >= 0 && decl.registerIndex + value <= kRegisterLimit) {
            decl.registerIndex += static_cast<int>(value);
        } else {
            if (!decl.registerOffset->invalid) Error(Diag::InvalidRegister, decl.registerOffset->pos);
            decl.registerSet = 0;
            decl.registerIndex = -1;
        }
        decl.registerOffset.reset();
    }

    void DeclareVariable(VarDecl& decl, bool global) {
        ResolveRegisterOffset(decl);
        decl.type = ResolveDimensions(decl, global && !decl.qualifiers.isStatic);
        if (global) {
            decl.kind = decl.qualifiers.isStatic ? VarKind::Static : VarKind::Uniform;
        }
        decl.isConst = decl.qualifiers.isConst;
        if (decl.type.IsVoid()) Error(Diag::UnexpectedToken, decl.pos, {decl.name});
        if (const char* word = MisplacedQualifier(decl.qualifiers, global ? Place::Global : Place::Local);
            word && decl.kind != VarKind::Parameter)
            Error(Diag::StorageClassNotAllowed, decl.pos,
                  {decl.name, global ? "global variables" : "local variables", word});
        if (global) {
            const Qualifiers& q = decl.qualifiers;
            if (q.isVolatile) Error(Diag::VolatileGlobal, decl.pos, {decl.name});
            if (q.isStatic && (q.isUniform || q.isExtern))
                Error(Diag::StaticGlobal, decl.pos, {decl.name, q.isUniform ? "uniform" : "extern"});
        }
        // A const global that is not static is a uniform: the application gives its value. A static
        // const global without one is zero, as every static is.
        if (decl.isConst && !decl.init && !global) Error(Diag::MissingInitialValue, decl.pos, {decl.name});
        if (decl.init) CheckInitializer(decl);
        CheckStateBlocks(decl);
        Scope& scope = scopes_.back();
        if (scope.names.count(decl.name)) {
            Error(Diag::Redefinition, decl.pos, {decl.name});
            return;
        }
        if (global && functions_.count(decl.name)) Error(Diag::Redefinition, decl.pos, {decl.name});
        scope.names[decl.name] = &decl;
    }

    void CheckInitializer(VarDecl& decl) {
        const Type* element = &decl.type;
        while (element->IsArray()) element = element->element.get();
        if (element->IsObject() && element->base == BaseType::String) {
            // Strings are for effects and tools: checked, and no value the program keeps.
            CheckEffectValue(decl.init, false);
            decl.init.reset();
            return;
        }
        if (decl.init->kind == ExprKind::InitList) {
            int count = CountInitializer(*decl.init);
            if (decl.init->invalid) return;
            int expected = decl.type.Components();
            // A one-element list broadcasts like a scalar.
            if (count != expected && !(count == 1 && decl.type.IsNumeric())) {
                Error(Diag::InitializerMismatch, decl.init->pos, {decl.name});
                return;
            }
            decl.init->type = decl.type;
            return;
        }
        if (!CheckExpr(decl.init)) return;
        Coerce(decl.init, decl.type, nullptr);
    }

    void DeclareFunction(FunctionDecl& function) {
        if (MisplacedQualifier(function.returnQualifiers, Place::Return))
            Error(Diag::ReturnQualifiers, function.pos, {function.name});
        for (auto& param : function.params) {
            const Qualifiers& q = param->qualifiers;
            if (const char* word = MisplacedQualifier(q, q.isUniform ? Place::UniformParameter : Place::Parameter))
                Error(Diag::StorageClassNotAllowed, param->pos,
                      {param->name, q.isUniform ? "uniform parameters" : "parameters", word});
            ResolveRegisterOffset(*param);
            param->type = ResolveDimensions(*param, param->qualifiers.isUniform);
            param->kind = VarKind::Parameter;
            param->direction = q.inout || (q.in && q.out) ? ParamDirection::InOut
                               : q.out                    ? ParamDirection::Out
                                                          : ParamDirection::In;
            param->isConst = q.isConst;
        }
        auto& overloads = functions_[function.name];
        const int ordinal = static_cast<int>(declaredAt_.size());
        declaredAt_[&function] = ordinal;
        firstDeclaredAt_[&function] = ordinal;
        for (FunctionDecl* other : overloads) {
            if (!SameSignature(*other, function)) continue;
            firstDeclaredAt_[&function] = std::min(firstDeclaredAt_[&function], firstDeclaredAt_[other]);
            if (other->body && function.body) {
                // The first definition stays the one calls see: no second error for every call.
                Error(Diag::Redefinition, function.pos, {function.name});
                return;
            } else if (function.body) {
                other->definition = &function;
            } else {
                function.definition = other->body ? other : other->definition;
            }
        }
        overloads.push_back(&function);
    }

    // Only the parameter types count. Two functions that differ in their return type, or only in
    // in and out, have the same signature.
    static bool SameSignature(const FunctionDecl& a, const FunctionDecl& b) {
        if (a.params.size() != b.params.size()) return false;
        for (std::size_t i = 0; i < a.params.size(); ++i) {
            const Type& x = a.params[i]->type;
            const Type& y = b.params[i]->type;
            if (!SameType(x, y)) return false;
        }
        return true;
    }

    // ---- functions and statements

    static bool AlwaysReturns(const Stmt* s) {
        if (!s) return false;
        switch (s->kind) {
            case StmtKind::Return:
            case StmtKind::Discard: return true;
            case StmtKind::Block:
                for (auto& child : s->body)
                    if (AlwaysReturns(child.get())) return true;
                return false;
            case StmtKind::If: return AlwaysReturns(s->then.get()) && AlwaysReturns(s->otherwise.get());
            case StmtKind::DoWhile: return AlwaysReturns(s->then.get());
            case StmtKind::Switch: return SwitchAlwaysReturns(*s);
            default: return false;
        }
    }
    // A switch returns on every path when it has a default and every case, falling through into
    // the cases after it, reaches a return before a break that leaves the switch.
    static bool SwitchAlwaysReturns(const Stmt& s) {
        bool hasDefault = false;
        for (const SwitchCase& c : s.cases) hasDefault = hasDefault || c.isDefault;
        if (!hasDefault) return false;
        bool returnsFromHere = false;  // for the case after the current one
        for (std::size_t i = s.cases.size(); i-- > 0;) {
            bool returns = returnsFromHere;
            const std::vector<StmtPtr>& body = s.cases[i].body;
            for (std::size_t k = body.size(); k-- > 0;) {
                if (MayBreakOut(body[k].get()))
                    returns = false;
                else if (AlwaysReturns(body[k].get()))
                    returns = true;
            }
            if (!returns) return false;
            returnsFromHere = returns;
        }
        return true;
    }
    // Whether a statement can break out of the switch around it: breaks inside loops and inner
    // switches leave those instead.
    static bool MayBreakOut(const Stmt* s) {
        if (!s) return false;
        switch (s->kind) {
            case StmtKind::Break: return true;
            case StmtKind::For:
            case StmtKind::While:
            case StmtKind::DoWhile:
            case StmtKind::Switch: return false;
            default: break;
        }
        for (auto& child : s->body)
            if (MayBreakOut(child.get())) return true;
        return MayBreakOut(s->then.get()) || MayBreakOut(s->otherwise.get());
    }
    // Whether control may reach the end of a case's statements: only a break, continue, return or
    // discard last (or an if whose both branches end so) stops it.
    static bool MayRunOn(const std::vector<StmtPtr>& body) { return body.empty() || MayRunOn(body.back().get()); }
    static bool MayRunOn(const Stmt* s) {
        if (!s) return true;
        switch (s->kind) {
            case StmtKind::Break:
            case StmtKind::Continue:
            case StmtKind::Return:
            case StmtKind::Discard: return false;
            case StmtKind::Block: return MayRunOn(s->body);
            case StmtKind::If: return !s->otherwise || MayRunOn(s->then.get()) || MayRunOn(s->otherwise.get());
            default: return true;
        }
    }
    static bool HasReturn(const Stmt* s) {
        if (!s) return false;
        if (s->kind == StmtKind::Return) return true;
        for (auto& child : s->body)
            if (HasReturn(child.get())) return true;
        for (auto& c : s->cases)
            for (auto& child : c.body)
                if (HasReturn(child.get())) return true;
        return HasReturn(s->then.get()) || HasReturn(s->otherwise.get()) || HasReturn(s->init.get());
    }

    // Parameters and the statements of the outermost block share one scope, so a local there with
    // a parameter's name is a redefinition. current_ is set for the length of the walk, since name
    // lookup, return checks and the call maps all read it.
    void CheckFunction(FunctionDecl& function) {
        current_ = &function;
        // An unknown name is reported once in each function. Clearing the set here lets the next
        // function report it again.
        reportedUndeclared_.clear();
        scopes_.emplace_back();
        for (auto& param : function.params) {
            // The parameter is entered only after its default was checked, so a default can name
            // the parameters before it but not itself. Coerce is skipped when the check has
            // failed.
            if (param->init) CheckExpr(param->init) && Coerce(param->init, param->type, nullptr);
            if (scopes_.back().names.count(param->name)) Error(Diag::Redefinition, param->pos, {param->name});
            scopes_.back().names[param->name] = param.get();
        }
        // The contents are checked directly and not through CheckStmt, which would open a second
        // scope for the block.
        CheckBlockContents(*function.body);
        scopes_.pop_back();
        if (!function.returnType.IsVoid()) {
            if (!HasReturn(function.body.get()))
                Error(Diag::MissingReturnValue, function.pos, {function.name});
            else if (!AlwaysReturns(function.body.get()))
                Error(Diag::NotAllPathsReturn, function.pos, {function.name});
        }
        // Null again means outside any function, as it does for the global initializers.
        current_ = nullptr;
    }

    void CheckBlockContents(Stmt& block) {
        for (auto& s : block.body) CheckStmt(*s);
    }

    // Conditions of 'if' and of loops have one component: a vector or array is refused, not cut.
    void CheckCondition(ExprPtr& e, const char* statement) {
        if (!CheckExpr(e)) return;
        if (!e->type.IsNumeric()) {
            Error(Diag::TypeMismatch, e->pos);
            return;
        }
        if (e->type.Components() != 1) {
            Error(Diag::ConditionNotScalar, e->pos, {statement});
            return;
        }
        if (!e->type.IsScalar()) {
            Type scalar = Type::Scalar(BaseType::Bool);
            Coerce(e, scalar, nullptr);
        }
    }

    void CheckStmt(Stmt& s) {
        switch (s.kind) {
            case StmtKind::Block:
                scopes_.emplace_back();
                CheckBlockContents(s);
                scopes_.pop_back();
                break;
            case StmtKind::Declaration:
                for (auto& decl : s.decls) {
                    decl->kind = decl->qualifiers.isStatic ? VarKind::Static : VarKind::Local;
                    DeclareVariable(*decl, false);
                    if (decl->qualifiers.isStatic)
                        decl->kind = VarKind::Static;
                    else
                        decl->kind = VarKind::Local;
                }
                break;
            case StmtKind::Expression: CheckExpr(s.expr); break;
            case StmtKind::If:
                CheckCondition(s.expr, "if");
                Scoped(*s.then);
                if (s.otherwise) Scoped(*s.otherwise);
                break;
            case StmtKind::For:
                CheckUnrollCount(s);
                // What the first clause declares belongs to the enclosing block, and stays there after the
                // loop; declaring the same name again there replaces it.
                if (s.init && s.init->kind == StmtKind::Declaration) {
                    for (auto& decl : s.init->decls) {
                        decl->kind = VarKind::Local;
                        auto& names = scopes_.back().names;
                        auto previous = names.find(decl->name);
                        if (previous != names.end()) {
                            diagnostics_.Report(Diag::LoopVariableConflict, decl->pos, {decl->name});
                            names.erase(previous);
                        }
                        DeclareVariable(*decl, false);
                    }
                } else if (s.init) {
                    CheckStmt(*s.init);
                }
                if (s.expr) {
                    // "i < count": a bound that an integer register can hold, read as no number.
                    const Expr& c = *s.expr;
                    if (c.kind == ExprKind::Binary && c.op >= Op::Less && c.op <= Op::NotEqual &&
                        c.operands[1]->kind == ExprKind::Name)
                        loopBound_ = c.operands[1].get();
                    CheckCondition(s.expr, "for");
                    loopBound_ = nullptr;
                }
                if (s.step) CheckExpr(s.step);
                ++loopDepth_;
                Scoped(*s.then);
                --loopDepth_;
                break;
            case StmtKind::While:
            case StmtKind::DoWhile:
                CheckUnrollCount(s);
                CheckCondition(s.expr, s.kind == StmtKind::While ? "while" : "do");
                ++loopDepth_;
                Scoped(*s.then);
                --loopDepth_;
                break;
            case StmtKind::Switch: {
                if (CheckExpr(s.expr)) {
                    const Type& t = s.expr->type;
                    if (!t.IsNumeric() || t.Components() != 1 || !t.IsIntegral())
                        Error(Diag::SwitchNotInteger, s.expr->pos);
                }
                ++switchDepth_;
                std::set<std::int64_t> labels;
                bool sawDefault = false;
                for (SwitchCase& c : s.cases) {
                    if (c.isDefault) {
                        if (sawDefault) Error(Diag::DuplicateCase, c.pos, {"default"});
                        sawDefault = true;
                    }
                    if (c.value && CheckExpr(c.value)) {
                        if (!EvaluateConstantInt(*c.value, c.checkedValue))
                            Error(Diag::CaseNotLiteral, c.value->pos);
                        else if (!labels.insert(c.checkedValue).second)
                            Error(Diag::DuplicateCase, c.value->pos, {std::to_string(c.checkedValue)});
                    }
                    scopes_.emplace_back();
                    for (auto& child : c.body) CheckStmt(*child);
                    scopes_.pop_back();
                }
                // A case with statements may not run on into the next one.
                for (std::size_t i = 0; i + 1 < s.cases.size(); ++i)
                    if (!s.cases[i].body.empty() && MayRunOn(s.cases[i].body))
                        Error(Diag::CaseFallsThrough, s.cases[i].pos);
                --switchDepth_;
                break;
            }
            case StmtKind::Break:
                if (loopDepth_ == 0 && switchDepth_ == 0) Error(Diag::BreakOutsideLoop, s.pos);
                break;
            case StmtKind::Continue:
                if (loopDepth_ == 0) Error(Diag::ContinueOutsideLoop, s.pos);
                break;
            case StmtKind::Return:
                if (s.expr) {
                    if (!CheckExpr(s.expr)) break;
                    if (current_->returnType.IsVoid()) {
                        Error(Diag::VoidReturnsValue, s.pos, {current_->name});
                        break;
                    }
                    Coerce(s.expr, current_->returnType, nullptr);
                } else if (!current_->returnType.IsVoid()) {
                    Error(Diag::MissingReturnValue, s.pos, {current_->name});
                }
                break;
            case StmtKind::Discard:
            case StmtKind::Empty: break;
        }
    }

    // [unroll(n)]: n is a constant that is not negative; with a float the attribute is dropped, with
    // a warning. Past the unroller's own iteration limit every count means the same, so the count is
    // capped before it can overflow.
    void CheckUnrollCount(Stmt& s) {
        if (!s.unrollCount || !CheckExpr(s.unrollCount)) return;
        if (s.unrollCount->type.IsFloat()) {
            Error(Diag::AttributeIgnored, s.unrollCount->pos, {"unroll"});
            s.unroll = false;
            return;
        }
        std::int64_t n = 0;
        // Zero is accepted. A negative count and an expression without a constant value get the
        // same message, and unrollLimit keeps what it held before.
        if (!EvaluateConstantInt(*s.unrollCount, n) || n < 0) {
            Error(Diag::AttributeArgument, s.unrollCount->pos, {"unroll"});
            return;
        }
        s.unrollLimit = static_cast<int>(std::min<std::int64_t>(n, kUnrollCountLimit));
    }

    // Gives a branch or a loop body its own scope even without braces. A block opens one more
    // inside it, which changes nothing for the names.
    void Scoped(Stmt& s) {
        scopes_.emplace_back();
        CheckStmt(s);
        scopes_.pop_back();
    }

    // ---- conversions

    // Converts e to the type 'to' in place, reporting X3017 or X3206 as the reference compiler does.
    // 'callee' names the function when e is an argument, for the prefixed form of the warning.
    bool Coerce(ExprPtr& e, const Type& to, const char* callee, bool explicitCast = false) {
        // The fault was reported when e was marked. The failures below mark e in the same way, so
        // one bad expression leads to one message.
        if (e->invalid) return false;
        Conversion c = Classify(e->type, to);
        if (c == Conversion::Impossible) {
            Error(Diag::CannotImplicitlyConvert, e->pos, {ValueTypeName(*e), TypeName(to)});
            e->invalid = true;
            return false;
        }
        if (c == Conversion::Truncate && !explicitCast) {
            if (callee)
                Error(Diag::ArgumentTruncation, e->pos, {callee});
            else
                Error(Diag::ImplicitTruncation, e->pos);
        }
        // At shader model 3 a signed constant that is negative, or a literal that only fit as one,
        // cannot become a uint without a cast.
        std::int64_t constant = 0;
        // Goes through the evaluator, so names count as well as literals: with static const int n
        // = -1, the declaration uint u = n is refused.
        const bool negativeConstant =
            e->type.base == BaseType::Int && e->type.IsScalar() && EvaluateConstantInt(*e, constant) && constant < 0;
        // On an integer literal 'number' is a flag and not a value: CheckExpr sets it to 1 when an
        // unsuffixed literal exceeds 0x7FFFFFFF. So uint u = 4294967295 is refused, while
        // 4294967295u is unsigned and passes.
        if (((e->kind == ExprKind::IntLiteral && !e->isUnsigned && e->number != 0) || negativeConstant) &&
            to.base == BaseType::Uint && !explicitCast) {
            Error(Diag::CannotImplicitlyConvert, e->pos, {ValueTypeName(*e), TypeName(to)});
            e->invalid = true;
            return false;
        }
        if (c == Conversion::Exact) return true;
        // Only floating values bound for int or uint are reported, and a bare literal is let off:
        // int i = 1.5 passes quietly, while int i = f does not.
        if (!explicitCast && e->type.IsFloat() && (to.base == BaseType::Int || to.base == BaseType::Uint) &&
            e->kind != ExprKind::FloatLiteral && to.IsNumeric())
            Error(Diag::LossOfData, e->pos);
        Wrap(e, to);
        return true;
    }

    // Puts a Cast node in the tree where e stood and makes e its operand. A reference to the old
    // expression stays valid, but it then names the operand and not the converted value, so code
    // that wants the Cast must read the pointer again.
    static void Wrap(ExprPtr& e, const Type& to) {
        auto cast = std::make_unique<Expr>(ExprKind::Cast, e->pos);
        // The written type and the resulting type are the same here. Setting 'type' also marks the
        // node as checked.
        cast->castType = to;
        cast->type = to;
        cast->operands.push_back(std::move(e));
        e = std::move(cast);
    }

    // ---- expressions

    VarDecl* Lookup(const std::string& name) {
        // Innermost first, so that a local hides a global of the same name.
        for (auto s = scopes_.rbegin(); s != scopes_.rend(); ++s) {
            auto it = s->names.find(name);
            if (it == s->names.end()) continue;
            // A function body sees only the globals declared above it, as in C.
            VarDecl* found = it->second;
            // The last scope in this order is the global one pushed by Run. A function whose
            // globalsAbove is 2 sees the globals with index 0 and 1; index 2 is treated as
            // undeclared. No such test is needed while globals are being declared, as later ones
            // are not in the map yet.
            if (current_ && s == std::prev(scopes_.rend()) && found->index >= 0 &&
                static_cast<std::size_t>(found->index) >= current_->globalsAbove)
                return nullptr;
            return found;
        }
        return nullptr;
    }

    // Marks the node and yields false, so that a check can end in one statement. It reports
    // nothing itself.
    bool Fail(Expr& e) {
        e.invalid = true;
        return false;
    }

    // A void type is the mark of a node that has not been checked. A chain therefore ends at a
    // part that is already done, and at one that has failed.
    static bool ChainsLeft(const Expr& e) {
        return (e.kind == ExprKind::Binary || e.kind == ExprKind::Index || e.kind == ExprKind::Member) &&
               e.type.IsVoid() && !e.invalid;
    }

    // "a + b + c + ...", "a[0][0]..." and "s.a.b..." nest down their first operand, as deep as the
    // source is long: they are checked from the innermost out in a loop, so that the stack stays
    // flat however long the chain (frames are large, and larger still in instrumented builds).
    bool CheckChain(ExprPtr& e) {
        // Holds the owning pointers and not the nodes, because CheckBinary and CheckIndex take the
        // pointer.
        std::vector<ExprPtr*> chain;
        // For a + b + c the list is the whole sum first and then a + b. The second loop runs it in
        // reverse: a + b, then the whole.
        for (ExprPtr* link = &e; ChainsLeft(**link); link = &(*link)->operands[0]) chain.push_back(link);
        // Checking the innermost operand first means that each link finds its first operand done
        // and CheckExpr returns at once, without descending. A failed link leaves its node
        // invalid, the next one fails through it, and so the result of the outermost node speaks
        // for the chain.
        bool ok = CheckExpr(chain.back()->get()->operands[0]);
        for (auto link = chain.rbegin(); link != chain.rend(); ++link) {
            ExprPtr& node = **link;
            switch (node->kind) {
                case ExprKind::Binary: ok = CheckBinary(node); break;
                case ExprKind::Index: ok = CheckIndex(node); break;
                default: ok = CheckMember(*node); break;
            }
        }
        return ok;
    }

    bool CheckExpr(ExprPtr& e) {
        if (e->invalid) return false;
        if (!e->type.IsVoid() && e->kind != ExprKind::Call) return true;  // checked already
        if (e->kind == ExprKind::Cast && !e->type.IsVoid()) return true;
        if (ChainsLeft(*e) && ChainsLeft(*e->operands[0])) return CheckChain(e);
        switch (e->kind) {
            case ExprKind::String:
                if (!inEffectValue_) {
                    Error(Diag::StringOutsideEffect, e->pos);
                    return Fail(*e);
                }
                e->type = Type{};
                e->type.cls = TypeClass::Object;
                e->type.base = BaseType::String;
                return true;
            case ExprKind::IntLiteral:
                e->type = Type::Scalar(e->isUnsigned ? BaseType::Uint : BaseType::Int);
                if (!e->isUnsigned) {
                    // An unsuffixed literal is a 32-bit int; one that did not fit is remembered.
                    if (e->integer > 0x7FFFFFFF) e->number = 1;
                    e->integer = static_cast<std::int32_t>(static_cast<std::uint32_t>(e->integer));
                }
                return true;
            case ExprKind::FloatLiteral: e->type = Type::Scalar(BaseType::Float); return true;
            case ExprKind::BoolLiteral: e->type = Type::Scalar(BaseType::Bool); return true;
            case ExprKind::Name: return CheckName(*e);
            case ExprKind::Unary: return CheckUnary(e);
            case ExprKind::Binary: return CheckBinary(e);
            case ExprKind::Assign: return CheckAssign(e);
            case ExprKind::Conditional: return CheckConditional(e);
            case ExprKind::Comma: {
                bool ok = true;
                for (auto& op : e->operands) ok = CheckExpr(op) && ok;
                if (!ok) return Fail(*e);
                e->type = e->operands.back()->type;
                return true;
            }
            case ExprKind::Call: return CheckCall(e);
            case ExprKind::Constructor: return CheckConstructor(*e);
            case ExprKind::Cast: return CheckCast(e);
            case ExprKind::Member: return CheckMember(*e);
            case ExprKind::Index: return CheckIndex(e);
            case ExprKind::InitList: {
                int n = CountInitializer(*e);
                e->type = n == 1 ? Type::Scalar(BaseType::Float) : Type::Vector(BaseType::Float, std::min(n, 4));
                return true;
            }
        }
        return Fail(*e);
    }

    bool CheckName(Expr& e) {
        VarDecl* decl = Lookup(e.name);
        if (!decl && inState_) {
            e.type = Type::Scalar(BaseType::Int);
            return true;
        }
        if (!decl) {
            if (reportedUndeclared_.insert(e.name).second) Error(Diag::UndeclaredIdentifier, e.pos, {e.name});
            return Fail(e);
        }
        e.variable = decl;
        e.type = decl->type;
        e.isLvalue = true;
        decl->read = true;
        if (&e != loopBound_) decl->readAsNumber = true;
        return true;
    }

    // The variable an lvalue finally names, for the const checks.
    static VarDecl* RootVariable(Expr& e) {
        Expr* p = &e;
        while (p->kind == ExprKind::Member || p->kind == ExprKind::Index ||
               (p->kind == ExprKind::Cast && p->operands.size() == 1 && false))
            p = p->operands[0].get();
        // Null when the innermost operand is not a name. CheckWritable then has no declaration
        // whose qualifiers it could test.
        return p->kind == ExprKind::Name ? p->variable : nullptr;
    }

    // Where an expression begins in the text: member access and indexing start at their operand.
    static SourcePos StartOf(const Expr& e) {
        const Expr* p = &e;
        while ((p->kind == ExprKind::Member || p->kind == ExprKind::Index) && !p->operands.empty())
            p = p->operands[0].get();
        return p->pos;
    }

    // Decides whether a write is allowed and marks the variable at the root as written. A value
    // that is no l-value fails first, such as a swizzle that repeats a component. A uniform
    // without const gets GlobalIsConstant, while a const variable of any kind gets ConstLvalue.
    // The position is passed in because callers blame different spots: an assignment the start of
    // its target, ++ the operator.
    bool CheckWritable(Expr& target, SourcePos pos) {
        if (target.invalid) return false;
        if (!target.isLvalue) {
            Error(Diag::ConstLvalue, pos);
            return false;
        }
        VarDecl* root = RootVariable(target);
        if (root) {
            if (root->kind == VarKind::Uniform && !root->isConst) {
                Error(Diag::GlobalIsConstant, pos);
                return false;
            }
            if (root->isConst) {
                Error(Diag::ConstLvalue, pos);
                return false;
            }
            root->written = true;
        }
        if (!DynamicIndexFree(target)) {
            Error(Diag::NotAddressable, pos);
            return false;
        }
        return true;
    }

    // Shader model 3 cannot write through a computed index, except where loops unroll it away;
    // code generation settles that, so only the shape is checked here.
    static bool DynamicIndexFree(Expr&) { return true; }

    bool CheckUnary(ExprPtr& e) {
        if (!CheckExpr(e->operands[0])) return Fail(*e);
        Expr& operand = *e->operands[0];
        if (!operand.type.IsNumeric()) {
            Error(Diag::TypeMismatch, e->pos);
            return Fail(*e);
        }
        switch (e->op) {
            // A bool is computed as an int, so -true has type int. Other operands keep their type.
            case Op::Negate:
            case Op::Plus:
                e->type =
                    operand.type.WithBase(operand.type.base == BaseType::Bool ? BaseType::Int : operand.type.base);
                break;
            case Op::Not: e->type = operand.type.WithBase(BaseType::Bool); break;
            case Op::BitNot: Error(Diag::BitwiseUnsupported, e->pos); return Fail(*e);
            // The operand is changed in place, so it must be writable and is not wrapped in a
            // Cast. The result has the operand's type but is not marked as an l-value.
            default:  // ++ and --
                if (operand.type.base == BaseType::Bool) {
                    Error(Diag::BoolLvalue, e->pos);
                    return Fail(*e);
                }
                if (!CheckWritable(operand, e->pos)) return Fail(*e);
                e->type = operand.type;
                break;
        }
        return true;
    }

    // Tells the operators whose result keeps the common type of the operands from the comparisons
    // and logical ones, whose result is bool.
    static bool IsArithmetic(Op op) {
        return op == Op::Add || op == Op::Sub || op == Op::Mul || op == Op::Div || op == Op::Mod;
    }
    static bool IsBitwise(Op op) {
        return op == Op::BitAnd || op == Op::BitOr || op == Op::BitXor || op == Op::ShiftLeft || op == Op::ShiftRight;
    }

    bool CheckBinary(ExprPtr& e) {
        bool ok = CheckExpr(e->operands[0]);
        ok = CheckExpr(e->operands[1]) && ok;
        if (!ok) return Fail(*e);
        Expr& a = *e->operands[0];
        Expr& b = *e->operands[1];
        if (!a.type.IsNumeric() || !b.type.IsNumeric()) {
            Error(Diag::TypeMismatch, e->pos);
            return Fail(*e);
        }
        if (IsBitwise(e->op) && !inState_) {  // "RED | GREEN" in a state is the effect's own arithmetic
            Error(Diag::BitwiseUnsupported, e->pos);
            return Fail(*e);
        }
        Type shape;
        bool truncated = false;
        if (!CommonShape(a.type, b.type, shape, truncated)) {
            Error(Diag::TypeMismatch, e->pos);
            return Fail(*e);
        }
        if (truncated) Error(Diag::ImplicitTruncation, e->pos);
        Type operandType = shape;
        if (e->op == Op::LogicalAnd || e->op == Op::LogicalOr) operandType = shape.WithBase(BaseType::Bool);
        ConvertOperand(e->operands[0], operandType);
        ConvertOperand(e->operands[1], operandType);
        if (IsArithmetic(e->op))
            e->type = shape;
        else
            e->type = shape.WithBase(BaseType::Bool);
        return true;
    }

    // Operands of an operator take its shape silently: the truncation was reported on the operator.
    static void ConvertOperand(ExprPtr& e, const Type& to) {
        if (!SameType(e->type, to)) Wrap(e, to);
    }

    bool CheckAssign(ExprPtr& e) {
        bool ok = CheckExpr(e->operands[0]);
        ok = CheckExpr(e->operands[1]) && ok;
        if (!ok) return Fail(*e);
        Expr& target = *e->operands[0];
        if (!CheckWritable(target, StartOf(target))) return Fail(*e);
        if (e->op != Op::Assign) {
            // Relies on Op listing the bitwise assignments from AndAssign on, at its end. An
            // operator added after them would be refused here.
            if (e->op >= Op::AndAssign) {
                Error(Diag::BitwiseUnsupported, e->pos);
                return Fail(*e);
            }
            if (!target.type.IsNumeric() || !e->operands[1]->type.IsNumeric()) {
                Error(Diag::TypeMismatch, e->pos);
                return Fail(*e);
            }
            if (target.type.base == BaseType::Bool) {
                Error(Diag::BoolLvalue, e->pos);
                return Fail(*e);
            }
        }
        // The right side takes the type of the target, whatever the operator, and this is where
        // truncation and loss of data are reported.
        if (!Coerce(e->operands[1], target.type, nullptr)) return Fail(*e);
        // i *= 1.5 computes i * 1.5 in float and only then truncates to the integer target.
        Expr& value = *e->operands[1];
        // Coerce has just wrapped the float in a cast to the integer type, and 'value' is that
        // Cast. Giving it the float base but the target's shape makes the operand of int3 i *= 1.5
        // a float3, so the product is formed before anything is cut. The assignment itself stays
        // int3.
        if (e->op != Op::Assign && target.type.IsIntegral() && value.kind == ExprKind::Cast &&
            value.operands[0]->type.IsFloat()) {
            value.castType = target.type.WithBase(value.operands[0]->type.base);
            value.type = value.castType;
        }
        e->type = target.type;
        return true;
    }

    // Settles the shape from the two values first, then lets the condition have its say, and
    // converts all three at the end. The two values must have a common shape under the stricter
    // rules of CommonShape.
    bool CheckConditional(ExprPtr& e) {
        bool ok = CheckExpr(e->operands[0]);
        ok = CheckExpr(e->operands[1]) && ok;
        ok = CheckExpr(e->operands[2]) && ok;
        if (!ok) return Fail(*e);
        Expr& c = *e->operands[0];
        Expr& a = *e->operands[1];
        Expr& b = *e->operands[2];
        if (!c.type.IsNumeric()) {
            Error(Diag::TypeMismatch, c.pos);
            return Fail(*e);
        }
        if (!a.type.IsNumeric() || !b.type.IsNumeric()) {
            // Values that are not numeric cannot be converted to meet each other, so both sides
            // must already agree in type and sampler, and a single condition has to choose between
            // them whole.
            if (SameType(a.type, b.type) && a.type.sampler == b.type.sampler && c.type.IsScalar()) {
                e->type = a.type;
                ConvertOperand(e->operands[0], Type::Scalar(BaseType::Bool));
                return true;
            }
            Error(Diag::TypeMismatch, e->pos);
            return Fail(*e);
        }
        Type shape;
        bool truncated = false;
        if (!CommonShape(a.type, b.type, shape, truncated, true)) {
            Error(Diag::TypeMismatch, e->pos);
            return Fail(*e);
        }
        // A bool3 condition with two scalar values spreads them, and the result has three
        // components. A bool3 with float4 values is an error and is not cut. A matrix of one row
        // and a vector of the same length may stand for each other.
        if (!IsScalarLike(c.type)) {
            // A vector condition selects per component: it must have the value's shape.
            if (IsScalarLike(shape))
                shape = c.type.WithBase(shape.base);
            else if (!(c.type.cls == shape.cls && c.type.rows == shape.rows && c.type.cols == shape.cols) &&
                     !(c.type.IsVector() && shape.IsMatrix() && shape.rows == 1 && shape.cols == c.type.cols) &&
                     !(c.type.IsMatrix() && c.type.rows == 1 && shape.IsVector() && shape.cols == c.type.cols)) {
                Error(Diag::ConditionalDimension, e->pos);
                return Fail(*e);
            }
        }
        if (truncated) Error(Diag::ImplicitTruncation, e->pos);
        // Conversion waits until here because a vector condition may have changed the shape that
        // both values must take.
        ConvertOperand(e->operands[0],
                       IsScalarLike(c.type) ? Type::Scalar(BaseType::Bool) : shape.WithBase(BaseType::Bool));
        ConvertOperand(e->operands[1], shape);
        ConvertOperand(e->operands[2], shape);
        e->type = shape;
        return true;
    }

    // Adds up the components of all arguments and demands the exact number: float4(v.xy, 0, 1) has
    // 2 + 1 + 1 = 4. There is no spreading, so float4(1) fails with a count of 1, and no
    // truncation either. The arguments keep their own types, with no Cast nodes added.
    bool CheckConstructor(Expr& e) {
        bool ok = true;
        int count = 0;
        for (auto& arg : e.operands) {
            if (!CheckExpr(arg)) {
                ok = false;
                continue;
            }
            if (!arg->type.IsNumeric() && !arg->type.IsStruct() && !arg->type.IsArray()) {
                Error(Diag::CannotConvert, arg->pos, {ValueTypeName(*arg), TypeName(e.castType)});
                ok = false;
                continue;
            }
            count += arg->type.Components();
        }
        if (!ok) return Fail(e);
        if (!e.castType.IsNumeric()) {
            Error(Diag::UnexpectedToken, e.pos, {"("});
            return Fail(e);
        }
        if (count != e.castType.Components()) {
            Error(Diag::ConstructorArgumentCount, e.pos);
            return Fail(e);
        }
        e.type = e.castType;
        // The written type may carry a packing; the new value is given the default one.
        e.type.packing = Packing::Default;
        return true;
    }

    bool CheckCast(ExprPtr& e) {
        if (!CheckExpr(e->operands[0])) return Fail(*e);
        Expr& operand = *e->operands[0];
        const Type& to = e->castType;
        const Type& from = operand.type;
        Conversion c = Classify(from, to);
        bool allowed = c != Conversion::Impossible;
        if (!allowed && from.IsScalar() && (to.IsArray() || to.IsStruct() || to.IsNumeric())) allowed = true;
        // Component by component, between vectors, matrices, arrays and structs, from as many components
        // or more; the rest are dropped. Only a matrix of one row is taken from a larger value that is no
        // matrix, and a matrix of several rows and columns gives only a matrix when it has more.
        const int fromCount = from.Components(), toCount = to.Components();
        const bool componentwise = (from.IsNumeric() || from.IsArray() || from.IsStruct()) &&
                                   (to.IsNumeric() || to.IsArray() || to.IsStruct()) && toCount > 0;
        if (componentwise && fromCount >= toCount) allowed = true;
        if (componentwise && fromCount > toCount && !from.IsScalar() &&
            ((to.IsMatrix() && to.rows > 1 && !from.IsMatrix()) ||
             (from.IsMatrix() && from.rows > 1 && from.cols > 1 && !to.IsMatrix())))
            allowed = false;
        if (!allowed) {
            Error(Diag::CannotConvert, e->pos, {ValueTypeName(operand), TypeName(to)});
            return Fail(*e);
        }
        e->type = to;
        return true;
    }

    // Raises the flag of the letter set that c belongs to and leaves the other alone. After a
    // whole name such as .xg both are up, which is how CheckMember notices the mixture. -1 means
    // no swizzle letter at all.
    static int SwizzleIndex(char c, bool& rgba, bool& xyzw) {
        switch (c) {
            case 'x': xyzw = true; return 0;
            case 'y': xyzw = true; return 1;
            case 'z': xyzw = true; return 2;
            case 'w': xyzw = true; return 3;
            case 'r': rgba = true; return 0;
            case 'g': rgba = true; return 1;
            case 'b': rgba = true; return 2;
            case 'a': rgba = true; return 3;
            default: return -1;
        }
    }

    // Handles struct fields, swizzles of scalars and vectors, and element names of matrices. The
    // operand's type decides which reading applies, so the operand is checked first.
    bool CheckMember(Expr& e) {
        ExprPtr& operandPtr = e.operands[0];
        if (!CheckExpr(operandPtr)) return Fail(e);
        Expr& operand = *operandPtr;
        const Type& t = operand.type;
        if (t.IsStruct()) {
            const auto& fields = t.structDef->fields;
            for (std::size_t i = 0; i < fields.size(); ++i) {
                if (fields[i].name == e.name) {
                    e.member = MemberKind::Field;
                    e.fieldIndex = static_cast<int>(i);
                    e.type = *fields[i].type;
                    // A field can be written when the struct it belongs to can be.
                    e.isLvalue = operand.isLvalue;
                    return true;
                }
            }
            Error(Diag::InvalidSubscript, e.pos, {e.name});
            return Fail(e);
        }
        if (t.IsScalar() || t.IsVector()) {
            bool rgba = false, xyzw = false;
            int n = t.cols;
            std::vector<int> picks;
            for (char c : e.name) {
                int index = SwizzleIndex(c, rgba, xyzw);
                // The letter has to exist in this type: .z on a float2 has index 2, which is not
                // below 2. Clearing the list sends the name to the error below.
                if (index < 0 || index >= n) {
                    picks.clear();
                    break;
                }
                picks.push_back(index);
            }
            if (picks.empty() || picks.size() > 4 || (rgba && xyzw)) {
                Error(Diag::InvalidSubscript, e.pos, {e.name});
                return Fail(e);
            }
            return FinishSwizzle(e, operand, picks);
        }
        if (t.IsMatrix()) {
            // _m00 (zero-based) or _11 (one-based), repeated
            std::vector<int> picks;
            const std::string& s = e.name;
            std::size_t i = 0;
            bool ok = !s.empty();
            bool firstZeroBased = false;
            while (ok && i < s.size()) {
                if (s[i] != '_') {
                    ok = false;
                    break;
                }
                int r = -1, c = -1;
                // One swizzle names its elements one way: _m00_m11 or _11_22, never both.
                const bool zeroBased = i + 1 < s.size() && s[i + 1] == 'm';
                if (picks.empty())
                    firstZeroBased = zeroBased;
                else if (zeroBased != firstZeroBased) {
                    ok = false;
                    break;
                }
                if (zeroBased) {
                    // A zero-based name takes four characters, '_', 'm', row and column, so i + 3
                    // must still be inside the string. The one-based form takes three and tests i
                    // + 2.
                    if (i + 3 >= s.size()) {
                        ok = false;
                        break;
                    }
                    r = s[i + 2] - '0';
                    c = s[i + 3] - '0';
                    i += 4;
                } else {
                    if (i + 2 >= s.size()) {
                        ok = false;
                        break;
                    }
                    r = s[i + 1] - '1';
                    c = s[i + 2] - '1';
                    i += 3;
                }
                // Also catches characters that are not digits, since their distance from '0' or
                // '1' falls outside the matrix: 'x' - '0' is 72.
                if (r < 0 || r >= t.rows || c < 0 || c >= t.cols) {
                    ok = false;
                    break;
                }
                // Elements are numbered row by row, whatever the packing. On a float2x2, _m01_m10
                // gives 0 * 2 + 1 = 1 and 1 * 2 + 0 = 2, and _12_21 gives the same two.
                picks.push_back(r * t.cols + c);
            }
            if (!ok || picks.empty() || picks.size() > 4) {
                Error(Diag::InvalidSubscript, e.pos, {e.name});
                return Fail(e);
            }
            return FinishSwizzle(e, operand, picks);
        }
        Error(Diag::InvalidSubscript, e.pos, {e.name});
        return Fail(e);
    }

    // One pick yields a scalar and not a one-component vector. A swizzle can be written only if no
    // element appears twice: v.xy has two picks and two distinct ones, v.xx two picks and one, so
    // a value for it would have no single place to go.
    bool FinishSwizzle(Expr& e, Expr& operand, const std::vector<int>& picks) {
        e.member = MemberKind::Swizzle;
        e.swizzle = picks;
        BaseType base = operand.type.base;
        e.type = picks.size() == 1 ? Type::Scalar(base) : Type::Vector(base, static_cast<int>(picks.size()));
        std::set<int> distinct(picks.begin(), picks.end());
        e.isLvalue = operand.isLvalue && distinct.size() == picks.size();
        return true;
    }

    bool CheckIndex(ExprPtr& e) {
        bool ok = CheckExpr(e->operands[0]);
        ok = CheckExpr(e->operands[1]) && ok;
        if (!ok) return Fail(*e);
        Expr& base = *e->operands[0];
        Expr& index = *e->operands[1];
        if (!index.type.IsScalar()) {
            Error(Diag::TypeMismatch, index.pos);
            return Fail(*e);
        }
        int length = 0;
        if (base.type.IsArray()) {
            e->type = *base.type.element;
            length = base.type.length;
        } else if (base.type.IsVector()) {
            e->type = Type::Scalar(base.type.base);
            length = base.type.cols;
        } else if (base.type.IsMatrix()) {
            e->type = Type::Vector(base.type.base, base.type.cols);
            length = base.type.rows;
        } else {
            Error(Diag::InvalidSubscript, e->pos, {"[]"});
            return Fail(*e);
        }
        std::int64_t constant = 0;
        if (!inState_ && EvaluateConstantInt(*e->operands[1], constant) && (constant < 0 || constant >= length)) {
            if (base.type.IsArray())
                Error(Diag::IndexOutOfBounds, e->operands[1]->pos);
            else
                Error(Diag::InvalidSubscript, e->operands[1]->pos, {std::to_string(constant)});
            return Fail(*e);
        }
        e->isLvalue = base.isLvalue;
        return true;
    }

    // ---- calls

    bool CheckCall(ExprPtr& e) {
        if (!e->type.IsVoid() || e->function || e->intrinsic >= 0 || e->sample) return true;
        bool ok = true;
        for (auto& arg : e->operands) ok = CheckExpr(arg) && ok;
        if (!ok) return Fail(*e);
        if (e->method) return CheckTextureMethod(e);
        SampleCall sampleCall;
        if (!functions_.count(e->name) && FindTextureFunction(e->name, sampleCall))
            return CheckTextureFunction(e, sampleCall);
        auto found = functions_.find(e->name);
        if (found != functions_.end()) {
            FunctionDecl* best = nullptr;
            int bestCost = 1 << 30;
            bool ambiguous = false;
            bool visible = false;
            for (FunctionDecl* candidate : found->second) {
                if (!candidate->body && candidate->definition) continue;  // its definition is listed too
                // A function body sees only the functions declared above it, as in C.
                if (current_ && firstDeclaredAt_[candidate] > declaredAt_[current_]) continue;
                visible = true;
                int cost = MatchCost(*candidate, *e);
                if (cost < 0) continue;
                if (cost < bestCost) {
                    best = candidate;
                    bestCost = cost;
                    ambiguous = false;
                } else if (cost == bestCost) {
                    ambiguous = true;
                }
            }
            if (best && ambiguous) {
                Error(Diag::AmbiguousCall, e->pos, {e->name});
                return Fail(*e);
            }
            if (best) return FinishUserCall(e, *best);
            Intrinsic ignored;
            if (!FindIntrinsic(e->name, ignored) && visible) {
                Error(Diag::NoMatchingFunction, e->pos, {e->name, std::to_string(e->operands.size())});
                return Fail(*e);
            }
        }
        Intrinsic intrinsic;
        if (!FindIntrinsic(e->name, intrinsic)) {
            if (IsTextureFunction(e->name))
                Error(Diag::TextureSampling, e->pos, {e->name});
            else if (e->name == "noise")
                Error(Diag::TextureShaderOnly, e->pos, {e->name});
            else if (reportedUndeclared_.insert(e->name).second)
                Error(Diag::UndeclaredIdentifier, e->pos, {e->name});
            return Fail(*e);
        }
        return CheckIntrinsic(e, intrinsic);
    }

    // ---- texture sampling

    static bool IsSampler(const Type& t) { return t.IsObject() && t.base == BaseType::Sampler; }

    // The coordinates (and gradients) of a sample as float vectors of the shape's size.
    void CoerceCoordinates(ExprPtr& e, std::size_t first, std::size_t count, int size) {
        const Type to = size == 1 ? Type::Scalar(BaseType::Float) : Type::Vector(BaseType::Float, size);
        for (std::size_t i = first; i < first + count; ++i) Coerce(e->operands[i], to, e->name.c_str());
    }

    void FinishSample(ExprPtr& e, SamplerShape shape, SampleKind kind) {
        e->sample = true;
        e->sampleCall = SampleCall{shape, kind};
        e->type = Type::Vector(BaseType::Float, 4);
    }

    // tex1D(s, t) ... texCUBEgrad(s, t, ddx, ddy): the sampler's keyword must allow the dimension (1D and 2D
    // share one, the plain `sampler` takes any); proj, bias and lod forms take float4 coordinates.
    bool CheckTextureFunction(ExprPtr& e, SampleCall call) {
        auto& args = e->operands;
        if (call.kind == SampleKind::Plain && args.size() == 4) call.kind = SampleKind::Gradient;
        const std::size_t expected = call.kind == SampleKind::Gradient ? 4 : 2;
        if (args.size() != expected || !IsSampler(args[0]->type)) return NoMatch(e);
        for (std::size_t i = 1; i < args.size(); ++i)
            if (!args[i]->type.IsNumeric()) return NoMatch(e);
        const SamplerShape declared = args[0]->type.sampler;
        const bool flat = call.shape == SamplerShape::Dim1 || call.shape == SamplerShape::Dim2;
        const bool fits = declared == SamplerShape::Generic || declared == SamplerShape::None ||
                          declared == call.shape ||
                          (flat && (declared == SamplerShape::Dim1 || declared == SamplerShape::Dim2));
        if (!fits) {
            Type wanted = args[0]->type;
            wanted.sampler = call.shape;
            Error(Diag::CannotImplicitlyConvert, args[0]->pos, {TypeName(args[0]->type), TypeName(wanted)});
            return Fail(*e);
        }
        const bool fourWide =
            call.kind == SampleKind::Project || call.kind == SampleKind::Bias || call.kind == SampleKind::Level;
        CoerceCoordinates(e, 1, 1, fourWide ? 4 : CoordinateSize(call.shape));
        if (call.kind == SampleKind::Gradient) CoerceCoordinates(e, 2, 2, CoordinateSize(call.shape));
        FinishSample(e, call.shape, call.kind);
        return true;
    }

    // texture.Sample(s, location), .SampleLevel(s, location, level), .SampleBias(s, location, bias),
    // .SampleGrad(s, location, ddx, ddy). Other methods of objects have no shader model 3 form.
    bool CheckTextureMethod(ExprPtr& e) {
        auto& args = e->operands;
        SampleKind kind;
        if (args.empty() || !args[0]->type.IsObject() || args[0]->type.base != BaseType::Texture ||
            !FindTextureMethod(e->name, kind)) {
            Error(Diag::UnsupportedFeature, e->pos, {"method '" + e->name + "'", "shader model 3"});
            return Fail(*e);
        }
        const std::size_t expected = kind == SampleKind::Gradient ? 5 : kind == SampleKind::Plain ? 3 : 4;
        if (args.size() != expected || !IsSampler(args[1]->type)) return NoMatch(e);
        for (std::size_t i = 2; i < args.size(); ++i)
            if (!args[i]->type.IsNumeric()) return NoMatch(e);
        SamplerShape shape = args[0]->type.sampler;
        if (shape == SamplerShape::None || shape == SamplerShape::Generic) shape = SamplerShape::Dim2;
        CoerceCoordinates(e, 2, 1, CoordinateSize(shape));
        if (kind == SampleKind::Gradient) CoerceCoordinates(e, 3, 2, CoordinateSize(shape));
        if (kind == SampleKind::Level || kind == SampleKind::Bias) CoerceCoordinates(e, 3, 1, 1);
        FinishSample(e, shape, kind);
        return true;
    }

    // Returns -1 when the call cannot fit, otherwise the sum of what each argument's conversion
    // costs, 0 being a perfect match. A float passed as float3 costs 1, as int 2, as int3 4 + 2 =
    // 6, and a float4 passed as float3 costs 8.
    int MatchCost(const FunctionDecl& f, const Expr& call) {
        std::size_t required = 0;
        for (auto& p : f.params)
            if (!p->init) ++required;
        // Parameters with a default may be left out: f(a, b = 1) takes one or two arguments.
        if (call.operands.size() < required || call.operands.size() > f.params.size()) return -1;
        int cost = 0;
        for (std::size_t i = 0; i < call.operands.size(); ++i) {
            const Type& from = call.operands[i]->type;
            const Type& to = f.params[i]->type;
            Conversion c = Classify(from, to);
            if (c == Conversion::Impossible) return -1;
            // float and float1 are as good as each other: a call that could take either is ambiguous.
            bool equivalent = from.IsNumeric() && to.IsNumeric() && from.Components() == to.Components();
            // A scalar spread over a vector of its own base type beats any change of base type.
            const bool sameBase = from.base == to.base;
            if (c == Conversion::Widen && !equivalent)
                cost += (from.IsScalar() && !to.IsScalar()) ? (sameBase ? 1 : 4) : (sameBase ? 2 : 1);
            // The most that a widened argument can cost is 4 + 2 = 6, so losing components weighs
            // more than any other change to a single argument.
            if (c == Conversion::Truncate) cost += 8;
            // Whether an unsuffixed literal is signed or unsigned is left open: either fits as well.
            bool literal = call.operands[i]->kind == ExprKind::IntLiteral && !call.operands[i]->isUnsigned;
            // The literal 1 therefore fits f(int) and f(uint) equally, at cost 0, and the call is
            // ambiguous if both exist.
            if (!sameBase && !(literal && to.base == BaseType::Uint)) cost += 2;
        }
        return cost;
    }

    // Binds the call to a definition. Input arguments are converted in place; out and inout ones
    // are only tested for being writable, since their own type is needed for the way back.
    // Parameters left to their defaults add no operands here.
    bool FinishUserCall(ExprPtr& e, FunctionDecl& f) {
        FunctionDecl* definition = f.body ? &f : f.definition;
        if (!definition) {
            // Declared but never defined: an error at the call, but only once the call is known to be
            // part of the shader, since unused functions are never compiled.
            undefinedCalls_[current_].push_back({e->pos, e->name, e->operands.size()});
            // With a type the surrounding expression can be checked as usual, while e->function
            // stays null. ReportUndefinedCalls decides later whether the call matters.
            e->type = f.returnType;
            return true;
        }
        // Filed under the caller, with null for a global initializer. These edges are what
        // ReportUndefinedCalls follows from the entry point.
        calls_[current_].insert(definition);
        // The generator expands every call inline, so a function that calls itself would have no
        // finished expansion.
        if (definition->checking || definition == current_) {
            Error(Diag::RecursiveCall, e->pos, {e->name});
            return Fail(*e);
        }
        for (std::size_t i = 0; i < e->operands.size(); ++i) {
            VarDecl& param = *f.params[i];
            if (param.direction != ParamDirection::In) {
                // A cast of a variable to a type of as many elements still names the variable.
                Expr* target = e->operands[i].get();
                // For a float4 v, (int4)v leads on to v, but (float3)v stops at the Cast, which is
                // not marked as an l-value and is refused below.
                while (target->kind == ExprKind::Cast &&
                       target->operands[0]->type.Components() == target->type.Components())
                    target = target->operands[0].get();
                if (!target->isLvalue) {
                    Error(NotWritableArgument(*target), e->operands[i]->pos);
                    return Fail(*e);
                }
                if (!CheckWritable(*target, target->pos)) return Fail(*e);
                // out arguments are written back through the argument's own type; no conversion node
                WarnOutArgumentTruncation(*e->operands[i], param, e->name);
                continue;
            }
            // If this fails, the argument has been reported and marked. The call still gets its
            // function and type, so the expressions around it raise no further messages.
            Coerce(e->operands[i], param.type, e->name.c_str());
        }
        e->function = definition;
        e->type = f.returnType;
        return true;
    }

    // An inout argument wider than its parameter is cut to it on the way in, as an in argument
    // would be, and takes back only the parameter's elements.
    void WarnOutArgumentTruncation(const Expr& argument, const VarDecl& param, const std::string& callee) {
        if (param.direction == ParamDirection::InOut && Classify(argument.type, param.type) == Conversion::Truncate)
            Error(Diag::ArgumentTruncation, argument.pos, {callee});
    }

    // A literal is a constant object; any other value that names no variable is no l-value at all.
    static Diag NotWritableArgument(const Expr& argument) {
        const bool literal = argument.kind == ExprKind::IntLiteral || argument.kind == ExprKind::FloatLiteral ||
                             argument.kind == ExprKind::BoolLiteral;
        return literal ? Diag::ConstLvalue : Diag::OutArgumentNotLvalue;
    }

    // Used for a wrong number of arguments as well as for types or shapes that no form of the
    // intrinsic accepts; the message gives the name and the count.
    bool NoMatch(ExprPtr& e) {
        Error(Diag::NoMatchingIntrinsic, e->pos, {e->name, std::to_string(e->operands.size())});
        return Fail(*e);
    }

    // Whether an argument has a shape the intrinsic's row takes.
    static bool TakesShape(Takes takes, const Type& t) {
        switch (takes) {
            case Takes::Any: return true;
            case Takes::NoMatrix: return !t.IsMatrix();
            case Takes::Scalars: return t.IsScalar();
            case Takes::NoVector: return !t.IsVector();
            case Takes::Float4: return t.IsScalar() || (t.IsVector() && t.cols == 4);
            case Takes::ThreeOrMore: return t.IsScalar() || t.Components() >= 3;
        }
        return false;
    }

    // The shape that arguments [first, first + count) meet in, as operators meet; false when a matrix
    // meets a vector that is no row or column of it, or the shapes do not meet at all.
    bool CommonArgumentShape(const std::vector<ExprPtr>& args, std::size_t first, std::size_t count, Type& shape) {
        shape = args[first]->type;
        for (std::size_t i = first + 1; i < first + count; ++i) {
            bool truncated = false;
            Type next;
            const Type& t = args[i]->type;
            const bool mixed = (shape.IsMatrix() && !IsVectorLike(shape) && t.IsVector()) ||
                               (t.IsMatrix() && !IsVectorLike(t) && shape.IsVector());
            if (mixed || !CommonShape(shape, t, next, truncated)) return false;
            shape = next;
        }
        return true;
    }

    // An intrinsic call, by its row in the table (Intrinsics.cpp): the argument count, the shapes each
    // argument may have, and how they meet and what comes back. Arguments convert to what the row asks
    // with the usual warnings, named after the intrinsic.
    bool CheckIntrinsic(ExprPtr& e, Intrinsic intrinsic) {
        const IntrinsicInfo& info = InfoOf(intrinsic);
        auto& args = e->operands;
        if (static_cast<int>(args.size()) != info.arguments) return NoMatch(e);
        for (auto& a : args)
            if (!a->type.IsNumeric() || !TakesShape(info.takes, a->type)) return NoMatch(e);
        e->intrinsic = static_cast<int>(intrinsic);
        const char* name = info.name;
        auto convertAll = [&](const Type& to) {
            for (auto& a : args) Coerce(a, to, name);
        };
        const Type& first = args[0]->type;
        switch (info.gives) {
            case Gives::FloatShape:
            case Gives::IntShape: {
                Type shape;
                if (!CommonArgumentShape(args, 0, args.size(), shape)) return NoMatch(e);
                const bool keepsInt = info.gives == Gives::IntShape;
                shape = shape.WithBase(keepsInt ? (shape.base == BaseType::Bool ? BaseType::Int : shape.base)
                                                : FloatBase(shape.base));
                convertAll(shape);
                e->type = shape;
                if (intrinsic == Intrinsic::Pow && !IsLiteralValue(*args[0])) Error(Diag::PowNegativeBase, e->pos);
                return true;
            }
            case Gives::IntSign: {
                const Type t = first.base == BaseType::Bool ? first.WithBase(BaseType::Int) : first;
                convertAll(t);
                e->type = t.WithBase(BaseType::Int);
                return true;
            }
            case Gives::Reduced:
            case Gives::VectorShape: {
                const std::size_t vectors = intrinsic == Intrinsic::Refract ? 2 : args.size();
                Type shape;
                if (!CommonArgumentShape(args, 0, vectors, shape)) return NoMatch(e);
                const BaseType base = intrinsic == Intrinsic::Dot && shape.IsIntegral()
                                          ? Promote(shape.base, BaseType::Int)
                                          : FloatBase(shape.base);
                shape = shape.WithBase(base);
                for (std::size_t i = 0; i < vectors; ++i) Coerce(args[i], shape, name);
                if (intrinsic == Intrinsic::Refract) Coerce(args[2], Type::Scalar(base), name);
                e->type = info.gives == Gives::Reduced ? Type::Scalar(base) : shape;
                return true;
            }
            case Gives::BoolShape: {
                const Type t = first.WithBase(FloatBase(first.base));
                Coerce(args[0], t, name);
                e->type = t.WithBase(BaseType::Bool);
                return true;
            }
            case Gives::OneBool: e->type = Type::Scalar(BaseType::Bool); return true;
            case Gives::Transposed:
                e->type = first.IsMatrix() ? Type::Matrix(first.base, first.cols, first.rows) : first;
                return true;
            case Gives::FloatScalar:
                Coerce(args[0], first.WithBase(FloatBase(first.base)), name);
                e->type = Type::Scalar(BaseType::Float);
                return true;
            case Gives::Float3:
            case Gives::Float4: {
                const Type t = Type::Vector(BaseType::Float, info.gives == Gives::Float3 ? 3 : 4);
                convertAll(info.takes == Takes::Scalars ? Type::Scalar(BaseType::Float) : t);
                e->type = t;
                return true;
            }
            case Gives::Int4:
                Coerce(args[0], Type::Vector(BaseType::Float, 4), name);
                e->type = Type::Vector(BaseType::Int, 4);
                return true;
            case Gives::Parts: {
                const Type t = first.WithBase(FloatBase(first.base));
                Coerce(args[0], t, name);
                for (std::size_t i = 1; i < args.size(); ++i) {
                    if (!args[i]->isLvalue) {
                        Error(NotWritableArgument(*args[i]), args[i]->pos);
                        return Fail(*e);
                    }
                    if (!CheckWritable(*args[i], args[i]->pos)) return Fail(*e);
                    if (Classify(t, args[i]->type) == Conversion::Impossible) return NoMatch(e);
                }
                e->type = intrinsic == Intrinsic::Sincos ? Type::Void() : t;
                return true;
            }
            case Gives::Nothing:
                Coerce(args[0], first.WithBase(FloatBase(first.base)), name);
                e->type = Type::Void();
                return true;
            case Gives::Product: return CheckMul(e);
        }
        return NoMatch(e);
    }

    // A literal, or a cast of one: pow warns only for a base that could be negative at run time.
    static bool IsLiteralValue(const Expr& e) {
        return e.kind == ExprKind::FloatLiteral || e.kind == ExprKind::IntLiteral ||
               (e.kind == ExprKind::Cast && e.operands[0]->kind <= ExprKind::BoolLiteral);
    }

    // mul(a, b): a row vector times a matrix, a matrix times a column vector, or matrix by matrix;
    // mismatched inner sizes truncate the larger operand, with the truncation warning.
    bool CheckMul(ExprPtr& e) {
        auto& args = e->operands;
        const Type a = args[0]->type;
        const Type b = args[1]->type;
        BaseType base = Promote(a.base, b.base);
        // With a scalar on either side this is plain scaling, and the result has the other
        // operand's shape.
        if (a.IsScalar() || b.IsScalar()) {
            e->type = (a.IsScalar() ? b : a).WithBase(base);
            return true;
        }
        int aInner = a.IsVector() ? a.cols : a.cols;
        // The right side contributes its rows, or its length if it is a column vector. A float4
        // times a float4x3 compares 4 with 4 and yields a float3.
        int bInner = b.IsVector() ? b.cols : b.rows;
        // The mismatch is reported but no Cast is added, so the operands keep their own sizes in
        // the tree. A float4x3 times a float4 compares 3 with 4 and still yields a float4, one
        // element for each row.
        if (aInner != bInner) Error(Diag::ImplicitTruncation, e->pos);
        // Two vectors multiply as row by column, which leaves a single number, the same as a dot
        // product.
        if (a.IsVector() && b.IsVector())
            e->type = Type::Scalar(base);
        else if (a.IsVector())
            e->type = Type::Vector(base, b.cols);
        else if (b.IsVector())
            e->type = Type::Vector(base, a.rows);
        else
            e->type = Type::Matrix(base, a.rows, b.cols);
        return true;
    }

    Program& program_;
    Diagnostics& diagnostics_;
    std::vector<Scope> scopes_;
    std::map<std::string, std::vector<FunctionDecl*>> functions_;
    FunctionDecl* current_ = nullptr;
    std::map<const FunctionDecl*, int> declaredAt_;       // place in the source among the functions
    std::map<const FunctionDecl*, int> firstDeclaredAt_;  // of the first declaration of the same signature
    std::set<std::string> reportedUndeclared_;
    const Expr* loopBound_ = nullptr;  // the name a for loop compares its counter with
    bool inState_ = false;             // checking a state value: undeclared names are constants
    bool inEffectValue_ = false;       // checking a value of an effect, an annotation or a string variable
    std::string entryPoint_;
    std::map<const FunctionDecl*, std::set<const FunctionDecl*>> calls_;  // by caller; null for global initializers
    // Keyed by the caller like calls_, so that a call inside a function nobody reaches can be
    // passed over.
    std::map<const FunctionDecl*, std::vector<UndefinedCall>> undefinedCalls_;
    // A count and not a flag, so that leaving an inner loop does not end the outer one. Raising
    // and lowering are paired in CheckStmt, so it is back at zero after each function.
    int loopDepth_ = 0;
    int switchDepth_ = 0;
};

}  // namespace

// Uses a new Checker each time, so nothing carries over between programs. The entry point only
// matters for which undefined calls are reported. On failure the tree is left partly annotated,
// with invalid nodes in it.
bool Check(Program& program, Diagnostics& diagnostics, const std::string& entryPoint) {
    return Checker(program, diagnostics, entryPoint).Run();
}

namespace {

// The entry point's signature, checked before any code is generated for it.
class EntryPointChecker {
public:
    // The profile is kept by reference, so the caller's string must outlive the object. Any
    // profile other than ps_3_0 is treated as not being for pixels.
    EntryPointChecker(const std::string& profile, Diagnostics& diagnostics)
        : profile_(profile), diagnostics_(diagnostics), pixel_(profile == "ps_3_0") {}

    // Relies on Check having filled in the types and directions of the parameters. A bad parameter
    // does not stop the loop, so each of them gets its message in one go.
    bool Run(const FunctionDecl& entry) {
        bool ok = true;
        for (const auto& param : entry.params) {
            // A uniform parameter is not fed from the stage's inputs, so it needs no semantic.
            if (param->qualifiers.isUniform) continue;
            if (param->direction != ParamDirection::Out) {
                if (!CheckInput(entry, *param, param->type, param->semantic, param->name)) ok = false;
            } else if (!CheckOutput(entry, param->type, param->semantic, param->name, param->pos)) {
                ok = false;
            }
        }
        if (!entry.returnType.IsVoid() && !CheckOutput(entry, entry.returnType, entry.returnSemantic, "", entry.pos))
            ok = false;
        // Walks the reachable code only when the signature is in order, so errors there are not
        // mixed with errors from the bodies.
        if (ok && !pixel_) ok = CheckPixelOnlyFeatures(entry);
        return ok;
    }

private:
    // The fields of a struct parameter that the entry point reads (all of them when it reads the
    // struct whole), or for any other parameter whether it is read at all.
    static std::set<int> FieldsRead(const FunctionDecl& entry, const VarDecl& param) {
        std::set<int> fields;
        const int whole = -1;
        std::vector<const Expr*> exprs;
        std::vector<const Stmt*> stmts{entry.body.get()};
        auto pushStmt = [&](const Stmt* s) {
            if (s) stmts.push_back(s);
        };
        while (!stmts.empty() || !exprs.empty()) {
            if (!exprs.empty()) {
                const Expr* e = exprs.back();
                exprs.pop_back();
                if (!e) continue;
                if (e->kind == ExprKind::Member && e->member == MemberKind::Field &&
                    e->operands[0]->kind == ExprKind::Name && e->operands[0]->variable == &param) {
                    fields.insert(e->fieldIndex);
                    continue;
                }
                if (e->kind == ExprKind::Name && e->variable == &param) fields.insert(whole);
                for (const ExprPtr& op : e->operands) exprs.push_back(op.get());
                continue;
            }
            const Stmt* s = stmts.back();
            stmts.pop_back();
            for (const StmtPtr& child : s->body) pushStmt(child.get());
            for (const auto& decl : s->decls) exprs.push_back(decl->init.get());
            exprs.push_back(s->expr.get());
            exprs.push_back(s->step.get());
            pushStmt(s->init.get());
            pushStmt(s->then.get());
            pushStmt(s->otherwise.get());
            for (const SwitchCase& c : s->cases)
                for (const StmtPtr& child : c.body) pushStmt(child.get());
        }
        return fields;
    }

    bool CheckInput(const FunctionDecl& entry, const VarDecl& param, const Type& type, const std::string& semantic,
                    const std::string& name, bool read = true) {
        if (type.IsStruct()) {
            // A pixel shader may take the vertex shader's output struct whole, its POSITION too, as long
            // as it does not read that: only the fields it reads need inputs the profile has.
            std::set<int> fields;
            const bool top = &type == &param.type;
            if (top && pixel_) fields = FieldsRead(entry, param);
            int index = 0;
            for (const StructField& f : type.structDef->fields) {
                const bool fieldRead = !top || !pixel_ || fields.count(-1) || fields.count(index);
                if (!CheckInput(entry, param, *f.type, f.semantic, f.name, read && fieldRead)) return false;
                ++index;
            }
            return true;
        }
        // Every element of an array of structs reads the same registers.
        const Type* leaf = &type;
        while (leaf->IsArray()) leaf = leaf->element.get();
        if (type.IsArray() && leaf->IsStruct())
            return type.length <= 0 || CheckInput(entry, param, *type.element, semantic, name);
        if (semantic.empty()) {
            diagnostics_.Report(Diag::InputMissingSemantics, param.pos, {entry.name, name});
            return false;
        }
        Semantic s = ParseSemantic(semantic);
        if (pixel_) s = PixelInput(s, semantic);
        if (pixel_ && s.name == "POSITION" && !(read && (&type != &param.type || param.read))) return true;
        if (!ValidSemantic(s, pixel_, false)) {
            diagnostics_.Report(Diag::InvalidInputSemantic, param.semanticPos.line ? param.semanticPos : param.pos,
                                {profile_, semantic});
            return false;
        }
        return true;
    }

    bool CheckOutput(const FunctionDecl& entry, const Type& type, const std::string& semantic, const std::string& name,
                     SourcePos pos) {
        if (type.IsStruct()) {
            for (const StructField& f : type.structDef->fields)
                if (!CheckOutput(entry, *f.type, f.semantic, f.name, f.pos)) return false;
            return true;
        }
        if (semantic.empty()) {
            if (name.empty())
                diagnostics_.Report(Diag::ReturnMissingSemantics, pos, {entry.name});
            else
                diagnostics_.Report(Diag::OutputMissingSemantics, pos, {entry.name, name});
            return false;
        }
        const Semantic parsed = ParseSemantic(semantic);
        // A point size is one number: no vertex has a wider one.
        if (!ValidSemantic(parsed, pixel_, true) || (parsed.name == "PSIZE" && type.Components() > 1)) {
            diagnostics_.Report(Diag::InvalidOutputSemantic, pos, {profile_, semantic});
            return false;
        }
        return true;
    }

    // discard, clip and derivatives exist only for pixels. Everything the entry point can reach is
    // walked in the order it runs, calls where they stand, each function once; with a stack of its
    // own, as expressions nest as deep as operator chains are long.
    bool CheckPixelOnlyFeatures(const FunctionDecl& entry) {
        // One piece of pending work. One of the two pointers is set and the other is null, and the
        // loop looks at expr first.
        struct Item {
            const Stmt* stmt;
            const Expr* expr;
        };
        bool ok = true;
        // The entry point counts as visited from the start, because its body is the first item on
        // the stack.
        std::set<const FunctionDecl*> visited{&entry};
        std::vector<Item> stack{{entry.body.get(), nullptr}};
        auto pushExpr = [&](const Expr* e) {
            if (e) stack.push_back({nullptr, e});
        };
        auto pushStmt = [&](const Stmt* s) {
            if (s) stack.push_back({s, nullptr});
        };
        while (!stack.empty()) {
            Item item = stack.back();
            stack.pop_back();
            if (const Expr* e = item.expr) {
                // An index of 0 or more without a bound function marks a call of an intrinsic, as
                // CheckIntrinsic left it.
                if (e->kind == ExprKind::Call && !e->function && e->intrinsic >= 0) {
                    auto which = static_cast<Intrinsic>(e->intrinsic);
                    if (which == Intrinsic::Clip || which == Intrinsic::Ddx || which == Intrinsic::Ddy ||
                        which == Intrinsic::Fwidth) {
                        diagnostics_.Report(Diag::UnsupportedFeature, e->pos, {InfoOf(which).name, profile_});
                        ok = false;
                    }
                }
                // The body is pushed before the arguments and so lies beneath them: in f(ddx(x))
                // the ddx is met first, then what f contains. insert makes sure that a helper
                // called many times is reported on once.
                if (e->kind == ExprKind::Call && e->function && visited.insert(e->function).second)
                    pushStmt(e->function->body.get());
                // Pushed in reverse, so that the first operand comes off the stack first.
                for (std::size_t i = e->operands.size(); i-- > 0;) pushExpr(e->operands[i].get());
                continue;
            }
            const Stmt* s = item.stmt;
            if (s->kind == StmtKind::Discard) {
                diagnostics_.Report(Diag::UnsupportedFeature, s->pos, {"discard", profile_});
                ok = false;
            }
            // Pushed last to first, so that they come off the stack in the order they run.
            pushStmt(s->otherwise.get());
            // One sequence serves every kind of statement: parts a kind does not use are null or
            // empty, and pushStmt and pushExpr drop a null.
            pushStmt(s->then.get());
            for (std::size_t c = s->cases.size(); c-- > 0;)
                for (std::size_t k = s->cases[c].body.size(); k-- > 0;) pushStmt(s->cases[c].body[k].get());
            for (std::size_t k = s->body.size(); k-- > 0;) pushStmt(s->body[k].get());
            pushExpr(s->step.get());
            pushExpr(s->expr.get());
            for (std::size_t k = s->decls.size(); k-- > 0;) pushExpr(s->decls[k]->init.get());
            pushStmt(s->init.get());
        }
        return ok;
    }

    // Refers to the string given to CheckEntryPoint, which lasts for as long as this object is
    // used there.
    const std::string& profile_;
    Diagnostics& diagnostics_;
    bool pixel_;
};

}  // namespace

// Expects a program that has passed Check, as directions, types and call bindings come from there.
// The first function of the name with a body is used, so a prototype alone ends in EntryNotFound.
// That report has no position, since no place in the source stands for a missing function.
bool CheckEntryPoint(const Program& program, const std::string& entryPoint, const std::string& profile,
                     Diagnostics& diagnostics) {
    for (const auto& f : program.functions)
        if (f->name == entryPoint && f->body) return EntryPointChecker(profile, diagnostics).Run(*f);
    diagnostics.ReportUnpositioned(Diag::EntryNotFound, {entryPoint});
    return false;
}

}  // namespace hlsl
