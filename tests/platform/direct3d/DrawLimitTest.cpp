// The bound on one draw's work: a draw past it stops where it is, keeps what it drew, says which shader
// on standard error (once per shader), and the frame's further draws are dropped until Present. The
// bound is set to zero here, so that every draw meets it at its first look at the clock.
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/direct3d/d3dx/D3DX9Api.hpp"
#include "testing/Support.hpp"
#include "tests/platform/direct3d/DeviceTest.hpp"

namespace d3d9_tests {
namespace {

using korv::test::ScratchDirectory;
using korv::test::StandardErrorCapture;

// 65,025 passes of a loop that no folding can take away: a few milliseconds a batch, and code that looks
// at the clock after each.
const char* const kLoopingPixels =
    "float4 main(float4 color : COLOR0) : COLOR0 {\n"
    "    float4 s = float4(0.0, 1.0, 0.0, 1.0);\n"
    "    for (int i = 0; i < 255; ++i) for (int j = 0; j < 255; ++j) s.z = s.z * color.x + 0.000001;\n"
    "    return s;\n"
    "}\n";
const char* const kPlainPixels = "float4 main(float4 color : COLOR0) : COLOR0 { return float4(0, 1, 0, 1); }\n";
const char* const kLoopingVertices =
    "struct Out { float4 position : POSITION0; float4 color : COLOR0; };\n"
    "Out main(float4 position : POSITION0, float4 color : COLOR0) {\n"
    "    Out o; o.position = position; o.color = color;\n"
    "    for (int i = 0; i < 255; ++i) for (int j = 0; j < 255; ++j) o.color.z = o.color.z * position.x + 0.5;\n"
    "    return o;\n"
    "}\n";

constexpr std::uint32_t kGreen = 0xFF00FF00u;

class DrawLimitTest : public DeviceTest {
protected:
    void SetUp() override {
        DeviceTest::SetUp();
        d3d9::test::UsePixelThreads(1);
        UseTarget(64, 64);
        UseColorPipeline();
    }
    void TearDown() override {
        d3d9::test::LimitDrawTime(std::chrono::nanoseconds(-1));
        d3d9::test::UsePixelThreads(0);
        DeviceTest::TearDown();
    }

    // Compiles `source` from a file named `name` in the scratch directory, as the demo compiles its own.
    std::vector<DWORD> CompileFromFile(const char* name, const char* source, const char* profile) {
        std::ofstream(name) << source;
        ID3DXBuffer* code = nullptr;
        ID3DXBuffer* messages = nullptr;
        EXPECT_EQ(D3DXCompileShaderFromFileA(name, nullptr, nullptr, "main", profile, 0, &code, &messages, nullptr),
                  D3D_OK);
        if (messages != nullptr) {
            ADD_FAILURE() << static_cast<const char*>(messages->GetBufferPointer());
            messages->Release();
        }
        std::vector<DWORD> tokens;
        if (code != nullptr) {
            const DWORD* words = static_cast<const DWORD*>(code->GetBufferPointer());
            tokens.assign(words, words + code->GetBufferSize() / sizeof(DWORD));
            code->Release();
        }
        return tokens;
    }

    // Two triangles over the whole target.
    HRESULT DrawWholeTarget() {
        const float w = float(targetWidth_), h = float(targetHeight_);
        return DrawScreenTriangles({{-1, -1, 0.5f, 0xFFFFFFFF},
                                    {w + 1, -1, 0.5f, 0xFFFFFFFF},
                                    {-1, h + 1, 0.5f, 0xFFFFFFFF},
                                    {w + 1, -1, 0.5f, 0xFFFFFFFF},
                                    {w + 1, h + 1, 0.5f, 0xFFFFFFFF},
                                    {-1, h + 1, 0.5f, 0xFFFFFFFF}});
    }

    long Lit() {
        const std::vector<std::uint32_t> pixels = ReadPixels();
        return std::count_if(pixels.begin(), pixels.end(), [](std::uint32_t p) { return (p & 0x00FFFFFFu) != 0; });
    }

    ScratchDirectory directory_;
};

TEST_F(DrawLimitTest, ADrawPastTheBoundStopsKeepsItsPixelsAndNamesItsPixelShaderOnce) {
    ASSERT_EQ(device_->SetPixelShader(MakePixelShader(CompileFromFile("loops.hlsl", kLoopingPixels, "ps_3_0"))),
              D3D_OK);
    d3d9::test::LimitDrawTime(std::chrono::nanoseconds(0));
    StandardErrorCapture standardError;
    EXPECT_EQ(DrawWholeTarget(), D3D_OK);
    // One batch: at most 32 pixels, and the first ones of the target, shaded to the end.
    const long first = Lit();
    EXPECT_GT(first, 0);
    EXPECT_LE(first, 32);
    EXPECT_EQ(PixelAt(0, 0) & 0xFFFFFF00u, kGreen);
    // The rest of the frame is dropped: a second draw before Present adds nothing.
    EXPECT_EQ(DrawWholeTarget(), D3D_OK);
    EXPECT_EQ(Lit(), first);
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // After Present the next frame draws again, and stops again, silently this time.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    EXPECT_EQ(DrawWholeTarget(), D3D_OK);
    EXPECT_EQ(Lit(), first);
    EXPECT_EQ(standardError.Finish(),
              "Direct3D: a draw ran for more than 0 ms and was stopped in its pixel shader (compiled from "
              "loops.hlsl); the frame shows what it drew, and the draws after it until Present are skipped\n");
}

TEST_F(DrawLimitTest, AStopWhileShadingVerticesDrawsNothingAndNamesTheVertexShader) {
    ASSERT_EQ(device_->SetPixelShader(MakePixelShader(CompileFromFile("plain.hlsl", kPlainPixels, "ps_3_0"))), D3D_OK);
    // The two triangles eight times over: 48 vertices, two batches, which several threads shade apart.
    std::vector<ScreenVertex> vertices;
    const float w = float(targetWidth_), h = float(targetHeight_);
    for (int copy = 0; copy < 8; ++copy) {
        vertices.insert(vertices.end(), {{-1, -1, 0.5f, 0xFFFFFFFF},
                                         {w + 1, -1, 0.5f, 0xFFFFFFFF},
                                         {-1, h + 1, 0.5f, 0xFFFFFFFF},
                                         {w + 1, -1, 0.5f, 0xFFFFFFFF},
                                         {w + 1, h + 1, 0.5f, 0xFFFFFFFF},
                                         {-1, h + 1, 0.5f, 0xFFFFFFFF}});
    }
    for (int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        d3d9::test::UsePixelThreads(threads, true);
        // A shader of its own each time: the device names a stopped shader once.
        const std::string name = "vertices" + std::to_string(threads) + ".hlsl";
        ASSERT_EQ(device_->SetVertexShader(MakeVertexShader(CompileFromFile(name.c_str(), kLoopingVertices, "vs_3_0"))),
                  D3D_OK);
        d3d9::test::LimitDrawTime(std::chrono::nanoseconds(0));
        StandardErrorCapture standardError;
        EXPECT_EQ(DrawScreenTriangles(vertices), D3D_OK);
        EXPECT_EQ(Lit(), 0);
        EXPECT_NE(standardError.Finish().find("stopped in its vertex shader (compiled from " + name + ")"),
                  std::string::npos);
        ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    }
}

// A shader without flow control looks at the clock only every few thousand batches, since a batch of it
// costs about what a look does; one whose draw ends before its first look is never stopped. And under
// the device's own bound, the looping shader draws every pixel of a small target.
TEST_F(DrawLimitTest, WhatEndsBeforeTheBoundIsDrawnWhole) {
    IDirect3DPixelShader9* plain = MakePixelShader(CompileFromFile("plain.hlsl", kPlainPixels, "ps_3_0"));
    IDirect3DPixelShader9* loops = MakePixelShader(CompileFromFile("loops.hlsl", kLoopingPixels, "ps_3_0"));
    StandardErrorCapture standardError;
    ASSERT_EQ(device_->SetPixelShader(plain), D3D_OK);
    d3d9::test::LimitDrawTime(std::chrono::nanoseconds(0));
    EXPECT_EQ(DrawWholeTarget(), D3D_OK);
    EXPECT_EQ(Lit(), 64 * 64);
    d3d9::test::LimitDrawTime(std::chrono::nanoseconds(-1));
    UseTarget(8, 8);
    ASSERT_EQ(device_->SetPixelShader(loops), D3D_OK);
    EXPECT_EQ(DrawWholeTarget(), D3D_OK);
    EXPECT_EQ(Lit(), 8 * 8);
    EXPECT_EQ(standardError.Finish(), "");
}

}  // namespace
}  // namespace d3d9_tests
