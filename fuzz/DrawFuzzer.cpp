// Device draws with fuzzed declarations, vertex and index buffers, strides, offsets, viewports, render
// states and draw arguments, on a small offscreen target. Every call may fail; none may crash, read or
// write outside its buffers, or leak. Shaders run as compiled code from the first draw (sm3_control is linked
// in, as in the tests), for the instruction set KORV_SHADERS names (avx2, sse2; the best by default).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/hlsl/Compiler.hpp"
#include "platform/windows/TestControls.hpp"
#include "testing/OffscreenWindow.hpp"

namespace {

// Made once and kept for the whole run; held through a pointer that is never destroyed, so that the leak
// check at exit still finds them reachable.
IDirect3DDevice9* g_device = nullptr;
auto& g_vertexShaders = *new std::vector<IDirect3DVertexShader9*>;
auto& g_pixelShaders = *new std::vector<IDirect3DPixelShader9*>;

// The input semantics here are the ones the declaration fuzzing draws its usages from; a shader
// that reads another semantic needs that usage added to the list in LLVMFuzzerTestOneInput, or few
// inputs will feed it.
const char* const kVertexSources[] = {
    "float4 main(float4 p : POSITION) : POSITION { return p; }",
    "struct O { float4 p : POSITION; float4 c : COLOR0; float2 t : TEXCOORD0; };\n"
    "O main(float4 p : POSITION, float4 c : COLOR0, float2 t : TEXCOORD0, float3 n : NORMAL) {\n"
    "  O o; o.p = p + float4(n, 0); o.c = c; o.t = t; return o; }",
    "float4x4 m; struct O { float4 p : POSITION; float4 c : COLOR0; float f : FOG; };\n"
    "O main(float3 p : POSITION, float4 c : COLOR0, float4 w : BLENDWEIGHT) {\n"
    "  O o; o.p = mul(float4(p, 1), m) * w.x; o.c = c * w; o.f = w.y; return o; }",
};
// Picked independently of the vertex shader, so a pixel shader may read a COLOR0 or TEXCOORD0 that
// the vertex shader does not write.
const char* const kPixelSources[] = {
    "float4 main() : COLOR { return float4(1, 0.5, 0.25, 1); }",
    "float4 main(float4 c : COLOR0, float2 t : TEXCOORD0) : COLOR { clip(c.a - 0.5); return c * t.x; }",
    "float4 main(float4 c : COLOR0, float2 vpos : VPOS) : COLOR { return c + frac(vpos.xyxy / 7); }",
};

template <class Shader>
void Build(const char* source, const char* profile, std::vector<Shader*>& into) {
    hlsl::CompileOptions options;
    options.profile = profile;
    const hlsl::CompileResult result = hlsl::CompileSource(source, "draw.hlsl", options);
    // The sources are fixed, so a failure here can't come from the fuzzed input; it stops the run
    // at startup instead of leaving a shorter list to pick from.
    if (!result.succeeded) {
        std::fprintf(stderr, "draw fuzzer shader does not compile:\n%s", result.messages.c_str());
        std::abort();
    }
    Shader* shader = nullptr;
    HRESULT created;
    // Decided at compile time, because each create call takes only its own shader interface and
    // the other branch would not compile for this Shader.
    if constexpr (std::is_same_v<Shader, IDirect3DVertexShader9>)
        created = g_device->CreateVertexShader(reinterpret_cast<const DWORD*>(result.code.data()), &shader);
    else
        created = g_device->CreatePixelShader(reinterpret_cast<const DWORD*>(result.code.data()), &shader);
    if (created != D3D_OK) std::abort();
    into.push_back(shader);
}

const float kFloats[] = {0.0f, 1.0f, -1.0f, 0.5f, 2.0f, 1e-7f, 1e30f, -1e30f, INFINITY, NAN, 0.999f, -0.5f};

// Turns the input into a sequence of choices. Past the end Byte gives 0, so a short or empty input
// still describes a complete run and no caller has to check what is left.
class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    std::uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    std::uint16_t Word() { return std::uint16_t(Byte() | Byte() << 8); }
    std::uint32_t Dword() { return std::uint32_t(Word()) | std::uint32_t(Word()) << 16; }
    float Float() { return kFloats[Byte() % (sizeof kFloats / sizeof kFloats[0])]; }
    // Bytes for a buffer: what is left of the input, repeated.
    void Fill(std::uint8_t* out, std::size_t count) {
        // Leaves at_ where it is, so the choices read after a Fill come from the same bytes that
        // filled the buffer. With three bytes left the pattern is 0 1 2 0 1 2; with none left the
        // buffer counts up from 0 and wraps at 256.
        const std::size_t left = at_ < size_ ? size_ - at_ : 0;
        for (std::size_t i = 0; i < count; ++i) out[i] = left != 0 ? data_[at_ + i % left] : std::uint8_t(i);
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    win32::test::UseOffscreenDisplay();
    win32::test::Reset();
    HWND window = d3d9::test::OpenOffscreenWindow("Draw Fuzzer", 70, 90);
    IDirect3D9* direct3D = Direct3DCreate9(D3D_SDK_VERSION);
    if (window == nullptr || direct3D == nullptr) std::abort();
    D3DPRESENT_PARAMETERS parameters = d3d9::test::WindowedParameters(window, 48, 40, true);
    if (direct3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                               &parameters, &g_device) != D3D_OK)
        std::abort();
    // Needs g_device, so it comes after CreateDevice.
    for (const char* source : kVertexSources) Build(source, "vs_3_0", g_vertexShaders);
    for (const char* source : kPixelSources) Build(source, "ps_3_0", g_pixelShaders);
    return 0;
}

// The order of the reads is the input format: adding, removing or moving one changes what every
// saved input means from that point on.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Reader in(data, size);
    // One reference for each object created in this run, released at the end; only successful
    // creations are added.
    std::vector<IUnknown*> made;

    D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH + 2];
    // At most 6 elements, so the end marker written at elements[count] stays well inside the
    // array.
    const int count = in.Byte() % 7;
    for (int e = 0; e < count; ++e) {
        const std::uint8_t stream = in.Byte();
        // Usually stream 0 or 1, the two bound below; bytes from 200 up go through unchanged, so 7
        // gives stream 1 and 201 stays 201.
        elements[e].Stream = stream < 200 ? stream % 2 : stream;
        // Usually a multiple of 4 up to 60; otherwise any 16-bit value, possibly unaligned or past
        // the stride.
        elements[e].Offset = in.Byte() < 240 ? (in.Byte() % 16) * 4 : in.Word();
        const std::uint8_t type = in.Byte();
        elements[e].Type = type < 240 ? type % 18 : type;
        elements[e].Method = in.Byte() < 250 ? 0 : 1;
        const std::uint8_t usage = in.Byte();
        const std::uint8_t usages[] = {D3DDECLUSAGE_POSITION, D3DDECLUSAGE_COLOR,       D3DDECLUSAGE_TEXCOORD,
                                       D3DDECLUSAGE_NORMAL,   D3DDECLUSAGE_BLENDWEIGHT, D3DDECLUSAGE_FOG};
        elements[e].Usage = usage < 240 ? usages[usage % 6] : usage % 16;
        elements[e].UsageIndex = in.Byte() % 3;
    }
    elements[count] = D3DDECL_END();
    IDirect3DVertexDeclaration9* declaration = nullptr;
    // A refused declaration is not fatal: the run goes on to the draws, which must cope with that
    // too.
    if (g_device->CreateVertexDeclaration(elements, &declaration) == D3D_OK) made.push_back(declaration);
    g_device->SetVertexDeclaration(declaration);

    for (UINT stream = 0; stream < 2; ++stream) {
        // 1 to 2048 bytes, deliberately not tied to the stride or offset, so vertices can straddle
        // or lie beyond the end of the buffer.
        const UINT length = in.Word() % 2048 + 1;
        const UINT stride = in.Byte() < 230 ? (in.Byte() % 12) * 4 : in.Word();
        const UINT offset = (in.Byte() % 8) * 4;
        IDirect3DVertexBuffer9* buffer = nullptr;
        // Skipping leaves this stream unbound, since the previous run cleared it, and also skips
        // the reads that choose the contents.
        if (g_device->CreateVertexBuffer(length, D3DUSAGE_WRITEONLY, 0, D3DPOOL_MANAGED, &buffer, nullptr) != D3D_OK)
            continue;
        made.push_back(buffer);
        void* bytes = nullptr;
        if (buffer->Lock(0, 0, &bytes, 0) == D3D_OK) {
            // Mostly small floats, so that triangles land on the target; raw bytes otherwise.
            if (in.Byte() % 2 == 0) {
                auto* floats = static_cast<float*>(bytes);
                // A signed byte over 64 spans -2 to just under 2, so 32 becomes 0.5. The division
                // rounds down, so up to three bytes at the end are not written.
                for (UINT i = 0; i < length / 4; ++i) floats[i] = float(std::int8_t(in.Byte())) / 64.0f;
            } else {
                in.Fill(static_cast<std::uint8_t*>(bytes), length);
            }
            buffer->Unlock();
        }
        g_device->SetStreamSource(stream, buffer, offset, stride);
    }

    const D3DFORMAT indexFormat = in.Byte() % 2 == 0 ? D3DFMT_INDEX16 : D3DFMT_INDEX32;
    const UINT indexLength = in.Word() % 1024 + 2;
    IDirect3DIndexBuffer9* indices = nullptr;
    if (g_device->CreateIndexBuffer(indexLength, 0, indexFormat, D3DPOOL_MANAGED, &indices, nullptr) == D3D_OK) {
        made.push_back(indices);
        void* bytes = nullptr;
        if (indices->Lock(0, 0, &bytes, 0) == D3D_OK) {
            auto* out = static_cast<std::uint8_t*>(bytes);
            // Even bytes get 0 to 23; odd ones stay 0 unless a further byte is below 16. A 16-bit
            // index is thus mostly under 24 but can reach 23 * 256 + 23 = 5911, while a 32-bit one
            // usually has its third byte set too and lands far outside the buffers.
            for (UINT i = 0; i < indexLength; ++i) out[i] = i % 2 == 0 || in.Byte() < 16 ? in.Byte() % 24 : 0;
            indices->Unlock();
        }
    }
    g_device->SetIndices(in.Byte() < 250 ? indices : nullptr);

    // Braces evaluate the reads left to right. The ranges exceed the 48 by 40 target and include
    // zero sizes, and the depths may be infinite or NaN.
    D3DVIEWPORT9 viewport{in.Byte() % 50u, in.Byte() % 50u, in.Byte() % 60u, in.Byte() % 60u, in.Float(), in.Float()};
    g_device->SetViewport(&viewport);
    // The device outlives the run, so these states are set for every input; one set only sometimes
    // would carry over and make a failure depend on earlier inputs. Some ranges include 0, which
    // is not a valid cull mode or comparison.
    g_device->SetRenderState(D3DRS_CULLMODE, in.Byte() % 4);
    g_device->SetRenderState(D3DRS_ZENABLE, in.Byte() % 3);
    g_device->SetRenderState(D3DRS_ZFUNC, in.Byte() % 9);
    g_device->SetRenderState(D3DRS_ALPHABLENDENABLE, in.Byte() % 2);
    g_device->SetRenderState(D3DRS_COLORWRITEENABLE, in.Byte() % 16);
    g_device->SetRenderState(D3DRS_SCISSORTESTENABLE, in.Byte() % 2);
    RECT scissor{LONG(in.Byte() % 60), LONG(in.Byte() % 60), LONG(in.Byte() % 60), LONG(in.Byte() % 60)};
    g_device->SetScissorRect(&scissor);
    g_device->SetVertexShader(g_vertexShaders[in.Byte() % g_vertexShaders.size()]);
    g_device->SetPixelShader(g_pixelShaders[in.Byte() % g_pixelShaders.size()]);
    float matrix[16];
    for (float& value : matrix) value = in.Float();
    g_device->SetVertexShaderConstantF(0, matrix, 4);

    g_device->BeginScene();
    for (int draw = 0; draw < 3; ++draw) {
        // 0 to 7, one value beyond the valid primitive types 1 to 6 at each end.
        const auto type = D3DPRIMITIVETYPE(in.Byte() % 8);
        if (in.Byte() % 2 == 0) {
            g_device->DrawPrimitive(type, in.Word() % 512, in.Word() % 256);
        } else {
            // The cast keeps the sign, giving -63 to 63, so a negative base can take small indices
            // below vertex 0.
            const INT base = std::int16_t(in.Word()) % 64;
            // Not derived from the indices, so the vertex range the draw announces may not be the
            // one it uses.
            const UINT minimum = in.Byte() % 32;
            const UINT vertices = in.Byte() % 64;
            const UINT start = in.Word() % 1024;
            g_device->DrawIndexedPrimitive(type, base, minimum, vertices, start, in.Word() % 256);
        }
    }
    g_device->EndScene();

    // The device holds references to what is bound; unbinding first lets the releases below free
    // the objects and starts the next input with empty streams and no indices.
    g_device->SetVertexDeclaration(nullptr);
    g_device->SetStreamSource(0, nullptr, 0, 0);
    g_device->SetStreamSource(1, nullptr, 0, 0);
    g_device->SetIndices(nullptr);
    for (IUnknown* object : made) object->Release();
    return 0;
}
