// Compiling the material's two shaders and finding the constants the system sets in them.
#include "graphics/Material.hpp"

#include <cstdio>

#include "graphics/RenderDevice.hpp"

namespace {

// The file and the boxes of one shader's build.
struct ShaderSource {
    const std::string& path;
    const char* profile;
    const char* compileFailurePrefix;  // the path follows, then the compiler's messages
    const char* createFailureText;
    const char* caption;
};

void ShowBuildFailure(const ShaderSource& source, const char* text) {
    MessageBoxA(g_graphicsWindow, text, source.caption, MB_ICONERROR);
}

// Compiles the source from its file. Null after the failure box; otherwise the compiled code, which the
// caller releases. Warnings that come back with a successful compile are dropped unread.
ID3DXBuffer* CompileSource(const ShaderSource& source) {
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* messages = nullptr;
    const HRESULT result = D3DXCompileShaderFromFileA(source.path.c_str(), nullptr, nullptr, "main", source.profile, 0,
                                                      &code, &messages, nullptr);
    if (FAILED(result)) {
        std::string text = source.compileFailurePrefix;
        text += source.path;
        if (messages != nullptr) {
            text += ":\n";
            text += static_cast<const char*>(messages->GetBufferPointer());
        }
        ShowBuildFailure(source, text.c_str());
        if (messages != nullptr) {
            messages->Release();
        }
        if (code != nullptr) {
            code->Release();
        }
        return nullptr;
    }
    if (messages != nullptr) {
        messages->Release();
    }
    if (code == nullptr) {
        // A compile that reports success must hand out code; without it there is nothing to create.
        ShowBuildFailure(source, source.createFailureText);
    }
    return code;
}

const DWORD* TokensOf(ID3DXBuffer* code) { return static_cast<const DWORD*>(code->GetBufferPointer()); }

D3DXHANDLE ConstantNamed(ID3DXConstantTable* table, const char* name) {
    return table != nullptr ? table->GetConstantByName(nullptr, name) : nullptr;
}

// The create call's failure is reported only after the constant table and the handles have been taken.
bool FinishBuild(const ShaderSource& source, HRESULT created, ID3DXBuffer* code) {
    const bool succeeded = SUCCEEDED(created);
    if (!succeeded) {
        ShowBuildFailure(source, source.createFailureText);
    }
    code->Release();
    return succeeded;
}

template <typename Object>
void ReleaseHeld(Object*& holder) {
    if (holder != nullptr) {
        holder->Release();
        holder = nullptr;
    }
}

}  // namespace

Material::~Material() {
    ReleaseHeld(vertexProgram);
    ReleaseHeld(fragmentProgram);
    ReleaseHeld(vertexConstants);
    ReleaseHeld(fragmentConstants);
    for (MaterialTexture& texture : textures) {
        ReleaseHeld(texture.texture);
    }
    // The paths go with the members, fragmentSourcePath before vertexSourcePath.
}

namespace {

// What one build of a shader made, before the Material takes it. Nothing was made when the source did not
// compile; otherwise the constant table and handles were taken, and the program is null when the device
// refused the code.
template <typename Program>
struct ShaderBuild {
    bool compiled = false;
    Program* program = nullptr;
    ID3DXConstantTable* constants = nullptr;
    D3DXHANDLE handles[3] = {};
};

// One of the two shaders: its source, how the device creates it, and the Material's members that hold
// the program, its constant table and the handles of the constants the system sets (names null past the
// last).
template <typename Program>
struct ShaderKind {
    ShaderSource source;
    HRESULT (*create)(const DWORD* tokens, Program** program);
    Program* Material::*program;
    ID3DXConstantTable* Material::*constants;
    const char* handleNames[3];
    D3DXHANDLE Material::*handles[3];
};

ShaderKind<IDirect3DPixelShader9> Fragment() {
    return {{g_material.fragmentSourcePath, "ps_3_0", "DirectX failed to compiled the fragment shader from the file ",
             "DirectX failed to create the fragment shader", "No Fragment Shader"},
            [](const DWORD* tokens, IDirect3DPixelShader9** program) {
                return g_device->CreatePixelShader(tokens, program);
            },
            &Material::fragmentProgram,
            &Material::fragmentConstants,
            {"g_colorModifier", nullptr, nullptr},
            {&Material::colorModifierHandle, nullptr, nullptr}};
}

ShaderKind<IDirect3DVertexShader9> Vertex() {
    return {{g_material.vertexSourcePath, "vs_3_0", "DirectX failed to compiled the vertex shader from the file ",
             "DirectX failed to create the vertex shader", "No Vertex Shader"},
            [](const DWORD* tokens, IDirect3DVertexShader9** program) {
                return g_device->CreateVertexShader(tokens, program);
            },
            &Material::vertexProgram,
            &Material::vertexConstants,
            {"g_transform_worldToView", "g_transform_viewToScreen", "g_transform_modelToWorld"},
            {&Material::worldToViewHandle, &Material::viewToScreenHandle, &Material::modelToWorldHandle}};
}

template <typename Program>
bool Build(const ShaderKind<Program>& kind, ShaderBuild<Program>& build) {
    ID3DXBuffer* code = CompileSource(kind.source);
    if (code == nullptr) {
        return false;
    }
    build.compiled = true;
    const HRESULT created = kind.create(TokensOf(code), &build.program);
    D3DXGetShaderConstantTable(TokensOf(code), &build.constants);
    for (int h = 0; h < 3 && kind.handleNames[h] != nullptr; ++h) {
        build.handles[h] = ConstantNamed(build.constants, kind.handleNames[h]);
    }
    return FinishBuild(kind.source, created, code);
}

// The Material lets go of what it held for the shader and holds what the build made instead.
template <typename Program>
void Take(const ShaderKind<Program>& kind, ShaderBuild<Program>& build) {
    ReleaseHeld(g_material.*kind.program);
    ReleaseHeld(g_material.*kind.constants);
    g_material.*kind.program = build.program;
    g_material.*kind.constants = build.constants;
    for (int h = 0; h < 3 && kind.handles[h] != nullptr; ++h) {
        g_material.*kind.handles[h] = build.handles[h];
    }
}

// At start-up whatever compiled is taken, a refused program included (its table and handles still
// serve); a rebuild replaces the shader only with one the device took, and anything less is dropped so
// that the shader in use stays.
template <typename Program>
bool Replace(const ShaderKind<Program>& kind, bool onlyCreated) {
    ShaderBuild<Program> build;
    const bool created = Build(kind, build);
    if (created || (build.compiled && !onlyCreated)) {
        Take(kind, build);
    } else {
        ReleaseHeld(build.program);
        ReleaseHeld(build.constants);
    }
    return created;
}

}  // namespace

bool CompileFragmentShader() { return Replace(Fragment(), false); }
bool CompileVertexShader() { return Replace(Vertex(), false); }
bool RebuildFragmentShader() { return Replace(Fragment(), true); }
bool RebuildVertexShader() { return Replace(Vertex(), true); }

// ---- Textures ---------------------------------------------------------------------------------------------

namespace {

// D3DX's error by its name, for the line on standard error.
void WriteResult(HRESULT result) {
    switch (result) {
        case D3DXERR_INVALIDDATA: std::fputs("D3DXERR_INVALIDDATA", stderr); break;
        case D3DERR_INVALIDCALL: std::fputs("D3DERR_INVALIDCALL", stderr); break;
        case D3DERR_NOTAVAILABLE: std::fputs("D3DERR_NOTAVAILABLE", stderr); break;
        case D3DERR_OUTOFVIDEOMEMORY: std::fputs("D3DERR_OUTOFVIDEOMEMORY", stderr); break;
        case E_OUTOFMEMORY: std::fputs("E_OUTOFMEMORY", stderr); break;
        default: std::fprintf(stderr, "0x%08lX", static_cast<unsigned long>(result)); break;
    }
}

// D3DX gives one error for a file that is not there and for one it cannot read: the first, most often a
// mistyped name, is worth saying in words.
const char* WhyAbsent(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) == 0) {
        return "; there is no such file";
    }
    return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? "; it is a directory" : "";
}

// The image of a request's file, or null after the line that says why not.
IDirect3DTexture9* LoadTexture(const TextureRequest& request) {
    IDirect3DTexture9* texture = nullptr;
    const HRESULT result = D3DXCreateTextureFromFileA(g_device, request.path.c_str(), &texture);
    if (FAILED(result)) {
        std::fprintf(stderr, "%s: the texture for %s could not be loaded (", request.path.c_str(),
                     request.samplerName.c_str());
        WriteResult(result);
        std::fprintf(stderr, "%s)\n", WhyAbsent(request.path));
        return nullptr;
    }
    return texture;
}

// The sampler stage of `name`: the fragment shader's sampler first, then the vertex shader's.
DWORD SamplerNamed(const std::string& name) {
    const struct {
        ID3DXConstantTable* table;
        DWORD first;
    } shaders[] = {{g_material.fragmentConstants, 0}, {g_material.vertexConstants, D3DVERTEXTEXTURESAMPLER0}};
    for (const auto& shader : shaders) {
        if (shader.table == nullptr) {
            continue;
        }
        const D3DXHANDLE handle = shader.table->GetConstantByName(nullptr, name.c_str());
        const UINT index = handle != nullptr ? shader.table->GetSamplerIndex(handle) : UINT(-1);
        if (index != UINT(-1)) {
            return shader.first + index;
        }
    }
    return kNoSampler;
}

void SetStates(DWORD sampler, const TextureRequest& request) {
    g_device->SetSamplerState(sampler, D3DSAMP_MAGFILTER, request.magFilter);
    g_device->SetSamplerState(sampler, D3DSAMP_MINFILTER, request.minFilter);
    g_device->SetSamplerState(sampler, D3DSAMP_MIPFILTER, request.mipFilter);
    g_device->SetSamplerState(sampler, D3DSAMP_MAXANISOTROPY, request.maxAnisotropy);
    g_device->SetSamplerState(sampler, D3DSAMP_ADDRESSU, request.address);
    g_device->SetSamplerState(sampler, D3DSAMP_ADDRESSV, request.address);
    g_device->SetSamplerState(sampler, D3DSAMP_ADDRESSW, request.address);
    g_device->SetSamplerState(sampler, D3DSAMP_BORDERCOLOR, request.borderColor);
    g_device->SetSamplerState(sampler, D3DSAMP_SRGBTEXTURE, request.srgb);
}

}  // namespace

void LoadMaterialTextures() {
    if (g_device == nullptr) {
        return;
    }
    std::vector<MaterialTexture> textures;
    for (const TextureRequest& request : g_material.textureRequests) {
        MaterialTexture entry;
        entry.request = request;
        // The image of an entry whose file stays is kept: its file is watched on its own.
        for (MaterialTexture& old : g_material.textures) {
            if (old.texture != nullptr && old.request.path == request.path) {
                entry.texture = old.texture;
                old.texture = nullptr;
                break;
            }
        }
        if (entry.texture == nullptr) {
            entry.texture = LoadTexture(request);
        }
        textures.push_back(entry);
    }
    // Samplers the old entries were set on are emptied before the new ones are set.
    for (MaterialTexture& old : g_material.textures) {
        if (old.sampler != kNoSampler) {
            g_device->SetTexture(old.sampler, nullptr);
        }
        ReleaseHeld(old.texture);
    }
    g_material.textures = textures;
    BindMaterialTextures();
}

void BindMaterialTextures() {
    if (g_device == nullptr) {
        return;
    }
    for (MaterialTexture& entry : g_material.textures) {
        if (entry.sampler != kNoSampler) {
            g_device->SetTexture(entry.sampler, nullptr);
        }
        entry.sampler = SamplerNamed(entry.request.samplerName);
    }
    for (MaterialTexture& entry : g_material.textures) {
        if (entry.sampler == kNoSampler) {
            // "read": a sampler a shader declares but never reads is left out of its code, and so is not
            // there to set either.
            std::fprintf(stderr, "%s: the shaders read no sampler %s\n", entry.request.path.c_str(),
                         entry.request.samplerName.c_str());
            continue;
        }
        g_device->SetTexture(entry.sampler, entry.texture);
        SetStates(entry.sampler, entry.request);
    }
}

void ReloadMaterialTexture(std::size_t index) {
    if (index >= g_material.textures.size()) {
        return;
    }
    MaterialTexture& entry = g_material.textures[index];
    IDirect3DTexture9* texture = LoadTexture(entry.request);
    if (texture == nullptr) {
        return;  // the last image that loaded stays
    }
    ReleaseHeld(entry.texture);
    entry.texture = texture;
    if (entry.sampler != kNoSampler) {
        g_device->SetTexture(entry.sampler, entry.texture);
    }
}

void ApplyColorModifier() {
    ID3DXConstantTable* constants = g_material.fragmentConstants;
    if (constants == nullptr) {
        return;  // no fragment shader was built: there is nothing to hand the modifier to
    }
    // Decided afresh every frame. Only exactly -1.0 selects the defaults; NaN and every other value is sent.
    // A source that declares no "g_colorModifier" gave a null handle, and the table then sets nothing.
    if (g_material.colorModifier[0] == kUseShaderDefaults) {
        constants->SetDefaults(g_device);
    } else {
        constants->SetFloatArray(g_device, g_material.colorModifierHandle, g_material.colorModifier, 3);
    }
}
