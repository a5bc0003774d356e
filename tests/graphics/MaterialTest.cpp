// The two shader builds of the start-up, their boxes, and the colour modifier handed over every frame.

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <limits>

#include <gtest/gtest.h>

#include "graphics/FrameRendering.hpp"
#include "graphics/Material.hpp"
#include "testing/Frame.hpp"
#include "tests/graphics/GraphicsTest.hpp"

namespace {

using korv::test::GraphicsTest;
using Register = std::array<float, 4>;

const char* const kFragmentPrefix = "DirectX failed to compiled the fragment shader from the file ";
const char* const kVertexPrefix = "DirectX failed to compiled the vertex shader from the file ";

// What the compiler itself says about a source, as the box is to pass it on; empty when it gives no text.
std::string CompilerMessages(const std::string& path, const char* profile) {
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* messages = nullptr;
    D3DXCompileShaderFromFileA(path.c_str(), nullptr, nullptr, "main", profile, 0, &code, &messages, nullptr);
    std::string text;
    if (messages != nullptr) {
        text = static_cast<const char*>(messages->GetBufferPointer());
        messages->Release();
    }
    if (code != nullptr) {
        code->Release();
    }
    return text;
}

// What the builds left in the Material for one shader: its object, its constant table and how many of its
// handles were found.
struct Held {
    bool program;
    bool constants;
    int handles;
    bool operator==(const Held&) const = default;
};

void PrintTo(const Held& held, std::ostream* out) {
    *out << "{program " << held.program << ", constants " << held.constants << ", handles " << held.handles << "}";
}

constexpr Held kNothing{false, false, 0};
constexpr Held kVertexBuilt{true, true, 3};
constexpr Held kFragmentBuilt{true, true, 1};

Held VertexHeld() {
    return {g_material.vertexProgram != nullptr, g_material.vertexConstants != nullptr,
            (g_material.worldToViewHandle != nullptr) + (g_material.viewToScreenHandle != nullptr) +
                (g_material.modelToWorldHandle != nullptr)};
}

Held FragmentHeld() {
    return {g_material.fragmentProgram != nullptr, g_material.fragmentConstants != nullptr,
            g_material.colorModifierHandle != nullptr};
}

UINT RegisterOf(ID3DXConstantTable* table, D3DXHANDLE constant) {
    D3DXCONSTANT_DESC description = {};
    UINT count = 1;
    table->GetConstantDesc(constant, &description, &count);
    return description.RegisterIndex;
}

Register PixelRegister(UINT index) {
    Register value{};
    g_device->GetPixelShaderConstantF(index, value.data(), 1);
    return value;
}

void SetPixelRegister(UINT index, Register value) { g_device->SetPixelShaderConstantF(index, value.data(), 1); }

class MaterialTest : public GraphicsTest {
protected:
    // Starts the graphics with the shipped vertex shader and the named fragment source.
    void StartWithFragment(const std::string& fragment, const std::string& colorModifier = "{ 0.5, 1.0, 1.0 }") {
        CopyShader("vertex.hlsl", "shaders/vertex.hlsl");
        CopyShader(fragment, "shaders/" + fragment);
        WriteMaterial("shaders/vertex.hlsl", "shaders/" + fragment, colorModifier);
        ASSERT_TRUE(StartGraphics(window()));
    }
};

TEST_F(MaterialTest, ShippedShadersBuildWithAllFourConstants) {
    UseShippedData();
    ASSERT_TRUE(StartGraphics(window()));
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(VertexHeld(), kVertexBuilt);
    EXPECT_EQ(FragmentHeld(), kFragmentBuilt);
}

// A syntax error: the box names the file and passes the compiler's messages on after a colon and a line
// feed; the fragment members stay empty and the vertex shader is built all the same.
TEST_F(MaterialTest, SyntaxErrorShowsTheCompilersMessages) {
    StartWithFragment("fragment-syntax-error.hlsl");
    const std::string messages = CompilerMessages("shaders/fragment-syntax-error.hlsl", "ps_3_0");
    ASSERT_NE(messages.find("error X"), std::string::npos) << messages;

    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, kFragmentPrefix + std::string("shaders/fragment-syntax-error.hlsl:\n") + messages);
    EXPECT_EQ(Boxes()[0].caption, "No Fragment Shader");
    EXPECT_EQ(Boxes()[0].style, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(Boxes()[0].owner, window());
    EXPECT_EQ(FragmentHeld(), kNothing);
    EXPECT_EQ(VertexHeld(), kVertexBuilt);
}

// No vertex path in the material: the vertex build fails on the empty path, the fragment shader is built.
TEST_F(MaterialTest, EmptyVertexPathFailsOnlyTheVertexBuild) {
    CopyShader("fragment.hlsl", "shaders/fragment.hlsl");
    directory().Write("data/material.material",
                      "return { shaders = { fragmentShader = 'shaders/fragment.hlsl' },\n"
                      "         constants = { g_colorModifier = { 1, 1, 1 } } }\n");
    ASSERT_TRUE(StartGraphics(window()));
    const std::string messages = CompilerMessages("", "vs_3_0");

    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text,
              messages.empty() ? std::string(kVertexPrefix) : std::string(kVertexPrefix) + ":\n" + messages);
    EXPECT_EQ(Boxes()[0].caption, "No Vertex Shader");
    EXPECT_EQ(VertexHeld(), kNothing);
    EXPECT_EQ(FragmentHeld(), kFragmentBuilt);
}

TEST_F(MaterialTest, WarningsAreNotShown) {
    StartWithFragment("fragment-with-warning.hlsl");
    EXPECT_NE(CompilerMessages("shaders/fragment-with-warning.hlsl", "ps_3_0").find("warning X"), std::string::npos);
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(FragmentHeld(), kFragmentBuilt);
}

// A source that declares no "g_colorModifier" builds; handing the modifier over then changes no register.
TEST_F(MaterialTest, UndeclaredModifierBuildsAndChangesNothing) {
    StartWithFragment("fragment-without-modifier.hlsl");
    EXPECT_TRUE(Boxes().empty());
    ASSERT_EQ(FragmentHeld(), (Held{true, true, 0}));

    const Register sentinel = {7.0f, 7.0f, 7.0f, 7.0f};
    for (UINT index = 0; index < 8; ++index) {
        SetPixelRegister(index, sentinel);
    }
    ApplyColorModifier();
    for (UINT index = 0; index < 8; ++index) {
        EXPECT_EQ(PixelRegister(index), sentinel) << "c" << index;
    }
}

// The modifier is sent in every frame, not once: whatever overwrote the register is replaced again.
TEST_F(MaterialTest, ModifierIsSentEveryFrame) {
    StartWithFragment("fragment.hlsl", "{ 0.5, 1.0, 1.0 }");
    ASSERT_NE(g_material.fragmentConstants, nullptr);
    ASSERT_NE(g_material.colorModifierHandle, nullptr);
    const UINT index = RegisterOf(g_material.fragmentConstants, g_material.colorModifierHandle);
    for (int frame = 0; frame < 2; ++frame) {
        SetPixelRegister(index, {9.0f, 9.0f, 9.0f, 9.0f});
        ApplyColorModifier();
        EXPECT_EQ(PixelRegister(index), (Register{0.5f, 1.0f, 1.0f, 0.0f})) << "frame " << frame;
    }
}

// Only exactly -1.0 first selects the defaults: every other value, NaN included, is sent as it stands, and
// the choice is made again in each frame from what the Material holds then.
TEST_F(MaterialTest, OnlyExactlyMinusOneSelectsTheDefaults) {
    StartWithFragment("fragment.hlsl", "{ 0.5, 1.0, 1.0 }");
    ASSERT_EQ(FragmentHeld(), kFragmentBuilt);
    const UINT index = RegisterOf(g_material.fragmentConstants, g_material.colorModifierHandle);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        float modifier[3];
        Register expected;  // NaN: the register must hold a NaN there
    } frames[] = {
        {{-0.5f, 0.25f, 0.75f}, {-0.5f, 0.25f, 0.75f, 0.0f}},
        {{-1.0f, 0.25f, 0.75f}, {1.0f, 1.0f, 1.0f, 0.0f}},  // the declared default of fragment.hlsl
        {{-1.0001f, 0.25f, 0.75f}, {-1.0001f, 0.25f, 0.75f, 0.0f}},
        {{nan, 0.25f, 0.75f}, {nan, 0.25f, 0.75f, 0.0f}},
    };
    for (const auto& frame : frames) {
        std::copy(std::begin(frame.modifier), std::end(frame.modifier), g_material.colorModifier);
        SetPixelRegister(index, {9.0f, 9.0f, 9.0f, 9.0f});
        ApplyColorModifier();
        const Register value = PixelRegister(index);
        for (int i = 0; i < 4; ++i) {
            if (std::isnan(frame.expected[i])) {
                EXPECT_TRUE(std::isnan(value[i])) << "first component " << frame.modifier[0];
            } else {
                EXPECT_EQ(value[i], frame.expected[i]) << "first component " << frame.modifier[0] << ", register "
                                                       << "component " << i;
            }
        }
    }
}

// -1.0 first: every constant of the fragment shader returns to its declared default in every frame, and
// the other two components are never sent.
TEST_F(MaterialTest, MinusOneRestoresEveryDeclaredDefault) {
    StartWithFragment("fragment-two-defaults.hlsl", "{ -1.0, 0.125, 0.125 }");
    ID3DXConstantTable* table = g_material.fragmentConstants;
    ASSERT_NE(table, nullptr);
    ASSERT_NE(g_material.colorModifierHandle, nullptr);
    const UINT modifier = RegisterOf(table, g_material.colorModifierHandle);
    const UINT brightness = RegisterOf(table, table->GetConstantByName(nullptr, "g_brightness"));
    ASSERT_NE(modifier, brightness);
    for (int frame = 0; frame < 2; ++frame) {
        SetPixelRegister(modifier, {9.0f, 9.0f, 9.0f, 9.0f});
        SetPixelRegister(brightness, {9.0f, 9.0f, 9.0f, 9.0f});
        ApplyColorModifier();
        const Register restored = PixelRegister(modifier);
        EXPECT_EQ(restored[0], 1.0f);
        EXPECT_EQ(restored[1], 0.75f);
        EXPECT_EQ(restored[2], 0.5f);
        EXPECT_EQ(PixelRegister(brightness)[0], 0.25f);
    }
}

// A compiled shader the device refuses: the box comes after the constant table and the handles were
// taken, and the frames go on without the missing shader object.
TEST_F(MaterialTest, RefusedShaderKeepsItsConstantsAndFramesGoOn) {
    d3d9::test::FailCall("CreatePixelShader", D3DERR_INVALIDCALL);
    StartWithFragment("fragment.hlsl");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "DirectX failed to create the fragment shader");
    EXPECT_EQ(Boxes()[0].caption, "No Fragment Shader");
    EXPECT_EQ(FragmentHeld(), (Held{false, true, 1}));

    int presented = 0;
    d3d9::test::OnPresent([&](IDirect3DDevice9*) { ++presented; });
    RenderFrame();
    RenderFrame();
    EXPECT_EQ(presented, 2);
}

TEST_F(MaterialTest, RefusedVertexShaderShowsItsOwnBox) {
    d3d9::test::FailCall("CreateVertexShader", D3DERR_INVALIDCALL);
    StartWithFragment("fragment.hlsl");
    ASSERT_EQ(Boxes().size(), 1u);
    EXPECT_EQ(Boxes()[0].text, "DirectX failed to create the vertex shader");
    EXPECT_EQ(Boxes()[0].caption, "No Vertex Shader");
    EXPECT_EQ(VertexHeld(), (Held{false, true, 3}));
    EXPECT_EQ(FragmentHeld(), kFragmentBuilt);
}

// Without a material file neither shader can be built; every frame still runs and presents, using none of
// the missing objects.
TEST_F(MaterialTest, FramesRunWithNeitherShader) {
    korv::test::StandardErrorCapture standardError;
    ASSERT_TRUE(StartGraphics(window()));
    standardError.Finish();
    ASSERT_EQ(Boxes().size(), 2u);
    EXPECT_EQ(Boxes()[0].caption, "No Fragment Shader");
    EXPECT_EQ(Boxes()[1].caption, "No Vertex Shader");

    int presented = 0;
    d3d9::test::OnPresent([&](IDirect3DDevice9*) { ++presented; });
    RenderFrame();
    RenderFrame();
    EXPECT_EQ(presented, 2);
}

}  // namespace

namespace {

// A fragment shader with two samplers, the second one sampled first so that registers follow use, and a
// vertex shader that reads a height from its own sampler.
const char* const kTwoSamplerFragment =
    "sampler2D g_texture;\n"
    "sampler2D g_detail;\n"
    "float4 main(float4 color : COLOR0) : COLOR0\n"
    "{\n"
    "    return tex2D(g_detail, color.rg) * tex2D(g_texture, color.gb);\n"
    "}\n";
const char* const kHeightVertex =
    "float4x4 g_transform_modelToWorld;\n"
    "float4x4 g_transform_worldToView;\n"
    "float4x4 g_transform_viewToScreen;\n"
    "sampler2D g_height;\n"
    "struct Out { float4 position : POSITION; float4 color : COLOR0; };\n"
    "Out main(float4 position : POSITION, float4 color : COLOR0)\n"
    "{\n"
    "    Out o;\n"
    "    float4 world = mul(position, g_transform_modelToWorld);\n"
    "    world.y += tex2Dlod(g_height, float4(0.5, 0.5, 0.0, 0.0)).r;\n"
    "    o.position = mul(mul(world, g_transform_worldToView), g_transform_viewToScreen);\n"
    "    o.color = color;\n"
    "    return o;\n"
    "}\n";

void WriteImage(const std::string& path, std::uint32_t colour) {
    capture::Frame image;
    image.width = 1;
    image.height = 1;
    image.pixels = {colour};
    std::string error;
    ASSERT_TRUE(capture::WritePng(path, image, error)) << error;
}

IDirect3DBaseTexture9* TextureOn(DWORD stage) {
    IDirect3DBaseTexture9* texture = nullptr;
    g_device->GetTexture(stage, &texture);
    if (texture != nullptr) {
        texture->Release();  // the Material holds its own reference
    }
    return texture;
}

DWORD SamplerState(DWORD stage, D3DSAMPLERSTATETYPE type) {
    DWORD value = 0;
    g_device->GetSamplerState(stage, type, &value);
    return value;
}

TEST_F(MaterialTest, TexturesGoToTheSamplersOfTheirNamesInEitherShader) {
    directory().Write("shaders/fragment.hlsl", kTwoSamplerFragment);
    directory().Write("shaders/vertex.hlsl", kHeightVertex);
    WriteImage("image.png", 0x808080);
    WriteImage("detail.png", 0x204060);
    directory().Write("data/material.material",
                      "return {\n  shaders = { vertexShader = 'shaders/vertex.hlsl', fragmentShader = "
                      "'shaders/fragment.hlsl' },\n  constants = { g_colorModifier = { 1, 1, 1 } },\n"
                      "  textures = { g_texture = 'image.png', g_detail = { file = 'detail.png', filter = 'point',"
                      " address = 'clamp' }, g_height = 'image.png', g_none = 'image.png' },\n}\n");
    korv::test::StandardErrorCapture capture;
    ASSERT_TRUE(StartGraphics(window()));
    const std::string standardError = capture.Finish();
    EXPECT_TRUE(Boxes().empty());
    EXPECT_EQ(standardError, "image.png: the shaders read no sampler g_none\n");

    const auto stageOf = [](ID3DXConstantTable* table, const char* name) {
        return table->GetSamplerIndex(table->GetConstantByName(nullptr, name));
    };
    const DWORD texture = stageOf(g_material.fragmentConstants, "g_texture");
    const DWORD detail = stageOf(g_material.fragmentConstants, "g_detail");
    const DWORD height = D3DVERTEXTEXTURESAMPLER0 + stageOf(g_material.vertexConstants, "g_height");
    ASSERT_NE(texture, detail);
    ASSERT_NE(TextureOn(texture), nullptr);
    ASSERT_NE(TextureOn(detail), nullptr);
    ASSERT_NE(TextureOn(height), nullptr);
    EXPECT_NE(TextureOn(texture), TextureOn(detail));
    // The defaults: trilinear and wrapping; the table's own states where it gives them.
    EXPECT_EQ(SamplerState(texture, D3DSAMP_MINFILTER), DWORD(D3DTEXF_LINEAR));
    EXPECT_EQ(SamplerState(texture, D3DSAMP_MIPFILTER), DWORD(D3DTEXF_LINEAR));
    EXPECT_EQ(SamplerState(texture, D3DSAMP_ADDRESSV), DWORD(D3DTADDRESS_WRAP));
    EXPECT_EQ(SamplerState(detail, D3DSAMP_MAGFILTER), DWORD(D3DTEXF_POINT));
    EXPECT_EQ(SamplerState(detail, D3DSAMP_ADDRESSU), DWORD(D3DTADDRESS_CLAMP));
    EXPECT_EQ(SamplerState(height, D3DSAMP_MAGFILTER), DWORD(D3DTEXF_LINEAR));

    // A new image replaces the one in use; one that does not load leaves it.
    const std::size_t detailIndex = g_material.textures[0].request.samplerName == "g_detail"   ? 0
                                    : g_material.textures[1].request.samplerName == "g_detail" ? 1
                                    : g_material.textures[2].request.samplerName == "g_detail" ? 2
                                                                                               : 3;
    IDirect3DBaseTexture9* before = TextureOn(detail);
    directory().Write("detail.png", "no longer an image");
    korv::test::StandardErrorCapture again;
    ReloadMaterialTexture(detailIndex);
    EXPECT_EQ(again.Finish(), "detail.png: the texture for g_detail could not be loaded (D3DXERR_INVALIDDATA)\n");
    EXPECT_EQ(TextureOn(detail), before);
    WriteImage("detail.png", 0xFFFFFF);
    ReloadMaterialTexture(detailIndex);
    EXPECT_NE(TextureOn(detail), nullptr);
    EXPECT_NE(TextureOn(detail), before);
}

// A device that has no memory for the texture: the report names D3DX's error, the sampler stays empty.
TEST_F(MaterialTest, ATextureTheDeviceCannotMakeIsReportedWithTheError) {
    CopyShader("vertex.hlsl", "shaders/vertex.hlsl");
    directory().Write("shaders/fragment.hlsl", kTwoSamplerFragment);
    WriteImage("image.png", 0x808080);
    directory().Write("data/material.material",
                      "return {\n  shaders = { vertexShader = 'shaders/vertex.hlsl', fragmentShader = "
                      "'shaders/fragment.hlsl' },\n  constants = { g_colorModifier = { 1, 1, 1 } },\n"
                      "  textures = { g_texture = 'image.png' },\n}\n");
    d3d9::test::FailCall("CreateTexture", E_OUTOFMEMORY);
    korv::test::StandardErrorCapture capture;
    ASSERT_TRUE(StartGraphics(window()));
    EXPECT_EQ(capture.Finish(), "image.png: the texture for g_texture could not be loaded (E_OUTOFMEMORY)\n");
    const DWORD stage = g_material.fragmentConstants->GetSamplerIndex(
        g_material.fragmentConstants->GetConstantByName(nullptr, "g_texture"));
    EXPECT_EQ(TextureOn(stage), nullptr);
}

}  // namespace
