// Code generation's driver: binds the entry point, lowers its body through the stages below, writes
// the outputs, then checks what shader model 3 hardware cannot take (flow nesting, register files).
#include "platform/hlsl/codegen/CodeGen.hpp"

#include <algorithm>

#include "platform/hlsl/codegen/Generator.hpp"

namespace hlsl {
namespace codegen {

bool Generator::Run() {
    shader_.pixel = pixel_;
    const FunctionDecl* entry = nullptr;
    for (const auto& f : input_.program->functions) {
        if (f->name == input_.entryPoint && f->body) {
            entry = f.get();
            break;
        }
    }
    if (!entry) throw InternalError("code generation without a checked entry point");
    CollectUniforms();
    BindEntry(*entry);
    if (Failed()) {
        Flush();
        return false;
    }
    InitializeStatics();
    Frame frame;
    frame.function = entry;
    vars_[&frame.retKey] = VarState{Zeros(entry->returnType), false, {}};
    vars_[&frame.retFlagKey] = VarState{Lits(1, 0), false, {}};
    frames_.push_back(&frame);
    EmitStatement(*entry->body);
    frames_.pop_back();
    WriteOutputs(*entry, vars_[&frame.retKey].value);
    Flush();
    if (shader_.code.size() > kCodeLimit && !exhausted_) Error(Diag::TooComplex, entry->pos);
    CheckFlowNesting(*entry);
    CheckRegisterFiles(*entry);
    shader_.virtualCount = static_cast<int>(mutable_.size());
    Flush();
    return !diagnostics_.HasErrors();
}

// Shader model 3 nests rep loops 4 deep and if blocks 24 deep; deeper code would not run on
// the hardware, so it is an error rather than a program.
void Generator::CheckFlowNesting(const FunctionDecl& entry) {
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
void Generator::CheckRegisterFiles(const FunctionDecl& entry) {
    int inputs = 0;
    for (const auto& d : shader_.inputs) inputs += d.file == File::Input ? 1 : 0;
    int inputLimit = pixel_ ? 10 : 16;
    if (inputs > inputLimit)
        Error(Diag::TooManyVaryings, entry.pos, {input_.profile, "input", std::to_string(inputLimit)});
    if (!pixel_ && shader_.outputs.size() > 12)
        Error(Diag::TooManyVaryings, entry.pos, {input_.profile, "output", "12"});
}

void Generator::Error(Diag id, SourcePos pos, std::vector<std::string> args) {
    for (const PendingMessage& m : pending_)
        if (m.id == id && m.pos.line == pos.line && m.pos.column == pos.column && m.pos.file == pos.file) return;
    pending_.push_back({id, pos, std::move(args)});
}

void Generator::Flush() {
    for (PendingMessage& m : pending_) diagnostics_.Report(m.id, m.pos, m.args);
    pending_.clear();
}

bool Generator::Failed() const {
    for (const PendingMessage& m : pending_)
        if (InfoOf(m.id).severity == Severity::Error) return true;
    return false;
}

}  // namespace codegen

bool Generate(const GenerateInput& input, Diagnostics& diagnostics, ir::Shader& shader) {
    return codegen::Generator(input, diagnostics, shader).Run();
}

}  // namespace hlsl
