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

void ShowBuildFailure(const ShaderSource& source, const char* text)
{
    MessageBoxA(g_graphicsWindow, text, source.caption, MB_ICONERROR);
}

// Compiles the source from its file. Null after the failure box; otherwise the compiled code, which the
// caller releases. Warnings that come back with a successful compile are dropped unread.
ID3DXBuffer* CompileSource(const ShaderSource& source)
{
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* messages = nullptr;
    const HRESULT result = D3DXCompileShaderFromFileA(source.path.c_str(), nullptr, nullptr, "main", source.profile,
                                                      0, &code, &messages, nullptr);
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

const DWORD* TokensOf(ID3DXBuffer* code)
{
    return static_cast<const DWORD*>(code->GetBufferPointer());
}

D3DXHANDLE ConstantNamed(ID3DXConstantTable* table, const char* name)
{
    return table != nullptr ? table->GetConstantByName(nullptr, name) : nullptr;
}

// The create call's failure is reported only after the constant table and the handles have been taken.
bool FinishBuild(const ShaderSource& source, HRESULT created, ID3DXBuffer* code)
{
    const bool succeeded = SUCCEEDED(created);
    if (!succeeded) {
        ShowBuildFailure(source, source.createFailureText);
    }
    code->Release();
    return succeeded;
}

template <typename Object>
void ReleaseHeld(Object*& holder)
{
    if (holder != nullptr) {
        holder->Release();
        holder = nullptr;
    }
}

}  // namespace

Material::~Material()
{
    ReleaseHeld(vertexProgram);
    ReleaseHeld(fragmentProgram);
    ReleaseHeld(vertexConstants);
    ReleaseHeld(fragmentConstants);
    // The paths go with the members, fragmentSourcePath before vertexSourcePath.
}

bool CompileFragmentShader()
{
    const ShaderSource source{g_material.fragmentSourcePath, "ps_3_0",
                              "DirectX failed to compiled the fragment shader from the file ",
                              "DirectX failed to create the fragment shader", "No Fragment Shader"};
    ID3DXBuffer* code = CompileSource(source);
    if (code == nullptr) {
        return false;
    }
    const HRESULT created = g_device->CreatePixelShader(TokensOf(code), &g_material.fragmentProgram);
    D3DXGetShaderConstantTable(TokensOf(code), &g_material.fragmentConstants);
    g_material.colorModifierHandle = ConstantNamed(g_material.fragmentConstants, "g_colorModifier");
    return FinishBuild(source, created, code);
}

bool CompileVertexShader()
{
    const ShaderSource source{g_material.vertexSourcePath, "vs_3_0",
                              "DirectX failed to compiled the vertex shader from the file ",
                              "DirectX failed to create the vertex shader", "No Vertex Shader"};
    ID3DXBuffer* code = CompileSource(source);
    if (code == nullptr) {
        return false;
    }
    const HRESULT created = g_device->CreateVertexShader(TokensOf(code), &g_material.vertexProgram);
    D3DXGetShaderConstantTable(TokensOf(code), &g_material.vertexConstants);
    g_material.worldToViewHandle = ConstantNamed(g_material.vertexConstants, "g_transform_worldToView");
    g_material.viewToScreenHandle = ConstantNamed(g_material.vertexConstants, "g_transform_viewToScreen");
    g_material.modelToWorldHandle = ConstantNamed(g_material.vertexConstants, "g_transform_modelToWorld");
    return FinishBuild(source, created, code);
}

void ApplyColorModifier()
{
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
