// The D3DX compile calls over the layer's HLSL compiler: arguments in the D3DX form are turned into the
// compiler's options, its results into D3DX buffers and a constant table.
#include <algorithm>
#include <string>

#include "platform/direct3d/ShaderNames.hpp"
#include "platform/direct3d/d3dx/Buffer.hpp"
#include "platform/direct3d/d3dx/ConstantTable.hpp"
#include "platform/direct3d/d3dx/D3DX9Api.hpp"
#include "platform/hlsl/Compiler.hpp"
#include "platform/hlsl/SourceFile.hpp"

namespace {

const std::string kMemoryName = "memory";

// Outputs are cleared first, so that a caller never finds a stale object after a failure.
struct Outputs {
    LPD3DXBUFFER* shader;
    LPD3DXBUFFER* errors;
    LPD3DXCONSTANTTABLE* table;

    void Clear() const {
        if (shader != nullptr) {
            *shader = nullptr;
        }
        if (errors != nullptr) {
            *errors = nullptr;
        }
        if (table != nullptr) {
            *table = nullptr;
        }
    }
};

hlsl::CompileOptions OptionsFor(const D3DXMACRO* defines, LPD3DXINCLUDE include, LPCSTR entryPoint, LPCSTR profile,
                                DWORD flags) {
    hlsl::CompileOptions options;
    options.profile = profile;
    options.entryPoint = entryPoint;
    // The code as generated, without the rewrites that follow: what a caller stepping through it wants.
    options.skipOptimization = (flags & D3DXSHADER_SKIPOPTIMIZATION) != 0;
    for (const D3DXMACRO* macro = defines; macro != nullptr && macro->Name != nullptr; ++macro) {
        options.defines.emplace_back(macro->Name, macro->Definition != nullptr ? macro->Definition : "");
    }
    if (include != nullptr) {
        // The handler owns the bytes it opens; they are copied before it gets them back.
        options.readInclude = [include](const std::string& path, std::string& contents) {
            LPCVOID data = nullptr;
            UINT bytes = 0;
            if (FAILED(include->Open(D3DXINC_LOCAL, path.c_str(), nullptr, &data, &bytes))) {
                return false;
            }
            // A file larger than a compile takes is not copied: the compile counts it as too large.
            const std::size_t kept = std::min<std::size_t>(bytes, hlsl::kSourceBytesLimit + 1);
            contents.assign(static_cast<const char*>(data), kept);
            include->Close(data);
            return true;
        };
    }
    return options;
}

// Matrix packing is the pragma's effect exactly, so it is given as the pragma. With both packing flags, column-major
// wins, as with the reference compiler. The #line keeps the messages' line numbers those of the caller's source.
std::string WithPackingOf(DWORD flags, std::string_view source) {
    std::string text;
    if ((flags & D3DXSHADER_PACKMATRIX_COLUMNMAJOR) != 0) {
        text = "#pragma pack_matrix(column_major)\n#line 1\n";
    } else if ((flags & D3DXSHADER_PACKMATRIX_ROWMAJOR) != 0) {
        text = "#pragma pack_matrix(row_major)\n#line 1\n";
    }
    text += source;
    return text;
}

bool ChangesSource(DWORD flags) {
    return (flags & (D3DXSHADER_PACKMATRIX_ROWMAJOR | D3DXSHADER_PACKMATRIX_COLUMNMAJOR)) != 0;
}

HRESULT Deliver(const hlsl::CompileResult& result, const std::string& sourceName, const Outputs& outputs) {
    std::string messages = result.messages;
    HRESULT outcome = result.succeeded ? D3D_OK : D3DXERR_INVALIDDATA;
    if (result.succeeded && outputs.table != nullptr) {
        std::string error = "the compiler produced no code";
        *outputs.table = result.code.empty() ? nullptr : d3dx::ReadConstantTable(result.code.data(), error);
        if (*outputs.table == nullptr) {
            // The compiler's fault, not the source's: said so, as no message of the compiler would.
            messages += sourceName +
                        ": internal error: the constant table of the compiled code cannot be read: " + error + "\n";
            outcome = D3DXERR_INVALIDDATA;
        }
    }
    if (outputs.errors != nullptr && !messages.empty()) {
        *outputs.errors = d3dx::MakeTextBuffer(messages);
    }
    if (FAILED(outcome)) {
        return outcome;
    }
    if (sourceName != kMemoryName) {
        // For the device's messages about the program, which it knows by its tokens alone.
        d3d9::RememberShaderSource(result.code.data(), result.code.size(), sourceName);
    }
    if (outputs.shader != nullptr) {
        *outputs.shader = d3dx::MakeBuffer(result.code.data(), result.code.size() * sizeof(std::uint32_t));
    }
    return D3D_OK;
}

}  // namespace

HRESULT WINAPI D3DXCompileShaderFromFileA(LPCSTR pSrcFile, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
                                          LPCSTR pFunctionName, LPCSTR pProfile, DWORD Flags, LPD3DXBUFFER* ppShader,
                                          LPD3DXBUFFER* ppErrorMsgs, LPD3DXCONSTANTTABLE* ppConstantTable) {
    const Outputs outputs{ppShader, ppErrorMsgs, ppConstantTable};
    outputs.Clear();
    if (pSrcFile == nullptr || pFunctionName == nullptr || pProfile == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    const hlsl::CompileOptions options = OptionsFor(pDefines, pInclude, pFunctionName, pProfile, Flags);
    const std::string path = pSrcFile;
    if (!ChangesSource(Flags)) {
        return Deliver(hlsl::CompileFile(path, options), path, outputs);
    }
    std::string contents;
    if (!hlsl::ReadSourceFile(path, contents)) {
        // The compiler's own words for a file it cannot open, so that both ways read the same.
        return Deliver(hlsl::CompileFile(path, options), path, outputs);
    }
    return Deliver(hlsl::CompileSource(WithPackingOf(Flags, contents), path, options), path, outputs);
}

HRESULT WINAPI D3DXCompileShader(LPCSTR pSrcData, UINT SrcDataLen, const D3DXMACRO* pDefines, LPD3DXINCLUDE pInclude,
                                 LPCSTR pFunctionName, LPCSTR pProfile, DWORD Flags, LPD3DXBUFFER* ppShader,
                                 LPD3DXBUFFER* ppErrorMsgs, LPD3DXCONSTANTTABLE* ppConstantTable) {
    const Outputs outputs{ppShader, ppErrorMsgs, ppConstantTable};
    outputs.Clear();
    if (pSrcData == nullptr || pFunctionName == nullptr || pProfile == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    const hlsl::CompileOptions options = OptionsFor(pDefines, pInclude, pFunctionName, pProfile, Flags);
    std::string_view source(pSrcData, SrcDataLen);
    // A length taken with sizeof counts the terminating zero, which is no part of the source.
    while (!source.empty() && source.back() == '\0') {
        source.remove_suffix(1);
    }
    // Messages name an in-memory source "memory", as the compiler DLL does.
    if (!ChangesSource(Flags)) {
        return Deliver(hlsl::CompileSource(source, kMemoryName, options), kMemoryName, outputs);
    }
    return Deliver(hlsl::CompileSource(WithPackingOf(Flags, source), kMemoryName, options), kMemoryName, outputs);
}
