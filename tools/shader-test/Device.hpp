// The Direct3D 9 side of the runner: a device on a window of its own, the 640x480 float render target the
// files are written for, the quad, and the read-back. Only public Direct3D 9 and D3DX calls.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Direct3D.hpp"
#include "platform/Windows.hpp"

namespace shader_test {

constexpr UINT kTargetWidth = 640;
constexpr UINT kTargetHeight = 480;

struct CompiledShader {
    bool compiled = false;
    std::string messages;        // the error buffer's text, errors and warnings
    IUnknown* shader = nullptr;  // IDirect3DVertexShader9 or IDirect3DPixelShader9; null when the device refused it
    HRESULT created = E_FAIL;
};

struct VertexStream {
    UINT slot = 0;
    UINT stride = 0;
    std::vector<unsigned char> bytes;
};

class Device {
public:
    Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;
    ~Device();

    // Opens the window, the device and the target. False and a reason when one of them cannot be had.
    bool Open(std::string& error);

    // Back to the state a file starts from: default states, the 640x480 float target cleared to 0, no shaders.
    void StartFile();
    // Draws to a new target of this format (D3DFMT_A32B32G32R32F or D3DFMT_A8R8G8B8) and size, cleared to 0.
    HRESULT UseTarget(D3DFORMAT format, UINT width, UINT height);
    UINT Width() const { return width_; }
    UINT Height() const { return height_; }

    // Compiles at vs_3_0 or ps_3_0 and creates the shader object. The caller releases `shader`.
    CompiledShader Compile(std::string_view source, bool pixel, DWORD flags);

    // The float constants from c0, both shaders, four floats a register.
    void SetConstants(const std::vector<float>& floats);
    // Draws the quad that covers the target with the given shaders (the default vertex shader when null).
    HRESULT DrawQuad(IDirect3DVertexShader9* vertexShader, IDirect3DPixelShader9* pixelShader);
    // Draws `vertices` vertices from the given streams, each element's bytes as the declaration lays them out.
    HRESULT DrawVertices(const std::vector<D3DVERTEXELEMENT9>& elements, const std::vector<VertexStream>& streams,
                         D3DPRIMITIVETYPE type, UINT vertices, IDirect3DVertexShader9* vertexShader,
                         IDirect3DPixelShader9* pixelShader);
    HRESULT Clear(const std::array<float, 4>& rgba);
    // D3DCMP_ALWAYS with the test off.
    HRESULT SetAlphaTest(bool enabled, D3DCMPFUNC function, float reference);

    // A 2D texture of the format (D3DFMT_A32B32G32R32F, D3DFMT_G32R32F or D3DFMT_R32F) set on sampler `stage`,
    // filled from `texels`: the format's channels of each texel, row by row, level after level.
    HRESULT SetTexture(UINT stage, D3DFORMAT format, UINT width, UINT height, UINT levels,
                       const std::vector<float>& texels);
    // The sampler's filters and address modes; the others keep their defaults.
    HRESULT SetSampler(UINT stage, const std::array<D3DTEXTUREFILTERTYPE, 3>& minMagMip,
                       const std::array<D3DTEXTUREADDRESS, 3>& uvw);

    // R, G, B, A of each pixel as floats, row by row; read back once after each change.
    const std::vector<float>& Pixels();

private:
    HRESULT Draw(D3DPRIMITIVETYPE type, UINT primitives);

    HWND window_ = nullptr;
    IDirect3D9* direct3D_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    IDirect3DSurface9* target_ = nullptr;
    IDirect3DSurface9* readBack_ = nullptr;
    // The target of a file that asked for another format or size; null while the default one is drawn to.
    IDirect3DSurface9* ownTarget_ = nullptr;
    IDirect3DSurface9* ownReadBack_ = nullptr;
    D3DFORMAT format_ = D3DFMT_A32B32G32R32F;
    UINT width_ = kTargetWidth;
    UINT height_ = kTargetHeight;
    IDirect3DVertexBuffer9* quad_ = nullptr;
    IDirect3DVertexDeclaration9* declaration_ = nullptr;
    IDirect3DVertexShader9* defaultVertexShader_ = nullptr;
    IDirect3DPixelShader9* fillShader_ = nullptr;    // writes c0: clears to colours a D3DCOLOR cannot hold
    std::array<IDirect3DTexture9*, 16> textures_{};  // what StartFile takes off the samplers
    std::vector<float> pixels_;
    bool pixelsValid_ = false;
};

}  // namespace shader_test
