// The compiler's stages run in order, from source text to the token stream and its messages.
#include "platform/hlsl/Compiler.hpp"

#include "platform/hlsl/Checker.hpp"
#include "platform/hlsl/Constants.hpp"
#include "platform/hlsl/Diagnostics.hpp"
#include "platform/hlsl/Encoder.hpp"
#include "platform/hlsl/Optimizer.hpp"
#include "platform/hlsl/Parser.hpp"
#include "platform/hlsl/Preprocessor.hpp"
#include "platform/hlsl/Registers.hpp"
#include "platform/hlsl/SourceFile.hpp"
#include "platform/hlsl/codegen/CodeGen.hpp"

namespace hlsl {

CompileResult CompileFile(const std::string& path, const CompileOptions& options) {
    std::string contents;
    const files::ReadResult read = ReadSourceFile(path, contents);
    if (!read) {
        // Refused before a byte is read, as a file that cannot be opened is: named, with no position.
        CompileResult result;
        result.messages =
            read.problem == files::ReadProblem::TooLarge
                ? path + ": error X1508: source text holds more than " + std::to_string(kSourceBytesLimit) + " bytes\n"
                : path + ": error X1507: failed to open source file: '" + path + "'\n";
        return result;
    }
    return CompileSource(contents, path, options);
}

CompileResult CompileSource(std::string_view source, const std::string& sourceName, const CompileOptions& options) {
    CompileResult result;
    Diagnostics diagnostics(sourceName);
    try {
        if (options.profile != "vs_3_0" && options.profile != "ps_3_0") {
            diagnostics.ReportUnpositioned(Diag::UnknownTarget, {options.profile});
            result.messages = diagnostics.Text();
            return result;
        }
        // Text from memory meets the cap that a file meets before it is read.
        if (source.size() > kSourceBytesLimit) {
            diagnostics.ReportUnpositioned(Diag::SourceTooLarge, {std::to_string(kSourceBytesLimit)});
            result.messages = diagnostics.Text();
            return result;
        }
        PreprocessInput input{source, options.defines, options.readInclude};
        std::vector<Token> tokens = Preprocess(input, diagnostics);
        Program program;
        if (!diagnostics.HasErrors() && Parse(tokens, program, diagnostics, options.profile) &&
            Check(program, diagnostics, options.entryPoint) &&
            CheckEntryPoint(program, options.entryPoint, options.profile, diagnostics)) {
            ir::Shader shader;
            GenerateInput generate;
            generate.program = &program;
            generate.entryPoint = options.entryPoint;
            generate.profile = options.profile;
            generate.pixel = options.profile == "ps_3_0";
            generate.defaultPacking = options.packMatrixRowMajor ? Packing::RowMajor : Packing::ColumnMajor;
            std::vector<int> literalRegisters;
            if (Generate(generate, diagnostics, shader)) {
                // The rewrites keep some values alive for longer and place literals anew; a shader that
                // fits the registers only as generated is compiled as generated, and one that fits
                // neither way gets the messages it would have had without them.
                ir::Shader generated = shader;
                Diagnostics trial(sourceName);
                bool placed = false;
                if (!options.skipOptimization) {
                    Optimize(shader);
                    placed = AssignTemporaries(shader, trial) &&
                             AllocateConstants(shader, options.profile, trial, literalRegisters);
                }
                if (!placed) {
                    shader = std::move(generated);
                    literalRegisters.clear();
                    placed = AssignTemporaries(shader, diagnostics) &&
                             AllocateConstants(shader, options.profile, diagnostics, literalRegisters);
                }
                if (placed) {
                    if (!options.skipOptimization) JoinNeighbours(shader);
                    result.code = Encode(shader, options.profile, literalRegisters);
                    result.succeeded = true;
                }
            }
        }
    } catch (const InternalError& error) {
        diagnostics.ReportInternal(error.what());
    } catch (const std::exception& error) {
        diagnostics.ReportInternal(error.what());
    }
    if (diagnostics.HasErrors()) {
        result.succeeded = false;
        result.code.clear();
    }
    result.messages = diagnostics.Text();
    return result;
}

}  // namespace hlsl
