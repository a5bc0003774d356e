// The device tests' fixture: offscreen window, interface, device, render targets and assembled shaders.
#include "tests/platform/direct3d/DeviceTest.hpp"

#include "testing/OffscreenWindow.hpp"

namespace d3d9_tests {

using namespace sm3asm;

// Builds 20 DWORDs: the version, four declarations of three tokens, two moves of three, and the
// end token. The output declarations repeat the input semantics, because vs_3_0 and ps_3_0 link by
// semantic rather than register number: the value leaves in o1 and PassThroughPixelShader picks it
// up in v0.
std::vector<DWORD> PassThroughVertexShader(DWORD usage, DWORD usageIndex) {
    std::vector<DWORD> code = {kVertexVersion};
    Declare(code, D3DDECLUSAGE_POSITION, 0, kInput, 0);
    Declare(code, usage, usageIndex, kInput, 1);
    Declare(code, D3DDECLUSAGE_POSITION, 0, kOutput, 0);
    Declare(code, usage, usageIndex, kOutput, 1);
    code.insert(code.end(), {Instruction(kMov, 2), Dst(kOutput, 0), Src(kInput, 0)});
    code.insert(code.end(), {Instruction(kMov, 2), Dst(kOutput, 1), Src(kInput, 1)});
    code.push_back(kEnd);
    return code;
}

std::vector<DWORD> PassThroughPixelShader(DWORD usage, DWORD usageIndex) {
    std::vector<DWORD> code = {kPixelVersion};
    Declare(code, usage, usageIndex, kInput, 0);
    code.insert(code.end(), {Instruction(kMov, 2), Dst(kColorOut, 0), Src(kInput, 0)});
    code.push_back(kEnd);
    return code;
}

// Register types above 7 split over two bit fields: kColorOut is 8, so its low three bits are 0,
// the rest gives 0x800, and the destination token becomes 0x800F0800. A constant needs no
// declaration, hence only five tokens.
std::vector<DWORD> ConstantPixelShader() {
    return {kPixelVersion, Instruction(kMov, 2), Dst(kColorOut, 0), Src(kConst, 0), kEnd};
}

void DeviceTest::SetUp() {
    win32::test::UseOffscreenDisplay();
    win32::test::Reset();
    d3d9::test::Reset();
    // Checked before this test creates anything, so a leftover is blamed on an earlier test.
    ASSERT_EQ(d3d9::test::LiveObjects(), 0) << "an earlier test leaked Direct3D objects";
    window_ = OpenWindow();
    ASSERT_NE(window_, nullptr);
    direct3D_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(direct3D_, nullptr);
    D3DPRESENT_PARAMETERS parameters = DemoParameters(window_);
    ASSERT_EQ(direct3D_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                      &parameters, &device_),
              D3D_OK);
}

// GoogleTest runs this even when an assertion in SetUp failed, which is why the device and
// interface may still be null here.
void DeviceTest::TearDown() {
    // Newest first, and all of them before the device that made them; the device in turn goes
    // before its interface. Keep hands over the caller's reference, so tests must not release a
    // kept object themselves.
    for (auto object = kept_.rbegin(); object != kept_.rend(); ++object) {
        (*object)->Release();
    }
    kept_.clear();
    if (device_ != nullptr) {
        device_->Release();
    }
    if (direct3D_ != nullptr) {
        direct3D_->Release();
    }
    // Counted only after every release above, and before the reset that follows.
    EXPECT_EQ(d3d9::test::LiveObjects(), 0);
    d3d9::test::Reset();
    win32::test::Reset();
}

D3DPRESENT_PARAMETERS DeviceTest::DemoParameters(HWND window) {
    return d3d9::test::WindowedParameters(window, 800, 600, true);
}

HWND DeviceTest::OpenWindow() {
    return d3d9::test::OpenOffscreenWindow("Device Test", 806, 628, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU);
}

// An earlier target stays alive in the kept list until TearDown, so a test may switch targets
// midway. Only the newest is drawn to and read back.
IDirect3DSurface9* DeviceTest::UseTarget(UINT width, UINT height, D3DFORMAT format) {
    IDirect3DSurface9* target = nullptr;
    // The TRUE asks for a lockable surface, which ReadPixels and ReadFloatPixel depend on.
    EXPECT_EQ(device_->CreateRenderTarget(width, height, format, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr),
              D3D_OK);
    Keep(target);
    // Setting target 0 also resets the viewport to the whole surface, the assumption behind the
    // mapping in DrawScreenTriangles.
    EXPECT_EQ(device_->SetRenderTarget(0, target), D3D_OK);
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
    target_ = target;
    targetWidth_ = width;
    targetHeight_ = height;
    return target;
}

IDirect3DVertexShader9* DeviceTest::MakeVertexShader(const std::vector<DWORD>& code) {
    IDirect3DVertexShader9* shader = nullptr;
    EXPECT_EQ(device_->CreateVertexShader(code.data(), &shader), D3D_OK);
    // Only a shader that was really made is kept, since TearDown calls Release on each entry
    // without a null check.
    return shader != nullptr ? Keep(shader) : nullptr;
}

IDirect3DPixelShader9* DeviceTest::MakePixelShader(const std::vector<DWORD>& code) {
    IDirect3DPixelShader9* shader = nullptr;
    EXPECT_EQ(device_->CreatePixelShader(code.data(), &shader), D3D_OK);
    return shader != nullptr ? Keep(shader) : nullptr;
}

IDirect3DVertexBuffer9* DeviceTest::MakeVertexBuffer(const void* data, UINT bytes) {
    IDirect3DVertexBuffer9* buffer = nullptr;
    EXPECT_EQ(device_->CreateVertexBuffer(bytes, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
    if (buffer == nullptr) {
        return nullptr;
    }
    void* locked = nullptr;
    EXPECT_EQ(buffer->Lock(0, 0, &locked, 0), D3D_OK);
    std::memcpy(locked, data, bytes);
    EXPECT_EQ(buffer->Unlock(), D3D_OK);
    return Keep(buffer);
}

void DeviceTest::UseColorPipeline() {
    // The colour starts at byte 16, after four floats. This layout must match ClipVertex in
    // DrawScreenTriangles, whose size is the stride.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                                          {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device_->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    Keep(declaration);
    ASSERT_EQ(device_->SetVertexDeclaration(declaration), D3D_OK);
    ASSERT_EQ(device_->SetVertexShader(MakeVertexShader(PassThroughVertexShader())), D3D_OK);
    ASSERT_EQ(device_->SetPixelShader(MakePixelShader(PassThroughPixelShader())), D3D_OK);
}

// Needs UseTarget first, as the mapping divides by the target's size. The draw's result is
// returned unchecked so that each test can judge it.
HRESULT DeviceTest::DrawScreenTriangles(const std::vector<ScreenVertex>& vertices) {
    struct ClipVertex {
        float x, y, z, w;
        D3DCOLOR color;
    };
    std::vector<ClipVertex> clip;
    for (const ScreenVertex& v : vertices) {
        // Inverse of the viewport mapping for a viewport covering the whole target.
        const float x = 2.0f * v.x / float(targetWidth_) - 1.0f;
        const float y = 1.0f - 2.0f * v.y / float(targetHeight_);
        // Multiplying by w cancels the later perspective divide: 0.5 with w = 2 is stored as 1 and
        // divides back to 0.5.
        clip.push_back({x * v.w, y * v.w, v.z * v.w, v.w, v.color});
    }
    IDirect3DVertexBuffer9* buffer = MakeVertexBuffer(clip.data(), UINT(clip.size() * sizeof(ClipVertex)));
    EXPECT_EQ(device_->SetStreamSource(0, buffer, 0, sizeof(ClipVertex)), D3D_OK);
    EXPECT_EQ(device_->BeginScene(), D3D_OK);
    // Integer division ignores an incomplete last triangle: seven vertices draw two.
    const HRESULT drawn = device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, UINT(vertices.size() / 3));
    EXPECT_EQ(device_->EndScene(), D3D_OK);
    return drawn;
}

// Gives tightly packed rows from the top down, the order PixelAt indexes. The format must have
// four bytes a pixel. A failed lock yields an empty vector, on which PixelAt's at() throws.
std::vector<std::uint32_t> DeviceTest::ReadPixels() {
    D3DLOCKED_RECT locked{};
    std::vector<std::uint32_t> pixels;
    EXPECT_EQ(target_->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    if (locked.pBits == nullptr) {
        return pixels;
    }
    for (UINT y = 0; y < targetHeight_; ++y) {
        // Rows are stepped by Pitch in bytes, since a row in memory may be longer than its pixels.
        const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(locked.pBits) +
                                                                 std::size_t(y) * locked.Pitch);
        pixels.insert(pixels.end(), row, row + targetWidth_);
    }
    EXPECT_EQ(target_->UnlockRect(), D3D_OK);
    return pixels;
}

std::uint32_t DeviceTest::PixelAt(int x, int y) { return ReadPixels().at(std::size_t(y) * targetWidth_ + x); }

std::vector<float> DeviceTest::ReadFloatPixel(int x, int y) {
    D3DLOCKED_RECT locked{};
    // Right and bottom are exclusive, so this locks a single pixel and pBits points straight at
    // it; its four floats are the 16 bytes copied below.
    const RECT one{x, y, x + 1, y + 1};
    EXPECT_EQ(target_->LockRect(&locked, &one, D3DLOCK_READONLY), D3D_OK);
    std::vector<float> rgba(4);
    if (locked.pBits != nullptr) {
        std::memcpy(rgba.data(), locked.pBits, 16);
    }
    EXPECT_EQ(target_->UnlockRect(), D3D_OK);
    return rgba;
}

}  // namespace d3d9_tests
