// Compiling the material's two shaders and finding the constants the system sets in them.
#include "graphics/Material.hpp"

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
