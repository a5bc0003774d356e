// One frame of the demo scene on the software device, and the memory floor it is measured against;
// BM_DenseFrame draws the same scene with the floor cut into some 130,000 small triangles.
//
// The scene is the demo's: the cube with a colour at each corner and the grey floor square, seen from
// (0, 0, -10) with a 60-degree vertical field of view. With D3DX in the build the shaders are the demo's
// own, data/vertex.hlsl and data/fragment.hlsl compiled as the demo compiles them; without it, the same
// two programs written out as SM3 tokens (a position taken through model-to-world, world-to-view and
// view-to-screen; the colour times a modifier). The counter demo_shaders says which ran.
//
// Options of its own, before Google Benchmark's:
//   --fragment-shader FILE  draws the scene with this ps_3_0 HLSL file (entry main, input COLOR0, an
//                           optional float3 g_colorModifier left at its declared default) instead of
//                           data/fragment.hlsl; bench/shaders holds heavier ones, with GLSL twins for
//                           the OpenGL peer (tools/bench-against-gl runs both)
//   --texture NAME=FILE     binds the image FILE (PNG, JPEG, BMP, TGA or DDS, loaded by D3DX with its
//                           defaults) to the fragment shader's sampler NAME, trilinear with wrapping
//                           addresses, as a material file's "textures" entry does; may be given for
//                           several samplers. The OpenGL peer's --texture FILE binds g_texture the same way
//   --full-screen           draws one square over the whole 800x600 frame instead of the scene, its
//                           colour red along x and green down y (blue one half), so that every pixel
//                           runs the fragment shader once: the pixel path alone, at its most. The
//                           OpenGL peer has no such scene; compare these with each other
//   --pixel-threads N       shares large draws over N threads; by default one per core the process
//                           may run on, so that a run pinned with taskset -c 0 draws on one core
// The counter pixel_threads says how many threads large draws used.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/Direct3D.hpp"
#if defined(BENCH_FRAME_WITH_D3DX)
#include "platform/direct3d/d3dx/D3DX9Api.hpp"
#endif
#include "platform/Windows.hpp"
#include "platform/direct3d/TestControls.hpp"
#include "platform/direct3d/Workers.hpp"
#include "testing/OffscreenWindow.hpp"

namespace {

constexpr UINT kWidth = 800;
constexpr UINT kHeight = 600;

std::string g_fragmentShader;  // empty: the demo's own
struct NamedTexture {
    std::string sampler;
    std::string file;
};
std::vector<NamedTexture> g_textures;
bool g_fullScreen = false;

// ---- SM3 tokens -------------------------------------------------------------------------------------

constexpr DWORD Register(DWORD type, DWORD number) {
    return 0x80000000u | ((type & 7u) << 28) | ((type & 0x18u) << 8) | number;
}
constexpr DWORD Dst(DWORD type, DWORD number, DWORD mask = 0xF) { return Register(type, number) | (mask << 16); }
constexpr DWORD Src(DWORD type, DWORD number) { return Register(type, number) | (0xE4u << 16); }
constexpr DWORD Op(DWORD opcode, DWORD operands) { return opcode | (operands << 24); }
constexpr DWORD Dcl(DWORD usage) { return 0x80000000u | usage; }
constexpr DWORD kTemp = 0, kInput = 1, kConst = 2, kOutput = 6, kColorOut = 8;
constexpr DWORD kMov = 1, kMul = 5, kDp4 = 9, kDcl = 31;

// c0..c3, c4..c7, c8..c11: the columns of model-to-world, world-to-view and view-to-screen.
std::vector<DWORD> SceneVertexShader() {
    std::vector<DWORD> code = {
        0xFFFE0300,     Op(kDcl, 2), Dcl(D3DDECLUSAGE_POSITION), Dst(kInput, 0),  Op(kDcl, 2), Dcl(D3DDECLUSAGE_COLOR),
        Dst(kInput, 1), Op(kDcl, 2), Dcl(D3DDECLUSAGE_POSITION), Dst(kOutput, 0), Op(kDcl, 2), Dcl(D3DDECLUSAGE_COLOR),
        Dst(kOutput, 1)};
    const DWORD stages[3][2] = {{Src(kInput, 0), 1}, {Src(kTemp, 1), 2}, {Src(kTemp, 2), 0}};
    for (DWORD stage = 0; stage < 3; ++stage) {
        for (DWORD row = 0; row < 4; ++row) {
            const DWORD destination = stage == 2 ? Dst(kOutput, 0, 1u << row) : Dst(kTemp, stages[stage][1], 1u << row);
            code.insert(code.end(), {Op(kDp4, 3), destination, stages[stage][0], Src(kConst, 4 * stage + row)});
        }
    }
    code.insert(code.end(), {Op(kMov, 2), Dst(kOutput, 1), Src(kInput, 1), 0x0000FFFF});
    return code;
}

// oC0 = (colour.rgb * c0.rgb, colour.a)
std::vector<DWORD> ScenePixelShader() {
    return {0xFFFF0300,        Op(kDcl, 2),    Dcl(D3DDECLUSAGE_COLOR),
            Dst(kInput, 0),    Op(kMov, 2),    Dst(kTemp, 0),
            Src(kInput, 0),    Op(kMul, 3),    Dst(kTemp, 0, 0x7),
            Src(kInput, 0),    Src(kConst, 0), Op(kMov, 2),
            Dst(kColorOut, 0), Src(kTemp, 0),  0x0000FFFF};
}

// ---- The scene --------------------------------------------------------------------------------------

struct MeshVertex {
    float x, y, z;
    D3DCOLOR color;
};

const MeshVertex kCube[] = {{-1, -1, -1, 0xFF000000}, {1, -1, -1, 0xFF0000FF}, {1, 1, -1, 0xFF00FF00},
                            {-1, 1, -1, 0xFF00FFFF},  {-1, 1, 1, 0xFFFF0000},  {1, 1, 1, 0xFFFF00FF},
                            {1, -1, 1, 0xFFFFFF00},   {-1, -1, 1, 0xFFFFFFFF}};
const std::uint32_t kCubeIndices[] = {0, 3, 1, 3, 2, 1, 4, 3, 7, 3, 0, 7, 2, 5, 6, 2, 6, 1,
                                      0, 6, 7, 0, 1, 6, 4, 5, 3, 5, 2, 3, 5, 4, 7, 5, 7, 6};
const MeshVertex kPlane[] = {
    {-5, -1, -5, 0xFFFFFFFF}, {5, -1, -5, 0xFF7F7F7F}, {5, -1, 5, 0xFF404040}, {-5, -1, 5, 0xFF202020}};
const std::uint32_t kPlaneIndices[] = {0, 3, 2, 2, 1, 0};
// Already in clip space (every matrix is the identity for it), clockwise on screen as the culling keeps.
const MeshVertex kScreen[] = {
    {-1, 1, 0.5f, 0xFF000080}, {1, 1, 0.5f, 0xFFFF0080}, {1, -1, 0.5f, 0xFFFFFF80}, {-1, -1, 0.5f, 0xFF00FF80}};
const std::uint32_t kScreenIndices[] = {0, 1, 2, 0, 2, 3};

// The floor square cut into kDenseCells x kDenseCells squares of two triangles, its colours blended from
// the corners': the scene's pixels from some 130,000 triangles and 66,000 vertices, for the work per
// vertex and per triangle that the demo's few large triangles hide.
constexpr int kDenseCells = 256;

std::vector<MeshVertex> DenseFloorVertices() {
    std::vector<MeshVertex> vertices;
    const auto channel = [](D3DCOLOR color, int shift) { return float((color >> shift) & 0xFF); };
    for (int j = 0; j <= kDenseCells; ++j) {
        for (int i = 0; i <= kDenseCells; ++i) {
            const float u = float(i) / kDenseCells, v = float(j) / kDenseCells;
            // Corners 0 (-5, -5), 1 (5, -5), 2 (5, 5), 3 (-5, 5) of kPlane.
            D3DCOLOR color = 0xFF000000u;
            for (int shift : {0, 8, 16}) {
                const float value = (1 - u) * (1 - v) * channel(kPlane[0].color, shift) +
                                    u * (1 - v) * channel(kPlane[1].color, shift) +
                                    u * v * channel(kPlane[2].color, shift) +
                                    (1 - u) * v * channel(kPlane[3].color, shift);
                color |= D3DCOLOR(value + 0.5f) << shift;
            }
            vertices.push_back({-5 + 10 * u, -1, -5 + 10 * v, color});
        }
    }
    return vertices;
}

// Wound as kPlaneIndices winds the square.
std::vector<std::uint32_t> DenseFloorIndices() {
    std::vector<std::uint32_t> indices;
    const auto at = [](int i, int j) { return std::uint32_t(j * (kDenseCells + 1) + i); };
    for (int j = 0; j < kDenseCells; ++j) {
        for (int i = 0; i < kDenseCells; ++i) {
            indices.insert(indices.end(),
                           {at(i, j), at(i, j + 1), at(i + 1, j + 1), at(i + 1, j + 1), at(i + 1, j), at(i, j)});
        }
    }
    return indices;
}

struct Mesh {
    IDirect3DVertexBuffer9* vertices = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    UINT vertexCount = 0;
    UINT primitiveCount = 0;
};

template <class T, std::size_t N>
void Fill(T* buffer, const void* data, std::size_t bytes) {
    void* locked = nullptr;
    buffer->Lock(0, 0, &locked, 0);
    std::memcpy(locked, data, bytes);
    buffer->Unlock();
}

Mesh MakeMesh(IDirect3DDevice9* device, const MeshVertex* vertices, UINT vertexCount, const std::uint32_t* indices,
              UINT indexCount) {
    Mesh mesh;
    mesh.vertexCount = vertexCount;
    mesh.primitiveCount = indexCount / 3;
    device->CreateVertexBuffer(vertexCount * sizeof(MeshVertex), D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &mesh.vertices,
                               nullptr);
    device->CreateIndexBuffer(indexCount * 4, D3DUSAGE_WRITEONLY, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &mesh.indices,
                              nullptr);
    Fill<IDirect3DVertexBuffer9, 0>(mesh.vertices, vertices, vertexCount * sizeof(MeshVertex));
    Fill<IDirect3DIndexBuffer9, 0>(mesh.indices, indices, indexCount * 4);
    return mesh;
}

// Row-vector matrices, stored transposed so that each constant register holds one column.
struct Matrix {
    float m[4][4];
};

Matrix Transposed(const Matrix& a) {
    Matrix t;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) t.m[r][c] = a.m[c][r];
    return t;
}

Matrix Translation(float x, float y, float z) { return {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {x, y, z, 1}}}; }

Matrix PerspectiveFovLH(float fovY, float aspect, float zn, float zf) {
    const float yScale = 1.0f / std::tan(fovY / 2);
    const float xScale = yScale / aspect;
    return {{{xScale, 0, 0, 0}, {0, yScale, 0, 0}, {0, 0, zf / (zf - zn), 1}, {0, 0, -zn * zf / (zf - zn), 0}}};
}

class Scene {
public:
    Scene() {
        window_ = d3d9::test::OpenOffscreenWindow("Frame Benchmark", 810, 633);
        direct3D_ = Direct3DCreate9(D3D_SDK_VERSION);
        D3DPRESENT_PARAMETERS parameters = d3d9::test::WindowedParameters(window_, kWidth, kHeight, true);
        if (direct3D_ == nullptr ||
            direct3D_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                                    &parameters, &device_) != D3D_OK) {
            return;
        }
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                              {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                              D3DDECL_END()};
        device_->CreateVertexDeclaration(elements, &declaration_);
        device_->SetVertexDeclaration(declaration_);
        if (!MakeDemoShaders()) {
            const std::vector<DWORD> vs = SceneVertexShader();
            const std::vector<DWORD> ps = ScenePixelShader();
            device_->CreateVertexShader(vs.data(), &vertexShader_);
            device_->CreatePixelShader(ps.data(), &pixelShader_);
        }
        cube_ = MakeMesh(device_, kCube, 8, kCubeIndices, 36);
        plane_ = MakeMesh(device_, kPlane, 4, kPlaneIndices, 6);
        screen_ = MakeMesh(device_, kScreen, 4, kScreenIndices, 6);
        const std::vector<MeshVertex> denseVertices = DenseFloorVertices();
        const std::vector<std::uint32_t> denseIndices = DenseFloorIndices();
        denseFloor_ = MakeMesh(device_, denseVertices.data(), UINT(denseVertices.size()), denseIndices.data(),
                               UINT(denseIndices.size()));
        device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer_);
        device_->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &readBack_, nullptr);
    }

    ~Scene() {
#if defined(BENCH_FRAME_WITH_D3DX)
        for (IUnknown* table : std::initializer_list<IUnknown*>{vertexConstants_, pixelConstants_}) {
            if (table != nullptr) table->Release();
        }
        for (IDirect3DTexture9* texture : textures_) {
            texture->Release();
        }
#endif
        for (IUnknown* object : std::initializer_list<IUnknown*>{
                 readBack_, backBuffer_, denseFloor_.indices, denseFloor_.vertices, screen_.indices, screen_.vertices,
                 plane_.indices, plane_.vertices, cube_.indices, cube_.vertices, pixelShader_, vertexShader_,
                 declaration_, device_, direct3D_}) {
            if (object != nullptr) object->Release();
        }
        if (window_ != nullptr) DestroyWindow(window_);
    }

    // A fragment shader asked for must be the one drawn: no falling back to the built-in programs.
    bool ready() const {
        return readBack_ != nullptr && vertexShader_ != nullptr && pixelShader_ != nullptr &&
               (g_fragmentShader.empty() || demoShaders_) && texturesBound_ == g_textures.size();
    }
    bool demoShaders() const { return demoShaders_; }
    std::size_t texturesBound() const { return texturesBound_; }

    // The frame as the demo draws it, then its pixels copied back to system memory; with `dense`, the floor
    // as the dense mesh.
    void DrawFrame(bool dense = false) {
        device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        device_->BeginScene();
        device_->SetVertexShader(vertexShader_);
        device_->SetPixelShader(pixelShader_);
        SetFrameConstants();
        const std::vector<const Mesh*> meshes = g_fullScreen
                                                    ? std::vector<const Mesh*>{&screen_}
                                                    : std::vector<const Mesh*>{&cube_, dense ? &denseFloor_ : &plane_};
        for (const Mesh* mesh : meshes) {
            device_->SetStreamSource(0, mesh->vertices, 0, sizeof(MeshVertex));
            device_->SetIndices(mesh->indices);
            SetModelToWorld();
            device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, mesh->vertexCount, 0, mesh->primitiveCount);
        }
        device_->EndScene();
        device_->GetRenderTargetData(backBuffer_, readBack_);
        D3DLOCKED_RECT locked;
        readBack_->LockRect(&locked, nullptr, D3DLOCK_READONLY);
        benchmark::DoNotOptimize(locked.pBits);
        readBack_->UnlockRect();
    }

    // Pixels that are not the clear colour: a check that the frame shows the scene at all.
    long DrawnPixels() {
        D3DLOCKED_RECT locked;
        readBack_->LockRect(&locked, nullptr, D3DLOCK_READONLY);
        long drawn = 0;
        for (UINT y = 0; y < kHeight; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(locked.pBits) +
                                                                     y * locked.Pitch);
            for (UINT x = 0; x < kWidth; ++x) drawn += (row[x] & 0xFFFFFF) != 0;
        }
        readBack_->UnlockRect();
        return drawn;
    }

private:
#if defined(BENCH_FRAME_WITH_D3DX)
    // The demo's shaders from the source tree, compiled for vs_3_0 and ps_3_0 with entry "main".
    bool MakeDemoShaders() {
        ID3DXBuffer* vs = Compile(BENCH_FRAME_SOURCE_DIR "/data/vertex.hlsl", "vs_3_0", &vertexConstants_);
        const std::string fragment =
            g_fragmentShader.empty() ? BENCH_FRAME_SOURCE_DIR "/data/fragment.hlsl" : g_fragmentShader;
        ID3DXBuffer* ps = Compile(fragment.c_str(), "ps_3_0", &pixelConstants_);
        if (vs != nullptr && ps != nullptr) {
            device_->CreateVertexShader(static_cast<const DWORD*>(vs->GetBufferPointer()), &vertexShader_);
            device_->CreatePixelShader(static_cast<const DWORD*>(ps->GetBufferPointer()), &pixelShader_);
        }
        for (ID3DXBuffer* code : {vs, ps}) {
            if (code != nullptr) code->Release();
        }
        demoShaders_ = vertexShader_ != nullptr && pixelShader_ != nullptr && vertexConstants_ != nullptr &&
                       pixelConstants_ != nullptr;
        if (demoShaders_) {
            BindTextures();
        }
        if (!demoShaders_) {
            for (IUnknown* object :
                 std::initializer_list<IUnknown*>{vertexShader_, pixelShader_, vertexConstants_, pixelConstants_}) {
                if (object != nullptr) object->Release();
            }
            vertexShader_ = nullptr;
            pixelShader_ = nullptr;
            vertexConstants_ = nullptr;
            pixelConstants_ = nullptr;
        }
        return demoShaders_;
    }

    // Each --texture on the fragment shader's sampler of its name, with the material file's default states.
    void BindTextures() {
        for (const NamedTexture& named : g_textures) {
            const D3DXHANDLE handle = pixelConstants_->GetConstantByName(nullptr, named.sampler.c_str());
            const UINT sampler = handle != nullptr ? pixelConstants_->GetSamplerIndex(handle) : UINT(-1);
            if (sampler == UINT(-1)) {
                std::fprintf(stderr, "bench-frame: the fragment shader has no sampler %s\n", named.sampler.c_str());
                continue;
            }
            IDirect3DTexture9* texture = nullptr;
            const HRESULT loaded = D3DXCreateTextureFromFileA(device_, named.file.c_str(), &texture);
            if (FAILED(loaded)) {
                std::fprintf(stderr, "bench-frame: %s could not be loaded (0x%08lX)\n", named.file.c_str(),
                             static_cast<unsigned long>(loaded));
                continue;
            }
            textures_.push_back(texture);
            device_->SetTexture(sampler, texture);
            for (D3DSAMPLERSTATETYPE filter : {D3DSAMP_MAGFILTER, D3DSAMP_MINFILTER, D3DSAMP_MIPFILTER}) {
                device_->SetSamplerState(sampler, filter, D3DTEXF_LINEAR);
            }
            for (D3DSAMPLERSTATETYPE address : {D3DSAMP_ADDRESSU, D3DSAMP_ADDRESSV, D3DSAMP_ADDRESSW}) {
                device_->SetSamplerState(sampler, address, D3DTADDRESS_WRAP);
            }
            ++texturesBound_;
        }
    }

    static const D3DXMATRIX& AsD3DX(const Matrix& matrix) {
        static D3DXMATRIX converted;
        std::memcpy(&converted.m[0][0], &matrix.m[0][0], sizeof matrix.m);
        return converted;
    }

    static ID3DXBuffer* Compile(const char* path, const char* profile, ID3DXConstantTable** constants) {
        ID3DXBuffer* code = nullptr;
        ID3DXBuffer* messages = nullptr;
        const HRESULT compiled =
            D3DXCompileShaderFromFileA(path, nullptr, nullptr, "main", profile, 0, &code, &messages, constants);
        if (FAILED(compiled) && messages != nullptr) {
            std::fprintf(stderr, "%s: %.*s\n", path, int(messages->GetBufferSize()),
                         static_cast<const char*>(messages->GetBufferPointer()));
        }
        if (messages != nullptr) messages->Release();
        return SUCCEEDED(compiled) ? code : nullptr;
    }
#else
    bool MakeDemoShaders() { return false; }
#endif

    void SetFrameConstants() {
        const Matrix view = g_fullScreen ? Translation(0, 0, 0) : Translation(0, 0, 10);
        const Matrix projection =
            g_fullScreen ? Translation(0, 0, 0) : PerspectiveFovLH(1.0471976f, 1.3333334f, 0.1f, 100.0f);
#if defined(BENCH_FRAME_WITH_D3DX)
        if (demoShaders_) {
            // As the demo's frame does: by name, through the constant table.
            vertexConstants_->SetMatrix(
                device_, vertexConstants_->GetConstantByName(nullptr, "g_transform_worldToView"), &AsD3DX(view));
            vertexConstants_->SetMatrix(
                device_, vertexConstants_->GetConstantByName(nullptr, "g_transform_viewToScreen"), &AsD3DX(projection));
            pixelConstants_->SetDefaults(device_);
            return;
        }
#endif
        const Matrix viewColumns = Transposed(view);
        const Matrix projectionColumns = Transposed(projection);
        device_->SetVertexShaderConstantF(4, &viewColumns.m[0][0], 4);
        device_->SetVertexShaderConstantF(8, &projectionColumns.m[0][0], 4);
        const float modifier[4] = {1, 1, 1, 1};
        device_->SetPixelShaderConstantF(0, modifier, 1);
    }

    void SetModelToWorld() {
        const Matrix model = Translation(0, 0, 0);
#if defined(BENCH_FRAME_WITH_D3DX)
        if (demoShaders_) {
            vertexConstants_->SetMatrix(
                device_, vertexConstants_->GetConstantByName(nullptr, "g_transform_modelToWorld"), &AsD3DX(model));
            return;
        }
#endif
        const Matrix columns = Transposed(model);
        device_->SetVertexShaderConstantF(0, &columns.m[0][0], 4);
    }

    HWND window_ = nullptr;
    IDirect3D9* direct3D_ = nullptr;
    IDirect3DDevice9* device_ = nullptr;
    IDirect3DVertexDeclaration9* declaration_ = nullptr;
    IDirect3DVertexShader9* vertexShader_ = nullptr;
    IDirect3DPixelShader9* pixelShader_ = nullptr;
    Mesh cube_;
    Mesh plane_;
    Mesh screen_;
    Mesh denseFloor_;
    IDirect3DSurface9* backBuffer_ = nullptr;
    IDirect3DSurface9* readBack_ = nullptr;
    bool demoShaders_ = false;
#if defined(BENCH_FRAME_WITH_D3DX)
    ID3DXConstantTable* vertexConstants_ = nullptr;
    ID3DXConstantTable* pixelConstants_ = nullptr;
    std::vector<IDirect3DTexture9*> textures_;
#endif
    std::size_t texturesBound_ = 0;
};

void BM_Frame(benchmark::State& state) {
    Scene scene;
    if (!scene.ready()) {
        state.SkipWithError("the device or the scene's shaders could not be made (see above)");
        return;
    }
    for (auto _ : state) {
        scene.DrawFrame();
    }
    state.counters["drawn_pixels"] = double(scene.DrawnPixels());
    state.counters["demo_shaders"] = scene.demoShaders() ? 1 : 0;
    state.counters["textures"] = double(scene.texturesBound());
    state.counters["pixel_threads"] = d3d9::raster::PixelThreads();
}
BENCHMARK(BM_Frame)->Unit(benchmark::kMicrosecond);

// The frame with the floor as a dense mesh (DenseFloorVertices): the same pixels, from many small triangles.
void BM_DenseFrame(benchmark::State& state) {
    Scene scene;
    if (!scene.ready()) {
        state.SkipWithError("the device or the scene's shaders could not be made (see above)");
        return;
    }
    for (auto _ : state) {
        scene.DrawFrame(true);
    }
    state.counters["drawn_pixels"] = double(scene.DrawnPixels());
    state.counters["pixel_threads"] = d3d9::raster::PixelThreads();
}
BENCHMARK(BM_DenseFrame)->Unit(benchmark::kMicrosecond);

// What any 800x600 frame costs in memory traffic alone: filling the colour buffer, filling the 16-bit
// depth buffer and copying the colour buffer out.
void BM_MemoryFloor(benchmark::State& state) {
    std::vector<std::uint32_t> color(kWidth * kHeight);
    std::vector<std::uint16_t> depth(kWidth * kHeight);
    std::vector<std::uint32_t> copy(kWidth * kHeight);
    std::uint32_t value = 0xFF000000;
    for (auto _ : state) {
        std::fill(color.begin(), color.end(), value++);
        std::fill(depth.begin(), depth.end(), std::uint16_t(value));
        std::memcpy(copy.data(), color.data(), color.size() * sizeof(std::uint32_t));
        benchmark::DoNotOptimize(copy.data());
        benchmark::DoNotOptimize(depth.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_MemoryFloor)->Unit(benchmark::kMicrosecond);

// Takes this program's own options out of argv, leaving Google Benchmark's.
bool TakeOptions(int& argc, char** argv) {
    int kept = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if ((option == "--fragment-shader" || option == "--pixel-threads" || option == "--texture") && i + 1 >= argc) {
            std::fprintf(stderr, "bench-frame: %s needs a value\n", option.c_str());
            return false;
        }
        if (option == "--help") {
            // Google Benchmark prints its own options after these and exits.
            std::puts(
                "usage: bench-frame [--fragment-shader FILE.hlsl] [--texture NAME=FILE]... [--full-screen]\n"
                "                   [--pixel-threads N] [Google Benchmark options]\n"
                "  --fragment-shader FILE  draws the scene with this ps_3_0 source (entry main, input COLOR0)\n"
                "  --texture NAME=FILE     binds the image FILE to the fragment shader's sampler NAME\n"
                "                          (trilinear, wrapping), as the material file's textures do\n"
                "  --full-screen           draws one square over the whole frame instead of the scene\n"
                "  --pixel-threads N       shares large draws over N threads (default: one per core it may use)\n");
            argv[kept++] = argv[i];
        } else if (option == "--full-screen") {
            g_fullScreen = true;
        } else if (option == "--fragment-shader") {
            g_fragmentShader = argv[++i];
        } else if (option == "--texture") {
            const std::string value = argv[++i];
            const std::size_t equals = value.find('=');
            if (equals == std::string::npos || equals == 0 || equals + 1 == value.size()) {
                std::fprintf(stderr, "bench-frame: --texture takes NAME=FILE\n");
                return false;
            }
            g_textures.push_back({value.substr(0, equals), value.substr(equals + 1)});
        } else if (option == "--pixel-threads") {
            const int threads = std::atoi(argv[++i]);
            if (threads < 1) {
                std::fprintf(stderr, "bench-frame: --pixel-threads takes a count of 1 or more\n");
                return false;
            }
            d3d9::test::UsePixelThreads(threads);
        } else {
            argv[kept++] = argv[i];
        }
    }
    argc = kept;
#if !defined(BENCH_FRAME_WITH_D3DX)
    if (!g_fragmentShader.empty() || !g_textures.empty()) {
        std::fprintf(stderr, "bench-frame: built without D3DX, it can neither compile shaders nor load textures\n");
        return false;
    }
#endif
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!TakeOptions(argc, argv)) {
        return 2;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 2;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
