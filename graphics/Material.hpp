// The shading state of the scene: the two shader sources the material file names, the shader objects
// compiled from them, their constant tables and the handles of the constants the system sets.
#pragma once

#include <string>
#include <vector>

#include "platform/Direct3D.hpp"

// The first component of the colour modifier that stands for "no modifier": the fragment shader's declared
// defaults are used instead.
inline constexpr float kUseShaderDefaults = -1.0f;

// One entry of the material file's "textures" table: the image file for the shader sampler of that name,
// and the sampler states it is read with (trilinear and wrapping unless the entry says otherwise).
struct TextureRequest {
    std::string samplerName;
    std::string path;
    DWORD magFilter = D3DTEXF_LINEAR;
    DWORD minFilter = D3DTEXF_LINEAR;
    DWORD mipFilter = D3DTEXF_LINEAR;
    DWORD maxAnisotropy = 1;
    DWORD address = D3DTADDRESS_WRAP;
    D3DCOLOR borderColor = 0;
    BOOL srgb = FALSE;
};

// What is in use of one request: the last image of its file that loaded, and the sampler it is set on.
inline constexpr DWORD kNoSampler = 0xFFFFFFFF;
struct MaterialTexture {
    TextureRequest request;
    IDirect3DTexture9* texture = nullptr;
    DWORD sampler = kNoSampler;  // a stage for SetTexture: 0-15, or D3DVERTEXTEXTURESAMPLER0-3
};

class Material {
public:
    // Every holder empty, both paths empty and the colour modifier zero: a constant initialisation, so the
    // one Material is ready before any code runs.
    constexpr Material() = default;
    Material(const Material&) = delete;
    Material& operator=(const Material&) = delete;
    // Releases whatever shader objects and constant tables the builds left, at process exit.
    ~Material();

    IDirect3DVertexShader9* vertexProgram = nullptr;
    std::string vertexSourcePath;
    D3DXHANDLE worldToViewHandle = nullptr;
    D3DXHANDLE viewToScreenHandle = nullptr;
    D3DXHANDLE modelToWorldHandle = nullptr;
    ID3DXConstantTable* vertexConstants = nullptr;
    IDirect3DPixelShader9* fragmentProgram = nullptr;
    std::string fragmentSourcePath;
    ID3DXConstantTable* fragmentConstants = nullptr;
    D3DXHANDLE colorModifierHandle = nullptr;
    float colorModifier[3] = {0.0f, 0.0f, 0.0f};
    // Written by the material file's loader; the textures are made from them by LoadMaterialTextures.
    std::vector<TextureRequest> textureRequests;
    std::vector<MaterialTexture> textures;
};

// Defined before the two meshes, so it is destroyed after them.
extern Material g_material;

// Compile the shader named by the material ("ps_3_0" resp. "vs_3_0", entry "main"), create it on g_device
// and take its constant table and handles. Each failure is shown in a box over g_graphicsWindow. True when
// the shader object was created; a failed compile leaves that shader's members as they were, a refused
// create still leaves its constant table and handles.
bool CompileFragmentShader();
bool CompileVertexShader();

// The same builds for a source that changed while the demo runs, with the same boxes: the new shader, its
// constant table and handles replace the old ones only when the device created it; otherwise the shader
// in use stays, whatever the box said. True when the shader was replaced.
bool RebuildFragmentShader();
bool RebuildVertexShader();

// Makes the textures the material file asks for, keeping the image of every entry whose file did not
// change, and sets them on the samplers of their names. A file that does not load is reported on standard
// error with D3DX's error, and its sampler stays empty (or, for an entry already in use, keeps its image).
void LoadMaterialTextures();
// Sets each texture on the sampler of its name in the fragment shader, or else in the vertex shader, with
// its states; a name neither has is reported on standard error. Again after every shader build.
void BindMaterialTextures();
// The file of texture `index` changed: its new image replaces the old one when it loads; otherwise it is
// reported and the old image stays.
void ReloadMaterialTexture(std::size_t index);

// Hands the colour modifier to the fragment shader, or restores the shader's declared defaults when the
// first component is -1.0. Called at the start of every frame; does nothing without a fragment constant table.
void ApplyColorModifier();
