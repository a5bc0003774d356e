// The offscreen device the constant-write tests watch.
#include "tests/platform/direct3d/d3dx/DeviceFixture.hpp"

#include <vector>

#include "platform/direct3d/TestControls.hpp"
#include "platform/windows/TestControls.hpp"
#include "testing/OffscreenWindow.hpp"

namespace d3dx_tests {

// Gives each test a Direct3D 9 device on an offscreen window, with the shader constant registers
// preset to marker values, so a register that still reads as its marker shows that no write
// reached it. Both sets of test controls are reset before the window and device are made, and the
// registers are filled last because that needs the device. A fatal assertion on the way leaves the
// later members null, which is why TearDown tests them before releasing.
void DeviceFixture::SetUp() {
    win32::test::UseOffscreenDisplay();
    win32::test::Reset();
    d3d9::test::Reset();
    window_ = d3d9::test::OpenOffscreenWindow("D3DX Test", 200, 200);
    ASSERT_NE(window_, nullptr);
    direct3D_ = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(direct3D_, nullptr);
    D3DPRESENT_PARAMETERS parameters = d3d9::test::WindowedParameters(window_, 64, 64, false);
    ASSERT_EQ(direct3D_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                      &parameters, &device_),
              D3D_OK);
    FillRegisters();
}

// The device is released before the object that created it, and live objects are counted before
// the reset. A derived fixture must release its own objects before calling this.
void DeviceFixture::TearDown() {
    if (device_ != nullptr) {
        device_->Release();
    }
    if (direct3D_ != nullptr) {
        direct3D_->Release();
    }
    EXPECT_EQ(d3d9::test::LiveObjects(), 0);
    d3d9::test::Reset();
    win32::test::Reset();
}

void DeviceFixture::FillRegisters() {
    const std::vector<float> floats(256 * 4, kUntouched);
    const std::vector<int> ints(16 * 4, kUntouchedInt);
    const std::vector<BOOL> bools(16, kUntouchedBool);
    ASSERT_EQ(device_->SetVertexShaderConstantF(0, floats.data(), 256), D3D_OK);
    // Pixel shaders have 224 float registers against 256 for vertex shaders, so only the first 896
    // of the 1024 floats are sent.
    ASSERT_EQ(device_->SetPixelShaderConstantF(0, floats.data(), 224), D3D_OK);
    ASSERT_EQ(device_->SetVertexShaderConstantI(0, ints.data(), 16), D3D_OK);
    ASSERT_EQ(device_->SetPixelShaderConstantI(0, ints.data(), 16), D3D_OK);
    ASSERT_EQ(device_->SetVertexShaderConstantB(0, bools.data(), 16), D3D_OK);
    ASSERT_EQ(device_->SetPixelShaderConstantB(0, bools.data(), 16), D3D_OK);
}

std::array<float, 4> DeviceFixture::VertexF(UINT reg) {
    std::array<float, 4> value{};
    // A non-fatal check, since gtest's fatal assertions cannot be used in a function that returns
    // a value.
    EXPECT_EQ(device_->GetVertexShaderConstantF(reg, value.data(), 1), D3D_OK);
    return value;
}

std::array<float, 4> DeviceFixture::PixelF(UINT reg) {
    std::array<float, 4> value{};
    EXPECT_EQ(device_->GetPixelShaderConstantF(reg, value.data(), 1), D3D_OK);
    return value;
}

std::array<int, 4> DeviceFixture::VertexI(UINT reg) {
    std::array<int, 4> value{};
    EXPECT_EQ(device_->GetVertexShaderConstantI(reg, value.data(), 1), D3D_OK);
    return value;
}

BOOL DeviceFixture::VertexB(UINT reg) {
    BOOL value = 0;
    EXPECT_EQ(device_->GetVertexShaderConstantB(reg, &value, 1), D3D_OK);
    return value;
}

}  // namespace d3dx_tests
