// What the code generation stages share: values as lists of register elements or literals, and the
// one Generator whose members the stage files define, each file one stage of lowering.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/hlsl/LiteralRegisters.hpp"
#include "platform/hlsl/codegen/CodeGen.hpp"

namespace hlsl::codegen {

using ir::Dst;
using ir::File;
using ir::Inst;
using ir::Src;

// Code longer than this is abandoned as too complex.
constexpr std::size_t kCodeLimit = 65536;
// All the work of generation, abandoned unrolling attempts and folded loops included, is bounded,
// so that nested loops or calls cannot make compilation run away.
constexpr long kWorkLimit = 4'000'000;
// Calls inline into each other at most this deep.
constexpr std::size_t kCallDepthLimit = 64;

// One element of a value: where it lives, or the literal it is.
struct Comp {
    File file = File::Literal;
    int reg = 0;
    int offset = 0;
    std::uint8_t comp = 0;
    bool neg = false;
    float value = 0.0f;
    bool relative = false;  // c[a0.x + offset]: valid only right after its mova

    bool IsLiteral() const { return file == File::Literal; }
};
using Value = std::vector<Comp>;

inline Comp Lit(float v) {
    Comp c;
    c.value = v;
    return c;
}
inline Value Lits(std::size_t n, float v) { return Value(n, Lit(v)); }
inline bool AllLiteral(const Value& v) {
    for (const Comp& c : v)
        if (!c.IsLiteral()) return false;
    return !v.empty();
}
inline Comp Negated(Comp c) {
    if (c.IsLiteral())
        c.value = -c.value;
    else
        c.neg = !c.neg;
    return c;
}
inline Value Broadcast(const Value& v, std::size_t n) {
    if (v.size() == n) return v;
    if (v.size() == 1) return Value(n, v[0]);
    Value out(v.begin(), v.begin() + static_cast<long>(std::min(n, v.size())));
    while (out.size() < n) out.push_back(Lit(0));
    return out;
}
inline bool SameRegister(const Comp& a, const Comp& b) {
    if (a.IsLiteral() || b.IsLiteral()) return a.IsLiteral() && b.IsLiteral();
    return a.file == b.file && a.reg == b.reg && a.offset == b.offset && a.neg == b.neg && a.relative == b.relative;
}

// The base type of each element, for conversions of whole structs and arrays.
void LeafBases(const Type& t, std::vector<BaseType>& out);

struct PendingMessage {
    Diag id;
    SourcePos pos;
    std::vector<std::string> args;
};

class Generator {
public:
    Generator(const GenerateInput& input, Diagnostics& diagnostics, ir::Shader& shader)
        : input_(input), diagnostics_(diagnostics), shader_(shader), pixel_(input.pixel) {}

    bool Run();

private:
    struct VarState {
        Value value;
        bool pinned = false;
        Value storage;
        bool uninitialized = false;  // declared without a value and not written on every path since
    };
    // Variables' states by key, remembering the order the keys first came in: what walks a set of
    // keys and emits code for each (pinning) goes in that order, the same in every run, rather than
    // by the keys' addresses, which change with the heap.
    class VarTable {
    public:
        using Map = std::unordered_map<const void*, VarState>;
        VarState& operator[](const void* key) {
            auto [it, added] = states_.try_emplace(key);
            if (added) order_.try_emplace(key, order_.size());
            return it->second;
        }
        Map::iterator find(const void* key) { return states_.find(key); }
        Map::const_iterator find(const void* key) const { return states_.find(key); }
        Map::iterator end() { return states_.end(); }
        Map::const_iterator end() const { return states_.end(); }
        std::size_t count(const void* key) const { return states_.count(key); }
        void erase(const void* key) { states_.erase(key); }
        // When the key first came in; keys never seen come last.
        std::size_t Order(const void* key) const {
            auto it = order_.find(key);
            return it == order_.end() ? static_cast<std::size_t>(-1) : it->second;
        }

    private:
        Map states_;
        std::unordered_map<const void*, std::size_t> order_;
    };
    struct Frame {
        const FunctionDecl* function = nullptr;
        char retKey = 0;
        char retFlagKey = 0;
        int repDepth = 0;  // rep loops open inside this frame
    };
    struct Loop {
        char contKey = 0;
        char brkKey = 0;
        bool unrolled = false;
    };

    // What a statement may write: variables, and the flags of returns and continues.
    struct WriteContext {
        const void* retKey = nullptr;
        const void* retFlagKey = nullptr;
        const void* contKey = nullptr;
        const void* brkKey = nullptr;
    };

    // A branch condition: a scalar comparison becomes the comparison of ifc or breakc itself
    // rather than a 0/1 value tested against zero.
    struct Condition {
        bool literal = false;
        bool value = false;
        std::uint8_t compare = ir::kNotEqual;
        Value a, b;
    };
    struct Snapshot {
        std::size_t code;
        std::size_t temps;
        VarTable vars;
        std::size_t pending;
    };
    enum class BreakKind { Rep, Flag };
    struct Lvalue {
        const void* key = nullptr;
        std::vector<int> indices;
    };

    using Fold1 = std::function<float(float)>;
    using Fold2 = std::function<float(float, float)>;
    using Fold3 = std::function<float(float, float, float)>;

    // CodeGen.cpp: the run's final checks; messages, held back so that an abandoned unrolling
    // attempt leaves none behind
    void CheckFlowNesting(const FunctionDecl& entry);
    void CheckRegisterFiles(const FunctionDecl& entry);
    void Error(Diag id, SourcePos pos, std::vector<std::string> args = {});
    void Flush();
    bool Failed() const;

    // Instructions.cpp: registers and instructions
    int NewTemp();
    Value NewValue(const Type& t);
    Value NewFlat(std::size_t n);
    Value Zeros(const Type& t);
    Src LiteralSource(const std::array<float, 4>& values, std::uint8_t usedMask);
    bool Spend(long units = 1);
    Inst& Append(std::uint16_t opcode);
    void EmitGrouped(std::uint16_t opcode, const Value& dest, const std::vector<Value>& srcs, bool scalar = false,
                     bool saturate = false);
    Src AsSource(const Value& v);
    Value Copy(const Value& v);

    // Folding.cpp: arithmetic on values, folding literals
    static std::optional<Value> FoldBoth(const Value& a, const Value& b, const Fold2& fold);
    Value Op1(std::uint16_t opcode, const Value& a, const Fold1& fold, bool scalar = false, bool saturate = false);
    Value EachScalar(std::uint16_t opcode, const std::vector<Value>& srcs, bool saturate);
    Value Op2(std::uint16_t opcode, const Value& a0, const Value& b0, const Fold2& fold);
    Value Op3(std::uint16_t opcode, const Value& a0, const Value& b0, const Value& c0, const Fold3& fold);
    static bool AllEqual(const Value& v, float f);
    Value Add(const Value& a, const Value& b);
    Value Mul(const Value& a, const Value& b);
    Value Neg(const Value& a);
    Value Sub(const Value& a, const Value& b);
    Value Mad(const Value& a, const Value& b, const Value& c);
    Value Min(const Value& a, const Value& b);
    Value Max(const Value& a, const Value& b);
    Value Frc(const Value& a);
    Value Abs(const Value& a);
    Value Saturate(const Value& a);
    Value Rcp(const Value& a);
    Value Rsq(const Value& a);
    Value Exp2(const Value& a);
    Value Log2(const Value& a);
    Value Pow(const Value& a0, const Value& b0);
    Value Floor(const Value& a);
    Value Sqrt(const Value& a);
    Value Less(const Value& a, const Value& b);
    Value GreaterEqual(const Value& a, const Value& b);
    Value Select01(const Value& x, float nonNegative, float negative);
    Value Equal(const Value& a, const Value& b);
    void EmitCmpAbsNeg(const Value& out, const Value& d, float equal, float different);
    Value NotEqual(const Value& a, const Value& b);
    Value ToBool(const Value& a);
    Value Select(const Value& c0, const Value& a0, const Value& b0);
    Value Trunc(const Value& a);
    Value Round(const Value& a);
    Value Dot(const Value& a, const Value& b);
    static Value Wrap(const Value& v, BaseType base);
    Value Arithmetic(Op op, const Value& a, const Value& b, const Type& type, SourcePos pos);

    // Variables.cpp: variables across control flow
    Value Stable(const Value& v);
    void SetVar(const void* key, const Value& v);
    void WriteElements(const void* key, const std::vector<int>& indices, const Value& v);
    void Join(const std::set<const void*>& written);
    std::vector<const void*> Pin(const std::set<const void*>& keys);
    void Unpin(const std::vector<const void*>& keys);
    WriteContext CurrentContext() const;
    void CollectWrites(const Stmt* root, const WriteContext& rootContext, std::set<const void*>& out);
    static const void* RootKey(const Expr* e);
    void CollectWrites(const Expr* root, std::set<const void*>& out);
    const std::set<const void*>& FunctionWrites(const FunctionDecl& f);
    void WarnIfUninitialized(const VarState& state, SourcePos pos);
    void MergeUninitialized(const VarTable& other, const std::set<const void*>& written);

    // EntryPoint.cpp: uniforms, entry point, outputs
    void CollectUniforms();
    int AddUniform(const VarDecl& decl, const std::string& name);
    Value EvaluateInitializer(const VarDecl& decl);
    Value UniformValue(int index);
    void BindEntry(const FunctionDecl& entry);
    void BindInput(const Type& type, const std::string& semantic, Value& out);
    void WriteOutput(const Type& type, const std::string& semantic, const Value& v, std::size_t& offset);
    void WriteOutputs(const FunctionDecl& entry, const Value& returned);
    void InitializeStatics();

    // Statements.cpp: statements
    bool EmitStatement(const Stmt& s);
    Value ExitFlag();
    bool MayExit(const Stmt& s);
    bool EmitList(const std::vector<StmtPtr>& list, std::size_t from);
    void EmitIfc(std::uint8_t compare, const Value& a, const Value& b);
    static std::uint8_t Negate(std::uint8_t compare);
    static bool CompareLiterals(std::uint8_t compare, float a, float b);
    Condition EvaluateCondition(const Expr& e);
    bool EmitIf(const Stmt& s);
    void EmitSwitch(const Stmt& s);
    void EmitKill(const Value& v);

    // Loops.cpp: loops
    Snapshot Save();
    void Restore(Snapshot& s);
    void EmitLoop(const Stmt& s);
    bool Unroll(const Stmt& s, int& iterations);
    void GuardRest(const Stmt& s, Loop& loop, std::vector<std::vector<const void*>>& guards,
                   std::vector<std::set<const void*>>& guardWrites);
    void EmitRep(const Stmt& s);

    // Expressions.cpp: expressions
    Value FlattenInit(const Expr& list, const Type& target);
    Value ConvertBase(const Value& v, BaseType from, BaseType to);
    Value Convert(const Value& v, const Type& from, const Type& to);
    bool ResolveLvalue(const Expr& target, Lvalue& out);
    Value ReadLvalue(const Lvalue& lv);
    Value ReadVariable(const Expr& e);
    Value Emit(const Expr& e);
    static bool IsUniformArray(const Value& base, int size, int count);
    Value IndexUniform(const Value& base, int size, int, const Value& index);
    Value EmitUnary(const Expr& e);
    Value EmitOperand(const Expr& e, const Expr* later, const Expr* after = nullptr);
    bool WritesPinned(const Expr* e);
    std::vector<bool> LaterOperandsWrite(const std::vector<ExprPtr>& operands);
    Value EmitAccess(const Expr& outer);
    Value Subscript(const Expr& e, const Value& base, Value index);
    Value EmitBinary(const Expr& outer);
    Value Combine(const Expr& e, const Value& a, const Value& b);
    Value EmitAssign(const Expr& e);

    // Calls.cpp: calls
    Value EmitCall(const Expr& call);
    static std::vector<int> NarrowPlace(const std::vector<int>& indices, const Type& from, const Type& to);
    Value ConvertElements(const Value& v, const Type& from, const Type& to);

    // IntrinsicCode.cpp: intrinsics
    Value EmitMul(const Expr& e);
    Value SinCos(const Value& x, bool wantSin);
    Value Atan2(const Value& y, const Value& x);
    Value Acos(const Value& x);
    Value Length(const Value& v);
    Value Normalize(const Value& v);
    Value Determinant(const Value& m, int n);
    Value EmitIntrinsic(const Expr& e);
    void WriteOut(const Expr& target, const Type& from, const Value& v);

    // Sampling.cpp: texture samples
    struct ObjectRef {
        const VarDecl* decl = nullptr;  // the global sampler or texture variable
        int element = 0;                // the element of it, arrays flattened
    };
    bool ResolveObject(const Expr& e, ObjectRef& out);
    int SamplerFor(const ObjectRef& sampler, const ObjectRef* texture);
    Value EmitSample(const Expr& e);

    const GenerateInput& input_;
    Diagnostics& diagnostics_;
    ir::Shader& shader_;
    bool pixel_;
    std::vector<bool> mutable_;  // per virtual register: storage of a pinned variable
    LiteralRegisters literals_{shader_.literals};
    VarTable vars_;
    std::set<const VarDecl*> staticLocals_;  // initialised once at the start, not where declared
    std::map<const VarDecl*, int> uniformIndex_;
    std::map<const VarDecl*, ObjectRef> objects_;  // sampler and texture parameters: what the call passed
    std::vector<Frame*> frames_;
    std::vector<Loop*> loops_;
    std::vector<std::size_t> loopFrame_;
    std::vector<BreakKind> breakTargets_;
    std::vector<const void*> breakKeys_;
    std::vector<std::size_t> breakFrame_;
    std::vector<PendingMessage> pending_;
    int nextInput_ = 0;
    bool referencedUniform_ = false;
    long work_ = 0;
    bool exhausted_ = false;
    std::map<const FunctionDecl*, std::set<const void*>> functionWrites_;
    std::size_t functionWalkDepth_ = 0;
};

}  // namespace hlsl::codegen
