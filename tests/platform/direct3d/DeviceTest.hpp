// The fixture of the device's tests: a window on SDL's offscreen display, the Direct3D interface and a
// device made as the demo makes it, small render targets to draw into, and hand-assembled SM3 shaders.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "platform/Direct3D.hpp"
#include "platform/Windows.hpp"
#include "platform/direct3d/TestControls.hpp"
#include "platform/windows/TestControls.hpp"

namespace d3d9_tests {

// Shader model 3 tokens, written out by hand so these tests do not depend on the HLSL compiler.
namespace sm3asm {
enum RegisterType : DWORD {
    kTemp = 0,
    kInput = 1,
    kConst = 2,
    kOutput = 6,    // vs_3_0 o#
    kColorOut = 8,  // ps oC#
    kDepthOut = 9,  // ps oDepth
    kMisc = 17,     // ps vPos (0), vFace (1)
};
enum Opcode : DWORD { kMov = 1, kAdd = 2, kMad = 4, kMul = 5, kRcp = 6, kDp4 = 9, kDcl = 31 };
constexpr DWORD kVertexVersion = 0xFFFE0300;
constexpr DWORD kPixelVersion = 0xFFFF0300;
constexpr DWORD kEnd = 0x0000FFFF;
constexpr DWORD kIdentitySwizzle = 0xE4;  // .xyzw

constexpr DWORD Register(DWORD type, DWORD number) {
    return 0x80000000u | ((type & 7u) << 28) | ((type & 0x18u) << 8) | number;
}
constexpr DWORD Dst(DWORD type, DWORD number, DWORD mask = 0xF) { return Register(type, number) | (mask << 16); }
constexpr DWORD Src(DWORD type, DWORD number, DWORD swizzle = kIdentitySwizzle) {
    return Register(type, number) | (swizzle << 16);
}
constexpr DWORD Instruction(DWORD opcode, DWORD operands) { return opcode | (operands << 24); }
constexpr DWORD UsageToken(DWORD usage, DWORD index) { return 0x80000000u | usage | (index << 16); }

// dcl_usageN reg
inline void Declare(std::vector<DWORD>& code, DWORD usage, DWORD index, DWORD type, DWORD number) {
    code.insert(code.end(), {Instruction(kDcl, 2), UsageToken(usage, index), Dst(type, number)});
}
}  // namespace sm3asm

// vs_3_0: v0 (POSITION0) to o0, v1 (`usage`) to o1 with the same semantic.
std::vector<DWORD> PassThroughVertexShader(DWORD usage = D3DDECLUSAGE_COLOR, DWORD usageIndex = 0);
// ps_3_0: the input with `usage` to oC0.
std::vector<DWORD> PassThroughPixelShader(DWORD usage = D3DDECLUSAGE_COLOR, DWORD usageIndex = 0);
// ps_3_0: c0 to oC0.
std::vector<DWORD> ConstantPixelShader();

// A vertex given on the screen: pixel centres sit at integer x and y. The fixture turns it into clip
// space for the current target (x * w, y * w, z * w, w), so w changes perspective but not the place.
struct ScreenVertex {
    float x;
    float y;
    float z;
    D3DCOLOR color;
    float w = 1.0f;
};

class DeviceTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The demo's presentation parameters for `window`.
    static D3DPRESENT_PARAMETERS DemoParameters(HWND window);
    HWND OpenWindow();

    // A lockable render target of the given size and format, made current, cleared to opaque black.
    IDirect3DSurface9* UseTarget(UINT width, UINT height, D3DFORMAT format = D3DFMT_A8R8G8B8);
    // Pass-through shaders and a FLOAT4 position + D3DCOLOR declaration.
    void UseColorPipeline();
    // Draws triangles (three vertices each) given on the screen, as a list from a fresh vertex buffer.
    HRESULT DrawScreenTriangles(const std::vector<ScreenVertex>& vertices);

    // Pixels of the current render target (read through LockRect), 0xAARRGGBB for 8-bit targets.
    std::vector<std::uint32_t> ReadPixels();
    std::uint32_t PixelAt(int x, int y);
    std::vector<float> ReadFloatPixel(int x, int y);  // A32B32G32R32F targets: R, G, B, A

    IDirect3DVertexShader9* MakeVertexShader(const std::vector<DWORD>& code);
    IDirect3DPixelShader9* MakePixelShader(const std::vector<DWORD>& code);
    IDirect3DVertexBuffer9* MakeVertexBuffer(const void* data, UINT bytes);

    // Objects released at TearDown, in reverse order.
    template <class T>
    T* Keep(T* object) {
        kept_.push_back(object);
        return object;
    }

    HWND window_ = nullptr;
    IDirect3D9* direct3D_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    IDirect3DSurface9* target_ = nullptr;
    UINT targetWidth_ = 0;
    UINT targetHeight_ = 0;

private:
    std::vector<IUnknown*> kept_;
};

}  // namespace d3d9_tests
