/*
 * Turns a checked program into shader model 3 instructions over virtual registers. Every
 * expression yields a Value, a flat list of elements that are each a literal or a register
 * component, so literal arithmetic folds away and swizzles or negations cost no instruction.
 * Statements update what is known of each variable; calls are inlined, and loops are unrolled when
 * their tests fold to literals or else become rep blocks. Around run-time control flow the
 * variables that may be written are pinned to fixed registers, joined where paths meet, then
 * released. Run drives it in order: uniforms, entry parameters, statics, body, outputs, limit
 * checks.
 */
#include "platform/hlsl/CodeGen.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>

#include "platform/hlsl/Intrinsics.hpp"

namespace hlsl {
namespace {

using ir::File;
using ir::Inst;
using ir::Src;
using ir::Dst;

// Loops with a constant trip count unroll up to this many iterations, within this much code.
constexpr int kUnrollIterationLimit = 1023;
// Counted in instructions from where the loop's unrolling began, nested loops included. Passing it
// makes Unroll fail, so the loop becomes a rep block or, under an explicit unroll attribute, an
// error.
constexpr std::size_t kUnrollCodeLimit = 16384;
// Counted in instructions over the whole shader. EmitStatement stops emitting once it is passed,
// and Run then reports the shader as too complex.
constexpr std::size_t kCodeLimit = 65536;
// All the work of generation, abandoned unrolling attempts and folded loops included, is bounded,
// so that nested loops or calls cannot make compilation run away.
constexpr long kWorkLimit = 4'000'000;
// Unrolling is tried only while this much of the budget is left.
constexpr long kUnrollWorkReserve = 1'000'000;
// The count of every rep loop (the i0 register); shader model 3 allows no more.
constexpr int kRepIterations = 255;
// Shader model 3 nests if blocks 24 deep; unrolled iterations after a run-time break nest one each.
constexpr std::size_t kUnrollGuardLimit = 16;

// One element of a value: where it lives, or the literal it is.
struct Comp {
    // A default Comp is the literal 0. The register fields below mean something only when file is
    // not Literal, just as value counts only when it is.
    File file = File::Literal;
    // Its meaning depends on file: a virtual register number for Temp, an index into the shader's
    // uniforms for Uniform, a v# for Input, and for Misc 0 is the pixel position and 1 the face.
    int reg = 0;
    // Register within the uniform, counted from the uniform's own first register; it stays 0 for
    // the other files.
    int offset = 0;
    std::uint8_t comp = 0;
    // Becomes a source modifier when the element is read. Literals keep their sign in value
    // instead, so this stays false for them.
    bool neg = false;
    float value = 0.0f;
    bool relative = false;  // c[a0.x + offset]: valid only right after its mova

    bool IsLiteral() const { return file == File::Literal; }
};
using Value = std::vector<Comp>;

Comp Lit(float v) {
    Comp c;
    c.value = v;
    return c;
}
Value Lits(std::size_t n, float v) { return Value(n, Lit(v)); }
// An empty value is not literal, so a caller that gets true may read v[0] without a further check.
bool AllLiteral(const Value& v) {
    for (const Comp& c : v)
        if (!c.IsLiteral()) return false;
    return !v.empty();
}
// Negation is recorded in the element instead of being emitted. Negating twice restores the
// original, so a - (-b) ends up reading b plainly.
Comp Negated(Comp c) {
    if (c.IsLiteral()) c.value = -c.value;
    else c.neg = !c.neg;
    return c;
}
// Fits a value to n elements: a scalar is repeated, a longer value loses its tail, and a shorter
// one is padded with literal zeros. Widening (x, y) to 4 gives (x, y, 0, 0).
Value Broadcast(const Value& v, std::size_t n) {
    if (v.size() == n) return v;
    if (v.size() == 1) return Value(n, v[0]);
    Value out(v.begin(), v.begin() + static_cast<long>(std::min(n, v.size())));
    while (out.size() < n) out.push_back(Lit(0));
    return out;
}
// Tells whether two elements can be read by one source operand. The component may differ because
// the swizzle picks it per lane, but sign and relative addressing belong to the whole operand and
// must agree. Two literals match whatever their values, since LiteralSource can gather up to four
// different ones in one register.
bool SameRegister(const Comp& a, const Comp& b) {
    if (a.IsLiteral() || b.IsLiteral()) return a.IsLiteral() && b.IsLiteral();
    return a.file == b.file && a.reg == b.reg && a.offset == b.offset && a.neg == b.neg && a.relative == b.relative;
}

// Flat element layout of a type in temporaries: one register per vector, per matrix row, per
// array element and struct field.
void RowSizes(const Type& t, std::vector<int>& rows) {
    switch (t.cls) {
        case TypeClass::Scalar: rows.push_back(1); break;
        case TypeClass::Vector: rows.push_back(t.cols); break;
        case TypeClass::Matrix:
            for (int r = 0; r < t.rows; ++r) rows.push_back(t.cols);
            break;
        case TypeClass::Array:
            for (int i = 0; i < t.length; ++i) RowSizes(*t.element, rows);
            break;
        case TypeClass::Struct:
            for (const StructField& f : t.structDef->fields) RowSizes(*f.type, rows);
            break;
        default: break;
    }
}

// Register offset and component of each element of a uniform in the constant file.
void UniformLayout(const Type& t, Packing packing, int base, std::vector<std::pair<int, int>>& out) {
    // A packing written on the type itself beats the one passed in, and the winner is handed down
    // to elements and fields.
    Packing p = t.packing != Packing::Default ? t.packing : packing;
    switch (t.cls) {
        case TypeClass::Scalar: out.push_back({base, 0}); break;
        case TypeClass::Vector:
            for (int i = 0; i < t.cols; ++i) out.push_back({base, i});
            break;
        case TypeClass::Matrix:
            // Elements are listed row by row in either packing; only the positions differ. In a
            // column-major float2x3 the element at row 1, column 2 is the last of six and sits in
            // register base + 2, component 1. The index in out is thus the same index the element
            // has in a Value.
            for (int r = 0; r < t.rows; ++r)
                for (int c = 0; c < t.cols; ++c)
                    out.push_back(p == Packing::RowMajor ? std::make_pair(base + r, c) : std::make_pair(base + c, r));
            break;
        case TypeClass::Array: {
            // Each array element starts on a new register, so float a[3] takes component 0 of
            // registers 0, 1 and 2 and leaves the other components unused.
            int size = t.element->RegisterCount(p);
            for (int i = 0; i < t.length; ++i) UniformLayout(*t.element, p, base + i * size, out);
            break;
        }
        case TypeClass::Struct:
            for (const StructField& f : t.structDef->fields) {
                UniformLayout(*f.type, p, base, out);
                // Fields are not packed together: a field moves the base on by whole registers,
                // even when it is a single scalar.
                base += f.type->RegisterCount(p);
            }
            break;
        default: break;
    }
}

// The base type of each element, for conversions of whole structs and arrays.
void LeafBases(const Type& t, std::vector<BaseType>& out) {
    // The order matches the flat element order of a Value, so entry i is the base type of element
    // i. A struct of an int and a float2 gives Int, Float, Float.
    switch (t.cls) {
        case TypeClass::Array:
            for (int i = 0; i < t.length; ++i) LeafBases(*t.element, out);
            break;
        case TypeClass::Struct:
            for (const StructField& f : t.structDef->fields) LeafBases(*f.type, out);
            break;
        default:
            for (int i = 0; i < t.Components(); ++i) out.push_back(t.base);
    }
}

// Offset of a struct field's first element.
int FieldOffset(const Type& t, int field) {
    // Counted in elements of the flat Value, not in registers. In a struct of float a, float3 b
    // and float c, the offset of c is 1 + 3 = 4.
    int offset = 0;
    for (int i = 0; i < field; ++i) offset += t.structDef->fields[static_cast<std::size_t>(i)].type->Components();
    return offset;
}

// A semantic split into name and number so that the two can be matched apart; a semantic written
// without a number has index 0.
struct Semantic {
    std::string name;  // upper case, without the index
    int index = 0;
};

// Splits the trailing digits off: TexCoord3 becomes TEXCOORD with index 3. The SV_ names are
// mapped after the split, so SV_Target2 becomes COLOR with index 2, and the rest of the generator
// needs to know the older names only.
Semantic ParseSemantic(const std::string& text) {
    Semantic s;
    std::string upper;
    for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::size_t digits = upper.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(upper[digits - 1]))) --digits;
    s.name = upper.substr(0, digits);
    if (digits < upper.size()) s.index = std::atoi(upper.c_str() + digits);
    if (s.name == "SV_TARGET") s.name = "COLOR";
    else if (s.name == "SV_POSITION") s.name = "POSITION";
    else if (s.name == "SV_DEPTH") s.name = "DEPTH";
    return s;
}

// A pixel shader reading SV_Position reads the pixel position: VPOS at shader model 3.
Semantic PixelInput(Semantic s, const std::string& text) {
    // Works from the original text because ParseSemantic has already turned SV_POSITION into
    // POSITION. A plain POSITION keeps its name here, and ValidSemantic then rejects it as a pixel
    // shader input. The prefix test also lets an index through, as in SV_Position0.
    std::string upper;
    for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper.rfind("SV_POSITION", 0) == 0) s.name = "VPOS";
    return s;
}

// D3DDECLUSAGE values.
int UsageOf(const std::string& name) {
    static const std::map<std::string, int> usages = {
        {"POSITION", 0}, {"BLENDWEIGHT", 1}, {"BLENDINDICES", 2}, {"NORMAL", 3}, {"PSIZE", 4},
        {"TEXCOORD", 5}, {"TANGENT", 6}, {"BINORMAL", 7}, {"TESSFACTOR", 8}, {"POSITIONT", 9},
        {"COLOR", 10}, {"FOG", 11}, {"DEPTH", 12}, {"SAMPLE", 13}};
    auto it = usages.find(name);
    // A name outside the table gives -1, which callers test for. VPOS and VFACE are not in it,
    // which is why ValidSemantic and BindInput deal with them before asking for a usage.
    return it == usages.end() ? -1 : it->second;
}

// A message not yet handed to Diagnostics. Being held in a plain vector, it can be dropped again
// by shortening that vector, which is how Restore forgets what an abandoned attempt said.
struct PendingMessage {
    Diag id;
    SourcePos pos;
    std::vector<std::string> args;
};

// Holds all state for generating one shader. Variables are looked up by address: a declaration's
// for a program variable, or that of a char member or local for the internal flags of returns,
// breaks and continues. Flags are therefore written, pinned and joined by the same code as
// ordinary variables. The input, diagnostics and shader are kept by reference and must outlive the
// generator.
class Generator {
public:
    Generator(const GenerateInput& input, Diagnostics& diagnostics, ir::Shader& shader)
        : input_(input), diagnostics_(diagnostics), shader_(shader), pixel_(input.pixel) {}

    // The steps depend on each other. Uniforms need an index before an expression can name them,
    // and statics are evaluated after uniforms since their initializers may read them. Outputs are
    // written last from the final values, and the limit checks look at the finished code and
    // register lists. The result is false if the diagnostics hold an error by the end.
    bool Run() {
        shader_.pixel = pixel_;
        const FunctionDecl* entry = nullptr;
        for (const auto& f : input_.program->functions) {
            // A declaration without a body is passed over; the first definition with the right
            // name is taken.
            if (f->name == input_.entryPoint && f->body) {
                entry = f.get();
                break;
            }
        }
        if (!entry) {
            diagnostics_.ReportUnpositioned(Diag::EntryNotFound, {input_.entryPoint});
            return false;
        }
        CollectUniforms();
        // Binding reports some errors directly and holds others in pending_, so the held ones must
        // be flushed before leaving early.
        if (!BindEntry(*entry)) {
            Flush();
            return false;
        }
        InitializeStatics();
        Frame frame;
        frame.function = entry;
        // The return value and the "has returned" flag are variables like any other, so a return
        // inside a branch is pinned and joined without special handling.
        vars_[&frame.retKey] = VarState{Zeros(entry->returnType), false, {}};
        vars_[&frame.retFlagKey] = VarState{Lits(1, 0), false, {}};
        // Until this push frames_ is empty, which WarnIfUninitialized takes as the sign that only
        // initializers are being evaluated.
        frames_.push_back(&frame);
        EmitStatement(*entry->body);
        frames_.pop_back();
        WriteOutputs(*entry, vars_[&frame.retKey].value);
        Flush();
        // When the work budget ran out, Spend has already reported the same message, so it is not
        // given a second time.
        if (shader_.code.size() > kCodeLimit && !exhausted_) Error(Diag::TooComplex, entry->pos);
        CheckFlowNesting(*entry);
        CheckRegisterFiles(*entry);
        // Every NewTemp call added one entry, so the size is the number of virtual registers.
        // Numbers taken by abandoned unrolling attempts are included, because Restore does not
        // shrink the vector.
        shader_.virtualCount = static_cast<int>(mutable_.size());
        Flush();
        return !diagnostics_.HasErrors();
    }

private:
    // A pinned variable's registers hold its value wherever control flow joins; in between, its
    // latest value (often a literal) is known too, so that loops inside branches still unroll.
    // Shader model 3 nests rep loops 4 deep and if blocks 24 deep; deeper code would not run on
    // the hardware, so it is an error rather than a program.
    void CheckFlowNesting(const FunctionDecl& entry) {
        // One pass over the code is enough because blocks are strictly bracketed. The two depths
        // are tracked apart: an if block inside a rep loop adds to the if depth and leaves the
        // loop depth alone. Four nested loops pass and a fifth is an error.
        int reps = 0, ifs = 0, maxReps = 0, maxIfs = 0;
        for (const Inst& inst : shader_.code) {
            if (inst.opcode == ir::kRep) maxReps = std::max(maxReps, ++reps);
            if (inst.opcode == ir::kEndRep) --reps;
            if (inst.opcode == ir::kIfc) maxIfs = std::max(maxIfs, ++ifs);
            if (inst.opcode == ir::kEndIf) --ifs;
        }
        if (maxReps > 4) Error(Diag::FlowNestingTooDeep, entry.pos, {"loops", "4"});
        if (maxIfs > 24) Error(Diag::FlowNestingTooDeep, entry.pos, {"if blocks", "24"});
    }

    // v# and o# are few at shader model 3: 16 inputs and 12 outputs for vertex shaders, 10 inputs
    // for pixel shaders.
    void CheckRegisterFiles(const FunctionDecl& entry) {
        // Only inputs in the Input file take a v# register. The pixel position and face are listed
        // in shader_.inputs too, but under Misc, so they do not count against the limit.
        int inputs = 0;
        for (const auto& d : shader_.inputs) inputs += d.file == File::Input ? 1 : 0;
        int inputLimit = pixel_ ? 10 : 16;
        if (inputs > inputLimit) Error(Diag::TooManyVaryings, entry.pos, {input_.profile, "input", std::to_string(inputLimit)});
        if (!pixel_ && shader_.outputs.size() > 12) Error(Diag::TooManyVaryings, entry.pos, {input_.profile, "output", "12"});
    }

    // What is known about one variable. While it is pinned, storage names its fixed registers and
    // value may know more, such as that the variable is currently the literal 3. Join makes value
    // equal to storage again. While it is not pinned, value alone counts.
    struct VarState {
        Value value;
        bool pinned = false;
        Value storage;
        bool uninitialized = false;  // declared without a value and not written on every path since
    };
    // One function being inlined. The addresses of retKey and retFlagKey serve as keys in vars_,
    // and frames_ holds pointers, so a Frame must stay where it is until it has been popped and
    // its keys are no longer needed.
    struct Frame {
        const FunctionDecl* function = nullptr;
        char retKey = 0;
        char retFlagKey = 0;
        int repDepth = 0;  // rep loops open inside this frame
    };
    // Flags of one open loop, again used by address as keys. Only unrolled loops use brkKey,
    // because a rep loop is left with a real break instruction.
    struct Loop {
        char contKey = 0;
        char brkKey = 0;
        bool unrolled = false;
    };

    // ---- messages: held back so that an abandoned unrolling attempt leaves none behind

    void Error(Diag id, SourcePos pos, std::vector<std::string> args = {}) {
        // The same message at the same position is kept once. Unrolled bodies and functions
        // inlined at several calls emit the same node again and again, and would otherwise repeat
        // it each time.
        for (const PendingMessage& m : pending_)
            if (m.id == id && m.pos.line == pos.line && m.pos.column == pos.column && m.pos.file == pos.file) return;
        pending_.push_back({id, pos, std::move(args)});
    }
    void Flush() {
        for (PendingMessage& m : pending_) diagnostics_.Report(m.id, m.pos, m.args);
        pending_.clear();
    }
    // Looks only at messages still held back, and warnings do not count. Unroll uses it to stop
    // working on an attempt that has already gone wrong.
    bool Failed() const {
        for (const PendingMessage& m : pending_)
            if (InfoOf(m.id).severity == Severity::Error) return true;
        return false;
    }

    // ---- registers and instructions

    int NewTemp() {
        // The vector grows by one per register, so its last index is the new register's number.
        // The new entry says the register is not the storage of a pinned variable; Pin changes
        // that.
        mutable_.push_back(false);
        return static_cast<int>(mutable_.size() - 1);
    }
    Value NewValue(const Type& t) {
        std::vector<int> rows;
        RowSizes(t, rows);
        Value v;
        for (int n : rows) {
            int reg = NewTemp();
            for (int i = 0; i < n; ++i) {
                Comp c;
                c.file = File::Temp;
                c.reg = reg;
                c.comp = static_cast<std::uint8_t>(i);
                v.push_back(c);
            }
        }
        return v;
    }
    // A fresh value of n elements packed in registers of up to four.
    Value NewFlat(std::size_t n) {
        // Six elements, for example, take two registers: all of the first and x and y of the
        // second. No elements take no register.
        Value v;
        int reg = -1;
        for (std::size_t i = 0; i < n; ++i) {
            if (i % 4 == 0) reg = NewTemp();
            Comp c;
            c.file = File::Temp;
            c.reg = reg;
            c.comp = static_cast<std::uint8_t>(i % 4);
            v.push_back(c);
        }
        return v;
    }
    Value Zeros(const Type& t) { return Lits(static_cast<std::size_t>(std::max(t.Components(), 0)), 0.0f); }

    // Returns an operand whose swizzle picks the wanted values out of a shared literal register.
    // values is indexed by destination component, and usedMask says which entries count. A
    // register with room is topped up before a new one is opened: if one holds 0 and 1 and the
    // operand needs 1 and 2, the 2 goes into its third component and the swizzle selects
    // components 1 and 2.
    Src LiteralSource(const std::array<float, 4>& values, std::uint8_t usedMask) {
        // Find or make one literal register holding every value this operand needs.
        std::vector<float> needed;
        for (int i = 0; i < 4; ++i)
            if (usedMask & (1 << i)) {
                bool seen = false;
                // Compared bit by bit, so 0 and -0 stay separate and a NaN matches itself.
                for (float f : needed) seen = seen || std::memcmp(&f, &values[static_cast<std::size_t>(i)], 4) == 0;
                if (!seen) needed.push_back(values[static_cast<std::size_t>(i)]);
            }
        auto find = [&](std::size_t reg, float f) -> int {
            for (int k = 0; k < literalCount_[reg]; ++k)
                if (std::memcmp(&shader_.literals[reg][static_cast<std::size_t>(k)], &f, 4) == 0) return k;
            return -1;
        };
        int chosen = -1;
        for (std::size_t reg = 0; reg < shader_.literals.size() && chosen < 0; ++reg) {
            int missing = 0;
            for (float f : needed)
                if (find(reg, f) < 0) ++missing;
            // The first register that can take the missing values wins. At most four distinct
            // values are needed, so a fresh register can hold them when no existing one can.
            if (literalCount_[reg] + missing <= 4) chosen = static_cast<int>(reg);
        }
        if (chosen < 0) {
            shader_.literals.push_back({0, 0, 0, 0});
            literalCount_.push_back(0);
            chosen = static_cast<int>(shader_.literals.size() - 1);
        }
        std::size_t reg = static_cast<std::size_t>(chosen);
        for (float f : needed)
            if (find(reg, f) < 0) shader_.literals[reg][static_cast<std::size_t>(literalCount_[reg]++)] = f;
        Src s;
        s.file = File::Literal;
        s.reg = chosen;
        int first = -1;
        for (int i = 0; i < 4; ++i) {
            if (usedMask & (1 << i)) {
                int k = find(reg, values[static_cast<std::size_t>(i)]);
                s.swizzle[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(k);
                if (first < 0) first = k;
            }
        }
        // Lanes the instruction does not use repeat the first used component, which leaves a
        // regular swizzle; with no used lane at all they read component 0.
        for (int i = 0; i < 4; ++i)
            if (!(usedMask & (1 << i))) s.swizzle[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(first < 0 ? 0 : first);
        return s;
    }

    // Counts a unit of work; once the budget is spent the shader is reported too complex and
    // generation winds down quickly.
    bool Spend(long units = 1) {
        work_ += units;
        // The flag makes the report happen once. It goes straight to the diagnostics and not
        // through pending_, so restoring a snapshot cannot lose it.
        if (work_ > kWorkLimit && !exhausted_) {
            exhausted_ = true;
            diagnostics_.Report(Diag::TooComplex, input_.program->functions.empty() ? SourcePos{} : SourcePos{0, 1, 1});
        }
        return !exhausted_;
    }

    // The reference points into the code vector and is good only until the next Append. Callers
    // must therefore build their operands first, because AsSource may itself emit a mov, and fill
    // in the instruction afterwards.
    Inst& Append(std::uint16_t opcode) {
        Spend();
        shader_.code.emplace_back();
        shader_.code.back().opcode = opcode;
        return shader_.code.back();
    }

    // Emits op over dest[i] = op(srcs[j][i]...), splitting into as few instructions as the
    // registers allow. 'scalar' ops take one element per instruction (replicated swizzle).
    void EmitGrouped(std::uint16_t opcode, const Value& dest, const std::vector<Value>& srcs, bool scalar = false,
                     bool saturate = false) {
        // Every source needs an element for each destination element. Writing t5.xyz from (t1.x,
        // t1.y, t2.x) takes two instructions: one with mask xy reading t1 and one with mask z
        // reading t2.
        std::size_t n = dest.size();
        std::vector<bool> done(n, false);
        for (std::size_t i = 0; i < n; ++i) {
            if (done[i]) continue;
            std::vector<std::size_t> group{i};
            done[i] = true;
            std::uint8_t usedComps = static_cast<std::uint8_t>(1 << dest[i].comp);
            if (!scalar) {
                // Gathers the later elements that can share this instruction: they go to the same
                // destination register, to a component not yet taken, and in each source they
                // match the register, sign and addressing of element i. Elements that do not fit
                // stay unmarked and start a group of their own later.
                for (std::size_t k = i + 1; k < n; ++k) {
                    if (done[k] || dest[k].file != dest[i].file || dest[k].reg != dest[i].reg ||
                        (usedComps & (1 << dest[k].comp)))
                        continue;
                    bool fits = true;
                    for (const Value& s : srcs) fits = fits && SameRegister(s[k], s[i]);
                    if (!fits) continue;
                    // Each source register component is read once per destination component; no
                    // further restriction in shader model 3.
                    group.push_back(k);
                    done[k] = true;
                    usedComps = static_cast<std::uint8_t>(usedComps | (1 << dest[k].comp));
                }
            }
            Inst& inst = Append(opcode);
            inst.hasDst = true;
            inst.dst.file = dest[i].file;
            inst.dst.reg = dest[i].reg;
            inst.dst.mask = usedComps;
            inst.dst.saturate = saturate;
            inst.srcCount = static_cast<int>(srcs.size());
            for (std::size_t j = 0; j < srcs.size(); ++j) {
                const Value& s = srcs[j];
                Src src;
                // Testing one element is enough, since SameRegister pairs literals only with
                // literals and so the whole group is literal here.
                if (s[i].IsLiteral()) {
                    std::array<float, 4> values{0, 0, 0, 0};
                    // Indexed by destination component and not by position in the group, because
                    // the hardware reads source lanes in step with the lanes it writes.
                    for (std::size_t k : group) values[dest[k].comp] = s[k].value;
                    src = LiteralSource(values, usedComps);
                } else {
                    src.file = s[i].file;
                    src.reg = s[i].reg;
                    src.offset = s[i].offset;
                    src.modifier = s[i].neg ? ir::kNegate : ir::kNone;
                    src.relative = s[i].relative;
                    // Lanes that are not written repeat the first element's component. For a
                    // scalar operation, whose group is one element, this gives the replicated
                    // swizzle such instructions need.
                    std::uint8_t fill = s[i].comp;
                    for (int c = 0; c < 4; ++c) src.swizzle[static_cast<std::size_t>(c)] = fill;
                    for (std::size_t k : group) src.swizzle[dest[k].comp] = s[k].comp;
                }
                inst.src[j] = src;
            }
        }
    }

    // Any value as one source register: used by instructions that read whole vectors (dp4, nrm).
    Src AsSource(const Value& v) {
        // The value must not be empty, and elements past the fourth are dropped. Elements that are
        // spread over several registers, differ in sign or mix literals with registers are first
        // moved into one fresh register, so this call may emit code.
        bool single = true;
        for (const Comp& c : v) single = single && SameRegister(c, v[0]) && !c.IsLiteral();
        if (AllLiteral(v)) {
            std::array<float, 4> values{0, 0, 0, 0};
            std::uint8_t mask = 0;
            for (std::size_t i = 0; i < v.size() && i < 4; ++i) {
                values[i] = v[i].value;
                mask = static_cast<std::uint8_t>(mask | (1 << i));
            }
            return LiteralSource(values, mask);
        }
        Value copy = v;
        if (!single || v.size() > 4) {
            copy = NewFlat(std::min<std::size_t>(v.size(), 4));
            EmitGrouped(ir::kMov, copy, {Value(v.begin(), v.begin() + static_cast<long>(copy.size()))});
        }
        Src s;
        s.file = copy[0].file;
        s.reg = copy[0].reg;
        s.offset = copy[0].offset;
        s.modifier = copy[0].neg ? ir::kNegate : ir::kNone;
        // A value shorter than four repeats its last component: (x, y) is read as x, y, y, y.
        for (std::size_t c = 0; c < 4; ++c) s.swizzle[c] = copy[std::min(c, copy.size() - 1)].comp;
        return s;
    }

    // Packs the elements into fresh registers. Literals are moved as well, so the result no longer
    // counts as literal and nothing built on it will fold.
    Value Copy(const Value& v) {
        Value out = NewFlat(v.size());
        EmitGrouped(ir::kMov, out, {v});
        return out;
    }

    // ---- arithmetic on values, folding literals

    using Fold1 = std::function<float(float)>;
    using Fold2 = std::function<float(float, float)>;
    using Fold3 = std::function<float(float, float, float)>;

    // Two operands of one size, both literal: their lanes folded now, so that no instruction is needed.
    static std::optional<Value> FoldBoth(const Value& a, const Value& b, const Fold2& fold) {
        if (!AllLiteral(a) || !AllLiteral(b)) return std::nullopt;
        Value out;
        for (std::size_t i = 0; i < a.size(); ++i) out.push_back(Lit(fold(a[i].value, b[i].value)));
        return out;
    }

    // fold must compute what the opcode computes, since it takes the opcode's place when the
    // operand is literal. Folding needs every element to be literal; one register element sends
    // the whole value through the instruction.
    Value Op1(std::uint16_t opcode, const Value& a, const Fold1& fold, bool scalar = false, bool saturate = false) {
        if (AllLiteral(a)) {
            Value out;
            for (const Comp& c : a) out.push_back(Lit(fold(c.value)));
            return out;
        }
        Value out = NewFlat(a.size());
        EmitGrouped(opcode, out, {a}, scalar, saturate);
        return out;
    }
    // The shorter operand is widened first, so a scalar combines with a vector. If only one side
    // is literal, it becomes a literal register operand of the instruction.
    Value Op2(std::uint16_t opcode, const Value& a0, const Value& b0, const Fold2& fold) {
        std::size_t n = std::max(a0.size(), b0.size());
        Value a = Broadcast(a0, n), b = Broadcast(b0, n);
        if (auto folded = FoldBoth(a, b, fold)) return *folded;
        Value out = NewFlat(n);
        EmitGrouped(opcode, out, {a, b});
        return out;
    }
    Value Op3(std::uint16_t opcode, const Value& a0, const Value& b0, const Value& c0, const Fold3& fold) {
        std::size_t n = std::max({a0.size(), b0.size(), c0.size()});
        Value a = Broadcast(a0, n), b = Broadcast(b0, n), c = Broadcast(c0, n);
        if (AllLiteral(a) && AllLiteral(b) && AllLiteral(c)) {
            Value out;
            for (std::size_t i = 0; i < n; ++i) out.push_back(Lit(fold(a[i].value, b[i].value, c[i].value)));
            return out;
        }
        Value out = NewFlat(n);
        EmitGrouped(opcode, out, {a, b, c});
        return out;
    }

    // Register elements never count as equal, even if they would hold that number at run time. An
    // empty value gives false.
    static bool AllEqual(const Value& v, float f) {
        for (const Comp& c : v)
            if (!c.IsLiteral() || c.value != f) return false;
        return !v.empty();
    }
    // x + 0 and x * 1 need no instruction.
    Value Add(const Value& a, const Value& b) {
        // The shortcut holds only if the returned side already has the width of the result: a
        // scalar plus a zero float3 must still become three elements. What comes back is the
        // operand's own registers, not a copy, so a caller that stores it in a variable goes
        // through Stable.
        if (!AllLiteral(a) && AllEqual(b, 0.0f) && a.size() >= b.size()) return a;
        if (!AllLiteral(b) && AllEqual(a, 0.0f) && b.size() >= a.size()) return b;
        return Op2(ir::kAdd, a, b, [](float x, float y) { return x + y; });
    }
    Value Mul(const Value& a, const Value& b) {
        if (!AllLiteral(a) && AllEqual(b, 1.0f) && a.size() >= b.size()) return a;
        if (!AllLiteral(b) && AllEqual(a, 1.0f) && b.size() >= a.size()) return b;
        return Op2(ir::kMul, a, b, [](float x, float y) { return x * y; });
    }
    Value Neg(const Value& a) {
        Value out;
        for (const Comp& c : a) out.push_back(Negated(c));
        return out;
    }
    // Subtraction has no instruction of its own: the sign is folded into b. With a literal zero on
    // the left, Add returns the negated b and nothing is emitted.
    Value Sub(const Value& a, const Value& b) { return Add(a, Neg(b)); }
    Value Mad(const Value& a, const Value& b, const Value& c) {
        return Op3(ir::kMad, a, b, c, [](float x, float y, float z) { return x * y + z; });
    }
    Value Min(const Value& a, const Value& b) { return Op2(ir::kMin, a, b, [](float x, float y) { return std::min(x, y); }); }
    Value Max(const Value& a, const Value& b) { return Op2(ir::kMax, a, b, [](float x, float y) { return std::max(x, y); }); }
    // The fraction is measured from the floor, so it is not negative for negative input: -0.25
    // gives 0.75. Floor depends on this.
    Value Frc(const Value& a) { return Op1(ir::kFrc, a, [](float x) { return x - std::floor(x); }); }
    Value Abs(const Value& a) { return Op1(ir::kAbs, a, [](float x) { return std::fabs(x); }); }
    // The clamp is a modifier on the destination of a mov; other operations that need clamping
    // pass their result through here.
    Value Saturate(const Value& a) {
        return Op1(ir::kMov, a, [](float x) { return std::min(std::max(x, 0.0f), 1.0f); }, false, true);
    }
    // rcp, rsq, exp and log take one element per instruction, so the reciprocal of a float3 costs
    // three instructions.
    Value Rcp(const Value& a) { return Op1(ir::kRcp, a, [](float x) { return 1.0f / x; }, true); }
    // The fold takes the absolute value because the instruction does too; a literal and a register
    // then agree for negative input.
    Value Rsq(const Value& a) { return Op1(ir::kRsq, a, [](float x) { return 1.0f / std::sqrt(std::fabs(x)); }, true); }
    Value Exp2(const Value& a) { return Op1(ir::kExp, a, [](float x) { return std::exp2(x); }, true); }
    Value Log2(const Value& a) { return Op1(ir::kLog, a, [](float x) { return std::log2(std::fabs(x)); }, true); }
    // Does what Op2 does, but asks EmitGrouped for one element per instruction, since pow is a
    // scalar operation.
    Value Pow(const Value& a0, const Value& b0) {
        std::size_t n = std::max(a0.size(), b0.size());
        Value a = Broadcast(a0, n), b = Broadcast(b0, n);
        if (auto folded = FoldBoth(a, b, [](float x, float y) { return std::pow(x, y); })) return *folded;
        Value out = NewFlat(n);
        EmitGrouped(ir::kPow, out, {a, b}, true);
        return out;
    }
    // Follows from the fraction: for -1.25 the fraction is 0.75, and -1.25 - 0.75 = -2.
    Value Floor(const Value& a) { return Sub(a, Frc(a)); }
    // At run time the root is the reciprocal of the reciprocal root. Literals are folded directly,
    // so the root of 4 is exactly 2 and a literal 0 never passes through a division by zero.
    Value Sqrt(const Value& a) {
        if (AllLiteral(a)) {
            Value out;
            for (const Comp& c : a) out.push_back(Lit(std::sqrt(c.value)));
            return out;
        }
        return Rcp(Rsq(a));
    }

    // Comparisons give 0 or 1. Vertex shaders have slt/sge; pixel shaders select with cmp.
    Value Less(const Value& a, const Value& b) {
        // slt exists for vertex shaders only. A pixel shader tests the sign of the difference: for
        // 1 < 3 it is -2, which is negative, and so picks the second value, 1.
        if (!pixel_) return Op2(ir::kSlt, a, b, [](float x, float y) { return x < y ? 1.0f : 0.0f; });
        std::size_t n = std::max(a.size(), b.size());
        Value ba = Broadcast(a, n), bb = Broadcast(b, n);
        if (auto folded = FoldBoth(ba, bb, [](float x, float y) { return x < y ? 1.0f : 0.0f; })) return *folded;
        return Select01(Sub(ba, bb), 0.0f, 1.0f);
    }
    Value GreaterEqual(const Value& a, const Value& b) {
        if (!pixel_) return Op2(ir::kSge, a, b, [](float x, float y) { return x >= y ? 1.0f : 0.0f; });
        std::size_t n = std::max(a.size(), b.size());
        Value ba = Broadcast(a, n), bb = Broadcast(b, n);
        if (auto folded = FoldBoth(ba, bb, [](float x, float y) { return x >= y ? 1.0f : 0.0f; })) return *folded;
        return Select01(Sub(ba, bb), 1.0f, 0.0f);
    }
    // cmp(x, ifNonNegative, ifNegative) with literal results.
    Value Select01(const Value& x, float nonNegative, float negative) {
        return Op3(ir::kCmp, x, Lits(x.size(), nonNegative), Lits(x.size(), negative),
                   [](float v, float p, float q) { return v >= 0 ? p : q; });
    }
    Value Equal(const Value& a, const Value& b) {
        std::size_t n = std::max(a.size(), b.size());
        Value ba = Broadcast(a, n), bb = Broadcast(b, n);
        if (auto folded = FoldBoth(ba, bb, [](float x, float y) { return x == y ? 1.0f : 0.0f; })) return *folded;
        if (pixel_) {
            // -|a - b| >= 0 only when they are equal
            Value d = Sub(ba, bb);
            Value out = NewFlat(n);
            EmitCmpAbsNeg(out, d, 1.0f, 0.0f);
            return out;
        }
        // Without cmp, equality is "not smaller either way". For 2 and 3 the factors are 0 and 1
        // and the product is 0; for equal values both are 1.
        return Mul(GreaterEqual(ba, bb), GreaterEqual(bb, ba));
    }
    // A Comp can carry a minus sign but not the modifier for a negated absolute value, so the
    // instructions are emitted first and patched afterwards. The scan starts at the old end of the
    // code because one call may have produced several instructions.
    void EmitCmpAbsNeg(const Value& out, const Value& d, float equal, float different) {
        std::size_t start = shader_.code.size();
        EmitGrouped(ir::kCmp, out, {d, Lits(d.size(), equal), Lits(d.size(), different)});
        for (std::size_t i = start; i < shader_.code.size(); ++i) {
            Src& s = shader_.code[i].src[0];
            if (s.file == File::Literal) continue;
            s.modifier = ir::kAbsNegate;  // -|x|, whatever sign x carried
        }
        // A literal difference cannot reach here: both operands literal folds above.
    }
    Value NotEqual(const Value& a, const Value& b) { return Sub(Lits(std::max(a.size(), b.size()), 1.0f), Equal(a, b)); }
    // Any nonzero element becomes 1. Logical operators, Select and the any and all intrinsics rely
    // on booleans being exactly 0 or 1.
    Value ToBool(const Value& a) { return NotEqual(a, Lits(a.size(), 0.0f)); }

    // c ? a : b per element, c being 0 or 1.
    Value Select(const Value& c0, const Value& a0, const Value& b0) {
        // Both sides have been evaluated by the time this runs; it chooses between results and
        // does not branch.
        std::size_t n = std::max({c0.size(), a0.size(), b0.size()});
        Value c = Broadcast(c0, n), a = Broadcast(a0, n), b = Broadcast(b0, n);
        Value out;
        bool allLiteral = AllLiteral(c);
        // A literal condition just picks elements, so the result may mix registers of a with
        // registers of b and costs nothing.
        if (allLiteral) {
            for (std::size_t i = 0; i < n; ++i) out.push_back(c[i].value != 0 ? a[i] : b[i]);
            return out;
        }
        // cmp takes its first choice when the tested value is not negative. With c negated, 0
        // stays 0 and takes b, while 1 becomes -1 and takes a; hence b is passed before a.
        if (pixel_) return Op3(ir::kCmp, Neg(c), b, a, [](float x, float p, float q) { return x >= 0 ? p : q; });
        // b + c * (a - b)
        return Mad(c, Sub(a, b), b);
    }

    Value Trunc(const Value& a) {
        if (AllLiteral(a)) {
            Value out;
            for (const Comp& c : a) out.push_back(Lit(std::trunc(c.value)));
            return out;
        }
        // Works on the magnitude and puts the sign back, because rounding down alone would go the
        // wrong way for negative numbers: -2.7 becomes 2.7, then 2, then -2, where a plain floor
        // gives -3.
        Value magnitude = Abs(a);
        Value whole = Floor(magnitude);
        Value sign = pixel_ ? Select01(a, 1.0f, -1.0f) : Mad(GreaterEqual(a, Lits(a.size(), 0)), Lits(a.size(), 2), Lits(a.size(), -1));
        return Mul(whole, sign);
    }

    // Uses as many elements as the shorter operand has. dp3 and dp4 cover three and four elements;
    // one or two are done with plain multiplies and an add. The dot instructions read each operand
    // from a single register, so AsSource may first gather scattered elements.
    Value Dot(const Value& a, const Value& b) {
        std::size_t n = std::min(a.size(), b.size());
        Value x(a.begin(), a.begin() + static_cast<long>(n)), y(b.begin(), b.begin() + static_cast<long>(n));
        if (AllLiteral(x) && AllLiteral(y)) {
            float sum = 0;
            for (std::size_t i = 0; i < n; ++i) sum += x[i].value * y[i].value;
            return {Lit(sum)};
        }
        if (n == 1) return Mul(x, y);
        if (n == 2) {
            Value p = Mul(x, y);
            return Add({p[0]}, {p[1]});
        }
        Src sa = AsSource(x), sb = AsSource(y);
        Value out = NewFlat(1);
        Inst& inst = Append(n == 3 ? ir::kDp3 : ir::kDp4);
        inst.hasDst = true;
        inst.dst.file = File::Temp;
        inst.dst.reg = out[0].reg;
        inst.dst.mask = 1;
        inst.srcCount = 2;
        inst.src[0] = sa;
        inst.src[1] = sb;
        return out;
    }

    // ---- variables

    static bool Contains(const std::vector<const void*>& keys, const void* k) {
        return std::find(keys.begin(), keys.end(), k) != keys.end();
    }

    // A value put into a variable must not alias the storage of a variable that may still change.
    Value Stable(const Value& v) {
        // Registers outside pinned storage are not rewritten once their value is complete, so
        // variables may share them freely. A pinned variable's registers do change: after y = x
        // inside a loop, y must keep the old value when x is assigned again, and for that it needs
        // a copy.
        bool aliased = false;
        for (const Comp& c : v) aliased = aliased || (c.file == File::Temp && mutable_[static_cast<std::size_t>(c.reg)]);
        return aliased ? Copy(v) : v;
    }

    // Replaces the whole variable. A key with no elements yet, such as a new one, has nothing to
    // overwrite, so it takes the value as it is.
    void SetVar(const void* key, const Value& v) {
        std::vector<int> all;
        for (std::size_t i = 0; i < vars_[key].value.size(); ++i) all.push_back(static_cast<int>(i));
        if (all.empty()) {
            vars_[key].value = Stable(v);
            return;
        }
        WriteElements(key, all, v);
    }

    // Replaces the listed elements and leaves the others. Stable runs before the first write, so
    // that v.xy = v.yx on a pinned variable reads both old components before either changes. The
    // value is then recorded twice: in the fixed registers, for whoever reads it after a join, and
    // in state.value, where a literal stays a literal for the code that follows on this path.
    void WriteElements(const void* key, const std::vector<int>& indices, const Value& v) {
        Value stable = Stable(v);
        VarState& state = vars_[key];
        state.uninitialized = false;
        if (state.pinned) {
            Value dest;
            for (int i : indices) dest.push_back(state.storage[static_cast<std::size_t>(i)]);
            EmitGrouped(ir::kMov, dest, {Value(stable.begin(), stable.begin() + static_cast<long>(std::min(stable.size(), dest.size())))});
        }
        // Values beyond the number of target elements are ignored.
        for (std::size_t k = 0; k < indices.size() && k < stable.size(); ++k)
            state.value[static_cast<std::size_t>(indices[k])] = stable[k];
    }

    // Where paths join, a variable written on some path is what its registers hold; the others
    // keep what is known about them.
    void Join(const std::set<const void*>& written) {
        for (const void* key : written) {
            auto it = vars_.find(key);
            // Keys without an entry are passed over: CollectWrites also names the locals of
            // functions and blocks that may not have been reached yet.
            if (it != vars_.end() && it->second.pinned) it->second.value = it->second.storage;
        }
    }

    // Variables written inside a region with run-time control flow live in fixed registers
    // while the region runs, so every path leaves its result in the same place.
    std::vector<const void*> Pin(const std::set<const void*>& keys) {
        std::vector<const void*> pinned;
        for (const void* key : keys) {
            auto it = vars_.find(key);
            // A variable that is already pinned belongs to an enclosing region and keeps its
            // registers. Leaving it out of the returned list means that the matching Unpin
            // releases only what this call pinned.
            if (it == vars_.end() || it->second.pinned) continue;
            Value storage = NewFlat(it->second.value.size());
            // This mov has to run on every path, so Pin must be called before the ifc or rep that
            // opens the region.
            if (!storage.empty()) EmitGrouped(ir::kMov, storage, {it->second.value});
            for (const Comp& c : storage) mutable_[static_cast<std::size_t>(c.reg)] = true;
            // The registers now hold the value; what is known about it stays known until a join.
            it->second.storage = storage;
            it->second.pinned = true;
            pinned.push_back(key);
        }
        return pinned;
    }
    // To be called after the region's end. The registers then hold the true value whichever path
    // ran, and since nothing writes them any more they lose their mutable mark and may be shared
    // again without copying.
    void Unpin(const std::vector<const void*>& keys) {
        for (const void* key : keys) {
            VarState& state = vars_[key];
            state.pinned = false;
            state.value = state.storage;
            for (const Comp& c : state.value)
                if (c.file == File::Temp) mutable_[static_cast<std::size_t>(c.reg)] = false;
        }
    }

    // What a statement may write: variables, and the flags of returns and continues.
    struct WriteContext {
        // A null key means that this kind of exit does not leave the region being examined, or is
        // not tracked by a flag, and CollectWrites then records nothing for it.
        const void* retKey = nullptr;
        const void* retFlagKey = nullptr;
        const void* contKey = nullptr;
        const void* brkKey = nullptr;
    };
    // loopFrame_ holds the call depth at which a loop was opened. A loop counts only if it belongs
    // to the function being emitted now; a loop of the caller cannot be continued or left from
    // inside an inlined function.
    WriteContext CurrentContext() const {
        WriteContext c;
        if (!frames_.empty()) {
            c.retKey = &frames_.back()->retKey;
            c.retFlagKey = &frames_.back()->retFlagKey;
        }
        if (!loops_.empty() && loopFrame_.back() == frames_.size()) {
            c.contKey = &loops_.back()->contKey;
            if (loops_.back()->unrolled) c.brkKey = &loops_.back()->brkKey;
        }
        return c;
    }
    // Lists everything the statement could write on any path, without regard to conditions.
    // Listing too much costs some moves. Missing a variable would leave paths disagreeing on where
    // its value lives, so every construct that writes has to be covered here. depth bounds the
    // walk.
    void CollectWrites(const Stmt* s, const WriteContext& ctx, std::set<const void*>& out, int depth = 0) {
        if (!s || depth > 64) return;
        switch (s->kind) {
            case StmtKind::Return:
                if (ctx.retKey) {
                    out.insert(ctx.retKey);
                    out.insert(ctx.retFlagKey);
                }
                break;
            case StmtKind::Continue:
                if (ctx.contKey) out.insert(ctx.contKey);
                break;
            case StmtKind::Break:
                if (ctx.brkKey) out.insert(ctx.brkKey);
                break;
            default: break;
        }
        WriteContext inner = ctx;
        // A nested loop catches its own break and continue, so inside it neither sets a flag of
        // the loop outside. Return still passes through.
        if (s->kind == StmtKind::For || s->kind == StmtKind::While || s->kind == StmtKind::DoWhile) {
            inner.contKey = nullptr;
            inner.brkKey = nullptr;
        }
        // A switch catches break but not continue, which goes on to the loop around it.
        if (s->kind == StmtKind::Switch) inner.brkKey = nullptr;
        CollectWrites(s->expr.get(), out, depth);
        CollectWrites(s->step.get(), out, depth);
        for (auto& d : s->decls) CollectWrites(d->init.get(), out, depth);
        for (auto& child : s->body) CollectWrites(child.get(), inner, out, depth + 1);
        for (auto& c : s->cases)
            for (auto& child : c.body) CollectWrites(child.get(), inner, out, depth + 1);
        CollectWrites(s->init.get(), inner, out, depth + 1);
        CollectWrites(s->then.get(), inner, out, depth + 1);
        CollectWrites(s->otherwise.get(), inner, out, depth + 1);
    }
    static const void* RootKey(const Expr* e) {
        while (e->kind == ExprKind::Member || e->kind == ExprKind::Index) e = e->operands[0].get();
        // For a target like s.rows[2].x this is the declaration of s. An expression that is not
        // rooted in a name has no variable to record and gives null.
        return e->kind == ExprKind::Name ? e->variable : nullptr;
    }
    void CollectWrites(const Expr* e, std::set<const void*>& out, int depth) {
        if (!e || depth > 256) return;
        // Relies on the four increment and decrement operators standing next to each other in Op,
        // from PreIncrement to PostDecrement.
        if (e->kind == ExprKind::Assign || (e->kind == ExprKind::Unary && e->op >= Op::PreIncrement && e->op <= Op::PostDecrement)) {
            if (const void* k = RootKey(e->operands[0].get())) out.insert(k);
        }
        if (e->kind == ExprKind::Call) {
            if (e->function) {
                for (std::size_t i = 0; i < e->operands.size() && i < e->function->params.size(); ++i)
                    if (e->function->params[i]->direction != ParamDirection::In)
                        if (const void* k = RootKey(e->operands[i].get())) out.insert(k);
                // The callee's returns end only the callee, so its body is searched with no exit
                // keys. The search is still needed, because the body may assign static globals
                // that live on after the call.
                WriteContext none;
                CollectWrites(e->function->body.get(), none, out, depth + 1);
            } else if (e->intrinsic == static_cast<int>(Intrinsic::Sincos) || e->intrinsic == static_cast<int>(Intrinsic::Modf)) {
                // Both intrinsics read their first operand and write the others.
                for (std::size_t i = 1; i < e->operands.size(); ++i)
                    if (const void* k = RootKey(e->operands[i].get())) out.insert(k);
            }
        }
        for (auto& op : e->operands) CollectWrites(op.get(), out, depth + 1);
    }

    // ---- uniforms, entry point, outputs

    void CollectUniforms() {
        for (const auto& g : input_.program->globals) {
            // Objects and void have no numeric value to lay out, so they get no entry among the
            // constants.
            if (g->kind != VarKind::Uniform || g->type.IsObject() || g->type.IsVoid()) continue;
            AddUniform(*g, g->name);
        }
    }
    // Registers a uniform and returns its index in shader_.uniforms, which is the number that
    // elements read from it carry in reg. Also used for uniform parameters of the entry point,
    // under a name of their own.
    int AddUniform(const VarDecl& decl, const std::string& name) {
        ir::Uniform u;
        u.decl = &decl;
        u.name = name;
        u.type = decl.type;
        u.packing = input_.defaultPacking;
        u.registerCount = decl.type.RegisterCount(input_.defaultPacking);
        u.order = static_cast<int>(shader_.uniforms.size());
        if (decl.registerSet == 'c') u.fixedRegister = decl.registerIndex;
        if (decl.init) {
            Value v = EvaluateInitializer(decl);
            if (!AllLiteral(v) && !v.empty()) {
                Error(Diag::NotLiteralInitializer, decl.init->pos, {decl.name});
            } else if (!v.empty()) {
                u.hasDefault = true;
                // Four floats per register, zero where the type has no element. In a column-major
                // float2x2 the element at row 0, column 1 sits in register 1, component 0, so its
                // default goes to slot 1 * 4 + 0 = 4.
                u.defaults.assign(static_cast<std::size_t>(u.registerCount) * 4, 0.0f);
                std::vector<std::pair<int, int>> layout;
                UniformLayout(decl.type, input_.defaultPacking, 0, layout);
                for (std::size_t i = 0; i < layout.size() && i < v.size(); ++i)
                    u.defaults[static_cast<std::size_t>(layout[i].first * 4 + layout[i].second)] = v[i].value;
            }
        }
        shader_.uniforms.push_back(std::move(u));
        int index = static_cast<int>(shader_.uniforms.size() - 1);
        uniformIndex_[&decl] = index;
        return index;
    }
    // A uniform's initializer may name only literals and static constants: evaluated with no code.
    Value EvaluateInitializer(const VarDecl& decl) {
        // The initializer is emitted like any expression and judged afterwards. If that added
        // instructions or the uniform flag is set, the code is cut back and a register element is
        // returned in place of the value, which makes the literal test in AddUniform fail and
        // leads to its error.
        std::size_t codeBefore = shader_.code.size();
        Value v = decl.init->kind == ExprKind::InitList ? FlattenInit(*decl.init, decl.type) : Emit(*decl.init);
        if (shader_.code.size() != codeBefore || referencedUniform_) {
            shader_.code.resize(codeBefore);
            referencedUniform_ = false;
            return Value(1, Comp{File::Temp, 0, 0, 0, false, 0});
        }
        return v;
    }
    // Describes where each element lives; no instruction is emitted until something reads it. The
    // elements come in row order whatever the packing, so a row of a column-major matrix spans
    // several registers, which EmitMul and IsUniformArray have to allow for.
    Value UniformValue(int index) {
        const ir::Uniform& u = shader_.uniforms[static_cast<std::size_t>(index)];
        std::vector<std::pair<int, int>> layout;
        UniformLayout(u.type, u.packing, 0, layout);
        Value v;
        for (auto [reg, comp] : layout) {
            Comp c;
            c.file = File::Uniform;
            c.reg = index;
            c.offset = reg;
            c.comp = static_cast<std::uint8_t>(comp);
            v.push_back(c);
        }
        referencedUniform_ = true;
        return v;
    }

    bool ValidSemantic(const Semantic& s, bool output) const {
        const std::string& n = s.name;
        if (pixel_) {
            // A pixel shader writes up to four colours, index 0 to 3, and a single depth.
            if (output) return (n == "COLOR" && s.index < 4) || (n == "DEPTH" && s.index == 0);
            if (n == "VPOS" || n == "VFACE") return true;
            return UsageOf(n) >= 0 && n != "POSITION" && n != "POSITIONT" && n != "PSIZE";
        }
        if (output) return UsageOf(n) >= 0 && n != "POSITIONT";
        return UsageOf(n) >= 0;
    }

    // Binds entry inputs to v# (or vPos/vFace), uniform parameters to "$name" constants.
    bool BindEntry(const FunctionDecl& entry) {
        // A failure does not end the loop, so the remaining parameters are still checked and their
        // errors come out in the same run.
        bool ok = true;
        for (const auto& param : entry.params) {
            if (param->qualifiers.isUniform) {
                int index = AddUniform(*param, "$" + param->name);
                vars_[param.get()] = VarState{UniformValue(index), false, {}};
                continue;
            }
            Value v;
            if (param->direction != ParamDirection::Out) {
                if (!BindInput(entry, *param, param->type, param->semantic, param->name, v)) ok = false;
            } else {
                // An out parameter starts as zeros and only has its semantic checked here. Its
                // output registers are assigned in WriteOutput, after the body has run.
                v = Zeros(param->type);
                if (!CheckOutputSemantics(entry, param->type, param->semantic, param->name, param->pos)) ok = false;
            }
            vars_[param.get()] = VarState{v, false, {}};
        }
        if (!entry.returnType.IsVoid()) {
            if (!CheckOutputSemantics(entry, entry.returnType, entry.returnSemantic, "", entry.pos)) ok = false;
        }
        // Failed also catches errors still held back, such as a uniform default that was not
        // literal.
        return ok && !Failed();
    }

    // Appends the elements of one parameter to out in flat order, going down into structs. Fields
    // carry their own semantics, so one on the struct as a whole is not consulted.
    bool BindInput(const FunctionDecl& entry, const VarDecl& param, const Type& type, const std::string& semantic,
                   const std::string& name, Value& out) {
        if (type.IsStruct()) {
            for (const StructField& f : type.structDef->fields) {
                std::string s = f.semantic.empty() ? std::string() : f.semantic;
                if (!BindInput(entry, param, *f.type, s, f.name, out)) return false;
            }
            return true;
        }
        // Every element of an array of structs reads the same registers.
        const Type* leaf = &type;
        while (leaf->IsArray()) leaf = leaf->element.get();
        if (type.IsArray() && leaf->IsStruct()) {
            for (int i = 0; i < type.length; ++i)
                if (!BindInput(entry, param, *type.element, semantic, name, out)) return false;
            return true;
        }
        if (semantic.empty()) {
            diagnostics_.Report(Diag::InputMissingSemantics, param.pos, {entry.name, name});
            return false;
        }
        Semantic s = ParseSemantic(semantic);
        if (pixel_) s = PixelInput(s, semantic);
        if (!ValidSemantic(s, false)) {
            // Points at the semantic itself when its position was recorded, and otherwise at the
            // parameter.
            diagnostics_.Report(Diag::InvalidInputSemantic, param.semanticPos.line ? param.semanticPos : param.pos,
                                {input_.profile, semantic});
            return false;
        }
        int n = type.Components();
        // These two are special registers and not interpolated inputs: they have no usage to
        // declare and take no v#.
        if (pixel_ && (s.name == "VPOS" || s.name == "VFACE")) {
            int reg = s.name == "VPOS" ? 0 : 1;
            for (int i = 0; i < n; ++i) {
                if (reg == 0 && i >= 2) {
                    // A float4 position therefore reads as (x, y, 0, 1).
                    out.push_back(Lit(i == 3 ? 1.0f : 0.0f));  // vPos has x and y only
                    continue;
                }
                Comp c;
                c.file = File::Misc;
                c.reg = reg;
                c.comp = static_cast<std::uint8_t>(reg == 1 ? 0 : i);
                out.push_back(c);
            }
            if (reg == 1 && n > 1) out.resize(1);
            // Several parameters or fields may read the same special register, but it is declared
            // once.
            bool declared = false;
            for (const auto& d : shader_.inputs) declared = declared || (d.file == File::Misc && d.reg == reg);
            if (!declared) shader_.inputs.push_back({File::Misc, reg, 0, 0, static_cast<std::uint8_t>(reg == 0 ? 0x3 : 0x1)});
            return true;
        }
        // Varyings are laid out as uniforms are: a matrix takes one register per column, and each
        // register takes the next semantic index.
        std::vector<std::pair<int, int>> layout;
        // A float4x4 with semantic TEXCOORD2 takes four registers, for TEXCOORD2 to TEXCOORD5.
        // physical maps each register of the layout to its v#, and masks collects which components
        // of it the type covers.
        UniformLayout(type, Packing::ColumnMajor, 0, layout);
        int registers = type.RegisterCount(Packing::ColumnMajor);
        std::vector<int> physical(static_cast<std::size_t>(registers), -1);
        std::vector<std::uint8_t> masks(static_cast<std::size_t>(registers), 0);
        for (auto [reg, comp] : layout) masks[static_cast<std::size_t>(reg)] |= static_cast<std::uint8_t>(1 << comp);
        int usage = UsageOf(s.name);
        for (int r = 0; r < registers; ++r) {
            int usageIndex = s.index + r;
            int found = -1;
            // An input that already has this usage and index is shared, so two parameters naming
            // the same semantic read one register.
            for (const auto& d : shader_.inputs)
                if (d.file == File::Input && d.usage == usage && d.usageIndex == usageIndex) found = d.reg;
            if (found < 0) {
                found = nextInput_++;
                shader_.inputs.push_back({File::Input, found, static_cast<std::uint8_t>(usage), static_cast<std::uint8_t>(usageIndex),
                                          masks[static_cast<std::size_t>(r)]});
            }
            physical[static_cast<std::size_t>(r)] = found;
        }
        for (auto [reg, comp] : layout) {
            Comp c;
            c.file = File::Input;
            c.reg = physical[static_cast<std::size_t>(reg)];
            c.comp = static_cast<std::uint8_t>(comp);
            out.push_back(c);
        }
        return true;
    }

    bool CheckOutputSemantics(const FunctionDecl& entry, const Type& type, const std::string& semantic,
                              const std::string& name, SourcePos pos) {
        // Only checks; registers are given out later. The flow mirrors WriteOutput, which relies
        // on every leaf having a semantic that parses to a valid one.
        if (type.IsStruct()) {
            for (const StructField& f : type.structDef->fields)
                if (!CheckOutputSemantics(entry, *f.type, f.semantic, f.name, f.pos)) return false;
            return true;
        }
        if (semantic.empty()) {
            // An empty name stands for the function's return value, which has its own message.
            if (name.empty()) diagnostics_.Report(Diag::ReturnMissingSemantics, pos, {entry.name});
            else diagnostics_.Report(Diag::OutputMissingSemantics, pos, {entry.name, name});
            return false;
        }
        Semantic s = ParseSemantic(semantic);
        if (!ValidSemantic(s, true)) {
            diagnostics_.Report(Diag::InvalidOutputSemantic, pos, {input_.profile, semantic});
            return false;
        }
        return true;
    }

    // offset walks through the flat value as leaves are written: callers start it at 0, and every
    // leaf moves it on by its element count. Fields must therefore be visited in the order in
    // which the value was laid out.
    void WriteOutput(const Type& type, const std::string& semantic, const Value& v, std::size_t& offset) {
        if (type.IsStruct()) {
            for (const StructField& f : type.structDef->fields) WriteOutput(*f.type, f.semantic, v, offset);
            return;
        }
        Semantic s = ParseSemantic(semantic);
        std::vector<std::pair<int, int>> layout;
        UniformLayout(type, Packing::ColumnMajor, 0, layout);
        int registers = type.RegisterCount(Packing::ColumnMajor);
        std::vector<std::uint8_t> masks(static_cast<std::size_t>(registers), 0);
        for (auto [reg, comp] : layout) masks[static_cast<std::size_t>(reg)] |= static_cast<std::uint8_t>(1 << comp);
        std::vector<int> physical(static_cast<std::size_t>(registers), 0);
        File file = File::Output;
        for (int r = 0; r < registers; ++r) {
            int usageIndex = s.index + r;
            int reg = 0;
            if (pixel_) {
                // A colour's register is its semantic index, so COLOR2 goes to register 2. Vertex
                // outputs are instead numbered in order of first use, and a semantic seen before
                // gets the same register again.
                file = s.name == "DEPTH" ? File::DepthOut : File::ColorOut;
                reg = file == File::DepthOut ? 0 : usageIndex;
                bool seen = false;
                for (const auto& d : shader_.outputs) seen = seen || (d.file == file && d.reg == reg);
                if (!seen) shader_.outputs.push_back({file, reg, 0, 0, masks[static_cast<std::size_t>(r)]});
            } else {
                int usage = UsageOf(s.name);
                reg = -1;
                for (const auto& d : shader_.outputs)
                    if (d.usage == usage && d.usageIndex == usageIndex) reg = d.reg;
                if (reg < 0) {
                    reg = static_cast<int>(shader_.outputs.size());
                    shader_.outputs.push_back({File::Output, reg, static_cast<std::uint8_t>(usage),
                                               static_cast<std::uint8_t>(usageIndex), masks[static_cast<std::size_t>(r)]});
                }
            }
            physical[static_cast<std::size_t>(r)] = reg;
        }
        Value dest, part;
        for (std::size_t i = 0; i < layout.size(); ++i) {
            // Depth is a single number, so only the first element of a wider type is written,
            // while offset still moves past all of them.
            if (file == File::DepthOut && i > 0) break;
            Comp c;
            c.file = file;
            c.reg = physical[static_cast<std::size_t>(layout[i].first)];
            c.comp = static_cast<std::uint8_t>(file == File::DepthOut ? 0 : layout[i].second);
            dest.push_back(c);
            part.push_back(v[offset + i]);
        }
        offset += layout.size();
        EmitGrouped(ir::kMov, dest, {part});
    }

    // Out and inout parameters go first and the return value last, so if both name the same output
    // the returned value is the one that stays.
    void WriteOutputs(const FunctionDecl& entry, const Value& returned) {
        for (const auto& param : entry.params) {
            if (param->direction == ParamDirection::In || param->qualifiers.isUniform) continue;
            std::size_t offset = 0;
            WriteOutput(param->type, param->semantic, vars_[param.get()].value, offset);
        }
        if (!entry.returnType.IsVoid()) {
            std::size_t offset = 0;
            WriteOutput(entry.returnType, entry.returnSemantic, returned, offset);
        }
        if (!pixel_) {
            bool position = false;
            for (const auto& d : shader_.outputs) position = position || d.usage == 0;
            (void)position;  // a vertex shader without POSITION is legal to compile; the device rejects it
        }
    }

    void InitializeStatics() {
        for (const auto& g : input_.program->globals) {
            if (g->kind != VarKind::Static) continue;
            // Runs in declaration order, so a static may use those before it, and any code it
            // needs lands ahead of the entry point's body. A static without an initializer is
            // zero.
            Value v = g->init ? (g->init->kind == ExprKind::InitList ? FlattenInit(*g->init, g->type) : Emit(*g->init)) : Zeros(g->type);
            vars_[g.get()] = VarState{Stable(v), false, {}};
        }
    }

    // ---- statements

    // Returns false when control cannot reach past the statement (an unconditional break).
    bool EmitStatement(const Stmt& s) {
        // Returning false makes the enclosing lists stop as well, so generation unwinds quickly
        // once a limit has been hit.
        if (shader_.code.size() > kCodeLimit || !Spend()) return false;
        switch (s.kind) {
            case StmtKind::Block: return EmitList(s.body, 0);
            case StmtKind::Declaration:
                for (const auto& d : s.decls) {
                    Value v;
                    if (d->init) v = d->init->kind == ExprKind::InitList ? FlattenInit(*d->init, d->type) : Emit(*d->init);
                    else v = Zeros(d->type);
                    // A local without an initializer is given zeros so that later reads have
                    // elements to work with, but is marked so that the first read before a write
                    // is reported. Emitting the declaration again, as in the next unrolled
                    // iteration, starts it afresh.
                    vars_[d.get()] = VarState{Stable(v), false, {}, !d->init && d->kind == VarKind::Local};
                }
                return true;
            case StmtKind::Expression: Emit(*s.expr); return true;
            case StmtKind::If: return EmitIf(s);
            case StmtKind::For:
            case StmtKind::While:
            case StmtKind::DoWhile: EmitLoop(s); return true;
            case StmtKind::Switch: EmitSwitch(s); return true;
            case StmtKind::Break: {
                if (breakTargets_.empty()) return false;
                // Inside a rep loop the hardware break does the job, and false tells the list that
                // nothing after it can be reached.
                if (breakTargets_.back() == BreakKind::Rep) {
                    Append(ir::kBreak);
                    return false;
                }
                // In an unrolled loop or a switch there is nothing to jump out of, so only a flag
                // is set. True is returned, and EmitList then looks at the flag and drops or
                // guards the statements that follow.
                SetVar(breakKeys_.back(), Lits(1, 1));
                return true;
            }
            case StmtKind::Continue:
                // Continue is a flag in both kinds of loop: the rest of the body is skipped by
                // guards, and the loop's step still runs.
                SetVar(&loops_.back()->contKey, Lits(1, 1));
                return true;
            case StmtKind::Return: {
                Frame& frame = *frames_.back();
                // The expression is evaluated before the flag is set. The flag makes EmitList
                // guard what follows. Within a rep loop a break is added, which leaves only the
                // innermost loop; EmitRep tests the flag after each inner loop to leave the outer
                // ones too.
                if (s.expr) SetVar(&frame.retKey, Emit(*s.expr));
                SetVar(&frame.retFlagKey, Lits(1, 1));
                if (frame.repDepth > 0) Append(ir::kBreak);
                return true;
            }
            // texkill drops the pixel when a component is negative, so a literal -1 drops it
            // unconditionally.
            case StmtKind::Discard: EmitKill(Lits(1, -1.0f), s.pos, "discard"); return true;
            case StmtKind::Empty: return true;
        }
        return true;
    }

    // Sum of the exit flags that can be set at this point; literal 0 when nothing exits.
    Value ExitFlag() {
        // The flags are 0 or 1, so the sum is nonzero exactly when one of them is set. Adding to
        // literal 0 emits nothing, and if all flags are still literal the sum is too, which lets
        // EmitList decide without a test.
        Value g = Lits(1, 0);
        if (!frames_.empty()) g = Add(g, vars_[&frames_.back()->retFlagKey].value);
        if (!loops_.empty() && loopFrame_.back() == frames_.size()) {
            g = Add(g, vars_[&loops_.back()->contKey].value);
        }
        if (!breakKeys_.empty() && breakTargets_.back() == BreakKind::Flag && breakFrame_.back() == frames_.size())
            g = Add(g, vars_[breakKeys_.back()].value);
        return g;
    }
    bool MayExit(const Stmt& s) {
        // Looks at the tree and not at values: it asks whether the statement contains a return,
        // continue or flagged break that would leave this list. Most statements contain none and
        // then need no guard.
        std::set<const void*> writes;
        WriteContext ctx = CurrentContext();
        if (!breakKeys_.empty() && breakTargets_.back() == BreakKind::Flag && breakFrame_.back() == frames_.size())
            ctx.brkKey = breakKeys_.back();
        else ctx.brkKey = nullptr;
        CollectWrites(&s, ctx, writes);
        return (ctx.retFlagKey && writes.count(ctx.retFlagKey)) || (ctx.contKey && writes.count(ctx.contKey)) ||
               (ctx.brkKey && writes.count(ctx.brkKey));
    }

    // Emits the statements from index from onwards. After one that may exit, the rest of the list
    // is put into an if block that runs only while no exit flag is set, and that block is emitted
    // by a recursive call, so each further exit nests one level deeper.
    bool EmitList(const std::vector<StmtPtr>& list, std::size_t from) {
        for (std::size_t i = from; i < list.size(); ++i) {
            if (!EmitStatement(*list[i])) return false;
            if (i + 1 < list.size() && MayExit(*list[i])) {
                Value g = ExitFlag();
                if (AllLiteral(g)) {
                    // The exit is certain, so the rest is dead and is not emitted. True is still
                    // returned, because the enclosing list reads the same flags and decides for
                    // itself.
                    if (g[0].value != 0) return true;
                    continue;
                }
                std::set<const void*> writes;
                WriteContext ctx = CurrentContext();
                if (!breakKeys_.empty() && breakTargets_.back() == BreakKind::Flag) ctx.brkKey = breakKeys_.back();
                for (std::size_t k = i + 1; k < list.size(); ++k) CollectWrites(list[k].get(), ctx, writes);
                // Pinned ahead of the ifc, so that variables the guarded statements write have
                // their registers filled even when those statements are skipped.
                auto pinned = Pin(writes);
                EmitIfc(ir::kEqual, g, Lits(1, 0));
                EmitList(list, i + 1);
                Append(ir::kEndIf);
                // Join first makes the registers the known value of everything written, including
                // variables that an outer region pinned. Unpin then releases just those pinned
                // here.
                Join(writes);
                Unpin(pinned);
                return true;
            }
        }
        return true;
    }

    void EmitIfc(std::uint8_t compare, const Value& a, const Value& b) {
        // Compares the first elements only. Both operands are made before the instruction, because
        // making them may emit moves that have to come ahead of the ifc.
        Src sa = AsSource({a[0]});
        Src sb = AsSource({b[0]});
        Inst& inst = Append(ir::kIfc);
        inst.control = compare;
        inst.srcCount = 2;
        inst.src[0] = sa;
        inst.src[1] = sb;
    }

    // A branch condition: a scalar comparison becomes the comparison of ifc or breakc itself
    // rather than a 0/1 value tested against zero.
    struct Condition {
        // If literal is set, value holds the outcome and a and b are empty. Otherwise the
        // condition is "a compare b", which by default tests a 0 or 1 value in a against zero.
        bool literal = false;
        bool value = false;
        std::uint8_t compare = ir::kNotEqual;
        Value a, b;
    };
    // The opposite comparison, used by loops that leave when their condition fails: i < n becomes
    // a break on i >= n.
    static std::uint8_t Negate(std::uint8_t compare) {
        switch (compare) {
            case ir::kGreater: return ir::kLessEqual;
            case ir::kLessEqual: return ir::kGreater;
            case ir::kLess: return ir::kGreaterEqual;
            case ir::kGreaterEqual: return ir::kLess;
            case ir::kEqual: return ir::kNotEqual;
            default: return ir::kEqual;
        }
    }
    Condition EvaluateCondition(const Expr& e) {
        const Expr* c = &e;
        // Looks through a scalar cast around a comparison. A comparison yields 0 or 1, and
        // converting that to another scalar type does not change whether it is zero.
        if (c->kind == ExprKind::Cast && c->type.IsScalar() && c->operands[0]->type.IsScalar()) c = c->operands[0].get();
        Condition out;
        static const std::map<Op, std::uint8_t> comparisons = {
            {Op::Less, ir::kLess}, {Op::Greater, ir::kGreater}, {Op::LessEqual, ir::kLessEqual},
            {Op::GreaterEqual, ir::kGreaterEqual}, {Op::Equal, ir::kEqual}, {Op::NotEqual, ir::kNotEqual}};
        auto found = c->kind == ExprKind::Binary ? comparisons.find(c->op) : comparisons.end();
        if (found != comparisons.end() && c->operands[0]->type.IsScalar() && c->operands[1]->type.IsScalar()) {
            Value a = Emit(*c->operands[0]);
            Value b = Emit(*c->operands[1]);
            if (!AllLiteral(a) || !AllLiteral(b)) {
                out.compare = found->second;
                out.a = a;
                out.b = b;
                return out;
            }
        }
        Value v = Emit(e);
        if (AllLiteral(v)) {
            out.literal = true;
            out.value = v[0].value != 0;
            return out;
        }
        out.a = v;
        out.b = Lits(1, 0);
        return out;
    }

    bool EmitIf(const Stmt& s) {
        Condition condition = EvaluateCondition(*s.expr);
        // With a known condition only the chosen branch is emitted, with no block around it, and
        // its result is passed on, so a break in it still ends the enclosing list.
        if (condition.literal) {
            if (condition.value) return EmitStatement(*s.then);
            if (s.otherwise) return EmitStatement(*s.otherwise);
            return true;
        }
        std::set<const void*> writes;
        WriteContext ctx = CurrentContext();
        if (!breakKeys_.empty() && breakTargets_.back() == BreakKind::Flag) ctx.brkKey = breakKeys_.back();
        CollectWrites(s.then.get(), ctx, writes);
        CollectWrites(s.otherwise.get(), ctx, writes);
        // The condition has been evaluated already and the registers are filled before the block
        // opens, so both paths start from the same state.
        auto pinned = Pin(writes);
        EmitIfc(condition.compare, condition.a, condition.b);
        // Inside a branch the values known before it still hold; only where paths join do the
        // pinned registers become the truth.
        auto before = vars_;
        EmitStatement(*s.then);
        if (s.otherwise) {
            auto afterThen = vars_;
            Append(ir::kElse);
            // The else branch must not see what the then branch learned. The saved state was taken
            // after Pin, so the variables stay pinned to the same registers in both branches.
            vars_ = before;
            EmitStatement(*s.otherwise);
            MergeUninitialized(afterThen, writes);
        } else {
            // Without an else the path that skips the branch counts too: a variable first assigned
            // inside it may still be unset afterwards.
            MergeUninitialized(before, writes);
        }
        Append(ir::kEndIf);
        Join(writes);
        Unpin(pinned);
        // What the branches returned is not used: either of them may not run, so the statements
        // after the if can still be reached.
        return true;
    }

    // State to return to when an unrolling attempt fails: the lengths of the code and message
    // lists and a full copy of the variables.
    struct Snapshot {
        std::size_t code;
        std::size_t temps;
        std::unordered_map<const void*, VarState> vars;
        std::size_t pending;
    };
    Snapshot Save() { return {shader_.code.size(), mutable_.size(), vars_, pending_.size()}; }
    // Code, variables and messages go back to the snapshot. Literals placed and register numbers
    // taken by the attempt stay, and so does the work it cost, which is what keeps repeated failed
    // attempts in nested loops within the budget.
    void Restore(Snapshot& s) {
        shader_.code.resize(s.code);
        vars_ = std::move(s.vars);
        pending_.resize(s.pending);
    }

    void EmitLoop(const Stmt& s) {
        // The initializer runs once, before the snapshot, so its effect survives a failed
        // unrolling attempt.
        if (s.kind == StmtKind::For && s.init) EmitStatement(*s.init);
        // A loop attribute rules unrolling out, and an unroll attribute asks for it whatever the
        // budget. Otherwise it is tried while enough work is left. The attempt itself shows
        // whether the trip count is constant; there is no analysis beforehand.
        if (!s.loop && (s.unroll || work_ < kWorkLimit - kUnrollWorkReserve)) {
            Snapshot snapshot = Save();
            int iterations = 0;
            if (Unroll(s, iterations)) {
                if (iterations <= 1 && !s.unroll) Error(Diag::LoopUnrolled, s.pos, {std::to_string(iterations)});
                return;
            }
            Restore(snapshot);
            if (s.unroll) {
                Error(Diag::UnrollFailed, s.pos, {std::to_string(kUnrollIterationLimit + 1)});
                return;
            }
            // A rep loop stops after 255 iterations: a loop known to run longer would be cut short.
            if (iterations > kRepIterations) {
                // iterations says how far the attempt got. A test that is not literal from the
                // start leaves it at 0 and the loop goes on to EmitRep, while one that was still
                // running after 300 iterations ends here.
                Error(Diag::LoopTooLong, s.pos, {std::to_string(kRepIterations)});
                return;
            }
        }
        EmitRep(s);
    }

    enum class BreakKind { Rep, Flag };

    // Emits the body once per iteration, evaluating the loop test each time with what is known so
    // far. In for (i = 0; i < 3; ++i) the test folds to 1 three times and then to 0, so three
    // bodies and no comparison are emitted. A test that does not fold ends the attempt with false,
    // and the caller restores its snapshot. iterations returns the number of bodies started.
    bool Unroll(const Stmt& s, int& iterations) {
        const int iterationLimit = std::max(kUnrollIterationLimit, s.unrollLimit + 1);
        Loop loop;
        loop.unrolled = true;
        loops_.push_back(&loop);
        loopFrame_.push_back(frames_.size());
        breakTargets_.push_back(BreakKind::Flag);
        breakKeys_.push_back(&loop.brkKey);
        breakFrame_.push_back(frames_.size());
        // Both flags start as literals. As long as they stay literal, breaks and continues are
        // resolved here and no guard is needed.
        vars_[&loop.brkKey] = VarState{Lits(1, 0), false, {}};
        vars_[&loop.contKey] = VarState{Lits(1, 0), false, {}};
        std::vector<std::vector<const void*>> guards;
        std::vector<std::set<const void*>> guardWrites;
        bool ok = true;
        std::size_t start = shader_.code.size();
        for (int iteration = 0;; ++iteration) {
            if (s.unrollLimit > 0 && iteration >= s.unrollLimit) break;  // [unroll(n)]: n iterations, no more
            // Hitting one of these limits is a failure, unlike the attribute's own count above,
            // which ends the loop normally. Checking on every round keeps a hopeless attempt from
            // using up the rest of the budget.
            if (iteration >= iterationLimit || shader_.code.size() - start > kUnrollCodeLimit || Failed() ||
                work_ > kWorkLimit - kUnrollWorkReserve / 2) {
                ok = false;
                break;
            }
            iterations = iteration;
            // A do loop has no test before its first body. For later rounds the test at the top is
            // the same as one at the end of the previous body.
            if (s.expr && (s.kind != StmtKind::DoWhile || iteration > 0)) {
                Value c = Emit(*s.expr);
                if (!AllLiteral(c)) {
                    ok = false;
                    break;
                }
                if (c[0].value == 0) break;
            }
            // A continue ends one iteration only, so its flag is cleared before each body; the
            // break flag is kept.
            SetVar(&loop.contKey, Lits(1, 0));
            iterations = iteration + 1;
            EmitStatement(*s.then);
            // Break and return both end the loop. A literal nonzero sum means that this certainly
            // happened, and the unrolling stops here.
            Value leave = Add(vars_[&loop.brkKey].value, vars_[&frames_.back()->retFlagKey].value);
            if (AllLiteral(leave) && leave[0].value != 0) break;
            if (!AllLiteral(leave)) {
                // A break or return under a run-time condition: the iterations that follow run
                // only where it did not happen.
                if (guards.size() >= kUnrollGuardLimit) {
                    ok = false;
                    break;
                }
                std::set<const void*> writes;
                WriteContext ctx = CurrentContext();
                ctx.brkKey = &loop.brkKey;
                CollectWrites(s.then.get(), ctx, writes);
                CollectWrites(s.step.get(), writes, 0);
                CollectWrites(s.expr.get(), writes, 0);
                writes.insert(&loop.brkKey);
                writes.insert(&loop.contKey);
                // The if block opened here stays open over all following iterations, so everything
                // those may write is pinned first, the step's and the test's writes and the loop's
                // own flags included.
                guards.push_back(Pin(writes));
                guardWrites.push_back(writes);
                EmitIfc(ir::kEqual, leave, Lits(1, 0));
            }
            if (s.step) Emit(*s.step);
            // A loop without a test can end only through a break or return, so it gets a limit of
            // its own here.
            if (!s.expr && s.kind != StmtKind::DoWhile && iteration + 1 >= kUnrollIterationLimit) {
                ok = false;
                break;
            }
        }
        // Closes the guards innermost first, each with the variables pinned for it. This runs
        // after a failure as well, so the bookkeeping stays balanced even though the caller throws
        // the code away.
        for (std::size_t g = guards.size(); g-- > 0;) {
            Append(ir::kEndIf);
            Join(guardWrites[g]);
            Unpin(guards[g]);
        }
        // The flags are keyed by addresses inside a local object. They must go before it does, or
        // a later object at the same address would find stale entries.
        vars_.erase(&loop.contKey);
        vars_.erase(&loop.brkKey);
        loops_.pop_back();
        loopFrame_.pop_back();
        breakTargets_.pop_back();
        breakKeys_.pop_back();
        breakFrame_.pop_back();
        return ok;
    }

    // Emits a rep block: a conditional break on the failed test, then the body, then the step; a
    // do loop has its test after the body. Whatever the test, body or step may write is pinned for
    // the whole loop, because each iteration has to find the values where the last one left them.
    void EmitRep(const Stmt& s) {
        Loop loop;
        std::set<const void*> writes;
        WriteContext ctx = CurrentContext();
        ctx.contKey = &loop.contKey;
        ctx.brkKey = nullptr;
        CollectWrites(s.expr.get(), writes, 0);
        CollectWrites(s.step.get(), writes, 0);
        CollectWrites(s.then.get(), ctx, writes);
        vars_[&loop.contKey] = VarState{Lits(1, 0), false, {}};
        auto pinned = Pin(writes);
        // Taken for the case where the body never runs, which MergeUninitialized has to consider
        // after the loop.
        auto beforeLoop = vars_;
        Frame& frame = *frames_.back();
        shader_.usesRepCounter = true;
        Append(ir::kRep);
        // The top of the body is reached both from before the loop and from the end of the
        // previous iteration. Knowledge such as i being literal 0 holds only for the first, so it
        // is dropped and the registers are read from here on.
        Join(writes);
        loops_.push_back(&loop);
        loopFrame_.push_back(frames_.size());
        breakTargets_.push_back(BreakKind::Rep);
        breakKeys_.push_back(nullptr);
        breakFrame_.push_back(frames_.size());
        // Tells a return inside the body that it has a hardware loop to break out of. The count is
        // per frame, so a loop in the caller does not affect an inlined function.
        ++frame.repDepth;
        auto condition = [&] {
            if (!s.expr) return;
            Condition c = EvaluateCondition(*s.expr);
            if (c.literal) {
                // A test known to be false leaves at once; one known to be true needs no
                // instruction.
                if (!c.value) Append(ir::kBreak);
                return;
            }
            Src a = AsSource({c.a[0]});
            Src b = AsSource({c.b[0]});
            Inst& inst = Append(ir::kBreakc);
            inst.control = Negate(c.compare);  // leave when the condition fails
            inst.srcCount = 2;
            inst.src[0] = a;
            inst.src[1] = b;
        };
        if (s.kind != StmtKind::DoWhile) condition();
        // Clears the flag in every iteration, but only if the body contains a continue for this
        // loop.
        if (writes.count(&loop.contKey)) SetVar(&loop.contKey, Lits(1, 0));
        // False means the body ended in an unconditional break, so neither the test nor the step
        // could be reached.
        if (EmitStatement(*s.then)) {
            if (s.kind == StmtKind::DoWhile) {
                condition();
            }
            if (s.step) Emit(*s.step);
        }
        --frame.repDepth;
        Append(ir::kEndRep);
        Join(writes);
        // A do loop runs its body at least once, so what the body assigns counts as initialized
        // without this merge.
        if (s.kind != StmtKind::DoWhile) MergeUninitialized(beforeLoop, writes);
        loops_.pop_back();
        loopFrame_.pop_back();
        breakTargets_.pop_back();
        breakKeys_.pop_back();
        breakFrame_.pop_back();
        Unpin(pinned);
        vars_.erase(&loop.contKey);
        // A return in this loop broke out of this loop only. If another rep loop of the same
        // function is still open around it, that one has to be left as well, so the flag is tested
        // right after the inner loop's end.
        if (writes.count(&frame.retFlagKey) && frame.repDepth > 0) {
            Value flag = vars_[&frame.retFlagKey].value;
            Src a = AsSource({flag[0]});
            Src zero = AsSource(Lits(1, 0));
            Inst& inst = Append(ir::kBreakc);
            inst.control = ir::kNotEqual;
            inst.srcCount = 2;
            inst.src[0] = a;
            inst.src[1] = zero;
        }
    }

    // switch: each case runs when its label matched or an earlier case fell through into it.
    void EmitSwitch(const Stmt& s) {
        // Copied if it reads a pinned variable, since a case body may change that variable before
        // later labels are compared. No jump is made: each case body gets its own guard. With
        // selector 2 and cases 1, 2 and 3, running becomes 0, 1, 1, and case 3 runs only if case 2
        // did not break.
        Value selector = Stable(Emit(*s.expr));
        char brkKey = 0;
        vars_[&brkKey] = VarState{Lits(1, 0), false, {}};
        breakTargets_.push_back(BreakKind::Flag);
        breakKeys_.push_back(&brkKey);
        breakFrame_.push_back(frames_.size());
        // Worked out over all labels before the first body, so a default that stands ahead of
        // other cases runs only when none of them matches.
        Value anyLabel = Lits(1, 0);
        for (const SwitchCase& c : s.cases)
            if (!c.isDefault) anyLabel = Max(anyLabel, Equal(selector, Lits(1, static_cast<float>(c.checkedValue))));
        Value running = Lits(1, 0);
        for (const SwitchCase& c : s.cases) {
            Value match = c.isDefault ? Sub(Lits(1, 1), anyLabel) : Equal(selector, Lits(1, static_cast<float>(c.checkedValue)));
            // Once it is 1 it stays 1, which is what makes a case without a break fall through
            // into the next.
            running = Stable(Max(running, match));
            // Being the product of factors that are 0 or 1, active is 1 only when a label has
            // matched and no break has happened; the next lines rule out a return or continue in
            // the same way.
            Value active = Mul(running, Sub(Lits(1, 1), vars_[&brkKey].value));
            // A return, or a continue of the loop around the switch, also ends the fall-through.
            Value left = vars_[&frames_.back()->retFlagKey].value;
            if (!loops_.empty() && loopFrame_.back() == frames_.size())
                left = Max(left, vars_[&loops_.back()->contKey].value);
            active = Mul(active, Sub(Lits(1, 1), left));
            // With a literal selector the matching bodies are emitted directly and the others
            // leave no code.
            if (AllLiteral(active)) {
                if (active[0].value != 0) EmitList(c.body, 0);
                continue;
            }
            std::set<const void*> writes;
            WriteContext ctx = CurrentContext();
            ctx.brkKey = &brkKey;
            for (const auto& st : c.body) CollectWrites(st.get(), ctx, writes);
            writes.insert(&brkKey);
            auto pinned = Pin(writes);
            EmitIfc(ir::kNotEqual, active, Lits(1, 0));
            EmitList(c.body, 0);
            Append(ir::kEndIf);
            Join(writes);
            Unpin(pinned);
        }
        breakTargets_.pop_back();
        breakKeys_.pop_back();
        breakFrame_.pop_back();
        // The key is the address of a local variable, so its entry must not outlive this call.
        vars_.erase(&brkKey);
    }

    void EmitKill(const Value& v, SourcePos pos, const char* what) {
        if (!pixel_) {
            // A vertex cannot be killed: compiling the statement away would change what the shader says.
            Error(Diag::UnsupportedFeature, pos, {what, input_.profile});
            return;
        }
        // texkill names the tested register as its destination operand and has no swizzle to pick
        // from elsewhere, so the value is first moved into a fresh register from component 0 on.
        // Three elements give the mask binary 111.
        Value reg = NewFlat(std::min<std::size_t>(v.size(), 4));
        EmitGrouped(ir::kMov, reg, {Value(v.begin(), v.begin() + static_cast<long>(reg.size()))});
        Inst& inst = Append(ir::kTexKill);
        inst.hasDst = true;
        inst.dst.file = File::Temp;
        inst.dst.reg = reg[0].reg;
        inst.dst.mask = static_cast<std::uint8_t>((1 << reg.size()) - 1);
    }

    // ---- expressions

    Value FlattenInit(const Expr& list, const Type& target) {
        // Nested braces are only flattened, not matched to the target's shape: {1, {2, 3}} gives
        // 1, 2, 3 in order.
        Value flat;
        std::function<void(const Expr&)> walk = [&](const Expr& e) {
            if (e.kind == ExprKind::InitList) {
                for (const auto& op : e.operands) walk(*op);
                return;
            }
            Value v = Emit(e);
            flat.insert(flat.end(), v.begin(), v.end());
        };
        walk(list);
        std::vector<BaseType> bases;
        LeafBases(target, bases);
        // A single value fills the whole target. Otherwise missing elements become 0 and surplus
        // ones are cut off.
        if (flat.size() == 1 && bases.size() > 1) flat = Value(bases.size(), flat[0]);
        flat.resize(bases.size(), Lit(0));
        // Element conversions follow the source element types, which a flat list has lost; what
        // matters at shader model 3 is that integers truncate.
        std::vector<BaseType> sources;
        // Has to visit the list in the same order as walk, so that sources[i] is the type of
        // flat[i]. It reads types only; emitting the expressions a second time would repeat their
        // side effects.
        std::function<void(const Expr&)> walkTypes = [&](const Expr& e) {
            if (e.kind == ExprKind::InitList) {
                for (const auto& op : e.operands) walkTypes(*op);
                return;
            }
            std::vector<BaseType> b;
            LeafBases(e.type, b);
            sources.insert(sources.end(), b.begin(), b.end());
        };
        walkTypes(list);
        if (sources.size() == 1 && bases.size() > 1) sources = std::vector<BaseType>(bases.size(), sources[0]);
        sources.resize(bases.size(), BaseType::Float);
        Value out;
        for (std::size_t i = 0; i < flat.size(); ++i) {
            Value one = ConvertBase({flat[i]}, sources[i], bases[i]);
            out.push_back(one[0]);
        }
        return out;
    }

    // Values are floats in the registers whatever their type, so only two conversions need work:
    // to bool gives 0 or 1, and a floating type to an integer drops the fraction, 1.7 becoming 1.
    // Integers and booleans are valid floats already.
    Value ConvertBase(const Value& v, BaseType from, BaseType to) {
        bool fromFloat = from == BaseType::Float || from == BaseType::Half || from == BaseType::Double;
        if (to == BaseType::Bool && from != BaseType::Bool) return ToBool(v);
        if ((to == BaseType::Int || to == BaseType::Uint) && fromFloat) return Trunc(v);
        return v;
    }

    Value Convert(const Value& v, const Type& from, const Type& to) {
        Value shaped;
        int n = to.Components();
        if (static_cast<int>(v.size()) == 1 && n > 1) {
            shaped = Value(static_cast<std::size_t>(n), v[0]);
        } else if (from.IsMatrix() && to.IsMatrix()) {
            // Keeps the upper-left part. The source is indexed with its own column count:
            // converting a 4x4 to a 3x3 takes row 1, column 0 from element 4 and not 3.
            for (int r = 0; r < to.rows; ++r)
                for (int c = 0; c < to.cols; ++c) shaped.push_back(v[static_cast<std::size_t>(r * from.cols + c)]);
        } else {
            // Narrowing a vector or aggregate keeps the leading elements.
            shaped.assign(v.begin(), v.begin() + std::min<long>(n, static_cast<long>(v.size())));
        }
        if (to.IsNumeric() && (from.IsNumeric())) return ConvertBase(shaped, from.base, to.base);
        if (to.IsNumeric() || to.IsArray() || to.IsStruct()) {
            // Structs and arrays are converted leaf by leaf, each with its own pair of types; a
            // scalar source lends its type to every leaf.
            std::vector<BaseType> fromBases, toBases;
            LeafBases(from, fromBases);
            LeafBases(to, toBases);
            if (fromBases.size() == 1) fromBases.assign(toBases.size(), fromBases[0]);
            Value out;
            for (std::size_t i = 0; i < shaped.size() && i < toBases.size(); ++i) {
                Value one = ConvertBase({shaped[i]}, i < fromBases.size() ? fromBases[i] : BaseType::Float, toBases[i]);
                out.push_back(one[0]);
            }
            return out;
        }
        return shaped;
    }

    struct Lvalue {
        // The variable and, in order, the elements of it that are meant: v.zx is v with the
        // indices 2 and 0. Reading and writing through it then need no knowledge of members or
        // swizzles.
        const void* key = nullptr;
        std::vector<int> indices;
    };

    // Resolves the innermost name to all of its elements, then each member or index on the way out
    // picks from that list. For v.wzyx.x the list goes from 0, 1, 2, 3 to 3, 2, 1, 0 and then to
    // 3. False means the target cannot be written.
    bool ResolveLvalue(const Expr& e, Lvalue& out) {
        switch (e.kind) {
            case ExprKind::Name: {
                out.key = e.variable;
                out.indices.clear();
                for (int i = 0; i < e.type.Components(); ++i) out.indices.push_back(i);
                // A variable met for the first time gets zeros, so that the indices have elements
                // to refer to.
                if (!vars_.count(e.variable)) vars_[e.variable] = VarState{Zeros(e.type), false, {}};
                return true;
            }
            case ExprKind::Member: {
                if (!ResolveLvalue(*e.operands[0], out)) return false;
                std::vector<int> picked;
                if (e.member == MemberKind::Field) {
                    int offset = FieldOffset(e.operands[0]->type, e.fieldIndex);
                    for (int i = 0; i < e.type.Components(); ++i) picked.push_back(out.indices[static_cast<std::size_t>(offset + i)]);
                } else {
                    for (int p : e.swizzle) picked.push_back(out.indices[static_cast<std::size_t>(p)]);
                }
                out.indices = picked;
                return true;
            }
            case ExprKind::Index: {
                if (!ResolveLvalue(*e.operands[0], out)) return false;
                Value index = Emit(*e.operands[1]);
                // Temporaries cannot be addressed by a run-time index at shader model 3, and a
                // write, unlike a read, has no fallback here.
                if (!AllLiteral(index)) {
                    Error(Diag::NotAddressable, e.pos);
                    return false;
                }
                int k = static_cast<int>(index[0].value);
                int size = e.type.Components();
                std::vector<int> picked;
                for (int i = 0; i < size; ++i) {
                    // An index past the end picks nothing, and neither does a negative one, which
                    // turns into a very large unsigned number; the write then has no effect.
                    std::size_t at = static_cast<std::size_t>(k * size + i);
                    if (at < out.indices.size()) picked.push_back(out.indices[at]);
                }
                out.indices = picked;
                return true;
            }
            default: return false;
        }
    }

    Value ReadLvalue(const Lvalue& lv) {
        const Value& all = vars_[lv.key].value;
        Value v;
        for (int i : lv.indices) v.push_back(all[static_cast<std::size_t>(i)]);
        return v;
    }

    void WarnIfUninitialized(const VarState& state, SourcePos pos) {
        // With no function being emitted, as in initializers of uniforms and statics, there is
        // nothing to name and no warning is given.
        if (state.uninitialized && !frames_.empty()) Error(Diag::UninitializedVariable, pos, {frames_.back()->function->name});
    }
    // After a region that may not have run, what was uninitialized before may still be.
    void MergeUninitialized(const std::unordered_map<const void*, VarState>& other, const std::set<const void*>& written) {
        for (const void* key : written) {
            auto here = vars_.find(key);
            auto there = other.find(key);
            if (here != vars_.end() && there != other.end() && there->second.uninitialized) here->second.uninitialized = true;
        }
    }

    Value ReadVariable(const Expr& e) {
        const VarDecl* decl = e.variable;
        if (decl->kind == VarKind::Uniform) {
            referencedUniform_ = true;
            auto it = uniformIndex_.find(decl);
            // A uniform that was given no entry reads as zeros of its type.
            if (it == uniformIndex_.end()) return Zeros(e.type);
            return UniformValue(it->second);
        }
        auto it = vars_.find(decl);
        if (it == vars_.end()) {
            // A static const read by a uniform initializer before any code runs.
            if (decl->init && decl->isConst) {
                Value v = decl->init->kind == ExprKind::InitList ? FlattenInit(*decl->init, decl->type) : Emit(*decl->init);
                return v;
            }
            return Zeros(e.type);
        }
        WarnIfUninitialized(it->second, e.pos);
        // Hands out the variable's registers, not a copy. Code that keeps the value across a later
        // write, as the switch selector and call arguments do, must pass it through Stable.
        return it->second.value;
    }

    // Evaluates an expression and returns its elements, emitting code only for what does not fold.
    // Operands are visited in order, and their side effects show in vars_ straight away. When the
    // budget is spent the result is zeros of the full size, so callers may go on indexing it.
    Value Emit(const Expr& e) {
        if (!Spend()) return Zeros(e.type);
        switch (e.kind) {
            case ExprKind::IntLiteral:
                // The stored bits are read by signedness before becoming a float: all 32 bits set
                // means -1 when signed and, after rounding to float, 4294967296 when unsigned.
                return {Lit(e.isUnsigned ? static_cast<float>(static_cast<std::uint32_t>(e.integer))
                                         : static_cast<float>(static_cast<std::int32_t>(e.integer)))};
            case ExprKind::FloatLiteral: return {Lit(static_cast<float>(e.number))};
            case ExprKind::BoolLiteral: return {Lit(e.integer ? 1.0f : 0.0f)};
            case ExprKind::Name: return ReadVariable(e);
            case ExprKind::Unary: return EmitUnary(e);
            case ExprKind::Binary: return EmitBinary(e);
            case ExprKind::Assign: return EmitAssign(e);
            case ExprKind::Conditional: {
                // Both alternatives are evaluated whatever the condition is, so side effects of
                // both take place; Select then picks element by element.
                Value c = Emit(*e.operands[0]);
                Value a = Emit(*e.operands[1]);
                Value b = Emit(*e.operands[2]);
                if (!e.type.IsNumeric()) return AllLiteral(c) && c[0].value == 0 ? b : a;
                return Select(c, a, b);
            }
            case ExprKind::Comma: {
                Value last;
                for (const auto& op : e.operands) last = Emit(*op);
                return last;
            }
            case ExprKind::Call: return e.function ? EmitCall(e) : EmitIntrinsic(e);
            case ExprKind::Constructor: {
                Value out;
                for (const auto& op : e.operands) {
                    // Parts are converted one by one and strung together, so float4(v.xy, 0, 1) is
                    // two register elements followed by two literals and needs no instruction yet.
                    Value v = ConvertBase(Emit(*op), op->type.base, e.type.base);
                    out.insert(out.end(), v.begin(), v.end());
                }
                return out;
            }
            case ExprKind::Cast: return Convert(Emit(*e.operands[0]), e.operands[0]->type, e.type);
            case ExprKind::Member: {
                Value base = Emit(*e.operands[0]);
                Value out;
                if (e.member == MemberKind::Field) {
                    int offset = FieldOffset(e.operands[0]->type, e.fieldIndex);
                    out.assign(base.begin() + offset, base.begin() + offset + e.type.Components());
                } else {
                    for (int p : e.swizzle) out.push_back(base[static_cast<std::size_t>(p)]);
                }
                return out;
            }
            case ExprKind::Index: {
                Value base = Emit(*e.operands[0]);
                Value index = Emit(*e.operands[1]);
                if (e.operands[1]->type.IsFloat()) index = Trunc(index);
                int size = e.type.Components();
                // A float3 array of 4 has 12 base elements, which at size 3 makes 4 entries.
                // Indexing a matrix works the same way, with rows as entries. The max avoids a
                // division by zero.
                int count = static_cast<int>(base.size()) / std::max(size, 1);
                auto element = [&](int k) {
                    return Value(base.begin() + k * size, base.begin() + (k + 1) * size);
                };
                if (AllLiteral(index)) {
                    // A literal index outside the range reads the first or the last element.
                    int k = std::clamp(static_cast<int>(index[0].value), 0, count - 1);
                    return element(k);
                }
                if (!pixel_ && count > 1 && IsUniformArray(base, size, count)) return IndexUniform(base, size, count, index);
                // No addressable temporaries at shader model 3: pick the element by comparison.
                Value result = element(0);
                for (int k = 1; k < count; ++k) result = Select(Equal(index, Lits(1, static_cast<float>(k))), element(k), result);
                return result;
            }
            case ExprKind::InitList: return FlattenInit(e, e.type);
        }
        return {};
    }

    // A uniform array whose elements are laid out evenly: vertex shaders index it through a0.
    static bool IsUniformArray(const Value& base, int size, int count) {
        // The caller has made sure that there are at least two entries, so base[size] exists.
        // Every entry must repeat the first one's components a fixed number of registers further
        // on. Rows of a column-major matrix share their registers, so the stride comes out as 0
        // and such an access falls back to comparisons.
        if (base.empty() || base[0].file != File::Uniform) return false;
        int stride = base[static_cast<std::size_t>(size)].offset - base[0].offset;
        if (stride <= 0) return false;
        for (int k = 0; k < count; ++k)
            for (int i = 0; i < size; ++i) {
                const Comp& c = base[static_cast<std::size_t>(k * size + i)];
                const Comp& first = base[static_cast<std::size_t>(i)];
                if (c.file != File::Uniform || c.reg != first.reg || c.offset != first.offset + k * stride || c.comp != first.comp)
                    return false;
            }
        return true;
    }
    Value IndexUniform(const Value& base, int size, int, const Value& index) {
        // a0 counts registers and not entries, so the index is scaled: with float4x4 entries the
        // stride is 4, and entry 2 starts 8 registers in.
        int stride = base[static_cast<std::size_t>(size)].offset - base[0].offset;
        Value scaled = stride == 1 ? index : Mul(index, Lits(1, static_cast<float>(stride)));
        Src s = AsSource({scaled[0]});
        Inst& mova = Append(ir::kMova);
        mova.hasDst = true;
        mova.dst.file = File::Address;
        mova.dst.reg = 0;
        mova.dst.mask = 1;
        mova.srcCount = 1;
        mova.src[0] = s;
        Value element(base.begin(), base.begin() + size);
        for (Comp& c : element) c.relative = true;
        // The elements are valid only while a0 holds this index, and the next indexed access
        // overwrites it. They are copied to temporaries at once so that no relative element
        // escapes.
        return Copy(element);
    }

    Value EmitUnary(const Expr& e) {
        switch (e.op) {
            case Op::Negate: return Wrap(Neg(Emit(*e.operands[0])), e.type.base);
            case Op::Plus: return Emit(*e.operands[0]);
            case Op::Not: {
                Value v = Emit(*e.operands[0]);
                // Comparing with zero turns 0 into 1 and 1 into 0.
                return Equal(v, Lits(v.size(), 0));
            }
            default: {
                // The remaining operators are the increments and decrements, which need a target
                // to write back to.
                Lvalue lv;
                if (!ResolveLvalue(*e.operands[0], lv)) return Zeros(e.type);
                WarnIfUninitialized(vars_[lv.key], e.operands[0]->pos);
                Value current = ReadLvalue(lv);
                // The old value outlives the write only for x++ used as a value; unused, the copy is dropped.
                bool post = e.op == Op::PostIncrement || e.op == Op::PostDecrement;
                Value old = post ? Stable(current) : current;
                float delta = e.op == Op::PreIncrement || e.op == Op::PostIncrement ? 1.0f : -1.0f;
                Value updated = Add(current, Lits(current.size(), delta));
                WriteElements(lv.key, lv.indices, updated);
                return e.op == Op::PreIncrement || e.op == Op::PreDecrement ? ReadLvalue(lv) : old;
            }
        }
    }

    // Literal integer arithmetic wraps at 32 bits, as the reference compiler's folding does.
    static Value Wrap(const Value& v, BaseType base) {
        if (base != BaseType::Int && base != BaseType::Uint) return v;
        if (!AllLiteral(v)) return v;
        Value out = v;
        for (Comp& c : out) {
            // The remainder is brought into 0 to 2^32 - 1 and then read by type. An int result of
            // 2147483648 becomes -2147483648, and a uint result of -1 becomes 4294967295, rounded
            // to float.
            double d = std::fmod(static_cast<double>(c.value), 4294967296.0);
            if (d < 0) d += 4294967296.0;
            auto bits = static_cast<std::uint32_t>(d);
            c.value = base == BaseType::Uint ? static_cast<float>(bits) : static_cast<float>(static_cast<std::int32_t>(bits));
        }
        return out;
    }

    Value Arithmetic(Op op, const Value& a, const Value& b, const Type& type, SourcePos pos) {
        // Bool counts as integral, so its division truncates as well.
        bool integral = type.base == BaseType::Int || type.base == BaseType::Uint || type.base == BaseType::Bool;
        switch (op) {
            case Op::Add: return Wrap(Add(a, b), type.base);
            case Op::Sub: return Wrap(Sub(a, b), type.base);
            case Op::Mul: return Wrap(Mul(a, b), type.base);
            case Op::Div:
            case Op::Mod: {
                std::size_t n = std::max(a.size(), b.size());
                Value x = Broadcast(a, n), y = Broadcast(b, n);
                // One literal zero among the divisor's elements is enough to report, and it is
                // reported once for the whole operation.
                for (const Comp& c : y) {
                    if (c.IsLiteral() && c.value == 0) {
                        if (integral) Error(Diag::IntegerDivideByZero, pos);
                        else Error(Diag::FloatDivideByZero, pos);
                        break;
                    }
                }
                if (AllLiteral(x) && AllLiteral(y)) {
                    Value out;
                    for (std::size_t i = 0; i < n; ++i) {
                        float p = x[i].value, q = y[i].value;
                        float r;
                        // Dividing a literal integer by zero yields 0, which keeps infinities out
                        // of later integer folding.
                        if (op == Op::Div) r = integral ? (q == 0 ? 0.0f : std::trunc(p / q)) : p / q;
                        else r = q == 0 ? (integral ? 0.0f : std::fmod(p, q)) : std::fmod(p, q);
                        out.push_back(Lit(r));
                    }
                    return out;
                }
                // There is no division instruction, so the quotient is the product with the
                // reciprocal. Floating division ends here; the others need the whole part.
                Value quotient = Mul(x, Rcp(y));
                if (op == Op::Div && !integral) return quotient;
                Value whole = Trunc(quotient);
                if (integral) {
                    // rcp is not exact: the truncated quotient may be one off. The remainder tells:
                    // too small when |r| >= |y|, too large when r and x differ in sign.
                    Value r = Sub(x, Mul(whole, y));
                    Value low = GreaterEqual(Abs(r), Abs(y));
                    Value high = Less(Mul(r, x), Lits(n, 0));
                    // +1 when the operands have the same sign and -1 otherwise, so that a
                    // correction moves the quotient away from zero when too small and towards it
                    // when too large. For 7 / 7 with a product just under 1, whole is 0 and the
                    // remainder 7, so low is 1, and 0 + 1 * (1 - 0) = 1.
                    Value direction = Mad(GreaterEqual(Mul(x, y), Lits(n, 0)), Lits(n, 2), Lits(n, -1));
                    whole = Mad(direction, Sub(low, high), whole);
                }
                if (op == Op::Div) return whole;
                // The remainder takes the sign of x: for -7 and 3 the whole part is -2, and -7 -
                // (-6) = -1.
                return Sub(x, Mul(whole, y));
            }
            default: break;
        }
        return a;
    }

    Value EmitBinary(const Expr& e) {
        // Both operands are evaluated in every case; there is no short circuit, so side effects on
        // the right take place even if the left side decides the result.
        Value a = Emit(*e.operands[0]);
        Value b = Emit(*e.operands[1]);
        switch (e.op) {
            case Op::Add:
            case Op::Sub:
            case Op::Mul:
            case Op::Div:
            case Op::Mod: return Arithmetic(e.op, a, b, e.type, e.pos);
            case Op::Less: return Less(a, b);
            // Only Less and GreaterEqual exist as building blocks; the other two orderings swap
            // the operands.
            case Op::Greater: return Less(b, a);
            case Op::LessEqual: return GreaterEqual(b, a);
            case Op::GreaterEqual: return GreaterEqual(a, b);
            case Op::Equal: return Equal(a, b);
            case Op::NotEqual: return NotEqual(a, b);
            // On values that are 0 or 1 the product is the logical and, and the maximum below is
            // the logical or.
            case Op::LogicalAnd: return Mul(a, b);
            case Op::LogicalOr: return Max(a, b);
            default: return a;
        }
    }

    Value EmitAssign(const Expr& e) {
        // The right side is evaluated before the target is resolved, so an index with side effects
        // on the left runs second.
        Value v = Emit(*e.operands[1]);
        Lvalue lv;
        if (!ResolveLvalue(*e.operands[0], lv)) return v;
        if (e.op != Op::Assign) {
            WarnIfUninitialized(vars_[lv.key], e.operands[0]->pos);
            Value current = ReadLvalue(lv);
            Op op = e.op == Op::AddAssign ? Op::Add : e.op == Op::SubAssign ? Op::Sub : e.op == Op::MulAssign ? Op::Mul
                    : e.op == Op::DivAssign ? Op::Div : Op::Mod;
            const Type& target = e.operands[0]->type;
            const Type& computed = e.operands[1]->type;  // a float type when an integer target takes a float value
            // For an int of 3 multiplied in place by 1.5, the operation is done as float and gives
            // 4.5; the conversion that follows truncates it to 4 before the write.
            v = Arithmetic(op, current, v, computed, e.pos);
            if (computed.base != target.base) v = Convert(v, computed, target);
        }
        WriteElements(lv.key, lv.indices, v);
        return ReadLvalue(lv);
    }

    Value EmitCall(const Expr& call) {
        const FunctionDecl& f = *call.function;
        // Every call is expanded in place, so unlimited recursion would never end; the depth limit
        // turns it into an error.
        if (frames_.size() > 64) {
            Error(Diag::NestingTooDeep, call.pos, {"64"});
            return Zeros(f.returnType);
        }
        std::vector<Value> args;
        for (std::size_t i = 0; i < f.params.size(); ++i) {
            const VarDecl& p = *f.params[i];
            if (i < call.operands.size()) {
                // An out parameter does not read its argument, so the argument is not evaluated
                // here and an unset variable passed to it causes no warning.
                if (p.direction == ParamDirection::Out) args.push_back(Zeros(p.type));
                else if (p.direction == ParamDirection::InOut)
                    args.push_back(Convert(Emit(*call.operands[i]), call.operands[i]->type, p.type));
                else args.push_back(Emit(*call.operands[i]));
            } else if (p.init) {
                args.push_back(Emit(*p.init));
            } else {
                args.push_back(Zeros(p.type));
            }
        }
        Frame frame;
        frame.function = &f;
        // Parameters are keyed by their declaration, which nested calls of the same function
        // share. In f(1, f(2, 3)) the inner call would overwrite the outer one's parameters, so
        // they are bound only after all arguments have been evaluated. Stable keeps an argument
        // from changing when the body writes the variable it came from.
        for (std::size_t i = 0; i < f.params.size(); ++i) vars_[f.params[i].get()] = VarState{Stable(args[i]), false, {}};
        vars_[&frame.retKey] = VarState{Zeros(f.returnType), false, {}};
        vars_[&frame.retFlagKey] = VarState{Lits(1, 0), false, {}};
        frames_.push_back(&frame);
        EmitStatement(*f.body);
        frames_.pop_back();
        // Copies out and inout parameters back once the body is done, in parameter order, so if
        // two of them name the same variable the later one stays.
        for (std::size_t i = 0; i < f.params.size() && i < call.operands.size(); ++i) {
            const VarDecl& p = *f.params[i];
            if (p.direction == ParamDirection::In) continue;
            // Back through each cast the argument was written with: (int4)x truncates on the way.
            const Expr* target = call.operands[i].get();
            Value out = Convert(vars_[f.params[i].get()].value, p.type, target->type);
            while (target->kind == ExprKind::Cast) {
                out = Convert(out, target->type, target->operands[0]->type);
                target = target->operands[0].get();
            }
            Lvalue lv;
            if (ResolveLvalue(*target, lv)) WriteElements(lv.key, lv.indices, out);
        }
        // Fetched before the entries go. Both keys are addresses inside the local frame and must
        // not outlive it.
        Value result = vars_[&frame.retKey].value;
        vars_.erase(&frame.retKey);
        vars_.erase(&frame.retFlagKey);
        return result;
    }

    // Works on the flat row-ordered elements of both operands and picks, for each result row, the
    // cheapest form that the placement of the right operand's elements allows.
    Value EmitMul(const Expr& e) {
        const Type& ta = e.operands[0]->type;
        const Type& tb = e.operands[1]->type;
        Value a = Emit(*e.operands[0]);
        Value b = Emit(*e.operands[1]);
        if (ta.IsScalar() || tb.IsScalar()) return Mul(a, b);
        auto at = [](const Value& v, const Type& t, int r, int c) { return v[static_cast<std::size_t>(r * t.cols + c)]; };
        if (ta.IsVector() && tb.IsVector()) return Dot(a, b);
        // Treat a row vector as a 1xN matrix and a column vector as Nx1.
        int aRows = ta.IsVector() ? 1 : ta.rows, aCols = ta.cols;
        int bRows = tb.IsVector() ? tb.cols : tb.rows, bCols = tb.IsVector() ? 1 : tb.cols;
        Type ma = Type::Matrix(ta.base, aRows, aCols);
        Type mb = Type::Matrix(tb.base, bRows, bCols);
        // When the inner sizes differ, the surplus columns or rows are ignored.
        int inner = std::min(aCols, bRows);
        Value out;
        for (int r = 0; r < aRows; ++r) {
            Value row;
            for (int k = 0; k < inner; ++k) row.push_back(at(a, ma, r, k));
            // Each result element is a dot product of the row with a column; columns of a
            // column-major uniform sit in one register each, which is what dp4 wants.
            Value rowResult;
            // A column that sits in one register can be a dot product operand as it is; otherwise
            // it would have to be gathered with moves first.
            bool columnsInOneRegister = true;
            for (int c = 0; c < bCols && columnsInOneRegister; ++c)
                for (int k = 1; k < inner; ++k) columnsInOneRegister = columnsInOneRegister && SameRegister(at(b, mb, k, c), at(b, mb, 0, c)) && !at(b, mb, 0, c).IsLiteral();
            bool rowsInOneRegister = true;
            for (int k = 0; k < inner && rowsInOneRegister; ++k)
                for (int c = 1; c < bCols; ++c) rowsInOneRegister = rowsInOneRegister && SameRegister(at(b, mb, k, c), at(b, mb, k, 0));
            // Chosen when the columns are scattered but each row lies in one register, as with a
            // row-major uniform. For a float4 times a 4x4 this takes one mul and three mads, all
            // reading the matrix rows in place.
            if (!columnsInOneRegister && rowsInOneRegister && bCols > 1 && !AllLiteral(row)) {
                // r = sum over k of row[k] * b[k]: mul then mad chain
                Value acc;
                for (int k = 0; k < inner; ++k) {
                    Value bk;
                    for (int c = 0; c < bCols; ++c) bk.push_back(at(b, mb, k, c));
                    acc = k == 0 ? Mul(Value(static_cast<std::size_t>(bCols), row[static_cast<std::size_t>(k)]), bk)
                                 : Mad(Value(static_cast<std::size_t>(bCols), row[static_cast<std::size_t>(k)]), bk, acc);
                }
                rowResult = acc;
            } else if ((inner == 3 || inner == 4) && !AllLiteral(row) && bCols <= 4) {
                // One register for the row, one dp per column into one register of results.
                Src rowSource = AsSource(row);
                Value result = NewFlat(static_cast<std::size_t>(bCols));
                for (int c = 0; c < bCols; ++c) {
                    Value column;
                    for (int k = 0; k < inner; ++k) column.push_back(at(b, mb, k, c));
                    Src columnSource = AsSource(column);
                    Inst& inst = Append(inner == 3 ? ir::kDp3 : ir::kDp4);
                    inst.hasDst = true;
                    inst.dst.file = File::Temp;
                    inst.dst.reg = result[0].reg;
                    inst.dst.mask = static_cast<std::uint8_t>(1 << c);
                    inst.srcCount = 2;
                    inst.src[0] = rowSource;
                    inst.src[1] = columnSource;
                }
                rowResult = result;
            } else {
                // What is left, such as an inner size of 2 or a literal row, goes through Dot
                // element by element, which folds literals.
                for (int c = 0; c < bCols; ++c) {
                    Value column;
                    for (int k = 0; k < inner; ++k) column.push_back(at(b, mb, k, c));
                    Value d = Dot(row, column);
                    rowResult.push_back(d[0]);
                }
            }
            out.insert(out.end(), rowResult.begin(), rowResult.end());
        }
        return out;
    }

    // sin and cos through sincos, whose operand must lie in [-pi, pi].
    Value SinCos(const Value& x, bool wantSin) {
        if (AllLiteral(x)) {
            Value out;
            for (const Comp& c : x) out.push_back(Lit(wantSin ? std::sin(c.value) : std::cos(c.value)));
            return out;
        }
        const float twoPi = 6.28318530717958647692f;
        // Shifts by half a turn, keeps the fraction of a turn and shifts back. For x = 7, 7 /
        // 6.2832 + 0.5 = 1.6141, the fraction is 0.6141, and 0.6141 * 6.2832 - 3.1416 = 0.7168,
        // which is 7 less one full turn.
        Value reduced = Mad(Frc(Mad(x, Lits(x.size(), 1.0f / twoPi), Lits(x.size(), 0.5f))), Lits(x.size(), twoPi),
                            Lits(x.size(), -3.14159265358979323846f));
        Value out;
        // sincos takes one angle at a time and puts the cosine in x and the sine in y. The mask
        // asks for just the wanted one, and the result element refers to that component.
        for (const Comp& c : reduced) {
            int reg = NewTemp();
            Inst& inst = Append(ir::kSinCos);
            inst.hasDst = true;
            inst.dst.file = File::Temp;
            inst.dst.reg = reg;
            inst.dst.mask = wantSin ? 2 : 1;
            inst.srcCount = 1;
            Src s;
            s.file = c.file;
            s.reg = c.reg;
            s.offset = c.offset;
            s.swizzle = {c.comp, c.comp, c.comp, c.comp};
            s.modifier = c.neg ? ir::kNegate : ir::kNone;
            inst.src[0] = s;
            Comp r;
            r.file = File::Temp;
            r.reg = reg;
            r.comp = wantSin ? 1 : 0;
            out.push_back(r);
        }
        return out;
    }

    // atan for any argument: reduce to [0, 1], a polynomial, then undo the reduction.
    Value Atan2(const Value& y, const Value& x) {
        std::size_t n = std::max(y.size(), x.size());
        Value Y = Broadcast(y, n), X = Broadcast(x, n);
        if (auto folded = FoldBoth(Y, X, [](float y, float x) { return std::atan2(y, x); })) return *folded;
        // The smaller magnitude is divided by the larger, so t lies between 0 and 1 where the
        // polynomial is accurate. The polynomial runs in t squared and is multiplied by t at the
        // end.
        Value ax = Abs(X), ay = Abs(Y);
        Value big = Max(ax, ay), small = Min(ax, ay);
        Value t = Mul(small, Rcp(big));
        Value t2 = Mul(t, t);
        // minimax polynomial for atan on [0, 1]
        Value p = Mad(t2, Lits(n, -0.0134804f), Lits(n, 0.0574773f));
        p = Mad(p, t2, Lits(n, -0.1212390f));
        p = Mad(p, t2, Lits(n, 0.1956359f));
        p = Mad(p, t2, Lits(n, -0.3329946f));
        p = Mad(p, t2, Lits(n, 0.9999956f));
        Value r = Mul(p, t);
        // Undoes the reduction in order: swap of the axes, left half plane, lower half plane. For
        // y = x = -1, t is 1 and r is about 0.7854; the axes were not swapped, x < 0 makes it
        // 2.3562, and y < 0 makes it -2.3562.
        r = Select(Less(ax, ay), Sub(Lits(n, 1.57079637f), r), r);
        r = Select(Less(X, Lits(n, 0)), Sub(Lits(n, 3.14159274f), r), r);
        r = Select(Less(Y, Lits(n, 0)), Neg(r), r);
        return r;
    }
    Value Acos(const Value& x) {
        if (AllLiteral(x)) {
            Value out;
            for (const Comp& c : x) out.push_back(Lit(std::acos(c.value)));
            return out;
        }
        std::size_t n = x.size();
        // Approximates the angle for the magnitude as a polynomial times sqrt(1 - a), then mirrors
        // it for negative input. For x = -1 the root is 0, so r is 0 and the result is pi.
        Value a = Abs(x);
        Value p = Mad(a, Lits(n, -0.0187293f), Lits(n, 0.0742610f));
        p = Mad(p, a, Lits(n, -0.2121144f));
        p = Mad(p, a, Lits(n, 1.5707288f));
        Value r = Mul(p, Sqrt(Sub(Lits(n, 1), a)));
        return Select(Less(x, Lits(n, 0)), Sub(Lits(n, 3.14159274f), r), r);
    }

    Value Length(const Value& v) { return Sqrt(Dot(v, v)); }

    Value Normalize(const Value& v) {
        // nrm handles three components from one register in a single instruction. Other sizes are
        // scaled by the reciprocal root of their squared length.
        if (v.size() == 3 && !AllLiteral(v)) {
            Src s = AsSource(v);
            Value out = NewFlat(3);
            Inst& inst = Append(ir::kNrm);
            inst.hasDst = true;
            inst.dst.file = File::Temp;
            inst.dst.reg = out[0].reg;
            inst.dst.mask = 0x7;
            inst.srcCount = 1;
            inst.src[0] = s;
            return out;
        }
        Value inv = Rsq(Dot(v, v));
        return Mul(v, Value(v.size(), inv[0]));
    }

    Value Determinant(const Value& m, int n) {
        // The elements come row by row, n * n of them. Two rows are done directly; larger matrices
        // are expanded along the first row, each element times the determinant of what remains
        // without its row and column, with alternating signs. A 4x4 needs four 3x3 determinants.
        if (n == 1) return {m[0]};
        auto at = [&](int r, int c) { return Value{m[static_cast<std::size_t>(r * n + c)]}; };
        if (n == 2) return Sub(Mul(at(0, 0), at(1, 1)), Mul(at(0, 1), at(1, 0)));
        Value sum = Lits(1, 0);
        for (int c = 0; c < n; ++c) {
            Value minor;
            for (int r = 1; r < n; ++r)
                for (int k = 0; k < n; ++k)
                    if (k != c) minor.push_back(m[static_cast<std::size_t>(r * n + k)]);
            Value term = Mul(at(0, c), Determinant(minor, n - 1));
            sum = c % 2 == 0 ? Add(sum, term) : Sub(sum, term);
        }
        return sum;
    }

    Value EmitIntrinsic(const Expr& e) {
        using I = Intrinsic;
        I which = static_cast<I>(e.intrinsic);
        // Matrix products need the operand types as well as the values, so EmitMul evaluates its
        // operands itself.
        if (which == I::Mul) return EmitMul(e);
        std::vector<Value> a;
        // The other operands of these two are targets to write. Evaluating them as values would
        // warn about variables that are about to be set.
        if (which != I::Sincos && which != I::Modf) {
            for (const auto& op : e.operands) a.push_back(Emit(*op));
        } else {
            a.push_back(Emit(*e.operands[0]));
        }
        // The literal operands below take the width of the first argument.
        std::size_t n = a.empty() ? 1 : a[0].size();
        auto lits = [&](float v) { return Lits(n, v); };
        switch (which) {
            case I::Sin: return SinCos(a[0], true);
            case I::Cos: return SinCos(a[0], false);
            case I::Tan: return Mul(SinCos(a[0], true), Rcp(SinCos(a[0], false)));
            // asin and acos add up to a quarter turn, so one approximation serves both.
            case I::Asin: return Sub(lits(1.57079637f), Acos(a[0]));
            case I::Acos: return Acos(a[0]);
            case I::Atan: return Atan2(a[0], lits(1));
            case I::Atan2: return Atan2(a[0], a[1]);
            case I::Sinh:
            case I::Cosh: {
                // The hardware has powers of two only, so e^x is formed as 2^(x * log2 e). The
                // negative power needed here is its reciprocal.
                Value ex = Exp2(Mul(a[0], lits(1.44269504f)));
                Value enx = Rcp(ex);
                return Mul(which == I::Sinh ? Sub(ex, enx) : Add(ex, enx), lits(0.5f));
            }
            case I::Tanh: {
                // With e2 = e^(2x), tanh is (e2 - 1) / (e2 + 1), which needs a single exponential.
                Value e2 = Exp2(Mul(a[0], lits(2.88539008f)));
                return Mul(Sub(e2, lits(1)), Rcp(Add(e2, lits(1))));
            }
            case I::Exp: return Exp2(Mul(a[0], lits(1.44269504f)));
            case I::Exp2: return Exp2(a[0]);
            // Logarithms to other bases are the base 2 logarithm times a constant.
            case I::Log: return Mul(Log2(a[0]), lits(0.693147182f));
            case I::Log2: return Log2(a[0]);
            case I::Log10: return Mul(Log2(a[0]), lits(0.301029996f));
            case I::Sqrt: return Sqrt(a[0]);
            case I::Rsqrt: return Rsq(a[0]);
            case I::Rcp: return Rcp(a[0]);
            case I::Frac: return Frc(a[0]);
            case I::Floor: return Floor(a[0]);
            // Rounding up is rounding the negated value down: 1.2 becomes -1.2, then -2, then 2.
            case I::Ceil: return Neg(Floor(Neg(a[0])));
            // Halves go upwards: 2.5 gives 3 and -2.5 gives -2.
            case I::Round: return Floor(Add(a[0], lits(0.5f)));
            case I::Trunc: return Trunc(a[0]);
            case I::Saturate: return Saturate(a[0]);
            case I::Radians: return Mul(a[0], lits(0.0174532924f));
            case I::Degrees: return Mul(a[0], lits(57.2957802f));
            case I::Ddx:
            case I::Ddy: {
                // A constant does not vary across the screen, so its derivative is 0. This comes
                // before the profile test, so a literal argument is accepted in a vertex shader as
                // well.
                if (AllLiteral(a[0])) return lits(0);
                if (!pixel_) {
                    Error(Diag::UnsupportedFeature, e.pos, {InfoOf(which).name, input_.profile});
                    return lits(0);
                }
                return Op1(which == I::Ddx ? ir::kDsx : ir::kDsy, a[0], [](float) { return 0.0f; });
            }
            case I::Fwidth: {
                if (AllLiteral(a[0])) return lits(0);
                if (!pixel_) {
                    Error(Diag::UnsupportedFeature, e.pos, {"fwidth", input_.profile});
                    return lits(0);
                }
                Value dx = Op1(ir::kDsx, a[0], [](float) { return 0.0f; });
                Value dy = Op1(ir::kDsy, a[0], [](float) { return 0.0f; });
                return Add(Abs(dx), Abs(dy));
            }
            case I::Normalize: return Normalize(a[0]);
            case I::Abs: return Abs(a[0]);
            // 1 - 0 for positive values, 0 - 1 for negative ones and 0 - 0 for zero.
            case I::Sign: return Sub(Less(lits(0), a[0]), Less(a[0], lits(0)));
            case I::Max: return Max(a[0], a[1]);
            case I::Min: return Min(a[0], a[1]);
            case I::Pow: return Pow(a[0], a[1]);
            // The first argument is the edge, and the result is 1 where the second has reached it,
            // hence the swapped operands.
            case I::Step: return GreaterEqual(a[1], a[0]);
            case I::Fmod: return Arithmetic(Op::Mod, a[0], a[1], e.type, e.pos);
            case I::Ldexp: return Mul(a[0], Exp2(a[1]));
            // a[0] + a[2] * (a[1] - a[0]): the weight comes last in the source but first in the
            // mad.
            case I::Lerp: return Mad(a[2], Sub(a[1], a[0]), a[0]);
            case I::Clamp: return Min(Max(a[0], a[1]), a[2]);
            case I::Smoothstep: {
                // The position between the two edges, clamped to 0 and 1, is then shaped by t * t
                // * (3 - 2t); halfway, 0.25 * 2 gives 0.5.
                Value t = Saturate(Mul(Sub(a[2], a[0]), Rcp(Sub(a[1], a[0]))));
                return Mul(Mul(t, t), Mad(t, Lits(t.size(), -2), Lits(t.size(), 3)));
            }
            case I::Mad: return Mad(a[0], a[1], a[2]);
            case I::Dot: return Dot(a[0], a[1]);
            case I::Length: return Length(a[0]);
            case I::Distance: return Length(Sub(a[0], a[1]));
            case I::Cross: {
                auto pick = [](const Value& v, int i, int j, int k) { return Value{v[static_cast<std::size_t>(i)], v[static_cast<std::size_t>(j)], v[static_cast<std::size_t>(k)]}; };
                // The cross product is the yzx elements of the first times the zxy elements of the
                // second, less the same with the two orders exchanged. Written as a mul and a mad
                // it takes two steps.
                Value p = Mul(pick(a[0], 1, 2, 0), pick(a[1], 2, 0, 1));
                return Mad(pick(a[0], 2, 0, 1), Neg(pick(a[1], 1, 2, 0)), p);
            }
            case I::Reflect: {
                // The incident vector is the first argument and the normal the second: i - 2 *
                // dot(n, i) * n, with the scalar spread over all elements.
                Value d = Dot(a[1], a[0]);
                return Mad(Value(a[1].size(), Mul(d, Lits(1, -2))[0]), a[1], a[0]);
            }
            case I::Refract: {
                Value d = Dot(a[1], a[0]);
                Value eta = a[2];
                // The term under the root. A negative value means total reflection, and the result
                // is then a zero vector. The root is computed all the same, because nothing
                // branches, and the final Select discards it.
                Value k = Sub(Lits(1, 1), Mul(Mul(eta, eta), Sub(Lits(1, 1), Mul(d, d))));
                Value scaleN = Add(Mul(eta, d), Sqrt(k));
                Value r = Sub(Mul(Value(a[0].size(), eta[0]), a[0]), Mul(Value(a[1].size(), scaleN[0]), a[1]));
                return Select(Value(r.size(), Less(k, Lits(1, 0))[0]), Lits(r.size(), 0), r);
            }
            case I::Faceforward: {
                // Keeps the first argument when the dot product of the other two is negative, and
                // flips it otherwise.
                Value d = Dot(a[2], a[1]);
                return Select(Value(a[0].size(), Less(d, Lits(1, 0))[0]), a[0], Neg(a[0]));
            }
            case I::Any:
            case I::All: {
                // Elements are made 0 or 1 unless they are already boolean; the maximum of them is
                // then "any" and the product is "all".
                Value b = e.operands[0]->type.base == BaseType::Bool ? a[0] : ToBool(a[0]);
                Value r = {b[0]};
                for (std::size_t i = 1; i < b.size(); ++i) r = which == I::Any ? Max(r, {b[i]}) : Mul(r, {b[i]});
                return r;
            }
            case I::IsNan: return NotEqual(a[0], a[0]);
            case I::IsInf: return Equal(Abs(a[0]), lits(INFINITY));
            case I::IsFinite: return Less(Abs(a[0]), lits(INFINITY));
            case I::Transpose: {
                const Type& t = e.operands[0]->type;
                if (!t.IsMatrix()) return a[0];
                Value out;
                // Only the order of the elements changes, so no instruction is emitted. A 2x3
                // becomes a 3x2 whose first row is elements 0 and 3.
                for (int c = 0; c < t.cols; ++c)
                    for (int r = 0; r < t.rows; ++r) out.push_back(a[0][static_cast<std::size_t>(r * t.cols + c)]);
                return out;
            }
            case I::Determinant: {
                // A non-square matrix gives the determinant of its upper-left square.
                const Type& t = e.operands[0]->type;
                if (!t.IsMatrix()) return a[0];
                int n = std::min(t.rows, t.cols);
                Value square;
                for (int r = 0; r < n; ++r)
                    for (int c = 0; c < n; ++c) square.push_back(a[0][static_cast<std::size_t>(r * t.cols + c)]);
                return Determinant(square, n);
            }
            case I::Lit: {
                Value diffuse = Max(a[0], Lits(1, 0));
                // The specular power counts only if neither of the first two arguments is
                // negative; otherwise that element is 0.
                Value specular = Select(Mul(GreaterEqual(a[0], Lits(1, 0)), GreaterEqual(a[1], Lits(1, 0))),
                                        Pow(a[1], a[2]), Lits(1, 0));
                return {Lit(1), diffuse[0], specular[0], Lit(1)};
            }
            case I::Sincos: {
                // Both results are computed before either is written, so a call that names its
                // input as the first output still gets the right cosine.
                Value s = SinCos(a[0], true);
                Value c = SinCos(a[0], false);
                WriteOut(*e.operands[1], e.operands[0]->type, s);
                WriteOut(*e.operands[2], e.operands[0]->type, c);
                return {};
            }
            case I::Modf: {
                // The whole part goes to the second argument and the rest is returned with the
                // input's sign: -2.75 splits into -2 and -0.75.
                Value whole = Trunc(a[0]);
                WriteOut(*e.operands[1], e.operands[0]->type, whole);
                return Sub(a[0], whole);
            }
            case I::Clip: EmitKill(a[0], e.pos, "clip"); return {};
            case I::Dst: {
                Value y = Mul({a[0][1]}, {a[1][1]});
                return {Lit(1), y[0], a[0][2], a[1][3]};
            }
            case I::D3DColorToUByte4: {
                // The first and third elements change places before scaling, and the fraction is
                // dropped afterwards.
                Value swizzled = {a[0][2], a[0][1], a[0][0], a[0][3]};
                return Trunc(Mul(swizzled, Lits(4, 255.001953f)));
            }
            default: break;
        }
        // Anything without a case above yields zeros in the width of the expression's type, so
        // callers can still index the result.
        return Zeros(e.type);
    }

    void WriteOut(const Expr& target, const Type& from, const Value& v) {
        // Stores an intrinsic's output argument, converted from the type of the intrinsic's input
        // to that of the target.
        Lvalue lv;
        if (ResolveLvalue(target, lv)) WriteElements(lv.key, lv.indices, Convert(v, from, target.type));
    }

    const GenerateInput& input_;
    Diagnostics& diagnostics_;
    ir::Shader& shader_;
    bool pixel_;
    std::vector<bool> mutable_;  // per virtual register: storage of a pinned variable
    // How many components of each literal register are taken. It runs parallel to the shader's
    // literals, so both must grow together.
    std::vector<int> literalCount_;
    // Holds program variables and internal flags alike. Flags live in short-lived objects, so
    // their entries are erased when a loop, switch or call ends.
    std::unordered_map<const void*, VarState> vars_;
    std::map<const VarDecl*, int> uniformIndex_;
    std::vector<Frame*> frames_;
    std::vector<Loop*> loops_;
    // Runs parallel to loops_: the call depth at which each loop was opened.
    std::vector<std::size_t> loopFrame_;
    // This vector and the next two are pushed and popped together, once per loop or switch. A
    // switch adds no entry to loops_, so these can be taller than the loop stack.
    std::vector<BreakKind> breakTargets_;
    // The flag to set for a break; null for a rep loop, which uses an instruction instead.
    std::vector<const void*> breakKeys_;
    std::vector<std::size_t> breakFrame_;
    std::vector<PendingMessage> pending_;
    // The next free v#. Special pixel inputs do not use it up.
    int nextInput_ = 0;
    bool referencedUniform_ = false;
    // Only ever grows, since Restore leaves it alone.
    long work_ = 0;
    bool exhausted_ = false;
};

}  // namespace

// Returns whether the diagnostics are free of errors, including any they already held before the
// call. After false the shader may be partly filled and should not be used.
bool Generate(const GenerateInput& input, Diagnostics& diagnostics, ir::Shader& shader) {
    return Generator(input, diagnostics, shader).Run();
}

}  // namespace hlsl
