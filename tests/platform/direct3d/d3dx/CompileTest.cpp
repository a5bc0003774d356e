// D3DXCompileShader and D3DXCompileShaderFromFileA: results, messages, includes, defines and flags.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "platform/Direct3D.hpp"
#include "platform/hlsl/Compiler.hpp"
#include "tests/platform/direct3d/d3dx/DeviceFixture.hpp"

namespace d3dx_tests {
namespace {

// What one compile handed back; releases it all.
struct Compiled {
    // Starts as a failure, so that a test that forgets to store the result cannot pass a check for
    // D3D_OK.
    HRESULT result = E_FAIL;
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* errors = nullptr;
    ID3DXConstantTable* table = nullptr;

    Compiled() = default;
    // Each pointer stands for one reference that the destructor gives back; a copy would give it
    // back a second time. Declaring this constructor also takes away the implicit default one,
    // hence the line above.
    Compiled(const Compiled&) = delete;
    ~Compiled() {
        // The three interfaces have no common static type but IUnknown, so the casts let one loop
        // release them. Null entries are normal: a failed compile leaves code and table unset, a
        // quiet one leaves errors unset.
        for (IUnknown* object :
             {static_cast<IUnknown*>(code), static_cast<IUnknown*>(errors), static_cast<IUnknown*>(table)}) {
            if (object != nullptr) {
                object->Release();
            }
        }
    }

    // The error buffer as text, checked to be zero-terminated exactly at its end.
    std::string Messages() const {
        // No buffer reads as no text, so tests may stream Messages() into a failure report
        // whatever the outcome was.
        if (errors == nullptr) {
            return "";
        }
        const char* text = static_cast<const char*>(errors->GetBufferPointer());
        // strlen stops at the first zero, so the sizes agree only if that zero is the last byte:
        // "abc" needs a buffer of 4. It is EXPECT because the ASSERT macros return without a value
        // and cannot be used in a function that returns one.
        EXPECT_EQ(std::strlen(text) + 1, errors->GetBufferSize());
        return text;
    }
    // Needs a compile that gave code, as the pointer is not checked here; callers assert success
    // first.
    const DWORD* Tokens() const { return static_cast<const DWORD*>(code->GetBufferPointer()); }
};

// Pass a fresh Compiled each time: the call gets the addresses of its pointers, and nothing here
// releases what they held before. The length goes along explicitly, so a zero byte inside source
// counts as part of the text.
void CompileMemory(Compiled& out, const std::string& source, const char* profile, const D3DXMACRO* defines = nullptr,
                   LPD3DXINCLUDE include = nullptr, DWORD flags = 0) {
    out.result = D3DXCompileShader(source.data(), static_cast<UINT>(source.size()), defines, include, "main", profile,
                                   flags, &out.code, &out.errors, &out.table);
}

std::string WriteSource(const std::string& name, const std::string& text) {
    const std::string path = ::testing::TempDir() + name;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before any compile opens it. Binary mode writes the line ends as given, and a file of
    // the same name is replaced.
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// The three defaults differ from each other and are exact in binary, so the device test below can
// compare each register component with plain equality and would notice swapped ones.
const char* const kGoodPixelShader =
    "float3 g_colorModifier = float3(0.25, 0.5, 1.0);\n"
    "float4 main() : COLOR\n"
    "{\n"
    "    return float4(g_colorModifier, 1.0);\n"
    "}\n";

TEST(D3DXCompileShader, ASourceThatFailsGivesItsMessagesAndNothingElse) {
    Compiled compiled;
    CompileMemory(compiled,
                  "float4 main() : COLOR\n"
                  "{\n"
                  "    return float4(1, 2, 3, 4)\n"
                  "}\n",
                  "ps_3_0");
    EXPECT_EQ(compiled.result, D3DXERR_INVALIDDATA);
    EXPECT_EQ(compiled.code, nullptr);
    EXPECT_EQ(compiled.table, nullptr);
    EXPECT_EQ(compiled.Messages(), "memory(4,1): error X3000: syntax error: unexpected token '}'\n");
}

TEST(D3DXCompileShader, WarningsComeBackWithASuccessfulCompile) {
    Compiled compiled;
    CompileMemory(compiled,
                  "float4 main() : COLOR\n"
                  "{\n"
                  "    float3 v = float4(1, 2, 3, 4);\n"
                  "    return float4(v, 1);\n"
                  "}\n",
                  "ps_3_0");
    ASSERT_EQ(compiled.result, D3D_OK);
    ASSERT_NE(compiled.code, nullptr);
    // Pins the line but leaves the column open. The text is checked separately below, and both
    // come from a compile that succeeded, so the error buffer can be set while the result is
    // D3D_OK.
    EXPECT_NE(compiled.Messages().find("memory(3,"), std::string::npos) << compiled.Messages();
    EXPECT_NE(compiled.Messages().find(": warning X3206: implicit truncation of vector type\n"), std::string::npos);

    // Without anything to say, no buffer at all; a length that counts the terminating zero is no fault.
    Compiled clean;
    // Appending the zero to a std::string makes its size one larger than the text, and
    // CompileMemory passes that size on.
    CompileMemory(clean, std::string(kGoodPixelShader) + '\0', "ps_3_0");
    ASSERT_EQ(clean.result, D3D_OK);
    EXPECT_EQ(clean.errors, nullptr);
}

TEST(D3DXCompileShaderFromFileA, AFileThatCannotBeOpenedNamesItself) {
    // A device that gives bytes without end is no source file either; nor is a directory.
    const std::string missing = ::testing::TempDir() + "d3dx-no-such-shader.hlsl";
    // Opening is not proof enough of a source file: /dev/zero opens without trouble, but a read
    // that waits for its end would never return.
    for (const std::string& path : {missing, std::string(), std::string("/dev/zero"), std::string("/")}) {
        // The packing flag must change neither the result nor the message, so each path is tried
        // with and without it.
        for (DWORD flags : {DWORD(0), DWORD(D3DXSHADER_PACKMATRIX_ROWMAJOR)}) {
            SCOPED_TRACE(path + (flags != 0 ? ", row-major" : ""));
            Compiled compiled;
            compiled.result = D3DXCompileShaderFromFileA(path.c_str(), nullptr, nullptr, "main", "ps_3_0", flags,
                                                         &compiled.code, &compiled.errors, &compiled.table);
            EXPECT_EQ(compiled.result, D3DXERR_INVALIDDATA);
            EXPECT_EQ(compiled.code, nullptr);
            // The path appears twice, as the place of the error and as the file that failed. For
            // the empty path the whole text is ": error X1507: failed to open source file: ''" and
            // a line end.
            EXPECT_EQ(compiled.Messages(), path + ": error X1507: failed to open source file: '" + path + "'\n");
        }
    }
}

TEST(D3DXCompileShaderFromFileA, MessagesNameTheFileAsGiven) {
    const std::string path = WriteSource("d3dx-broken.hlsl", "float4 main() : COLOR\n{\n    return y;\n}\n");
    Compiled compiled;
    compiled.result = D3DXCompileShaderFromFileA(path.c_str(), nullptr, nullptr, "main", "ps_3_0", 0, &compiled.code,
                                                 &compiled.errors, nullptr);
    EXPECT_EQ(compiled.result, D3DXERR_INVALIDDATA);
    // rfind with position 0 can only match at the very start, so this asks whether the messages
    // begin with the text and allows more after it. Column 12 is where y stands: four spaces,
    // "return" and one space take up the first 11.
    EXPECT_EQ(compiled.Messages().rfind(path + "(3,12): error X3004: undeclared identifier 'y'\n", 0), 0u)
        << compiled.Messages();
}

TEST(D3DXCompileShaderFromFileA, WithoutAnIncludeHandlerIncludesFilesBesideTheSource) {
    // Must be written before the compile below reads it. Both files go to the same temporary
    // directory, and the directive gives a bare name, so the header has to be looked up relative
    // to the source file.
    WriteSource("d3dx-colour.h", "#define COLOUR float4(0.25, 0.5, 0.75, 1.0)\n");
    const std::string path = WriteSource("d3dx-includes.hlsl",
                                         "#include \"d3dx-colour.h\"\n"
                                         "float4 main() : COLOR { return COLOUR; }\n");
    Compiled compiled;
    compiled.result = D3DXCompileShaderFromFileA(path.c_str(), nullptr, nullptr, "main", "ps_3_0", 0, &compiled.code,
                                                 &compiled.errors, nullptr);
    // Success also shows that the header's contents were used, since COLOUR is defined nowhere
    // else.
    EXPECT_EQ(compiled.result, D3D_OK) << compiled.Messages();

    const std::string missing = WriteSource("d3dx-missing-include.hlsl",
                                            "#include \"d3dx-no-such-header.h\"\n"
                                            "float4 main() : COLOR { return 1; }\n");
    Compiled failed;
    failed.result = D3DXCompileShaderFromFileA(missing.c_str(), nullptr, nullptr, "main", "ps_3_0", 0, &failed.code,
                                               &failed.errors, nullptr);
    EXPECT_EQ(failed.result, D3DXERR_INVALIDDATA);
    // The message quotes the name as the directive wrote it, without the directory. The search is
    // for a part of the text because the position in front of it is not what is tested.
    EXPECT_NE(failed.Messages().find("error X1507: failed to open source file: 'd3dx-no-such-header.h'"),
              std::string::npos)
        << failed.Messages();
}

TEST(D3DXCompileShader, MissingArgumentsAndUnknownProfilesFail) {
    // Shared by the three calls below, each of which has exactly one required argument null: the
    // profile, the source, then the path. It must still be null afterwards, so there is nothing to
    // release.
    ID3DXBuffer* code = nullptr;
    EXPECT_EQ(D3DXCompileShader(kGoodPixelShader, 10, nullptr, nullptr, "main", nullptr, 0, &code, nullptr, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCompileShader(nullptr, 10, nullptr, nullptr, "main", "ps_3_0", 0, &code, nullptr, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCompileShaderFromFileA(nullptr, nullptr, nullptr, "main", "ps_3_0", 0, &code, nullptr, nullptr),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(code, nullptr);

    // A profile that is given but unknown is a different failure from a null one: the result is
    // D3DXERR_INVALIDDATA instead of D3DERR_INVALIDCALL, and a message explains it.
    Compiled compiled;
    CompileMemory(compiled, kGoodPixelShader, "ps_9_9");
    EXPECT_EQ(compiled.result, D3DXERR_INVALIDDATA);
    EXPECT_NE(compiled.Messages().find("error X3506: unrecognized compiler target 'ps_9_9'"), std::string::npos);
}

// Hands out one file's text and records what was asked.
class OneFileInclude : public ID3DXInclude {
public:
    OneFileInclude(std::string name, std::string text) : name_(std::move(name)), text_(std::move(text)) {}

    // Lends a pointer into text_ without copying, so this object must outlive the compile and
    // text_ must not change meanwhile. The include type and the parent's data are ignored; only
    // the name decides.
    HRESULT STDMETHODCALLTYPE Open(D3DXINCLUDE_TYPE, LPCSTR pFileName, LPCVOID, LPCVOID* ppData,
                                   UINT* pBytes) override {
        // Recorded before the name is compared, so refused requests are listed too.
        opened.push_back(pFileName);
        if (name_ != pFileName) {
            return E_FAIL;
        }
        *ppData = text_.data();
        *pBytes = static_cast<UINT>(text_.size());
        return S_OK;
    }
    // Frees nothing, as the text belongs to this object. The pointer is kept so that a test can
    // compare it with Data(), the one Open handed out.
    HRESULT STDMETHODCALLTYPE Close(LPCVOID pData) override {
        closed.push_back(pData);
        return S_OK;
    }

    std::vector<std::string> opened;
    std::vector<LPCVOID> closed;
    const void* Data() const { return text_.data(); }

private:
    std::string name_;
    std::string text_;
};

TEST(D3DXCompileShader, DefinesAndTheIncludeHandlerReachThePreprocessor) {
    const std::string source =
        "#include \"value.h\"\n"
        "float4 main() : COLOR { return VALUE * SCALE; }\n";
    // The array is passed without a count; the pair of null pointers marks its end.
    const D3DXMACRO defines[] = {{"SCALE", "2"}, {nullptr, nullptr}};

    OneFileInclude include("value.h", "#define VALUE float4(1, 2, 3, 4)\n");
    Compiled compiled;
    CompileMemory(compiled, source, "ps_3_0", defines, &include);
    EXPECT_EQ(compiled.result, D3D_OK) << compiled.Messages();
    // Comparing whole vectors checks the number of calls as well: one open, and one close with the
    // very pointer that Open gave.
    EXPECT_EQ(include.opened, std::vector<std::string>{"value.h"});
    EXPECT_EQ(include.closed, std::vector<LPCVOID>{include.Data()});

    Compiled undefined;
    OneFileInclude again("value.h", "#define VALUE float4(1, 2, 3, 4)\n");
    CompileMemory(undefined, source, "ps_3_0", nullptr, &again);
    EXPECT_EQ(undefined.result, D3DXERR_INVALIDDATA);
    // Without the defines the include still supplies VALUE, so SCALE is the one name left
    // unresolved.
    EXPECT_NE(undefined.Messages().find("undeclared identifier 'SCALE'"), std::string::npos) << undefined.Messages();

    Compiled refused;
    OneFileInclude other("other.h", "");
    CompileMemory(refused, source, "ps_3_0", defines, &other);
    EXPECT_EQ(refused.result, D3DXERR_INVALIDDATA);
    EXPECT_NE(refused.Messages().find("error X1507: failed to open source file: 'value.h'"), std::string::npos)
        << refused.Messages();
    // A refused open handed out no data, so there must be no close to match it.
    EXPECT_TRUE(other.closed.empty());
}

TEST(D3DXCompileShader, PackingFlagsChooseRowsOrColumnsAndKeepLineNumbers) {
    const std::string source =
        "float4x4 t;\n"
        "float4 main(float4 p : POSITION) : POSITION { return mul(p, t); }\n";
    struct Case {
        DWORD flags;
        D3DXPARAMETER_CLASS expected;
    };
    // Columns are the default, and they also win when both flags are set; only the row-major flag
    // alone gives rows.
    for (const Case& c :
         {Case{0, D3DXPC_MATRIX_COLUMNS}, Case{D3DXSHADER_PACKMATRIX_ROWMAJOR, D3DXPC_MATRIX_ROWS},
          Case{D3DXSHADER_PACKMATRIX_COLUMNMAJOR, D3DXPC_MATRIX_COLUMNS},
          Case{D3DXSHADER_PACKMATRIX_ROWMAJOR | D3DXSHADER_PACKMATRIX_COLUMNMAJOR, D3DXPC_MATRIX_COLUMNS}}) {
        SCOPED_TRACE(c.flags);
        Compiled compiled;
        CompileMemory(compiled, source, "vs_3_0", nullptr, nullptr, c.flags);
        ASSERT_EQ(compiled.result, D3D_OK) << compiled.Messages();
        D3DXCONSTANT_DESC desc{};
        // Goes in as the room available at desc and comes back as the number of descriptions, so
        // it has to be set before the call.
        UINT count = 1;
        ASSERT_EQ(compiled.table->GetConstantDesc(compiled.table->GetConstantByName(nullptr, "t"), &desc, &count),
                  D3D_OK);
        EXPECT_EQ(desc.Class, c.expected);
    }

    Compiled broken;
    CompileMemory(broken, "float4x4 t;\nfloat4 main() : POSITION { return y; }\n", "vs_3_0", nullptr, nullptr,
                  D3DXSHADER_PACKMATRIX_ROWMAJOR);
    EXPECT_EQ(broken.result, D3DXERR_INVALIDDATA);
    EXPECT_EQ(broken.Messages().rfind("memory(2,", 0), 0u) << broken.Messages();
}

// D3DXSHADER_SKIPOPTIMIZATION hands back the code as generated, before the compiler's rewrites; without it
// the rewritten code comes back (here the repeated product is worked out once).
TEST(D3DXCompileShader, SkipOptimizationGivesTheCodeAsGenerated) {
    const std::string source =
        "float4 k;\n"
        "float4 main(float4 c : COLOR0) : COLOR { float4 a = c * k; return a + c * k; }\n";
    // The reference: calls the compiler directly, past the D3DX entry point, so that the output of
    // the two can be compared word for word.
    auto compilerCode = [&](bool skip) {
        hlsl::CompileOptions options;
        options.profile = "ps_3_0";
        options.entryPoint = "main";
        options.skipOptimization = skip;
        const hlsl::CompileResult result = hlsl::CompileSource(source, "memory", options);
        EXPECT_TRUE(result.succeeded) << result.messages;
        return result.code;
    };
    auto d3dxCode = [&](DWORD flags) {
        Compiled compiled;
        CompileMemory(compiled, source, "ps_3_0", nullptr, nullptr, flags);
        EXPECT_EQ(compiled.result, D3D_OK) << compiled.Messages();
        const auto* words = static_cast<const std::uint32_t*>(compiled.code->GetBufferPointer());
        // Copied out because compiled releases its buffer when the lambda returns. The buffer size
        // is in bytes, so 40 bytes make 10 words.
        return std::vector<std::uint32_t>(words, words + compiled.code->GetBufferSize() / sizeof(std::uint32_t));
    };
    const std::vector<std::uint32_t> generated = compilerCode(true);
    const std::vector<std::uint32_t> rewritten = compilerCode(false);
    // If both forms were equal, the comparisons below would hold whatever the flag did, so the
    // test stops here.
    ASSERT_NE(generated, rewritten);
    EXPECT_EQ(d3dxCode(D3DXSHADER_SKIPOPTIMIZATION), generated);
    EXPECT_EQ(d3dxCode(0), rewritten);
    // The shader has no matrix, so the packing flag has nothing to change; the skip flag must
    // still be noticed among other bits.
    EXPECT_EQ(d3dxCode(D3DXSHADER_SKIPOPTIMIZATION | D3DXSHADER_PACKMATRIX_ROWMAJOR), generated);
}

TEST(D3DXCompileShader, StructUniformsComeBackWithTheirMembersInTheTable) {
    const std::string source =
        "struct Light { float3 direction; float4 colour; };\n"
        "Light g_light;\n"
        "float4 main() : COLOR { return g_light.colour * g_light.direction.x; }\n";
    Compiled compiled;
    CompileMemory(compiled, source, "ps_3_0");
    ASSERT_EQ(compiled.result, D3D_OK) << compiled.Messages();
    ASSERT_NE(compiled.table, nullptr);

    D3DXCONSTANT_DESC desc{};
    UINT count = 1;
    ASSERT_EQ(compiled.table->GetConstantDesc(compiled.table->GetConstantByName(nullptr, "g_light"), &desc, &count),
              D3D_OK);
    EXPECT_STREQ(desc.Name, "g_light");
    EXPECT_EQ(desc.Class, D3DXPC_STRUCT);
    EXPECT_EQ(desc.StructMembers, 2u);

    // Members are reached by a dotted name from the top of the table. The shader reads both of
    // them, so neither is an unused value.
    for (const char* member : {"g_light.direction", "g_light.colour"}) {
        SCOPED_TRACE(member);
        D3DXHANDLE handle = compiled.table->GetConstantByName(nullptr, member);
        ASSERT_NE(handle, nullptr);
        // Set again each time round, since the previous call wrote to it.
        count = 1;
        ASSERT_EQ(compiled.table->GetConstantDesc(handle, &desc, &count), D3D_OK);
        EXPECT_EQ(desc.Class, D3DXPC_VECTOR);
    }
}

// Adds nothing to the fixture but a suite name: GoogleTest does not allow TEST and TEST_F in one
// suite, and D3DXCompileShader already uses TEST.
class CompileOnDevice : public DeviceFixture {};

// The samplers a compiled shader samples come back in the table's sampler set, and GetSamplerIndex gives
// the stage to SetTexture: a register(sN) binding's own, an array element's its array's plus its index.
TEST(D3DXCompileShader, SamplersGiveTheirStagesThroughTheTable) {
    Compiled compiled;
    CompileMemory(compiled,
                  "sampler2D plain; sampler pair[2] : register(s3); float4 k;\n"
                  "float4 main(float2 t : TEXCOORD0) : COLOR\n"
                  "{ return tex2D(plain, t) + tex2D(pair[1], t) * k; }\n",
                  "ps_3_0");
    ASSERT_EQ(compiled.result, D3D_OK) << compiled.Messages();
    ID3DXConstantTable* table = compiled.table;
    ASSERT_NE(table, nullptr);
    const D3DXHANDLE plain = table->GetConstantByName(nullptr, "plain");
    const D3DXHANDLE pair = table->GetConstantByName(nullptr, "pair");
    ASSERT_NE(plain, nullptr);
    ASSERT_NE(pair, nullptr);
    // plain has no binding and gets stage 0. pair is bound to s3, so its element 1 is at 3 + 1 =
    // 4. k is a float constant, not a sampler, and gives -1.
    EXPECT_EQ(table->GetSamplerIndex(plain), 0u);
    EXPECT_EQ(table->GetSamplerIndex(pair), 3u);
    EXPECT_EQ(table->GetSamplerIndex(table->GetConstantElement(pair, 1)), 4u);
    EXPECT_EQ(table->GetSamplerIndex(table->GetConstantByName(nullptr, "k")), static_cast<UINT>(-1));
    D3DXCONSTANT_DESC desc{};
    UINT count = 1;
    ASSERT_EQ(table->GetConstantDesc(pair, &desc, &count), D3D_OK);
    EXPECT_EQ(desc.RegisterSet, D3DXRS_SAMPLER);
    EXPECT_EQ(desc.Class, D3DXPC_OBJECT);
    // Declared with the plain sampler keyword, yet reported as a 2D sampler, which is how tex2D
    // reads it.
    EXPECT_EQ(desc.Type, D3DXPT_SAMPLER2D);
    // Only pair[1] is sampled, but the entry covers the whole array, s3 and s4.
    EXPECT_EQ(desc.RegisterCount, 2u);
    EXPECT_EQ(desc.Elements, 2u);
}

TEST_F(CompileOnDevice, CompiledCodeMakesAShaderAndItsTableSetsTheDeclaredDefaults) {
    const std::string path = WriteSource("d3dx-colour.hlsl", kGoodPixelShader);
    Compiled compiled;
    compiled.result = D3DXCompileShaderFromFileA(path.c_str(), nullptr, nullptr, "main", "ps_3_0", 0, &compiled.code,
                                                 &compiled.errors, &compiled.table);
    ASSERT_EQ(compiled.result, D3D_OK) << compiled.Messages();
    ASSERT_NE(compiled.code, nullptr);
    EXPECT_EQ(compiled.errors, nullptr);
    // The version token of ps_3_0: 0xFFFF in the high word marks a pixel shader, and 0x0300 is
    // major version 3, minor 0.
    EXPECT_EQ(compiled.Tokens()[0], 0xFFFF0300u);
    // The size worked out from the tokens must match the buffer's, so the buffer holds the shader
    // and nothing beyond it.
    EXPECT_EQ(compiled.code->GetBufferSize(), D3DXGetShaderSize(compiled.Tokens()));

    IDirect3DPixelShader9* shader = nullptr;
    EXPECT_EQ(device_->CreatePixelShader(compiled.Tokens(), &shader), D3D_OK);
    if (shader != nullptr) {
        shader->Release();
    }

    // The table that came with the compile and one read from the code agree.
    ID3DXConstantTable* read = nullptr;
    ASSERT_EQ(D3DXGetShaderConstantTable(compiled.Tokens(), &read), D3D_OK);
    const D3DXHANDLE handle = read->GetConstantByName(nullptr, "g_colorModifier");
    ASSERT_NE(handle, nullptr);
    D3DXCONSTANT_DESC desc{};
    UINT count = 1;
    ASSERT_EQ(read->GetConstantDesc(handle, &desc, &count), D3D_OK);
    EXPECT_EQ(desc.RegisterSet, D3DXRS_FLOAT4);
    EXPECT_EQ(desc.Class, D3DXPC_VECTOR);
    EXPECT_EQ(desc.Columns, 3u);
    EXPECT_NE(compiled.table->GetConstantByName(nullptr, "g_colorModifier"), nullptr);

    ASSERT_EQ(read->SetDefaults(device_), D3D_OK);
    // The register comes from the table, not from a fixed number, so the test holds wherever the
    // compiler places the constant.
    const std::array<float, 4> defaults = PixelF(desc.RegisterIndex);
    EXPECT_EQ(defaults[0], 0.25f);
    EXPECT_EQ(defaults[1], 0.5f);
    EXPECT_EQ(defaults[2], 1.0f);

    const float modifier[] = {0.5f, 1.0f, 1.0f};
    ASSERT_EQ(read->SetFloatArray(device_, handle, modifier, 3), D3D_OK);
    // Three floats were given for a float3, and the register's fourth component is expected to be
    // zero.
    EXPECT_EQ(PixelF(desc.RegisterIndex), (std::array<float, 4>{0.5f, 1.0f, 1.0f, 0.0f}));
    // Pixel and vertex constants are separate register files, so setting a pixel shader's constant
    // must leave the vertex register of the same index as it was.
    EXPECT_EQ(VertexF(desc.RegisterIndex)[0], kUntouched);
    // Obtained apart from the compile, so Compiled does not release this table.
    read->Release();
}

// D3DX matrices are used with row vectors; SetMatrix must place them so that mul(v, M) in the shader is v * M.
TEST_F(CompileOnDevice, SetMatrixMakesMulOfAVectorAndAMatrixTheRowVectorProduct) {
    Compiled vertex;
    CompileMemory(vertex,
                  "float4x4 g_transform;\n"
                  "float4 main(float4 position : POSITION) : POSITION { return mul(position, g_transform); }\n",
                  "vs_3_0");
    ASSERT_EQ(vertex.result, D3D_OK) << vertex.Messages();
    Compiled pixel;
    // Returning 1 fills all four components, so each covered pixel becomes 0xFFFFFFFF, easily told
    // from the opaque black of the clear.
    CompileMemory(pixel, "float4 main() : COLOR { return 1; }\n", "ps_3_0");
    ASSERT_EQ(pixel.result, D3D_OK) << pixel.Messages();

    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* pixelShader = nullptr;
    IDirect3DSurface9* target = nullptr;
    IDirect3DVertexBuffer9* buffer = nullptr;
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device_->CreateVertexShader(vertex.Tokens(), &vertexShader), D3D_OK);
    ASSERT_EQ(device_->CreatePixelShader(pixel.Tokens(), &pixelShader), D3D_OK);
    // The TRUE makes the target lockable, which the LockRect after the draw depends on.
    ASSERT_EQ(device_->CreateRenderTarget(64, 64, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr),
              D3D_OK);
    // The left half of clip space, as two triangles.
    const float corners[6][4] = {{-1, -1, 0, 1}, {-1, 1, 0, 1}, {0, 1, 0, 1},
                                 {-1, -1, 0, 1}, {0, 1, 0, 1},  {0, -1, 0, 1}};
    ASSERT_EQ(device_->CreateVertexBuffer(sizeof corners, 0, 0, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
    void* locked = nullptr;
    ASSERT_EQ(buffer->Lock(0, 0, &locked, 0), D3D_OK);
    std::memcpy(locked, corners, sizeof corners);
    buffer->Unlock();
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                                          D3DDECL_END()};
    ASSERT_EQ(device_->CreateVertexDeclaration(elements, &declaration), D3D_OK);

    device_->SetRenderTarget(0, target);
    // Depth testing and culling are off so that neither depth nor winding can drop a triangle; a
    // missing pixel then points to the matrix.
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetVertexDeclaration(declaration);
    // The stride is one corner, four floats or 16 bytes; the whole buffer is 96.
    device_->SetStreamSource(0, buffer, 0, sizeof corners[0]);
    device_->SetVertexShader(vertexShader);
    device_->SetPixelShader(pixelShader);

    // Moved one unit right, and squeezed vertically to half the height.
    const D3DXVECTOR3 translation(1.0f, 0.0f, 0.0f);
    const D3DXVECTOR3 scaling(1.0f, 0.5f, 1.0f);
    D3DXMATRIX transform;
    // The null arguments leave out rotation and centres, so a corner (x, y, 0, 1) becomes (x + 1,
    // y / 2, 0, 1). Placed the wrong way round, the translation would go into w instead of x and
    // the shape would stay in the left half.
    D3DXMatrixTransformation(&transform, nullptr, nullptr, &scaling, nullptr, nullptr, &translation);
    ASSERT_EQ(vertex.table->SetMatrix(device_, vertex.table->GetConstantByName(nullptr, "g_transform"), &transform),
              D3D_OK);
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 2), D3D_OK);
    ASSERT_EQ(device_->EndScene(), D3D_OK);

    D3DLOCKED_RECT pixels{};
    ASSERT_EQ(target->LockRect(&pixels, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Pitch is in bytes and may be more than 64 * 4, so the row is found by stepping bytes and
    // only then is x counted in pixels. Usable only until UnlockRect.
    auto at = [&](int x, int y) {
        return static_cast<const DWORD*>(
            static_cast<const void*>(static_cast<const unsigned char*>(pixels.pBits) + y * pixels.Pitch))[x];
    };
    // The moved shape spans x from 0 to 1 and y from -0.5 to 0.5, which on 64 by 64 pixels is
    // columns 32 to 63 and rows 16 to 47. The four samples lie well away from those edges, so
    // rounding cannot affect them.
    EXPECT_EQ(at(16, 32), 0xFF000000u);  // left half: moved away
    EXPECT_EQ(at(48, 32), 0xFFFFFFFFu);  // right half, middle rows: covered
    EXPECT_EQ(at(48, 4), 0xFF000000u);   // right half, top rows: squeezed away
    EXPECT_EQ(at(48, 60), 0xFF000000u);
    target->UnlockRect();

    // Gives back the test's own references in the reverse order of creation. No null check is
    // needed, as each creation was asserted.
    for (IUnknown* object :
         {static_cast<IUnknown*>(declaration), static_cast<IUnknown*>(buffer), static_cast<IUnknown*>(target),
          static_cast<IUnknown*>(pixelShader), static_cast<IUnknown*>(vertexShader)}) {
        object->Release();
    }
}

}  // namespace
}  // namespace d3dx_tests
