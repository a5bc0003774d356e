#include "platform/hlsl/Compiler.hpp"

#include <fstream>
#include <sstream>

namespace hlsl {

CompileResult CompileFile(const std::string& path, const CompileOptions& options) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        CompileResult result;
        result.messages = path + ": error X1507: failed to open source file: '" + path + "'\n";
        return result;
    }
    std::ostringstream contents;
    contents << file.rdbuf();
    return CompileSource(contents.str(), path, options);
}

CompileResult CompileSource(std::string_view, const std::string& sourceName, const CompileOptions&) {
    CompileResult result;
    result.messages = sourceName + ": error X0000: the compiler is not built yet\n";
    return result;
}

}  // namespace hlsl
