// hlslc [-T vs_3_0|ps_3_0] [-E main] [-D NAME[=VALUE]]... [-Od] [-Fo OUT] FILE
// Prints the compiler's messages, the constant table and the disassembly; the exit status says
// whether the shader compiled. -Fo also writes the compiled code to OUT, as the tokens a
// D3DXCompileShader buffer holds (little-endian 32-bit words, the constant table's comment included).

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "ConstantTableText.hpp"
#include "platform/hlsl/Compiler.hpp"
#if HLSLC_HAS_DISASSEMBLER
#include "platform/direct3d/shader/Disassemble.hpp"
#endif

namespace {

// Asked for (--help), the usage goes to standard output and the run succeeds; after a mistake it goes to
// standard error and the status says the command line was wrong.
int Usage(FILE* out = stderr) {
    std::fputs(
        "usage: hlslc [-T vs_3_0|ps_3_0] [-E entry] [-D NAME[=VALUE]]... [-Od] [-Fo OUT] FILE\n"
        "  Compiles FILE (profile ps_3_0 and entry main unless given) and prints the compiler's messages,\n"
        "  the constant table and the disassembly; the exit status is 0 when the shader compiled.\n"
        "  -Od gives the code as generated, without the rewrites that shorten it (same results).\n"
        "  -Fo OUT also writes the compiled code to OUT, as D3DXCompileShader returns it.\n",
        out);
    return out == stdout ? 0 : 2;
}

// The tokens as little-endian words, whatever the host's order; false when the file could not be written.
bool WriteCode(const std::string& path, const std::vector<std::uint32_t>& code) {
    std::string bytes;
    bytes.reserve(code.size() * 4);
    for (std::uint32_t token : code) {
        for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((token >> shift) & 0xFF);
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    hlsl::CompileOptions options;
    options.profile = "ps_3_0";
    std::string path;
    std::string output;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            return Usage(stdout);
        }
        auto value = [&](const char* flag) -> const char* {
            if (arg.size() > 2) return argv[i] + 2;
            if (i + 1 >= argc) {
                std::fprintf(stderr, "hlslc: %s needs a value\n", flag);
                return nullptr;
            }
            return argv[++i];
        };
        if (arg == "-Od") {
            options.skipOptimization = true;
        } else if (arg.rfind("-Fo", 0) == 0) {
            if (arg.size() > 3) {
                output = arg.substr(3);
            } else if (i + 1 < argc) {
                output = argv[++i];
            } else {
                std::fputs("hlslc: -Fo needs a value\n", stderr);
                return Usage();
            }
        } else if (arg.rfind("-T", 0) == 0) {
            const char* v = value("-T");
            if (!v) return Usage();
            options.profile = v;
        } else if (arg.rfind("-E", 0) == 0) {
            const char* v = value("-E");
            if (!v) return Usage();
            options.entryPoint = v;
        } else if (arg.rfind("-D", 0) == 0) {
            const char* v = value("-D");
            if (!v) return Usage();
            std::string define = v;
            std::size_t eq = define.find('=');
            options.defines.push_back(eq == std::string::npos
                                          ? std::make_pair(define, std::string("1"))
                                          : std::make_pair(define.substr(0, eq), define.substr(eq + 1)));
        } else if (!arg.empty() && arg[0] == '-') {
            return Usage();
        } else {
            path = arg;
        }
    }
    if (path.empty()) return Usage();
    hlsl::CompileResult result = hlsl::CompileFile(path, options);
    std::fputs(result.messages.c_str(), stderr);
    if (!result.succeeded) return 1;
    if (!output.empty() && !WriteCode(output, result.code)) {
        std::fprintf(stderr, "hlslc: could not write %s\n", output.c_str());
        return 1;
    }
    std::fputs(hlslc::ConstantTableText(result.code).c_str(), stdout);
    std::fputs("\n", stdout);
#if HLSLC_HAS_DISASSEMBLER
    std::fputs(sm3::Disassemble(result.code.data(), result.code.size()).c_str(), stdout);
#else
    for (std::uint32_t token : result.code) std::printf("%08x\n", token);
#endif
    return 0;
}
