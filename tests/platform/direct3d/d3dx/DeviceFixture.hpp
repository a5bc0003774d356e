// A device on a window of SDL's offscreen display, for the tests that watch constant writes arrive.
#pragma once

#include <gtest/gtest.h>

#include <array>

#include "platform/Direct3D.hpp"
#include "platform/Windows.hpp"

namespace d3dx_tests {

class DeviceFixture : public ::testing::Test {
public:
    static constexpr float kUntouched = -99.0f;
    static constexpr int kUntouchedInt = -99;
    static constexpr BOOL kUntouchedBool = TRUE;  // the device keeps booleans as TRUE or FALSE

protected:
    void SetUp() override;
    void TearDown() override;

    // Every float, integer and boolean register of both shaders set to a value no write of the tests makes.
    void FillRegisters();

    std::array<float, 4> VertexF(UINT reg);
    std::array<float, 4> PixelF(UINT reg);
    std::array<int, 4> VertexI(UINT reg);
    BOOL VertexB(UINT reg);

    HWND window_ = nullptr;
    IDirect3D9* direct3D_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
};

}  // namespace d3dx_tests
