// The HLSL compiler behind D3DXCompileShader: source text in, shader model 3 token stream out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace hlsl {

struct CompileOptions {
    std::string profile;  // "vs_3_0" or "ps_3_0"
    std::string entryPoint = "main";
    std::vector<std::pair<std::string, std::string>> defines;
    // Reads an #include'd file; the default reads the file system relative to the including file.
    std::function<bool(const std::string& path, std::string& contents)> readInclude;
    // Uniform matrices without a majority of their own are row-major (D3DXSHADER_PACKMATRIX_ROWMAJOR
    // without D3DXSHADER_PACKMATRIX_COLUMNMAJOR); column-major otherwise.
    bool packMatrixRowMajor = false;
    // The code as generated, without the rewrites that make it shorter (D3DXSHADER_SKIPOPTIMIZATION,
    // fxc's /Od): every result is the same bit for bit either way.
    bool skipOptimization = false;
};

struct CompileResult {
    bool succeeded = false;
    std::vector<std::uint32_t> code;  // SM3 token stream, CTAB comment included
    std::string messages;             // errors and warnings, one per line, each ending in '\n'
};

CompileResult CompileFile(const std::string& path, const CompileOptions& options);
CompileResult CompileSource(std::string_view source, const std::string& sourceName, const CompileOptions& options);

}  // namespace hlsl
