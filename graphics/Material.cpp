// Compiling the material's two shaders and finding the constants the system sets in them.
#include "graphics/Material.hpp"

#include "graphics/RenderDevice.hpp"

namespace {

// What differs between the two builds; the procedure is the same.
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

ShaderSource FragmentSource() {
    return ShaderSource{g_material.fragmentSourcePath, "ps_3_0",
                        "DirectX failed to compiled the fragment shader from the file ",
                        "DirectX failed to create the fragment shader", "No Fragment Shader"};
}

ShaderSource VertexSource() {
    return ShaderSource{g_material.vertexSourcePath, "vs_3_0",
                        "DirectX failed to compiled the vertex shader from the file ",
                        "DirectX failed to create the vertex shader", "No Vertex Shader"};
}

bool BuildFragmentShader(ShaderBuild<IDirect3DPixelShader9>& build) {
    const ShaderSource source = FragmentSource();
    ID3DXBuffer* code = CompileSource(source);
    if (code == nullptr) {
        return false;
    }
    build.compiled = true;
    const HRESULT created = g_device->CreatePixelShader(TokensOf(code), &build.program);
    D3DXGetShaderConstantTable(TokensOf(code), &build.constants);
    build.handles[0] = ConstantNamed(build.constants, "g_colorModifier");
    return FinishBuild(source, created, code);
}

bool BuildVertexShader(ShaderBuild<IDirect3DVertexShader9>& build) {
    const ShaderSource source = VertexSource();
    ID3DXBuffer* code = CompileSource(source);
    if (code == nullptr) {
        return false;
    }
    build.compiled = true;
    const HRESULT created = g_device->CreateVertexShader(TokensOf(code), &build.program);
    D3DXGetShaderConstantTable(TokensOf(code), &build.constants);
    build.handles[0] = ConstantNamed(build.constants, "g_transform_worldToView");
    build.handles[1] = ConstantNamed(build.constants, "g_transform_viewToScreen");
    build.handles[2] = ConstantNamed(build.constants, "g_transform_modelToWorld");
    return FinishBuild(source, created, code);
}

// The Material lets go of what it held for the shader and holds what the build made instead.
void TakeFragmentShader(ShaderBuild<IDirect3DPixelShader9>& build) {
    ReleaseHeld(g_material.fragmentProgram);
    ReleaseHeld(g_material.fragmentConstants);
    g_material.fragmentProgram = build.program;
    g_material.fragmentConstants = build.constants;
    g_material.colorModifierHandle = build.handles[0];
}

void TakeVertexShader(ShaderBuild<IDirect3DVertexShader9>& build) {
    ReleaseHeld(g_material.vertexProgram);
    ReleaseHeld(g_material.vertexConstants);
    g_material.vertexProgram = build.program;
    g_material.vertexConstants = build.constants;
    g_material.worldToViewHandle = build.handles[0];
    g_material.viewToScreenHandle = build.handles[1];
    g_material.modelToWorldHandle = build.handles[2];
}

// A rebuild replaces the shader only with one the device took: anything less is dropped, and the
// shader in use stays.
template <typename Program>
void DropBuild(ShaderBuild<Program>& build) {
    ReleaseHeld(build.program);
    ReleaseHeld(build.constants);
}

}  // namespace

bool CompileFragmentShader() {
    ShaderBuild<IDirect3DPixelShader9> build;
    const bool created = BuildFragmentShader(build);
    if (build.compiled) {
        TakeFragmentShader(build);
    }
    return created;
}

bool CompileVertexShader() {
    ShaderBuild<IDirect3DVertexShader9> build;
    const bool created = BuildVertexShader(build);
    if (build.compiled) {
        TakeVertexShader(build);
    }
    return created;
}

bool RebuildFragmentShader() {
    ShaderBuild<IDirect3DPixelShader9> build;
    if (!BuildFragmentShader(build)) {
        DropBuild(build);
        return false;
    }
    TakeFragmentShader(build);
    return true;
}

bool RebuildVertexShader() {
    ShaderBuild<IDirect3DVertexShader9> build;
    if (!BuildVertexShader(build)) {
        DropBuild(build);
        return false;
    }
    TakeVertexShader(build);
    return true;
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
