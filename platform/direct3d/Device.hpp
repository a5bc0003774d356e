// The Direct3D 9 device: its state, and the checks every call makes before it reaches the rasterizer.
//
// Each method runs in the same order: check the arguments and the device's state and return the
// documented failure, then ask the test controls whether the call was planned to fail, and only then do
// the work. The rasterizer (Rasterizer.hpp) is reached from Clear and the two draws alone.
#pragma once

#include <array>
#include <chrono>

#include "platform/direct3d/Object.hpp"
#include "platform/direct3d/Rasterizer.hpp"
#include "platform/direct3d/Resources.hpp"
#include "platform/direct3d/Textures.hpp"

namespace d3d9 {

// A forward declaration is enough, because this header only keeps and takes pointers to Direct3D.
// Code that calls through direct3D_ needs the full type.
class Direct3D;

constexpr UINT kVertexFloatConstants = 256;
constexpr UINT kPixelFloatConstants = 224;
constexpr UINT kIntegerConstants = 16;
constexpr UINT kBoolConstants = 16;
constexpr UINT kStreams = 16;
constexpr UINT kPixelSamplers = 16;
constexpr UINT kVertexSamplers = 4;  // D3DVERTEXTEXTURESAMPLER0-3

// One layout serves both shader stages. The initialisers zero every register, so a shader that
// reads a constant nobody set sees zeros and not leftover memory.
struct ShaderConstants {
    // A register is four floats, and the counts passed to the constant calls are in registers.
    // Setting 3 registers from register 10 therefore touches 12 floats, f[10][0] to f[12][3].
    float f[kVertexFloatConstants][4] = {};
    int i[kIntegerConstants][4] = {};
    // One BOOL per register, not four, so a count of 4 here means 4 values, where the same count
    // for f or i means 16.
    BOOL b[kBoolConstants] = {};
};

class Device final : public Object<IDirect3DDevice9> {
public:
    // The parameters have been checked and completed by CreateDevice.
    Device(Direct3D* direct3D, const D3DDEVICE_CREATION_PARAMETERS& creation,
           const D3DPRESENT_PARAMETERS& presentation);
    // Overrides a virtual destructor, so deletion through the base that declares it runs this one.
    // Callers holding an IDirect3DDevice9 pointer cannot delete it, as that interface's destructor
    // is protected.
    ~Device() override;
    // False when the host had no memory for the back buffer or the automatic depth buffer.
    bool HasSurfaceMemory() const;

    HRESULT STDMETHODCALLTYPE TestCooperativeLevel() override;
    HRESULT STDMETHODCALLTYPE GetDirect3D(IDirect3D9** ppD3D9) override;
    HRESULT STDMETHODCALLTYPE GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) override;
    HRESULT STDMETHODCALLTYPE Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                                      const RGNDATA* pDirtyRegion) override;
    HRESULT STDMETHODCALLTYPE GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                                            IDirect3DSurface9** ppBackBuffer) override;

    HRESULT STDMETHODCALLTYPE CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                                 IDirect3DVertexBuffer9** ppVertexBuffer,
                                                 HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                                IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format,
                                                 D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                                 BOOL Lockable, IDirect3DSurface9** ppSurface,
                                                 HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format,
                                                        D3DMULTISAMPLE_TYPE MultiSample, DWORD MultisampleQuality,
                                                        BOOL Discard, IDirect3DSurface9** ppSurface,
                                                        HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE GetRenderTargetData(IDirect3DSurface9* pRenderTarget,
                                                  IDirect3DSurface9* pDestSurface) override;
    HRESULT STDMETHODCALLTYPE CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                                          IDirect3DSurface9** ppSurface,
                                                          HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) override;
    HRESULT STDMETHODCALLTYPE GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) override;
    HRESULT STDMETHODCALLTYPE SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) override;
    HRESULT STDMETHODCALLTYPE GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) override;

    HRESULT STDMETHODCALLTYPE BeginScene() override;
    HRESULT STDMETHODCALLTYPE EndScene() override;
    HRESULT STDMETHODCALLTYPE Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z,
                                    DWORD Stencil) override;
    HRESULT STDMETHODCALLTYPE SetViewport(const D3DVIEWPORT9* pViewport) override;
    HRESULT STDMETHODCALLTYPE GetViewport(D3DVIEWPORT9* pViewport) override;
    HRESULT STDMETHODCALLTYPE SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) override;
    HRESULT STDMETHODCALLTYPE GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) override;
    HRESULT STDMETHODCALLTYPE SetScissorRect(const RECT* pRect) override;
    HRESULT STDMETHODCALLTYPE GetScissorRect(RECT* pRect) override;

    HRESULT STDMETHODCALLTYPE DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex,
                                            UINT PrimitiveCount) override;
    HRESULT STDMETHODCALLTYPE DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex,
                                                   UINT MinVertexIndex, UINT NumVertices, UINT startIndex,
                                                   UINT primCount) override;

    HRESULT STDMETHODCALLTYPE CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                                      IDirect3DVertexDeclaration9** ppDecl) override;
    HRESULT STDMETHODCALLTYPE SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) override;
    HRESULT STDMETHODCALLTYPE GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) override;

    HRESULT STDMETHODCALLTYPE CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) override;
    HRESULT STDMETHODCALLTYPE SetVertexShader(IDirect3DVertexShader9* pShader) override;
    HRESULT STDMETHODCALLTYPE GetVertexShader(IDirect3DVertexShader9** ppShader) override;
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData,
                                                       UINT Vector4fCount) override;
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantF(UINT StartRegister, float* pConstantData,
                                                       UINT Vector4fCount) override;
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData,
                                                       UINT Vector4iCount) override;
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantI(UINT StartRegister, int* pConstantData,
                                                       UINT Vector4iCount) override;
    HRESULT STDMETHODCALLTYPE SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData,
                                                       UINT BoolCount) override;
    HRESULT STDMETHODCALLTYPE GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData,
                                                       UINT BoolCount) override;

    HRESULT STDMETHODCALLTYPE SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData,
                                              UINT OffsetInBytes, UINT Stride) override;
    HRESULT STDMETHODCALLTYPE GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData,
                                              UINT* pOffsetInBytes, UINT* pStride) override;
    HRESULT STDMETHODCALLTYPE SetIndices(IDirect3DIndexBuffer9* pIndexData) override;
    HRESULT STDMETHODCALLTYPE GetIndices(IDirect3DIndexBuffer9** ppIndexData) override;

    HRESULT STDMETHODCALLTYPE CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) override;
    HRESULT STDMETHODCALLTYPE SetPixelShader(IDirect3DPixelShader9* pShader) override;
    HRESULT STDMETHODCALLTYPE GetPixelShader(IDirect3DPixelShader9** ppShader) override;
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData,
                                                      UINT Vector4fCount) override;
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantF(UINT StartRegister, float* pConstantData,
                                                      UINT Vector4fCount) override;
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData,
                                                      UINT Vector4iCount) override;
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantI(UINT StartRegister, int* pConstantData,
                                                      UINT Vector4iCount) override;
    HRESULT STDMETHODCALLTYPE SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData,
                                                      UINT BoolCount) override;
    HRESULT STDMETHODCALLTYPE GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) override;

    HRESULT STDMETHODCALLTYPE CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                            D3DPOOL Pool, IDirect3DTexture9** ppTexture,
                                            HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage,
                                                  D3DFORMAT Format, D3DPOOL Pool,
                                                  IDirect3DVolumeTexture9** ppVolumeTexture,
                                                  HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                                D3DPOOL Pool, IDirect3DCubeTexture9** ppCubeTexture,
                                                HANDLE* pSharedHandle) override;
    HRESULT STDMETHODCALLTYPE UpdateTexture(IDirect3DBaseTexture9* pSourceTexture,
                                            IDirect3DBaseTexture9* pDestinationTexture) override;
    HRESULT STDMETHODCALLTYPE SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) override;
    HRESULT STDMETHODCALLTYPE GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) override;
    HRESULT STDMETHODCALLTYPE SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) override;
    HRESULT STDMETHODCALLTYPE GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) override;

    // The texture and states of sampler `index` (0-15 the pixel samplers, 16-19 the vertex ones) as the
    // shader engines read them; the texture's float copy is brought up to date first.
    sm3::SamplerBinding SamplerForDraw(UINT index);

private:
    struct SamplerSlot {
        SampledTexture* texture = nullptr;  // held with HoldForSampler
        std::array<DWORD, D3DSAMP_DMAPOFFSET + 1> states{};
    };
    // Keeps the three values of one SetStreamSource call together, since finding a vertex takes
    // all of them: vertex n starts at offset + n * stride. With offset 32 and stride 24, vertex 2
    // starts at byte 80.
    struct StreamBinding {
        Binding<VertexBuffer> buffer;
        UINT offset = 0;
        UINT stride = 0;
    };

    // Checks shared by both draws; D3D_OK when the current state can draw.
    HRESULT CheckDrawState(D3DPRIMITIVETYPE type) const;
    raster::Pipeline BuildPipeline();
    // Draws with the current state, unless an earlier draw since the last Present ran out of time.
    void Draw(const raster::Primitives& primitives);
    raster::Rect ClipRect() const;
    void ResetViewportAndScissor(const Surface& target);
    // Waits for the display's next refresh when the presentation interval asks for it and the display's rate is known.
    void PaceToRefresh(int refreshRate);

    // Turns the interface pointer a caller passed into the concrete class T. A null result does
    // not tell a null argument from an unacceptable object, so code that accepts null, as Rebind
    // does, must test for it separately.
    template <class T, class I>
    T* Own(I* object) const;  // our live object on this device, or null
    // The Set* of one bound object: null unbinds, anything else must be our live object of that kind.
    template <class T, class I>
    HRESULT Rebind(const char* call, I* object, Binding<T>& binding);

    // A raw pointer, so the type itself does no reference counting; whatever keeps this object
    // alive for the device has to be done explicitly.
    Direct3D* direct3D_;
    D3DDEVICE_CREATION_PARAMETERS creation_;
    // Held by value, so changes the caller later makes to its own record do not reach the device.
    D3DPRESENT_PARAMETERS presentation_;

    // Kept apart from renderTarget_, because SetRenderTarget may point drawing at another surface
    // while Present still needs this one.
    Binding<Surface> backBuffer_;
    // Kept apart from depthStencil_, so replacing the bound depth buffer does not lose track of
    // the automatic one.
    Binding<Surface> autoDepth_;
    Binding<Surface> renderTarget_;
    Binding<Surface> depthStencil_;

    bool inScene_ = false;
    // A draw ran out of time: as when Windows resets a GPU, the frame's further work is dropped until
    // it is presented, so that one frame takes about one draw's bound however many draws it has.
    bool dropDrawsUntilPresent_ = false;
    // Neither this, scissor_ nor renderStates_ has an initialiser here, so the constructor must
    // fill all three before anything reads them.
    D3DVIEWPORT9 viewport_;
    RECT scissor_;
    // Indexed directly by the D3DRENDERSTATETYPE value. The highest named state is 209, so the
    // named ones fit, but D3DRS_FORCE_DWORD or an arbitrary cast value does not and needs a range
    // check first.
    std::array<DWORD, 256> renderStates_;

    Binding<VertexDeclaration> declaration_;
    std::array<StreamBinding, kStreams> streams_;
    Binding<IndexBuffer> indices_;
    Binding<VertexShader> vertexShader_;
    Binding<PixelShader> pixelShader_;
    ShaderConstants vertexConstants_;
    ShaderConstants pixelConstants_;
    std::array<SamplerSlot, kPixelSamplers + kVertexSamplers> samplers_;
    std::array<sm3::SamplerBinding, kPixelSamplers + kVertexSamplers> drawSamplers_;  // the current draw's

    // A steady clock, so changing the system time cannot stretch or skip a wait. Keeping a point
    // in time and not a duration lets drawing time count: at 60 Hz, with refreshes about 16.7 ms
    // apart, a frame that took 10 ms leaves about 6.7 ms.
    std::chrono::steady_clock::time_point nextRefresh_{};
};

}  // namespace d3d9
