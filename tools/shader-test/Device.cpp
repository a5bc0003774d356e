// The runner's device, render target, quad and read-back.
#include "tools/shader-test/Device.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "testing/OffscreenWindow.hpp"

namespace shader_test {
namespace {

// The vertex shader a file gets when it brings none: the position through unchanged.
constexpr std::string_view kDefaultVertexShader =
    "float4 main(float4 position : POSITION) : POSITION\n"
    "{\n"
    "    return position;\n"
    "}\n";

// ps_3_0, mov oC0, c0: written out so that clearing depends on nothing but the device.
constexpr DWORD kFillShader[] = {0xFFFF0300, 0x02000001, 0x800F0800, 0xA0E40000, 0x0000FFFF};

// One triangle larger than the target, so that every pixel is covered and no edge crosses it.
constexpr float kQuad[3][4] = {{-2.0f, -2.0f, 0.0f, 1.0f}, {-2.0f, 4.0f, 0.0f, 1.0f}, {4.0f, -2.0f, 0.0f, 1.0f}};

// Takes the pointer by reference and nulls it, so a second call on the same member does nothing.
// StartFile, UseTarget and the destructor rely on this to release members that may never have been
// set.
template <typename T>
void Release(T*& object) {
    if (object != nullptr) {
        object->Release();
        object = nullptr;
    }
}

// Turns a failed HRESULT into a message and returns true, which lets Open chain its calls with ||
// and stop at the first failure. An HRESULT of 0x8876086C from CreateDevice gives "CreateDevice
// failed with 0x8876086C". On success `error` is left as it was.
bool Failed(HRESULT result, const char* what, std::string& error) {
    if (SUCCEEDED(result)) {
        return false;
    }
    char code[16];
    std::snprintf(code, sizeof code, "%08X", static_cast<unsigned>(result));
    error = std::string(what) + " failed with 0x" + code;
    return true;
}

}  // namespace

// Works after an Open that stopped halfway, since each member starts null. The order matters: the
// device's objects go first, then the device, then the Direct3D object, and the window last
// because the device was created on it.
Device::~Device() {
    for (IDirect3DTexture9*& texture : textures_) Release(texture);
    Release(fillShader_);
    Release(defaultVertexShader_);
    Release(declaration_);
    Release(quad_);
    Release(ownReadBack_);
    Release(ownTarget_);
    Release(readBack_);
    Release(target_);
    Release(device_);
    Release(direct3D_);
    if (window_ != nullptr) {
        DestroyWindow(window_);
    }
}

// Must succeed before any other method is called, as they use device_ unchecked. It creates the
// float target but does not select it; StartFile does that, so StartFile has to run before the
// first draw.
bool Device::Open(std::string& error) {
    window_ = d3d9::test::OpenOffscreenWindow("Shader Test", kTargetWidth, kTargetHeight);
    if (window_ == nullptr) {
        error = "CreateWindowExA failed";
        return false;
    }
    direct3D_ = Direct3DCreate9(D3D_SDK_VERSION);
    if (direct3D_ == nullptr) {
        error = "Direct3DCreate9 failed";
        return false;
    }
    D3DPRESENT_PARAMETERS parameters = d3d9::test::WindowedParameters(window_, kTargetWidth, kTargetHeight, false);
    // Each call needs the device made by the first one; || evaluates left to right and stops at
    // the first failure, so device_ is never used while null. The read-back surface repeats the
    // target's size and format because GetRenderTargetData copies only between matching surfaces.
    if (Failed(direct3D_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                       &parameters, &device_),
               "CreateDevice", error) ||
        Failed(device_->CreateRenderTarget(kTargetWidth, kTargetHeight, D3DFMT_A32B32G32R32F, D3DMULTISAMPLE_NONE, 0,
                                           FALSE, &target_, nullptr),
               "CreateRenderTarget", error) ||
        Failed(device_->CreateOffscreenPlainSurface(kTargetWidth, kTargetHeight, D3DFMT_A32B32G32R32F,
                                                    D3DPOOL_SYSTEMMEM, &readBack_, nullptr),
               "CreateOffscreenPlainSurface", error) ||
        Failed(device_->CreateVertexBuffer(sizeof kQuad, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &quad_, nullptr),
               "CreateVertexBuffer", error)) {
        return false;
    }
    void* vertices = nullptr;
    if (Failed(quad_->Lock(0, 0, &vertices, 0), "Lock", error)) {
        return false;
    }
    std::memcpy(vertices, kQuad, sizeof kQuad);
    quad_->Unlock();
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        D3DDECL_END(),
    };
    if (Failed(device_->CreateVertexDeclaration(elements, &declaration_), "CreateVertexDeclaration", error) ||
        Failed(device_->CreatePixelShader(kFillShader, &fillShader_), "CreatePixelShader", error)) {
        return false;
    }
    // Compile needs device_ to create the shader object, so this cannot come earlier. The
    // reference it returns passes to defaultVertexShader_ and is released in the destructor.
    CompiledShader vertexShader = Compile(kDefaultVertexShader, false, 0);
    if (!vertexShader.compiled || vertexShader.shader == nullptr) {
        error = "the default vertex shader does not build: " + vertexShader.messages;
        return false;
    }
    defaultVertexShader_ = static_cast<IDirect3DVertexShader9*>(vertexShader.shader);
    pixels_.resize(std::size_t(kTargetWidth) * kTargetHeight * 4);
    return true;
}

// Undoes what an earlier file may have changed: target, render states, shaders, textures and
// samplers. Constants are not reset here. The closing Clear also marks the cached pixels as stale.
void Device::StartFile() {
    // The default target is selected before the file's own one is released, so the device is no
    // longer drawing to a surface that is being given up.
    device_->SetRenderTarget(0, target_);
    Release(ownReadBack_);
    Release(ownTarget_);
    format_ = D3DFMT_A32B32G32R32F;
    width_ = kTargetWidth;
    height_ = kTargetHeight;
    // Direct3D 9 requires a bound depth surface to be at least as large as the render target. With
    // none bound, UseTarget is free to choose any size.
    device_->SetDepthStencilSurface(nullptr);
    device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device_->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device_->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    device_->SetRenderState(D3DRS_SCISSORTESTENABLE, FALSE);
    SetAlphaTest(false, D3DCMP_ALWAYS, 0.0f);
    device_->SetVertexShader(nullptr);
    device_->SetPixelShader(nullptr);
    for (UINT stage = 0; stage < textures_.size(); ++stage) {
        // The sampler is emptied before our reference goes, because the device keeps its own
        // reference to a texture while it is set.
        device_->SetTexture(stage, nullptr);
        Release(textures_[stage]);
        SetSampler(stage, {D3DTEXF_POINT, D3DTEXF_POINT, D3DTEXF_NONE},
                   {D3DTADDRESS_WRAP, D3DTADDRESS_WRAP, D3DTADDRESS_WRAP});
    }
    Clear({0.0f, 0.0f, 0.0f, 0.0f});
}

// Builds a complete texture first and replaces the one in textures_ only when everything has
// succeeded. On failure the new texture is released and the stage's old entry stays.
HRESULT Device::SetTexture(UINT stage, D3DFORMAT format, UINT width, UINT height, UINT levels,
                           const std::vector<float>& texels) {
    if (stage >= textures_.size()) {
        return D3DERR_INVALIDCALL;
    }
    const UINT channels = format == D3DFMT_A32B32G32R32F ? 4 : format == D3DFMT_G32R32F ? 2 : 1;
    IDirect3DTexture9* texture = nullptr;
    HRESULT result = device_->CreateTexture(width, height, levels, 0, format, D3DPOOL_MANAGED, &texture, nullptr);
    // Runs on across rows and levels without restarting. A 4x2 D3DFMT_G32R32F texture with two
    // levels takes 4*2*2 = 16 floats for level 0 and 2*1*2 = 4 for level 1, 20 in all.
    std::size_t next = 0;
    for (UINT level = 0; SUCCEEDED(result) && level < levels; ++level) {
        // Each level halves both sides, rounding down but never below 1: 8x2 goes to 4x1, then
        // 2x1, then 1x1.
        const UINT w = std::max(1u, width >> level), h = std::max(1u, height >> level);
        D3DLOCKED_RECT locked{};
        result = texture->LockRect(level, &locked, nullptr, 0);
        if (FAILED(result)) {
            break;
        }
        for (UINT y = 0; y < h; ++y) {
            // Rows are stepped by Pitch in bytes, not by width, since the driver may pad each row.
            auto* row = reinterpret_cast<float*>(static_cast<unsigned char*>(locked.pBits) + y * locked.Pitch);
            for (UINT k = 0; k < w * channels; ++k) {
                // When `texels` is too short the rest is filled with 0; surplus values are
                // ignored.
                row[k] = next < texels.size() ? texels[next] : 0.0f;
                ++next;
            }
        }
        result = texture->UnlockRect(level);
    }
    if (SUCCEEDED(result)) {
        result = device_->SetTexture(stage, texture);
    }
    if (FAILED(result)) {
        Release(texture);
        return result;
    }
    Release(textures_[stage]);
    textures_[stage] = texture;
    return D3D_OK;
}

// Sets filter and address mode in pairs, min with U, mag with V, mip with W, and stops at the
// first failure. States set before that failure remain in force.
HRESULT Device::SetSampler(UINT stage, const std::array<D3DTEXTUREFILTERTYPE, 3>& minMagMip,
                           const std::array<D3DTEXTUREADDRESS, 3>& uvw) {
    const D3DSAMPLERSTATETYPE filters[] = {D3DSAMP_MINFILTER, D3DSAMP_MAGFILTER, D3DSAMP_MIPFILTER};
    const D3DSAMPLERSTATETYPE addresses[] = {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_ADDRESSW};
    HRESULT result = D3D_OK;
    for (int i = 0; i < 3 && SUCCEEDED(result); ++i) {
        result =
            device_->SetSamplerState(stage, filters[i], static_cast<DWORD>(minMagMip[static_cast<std::size_t>(i)]));
        if (SUCCEEDED(result)) {
            result =
                device_->SetSamplerState(stage, addresses[i], static_cast<DWORD>(uvw[static_cast<std::size_t>(i)]));
        }
    }
    return result;
}

// Creates and selects the new pair of surfaces before touching the members, so a failure leaves
// the earlier target, format and size in use. The final Clear gives the new surface defined
// contents and makes Pixels read again.
HRESULT Device::UseTarget(D3DFORMAT format, UINT width, UINT height) {
    IDirect3DSurface9* target = nullptr;
    IDirect3DSurface9* readBack = nullptr;
    HRESULT result =
        device_->CreateRenderTarget(width, height, format, D3DMULTISAMPLE_NONE, 0, FALSE, &target, nullptr);
    if (SUCCEEDED(result)) {
        result = device_->CreateOffscreenPlainSurface(width, height, format, D3DPOOL_SYSTEMMEM, &readBack, nullptr);
    }
    if (SUCCEEDED(result)) {
        result = device_->SetRenderTarget(0, target);
    }
    if (FAILED(result)) {
        Release(readBack);
        Release(target);
        return result;
    }
    Release(ownReadBack_);
    Release(ownTarget_);
    ownTarget_ = target;
    ownReadBack_ = readBack;
    format_ = format;
    width_ = width;
    height_ = height;
    return Clear({0.0f, 0.0f, 0.0f, 0.0f});
}

// Reports two separate outcomes: `compiled` says whether the source built, `created` whether the
// device accepted the result. When the source does not build, `created` keeps its initial E_FAIL
// and `shader` stays null.
CompiledShader Device::Compile(std::string_view source, bool pixel, DWORD flags) {
    CompiledShader result;
    ID3DXBuffer* code = nullptr;
    ID3DXBuffer* messages = nullptr;
    const HRESULT compiled = D3DXCompileShader(source.data(), static_cast<UINT>(source.size()), nullptr, nullptr,
                                               "main", pixel ? "ps_3_0" : "vs_3_0", flags, &code, &messages, nullptr);
    // Read whether or not compilation succeeded, since warnings come through the same buffer. The
    // text is copied before the buffer is released.
    if (messages != nullptr) {
        result.messages = static_cast<const char*>(messages->GetBufferPointer());
        messages->Release();
    }
    result.compiled = SUCCEEDED(compiled) && code != nullptr;
    if (result.compiled) {
        const DWORD* tokens = static_cast<const DWORD*>(code->GetBufferPointer());
        if (pixel) {
            IDirect3DPixelShader9* shader = nullptr;
            result.created = device_->CreatePixelShader(tokens, &shader);
            result.shader = shader;
        } else {
            IDirect3DVertexShader9* shader = nullptr;
            result.created = device_->CreateVertexShader(tokens, &shader);
            result.shader = shader;
        }
    }
    // The bytecode can go at once: the device takes its own copy when it creates the shader.
    if (code != nullptr) {
        code->Release();
    }
    return result;
}

// Only whole registers are uploaded: 10 floats fill c0 and c1, and the last two are dropped. Fewer
// than four floats change nothing. Registers not covered keep their earlier values.
void Device::SetConstants(const std::vector<float>& floats) {
    const UINT registers = static_cast<UINT>(floats.size() / 4);
    if (registers == 0) {
        return;
    }
    // The same values go to both shaders, cut to what each can hold: 256 float registers for
    // vs_3_0 and 224 for ps_3_0. A larger count would make the call fail as a whole.
    device_->SetVertexShaderConstantF(0, floats.data(), std::min<UINT>(registers, 256));
    device_->SetPixelShaderConstantF(0, floats.data(), std::min<UINT>(registers, 224));
}

// Binds declaration, stream and shaders anew each time, because DrawVertices detaches the streams
// it used and leaves its own shaders set. The stride is one kQuad row, four floats or 16 bytes.
HRESULT Device::DrawQuad(IDirect3DVertexShader9* vertexShader, IDirect3DPixelShader9* pixelShader) {
    pixelsValid_ = false;
    device_->SetVertexDeclaration(declaration_);
    device_->SetStreamSource(0, quad_, 0, sizeof kQuad[0]);
    device_->SetVertexShader(vertexShader != nullptr ? vertexShader : defaultVertexShader_);
    device_->SetPixelShader(pixelShader);
    return Draw(D3DPT_TRIANGLELIST, 1);
}

// Shared by DrawQuad and DrawVertices, which set up all the state beforehand. It returns the first
// failure among scene, draw and present, but presents even when the scene or the draw failed.
HRESULT Device::Draw(D3DPRIMITIVETYPE type, UINT primitives) {
    HRESULT result = device_->BeginScene();
    if (SUCCEEDED(result)) {
        result = device_->DrawPrimitive(type, 0, primitives);
        const HRESULT ended = device_->EndScene();
        if (SUCCEEDED(result)) {
            result = ended;
        }
    }
    // Each draw is a frame of its own: presenting ends it, so that a draw the device stopped for running too
    // long fails its own probes and leaves the draws of later tests alone.
    const HRESULT presented = device_->Present(nullptr, nullptr, nullptr, nullptr);
    if (SUCCEEDED(result)) {
        result = presented;
    }
    return result;
}

HRESULT Device::DrawVertices(const std::vector<D3DVERTEXELEMENT9>& elements, const std::vector<VertexStream>& streams,
                             D3DPRIMITIVETYPE type, UINT vertices, IDirect3DVertexShader9* vertexShader,
                             IDirect3DPixelShader9* pixelShader) {
    pixelsValid_ = false;
    // A list uses three vertices per triangle, so 7 vertices give 2 and the last is left over.
    // Other types are counted as strips or fans, where each vertex after the second adds one: 5
    // vertices give 3.
    const UINT primitives = type == D3DPT_TRIANGLELIST ? vertices / 3 : vertices >= 2 ? vertices - 2 : 0;
    if (primitives == 0) {
        return D3D_OK;  // too few vertices for a triangle: nothing to draw, and nothing wrong
    }
    std::vector<D3DVERTEXELEMENT9> declared = elements;
    declared.push_back(D3DDECL_END());
    IDirect3DVertexDeclaration9* declaration = nullptr;
    HRESULT result = device_->CreateVertexDeclaration(declared.data(), &declaration);
    std::vector<IDirect3DVertexBuffer9*> buffers;
    for (const VertexStream& stream : streams) {
        if (FAILED(result)) {
            break;
        }
        IDirect3DVertexBuffer9* buffer = nullptr;
        result = device_->CreateVertexBuffer(static_cast<UINT>(stream.bytes.size()), D3DUSAGE_WRITEONLY, 0,
                                             D3DPOOL_DEFAULT, &buffer, nullptr);
        if (FAILED(result)) {
            break;
        }
        // Stored before the lock is tried, so the clean-up below releases it even if locking
        // fails. Buffers are added in stream order without gaps, which keeps buffers[i] matched to
        // streams[i].
        buffers.push_back(buffer);
        void* data = nullptr;
        result = buffer->Lock(0, 0, &data, 0);
        if (SUCCEEDED(result)) {
            std::memcpy(data, stream.bytes.data(), stream.bytes.size());
            buffer->Unlock();
            result = device_->SetStreamSource(stream.slot, buffer, 0, stream.stride);
        }
    }
    if (SUCCEEDED(result)) {
        device_->SetVertexDeclaration(declaration);
        device_->SetVertexShader(vertexShader != nullptr ? vertexShader : defaultVertexShader_);
        device_->SetPixelShader(pixelShader);
        result = Draw(type, primitives);
    }
    // Runs after success and failure alike. The device holds a reference to each bound buffer, so
    // unbinding comes first to let Release actually free it.
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        device_->SetStreamSource(streams[i].slot, nullptr, 0, 0);
        buffers[i]->Release();
    }
    // Puts the quad's declaration back so that the device lets go of the temporary one before it
    // is released.
    device_->SetVertexDeclaration(declaration_);
    Release(declaration);
    return result;
}

// Has two paths: the device's own clear when each channel is exactly 0 or 1, otherwise a
// full-target draw with fillShader_. Opaque red (1, 0, 0, 1) becomes 0xFFFF0000 and takes the
// first; a channel of 0.5 or 2 takes the second.
HRESULT Device::Clear(const std::array<float, 4>& rgba) {
    pixelsValid_ = false;
    bool exact = true;
    for (float channel : rgba) {
        exact = exact && (channel == 0.0f || channel == 1.0f);
    }
    if (exact) {
        const auto byte = [](float channel) { return channel == 1.0f ? 0xFF : 0x00; };
        return device_->Clear(0, nullptr, D3DCLEAR_TARGET,
                              D3DCOLOR_ARGB(byte(rgba[3]), byte(rgba[0]), byte(rgba[1]), byte(rgba[2])), 1.0f, 0);
    }
    // A float target holds colours no D3DCOLOR can give: draw them, with the alpha test out of the way.
    DWORD alphaTest = FALSE;
    device_->GetRenderState(D3DRS_ALPHATESTENABLE, &alphaTest);
    device_->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    // The drawn path overwrites pixel constant c0 and leaves the quad's shaders and stream bound,
    // so constants for a later draw have to be set after the clear. Only the alpha test is
    // restored.
    device_->SetPixelShaderConstantF(0, rgba.data(), 1);
    const HRESULT result = DrawQuad(nullptr, fillShader_);
    device_->SetRenderState(D3DRS_ALPHATESTENABLE, alphaTest);
    return result;
}

HRESULT Device::SetAlphaTest(bool enabled, D3DCMPFUNC function, float reference) {
    const float scaled = std::round(std::fmin(std::fmax(reference, 0.0f), 1.0f) * 255.0f);
    HRESULT result = device_->SetRenderState(D3DRS_ALPHATESTENABLE, enabled ? TRUE : FALSE);
    if (SUCCEEDED(result)) {
        result = device_->SetRenderState(D3DRS_ALPHAFUNC, function);
    }
    if (SUCCEEDED(result)) {
        result = device_->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(scaled));
    }
    return result;
}

// Copies the current target to system memory on the first call after a draw or clear; later calls
// return the cached values. The reference points at pixels_, so its contents change with the next
// read-back.
const std::vector<float>& Device::Pixels() {
    if (pixelsValid_) {
        return pixels_;
    }
    pixels_.resize(std::size_t(width_) * height_ * 4);
    // UseTarget sets both own surfaces together and StartFile releases both, so target and
    // read-back always come from the same pair and match in size and format.
    IDirect3DSurface9* target = ownTarget_ != nullptr ? ownTarget_ : target_;
    IDirect3DSurface9* readBack = ownReadBack_ != nullptr ? ownReadBack_ : readBack_;
    D3DLOCKED_RECT locked{};
    if (SUCCEEDED(device_->GetRenderTargetData(target, readBack)) &&
        SUCCEEDED(readBack->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        const std::size_t rowFloats = std::size_t(width_) * 4;
        for (UINT y = 0; y < height_; ++y) {
            const unsigned char* row = static_cast<const unsigned char*>(locked.pBits) + y * locked.Pitch;
            float* out = pixels_.data() + y * rowFloats;
            if (format_ == D3DFMT_A32B32G32R32F) {
                std::memcpy(out, row, rowFloats * sizeof(float));
                continue;
            }
            // A8R8G8B8 lies in memory as B, G, R, A.
            for (UINT x = 0; x < width_; ++x) {
                const unsigned char* bytes = row + x * 4;
                // Bytes 0..255 are scaled to 0..1 and reordered to R, G, B, A: memory bytes 0, 51,
                // 255, 255 become 1, 0.2, 0, 1.
                out[x * 4 + 0] = bytes[2] / 255.0f;
                out[x * 4 + 1] = bytes[1] / 255.0f;
                out[x * 4 + 2] = bytes[0] / 255.0f;
                out[x * 4 + 3] = bytes[3] / 255.0f;
            }
        }
        readBack->UnlockRect();
    } else {
        // Nothing readable: NaN matches no expected number.
        std::fill(pixels_.begin(), pixels_.end(), std::nanf(""));
    }
    // Set after a failed read too, so the NaN values stay until the next draw or clear instead of
    // the read being tried again.
    pixelsValid_ = true;
    return pixels_;
}

}  // namespace shader_test
