// How long the demo takes from AppMain to its first presented frame with the shipped data (and with a long
// fragment shader in place of the shipped one), and how that splits into the steps of the start-up: the
// window, the device, the material file, each shader, the meshes and a frame; and, for the running demo, a
// look for changed files and the rebuild of an edited fragment shader. Runs without a display (SDL's offscreen driver)
// from the repository root.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include <benchmark/benchmark.h>
#include <unistd.h>

#include "app/AppMain.hpp"
#include "app/MainWindow.hpp"
#include "assets/MaterialFile.hpp"
#include "graphics/FrameRendering.hpp"
#include "graphics/Material.hpp"
#include "graphics/Mesh.hpp"
#include "graphics/Reload.hpp"
#include "graphics/RenderDevice.hpp"
#include "platform/direct3d/TestControls.hpp"
#include "platform/direct3d/shader/NativeControl.hpp"
#include "platform/windows/TestControls.hpp"
#include "testing/Assemble.hpp"
#include "testing/Headless.hpp"
#include "testing/LongShaders.hpp"
#include "time/FrameTimer.hpp"

namespace {

using Clock = std::chrono::steady_clock;

HINSTANCE Instance() { return GetModuleHandleA(nullptr); }

void Quiet() {
    win32::test::Reset();
    d3d9::test::Reset();
    win32::test::UseRealClock();
    win32::test::AnswerMessageBoxes({});
}

// A window and a running device for the steps that need them, made as the start-up makes them.
struct Running {
    Running() {
        Quiet();  // before the window: a fresh layer has no windows
        window.emplace();
        g_direct3D = Direct3DCreate9(D3D_SDK_VERSION);
        CreateRenderDevice(window->handle());
        g_graphicsWindow = window->handle();
    }
    ~Running() { headless::ResetGraphics(); }
    std::optional<headless::Window> window;
};

// The whole run up to the first Present, then the window closed as a user would close it. Compiled code
// is released with the last shader that holds it, so every run compiles afresh. As the shipped program
// runs, the first frame draws through the interpreter while the shaders compile on the compiling thread
// (background); `WithCode` waits for the code instead, so that the first frame includes it.
void AppMainToFirstFrame(benchmark::State& state, bool background) {
    sm3::control::CompileInBackground(background);
    for (auto _ : state) {
        Quiet();
        Clock::time_point started = Clock::now();
        Clock::time_point presented = started;
        bool seen = false;
        d3d9::test::OnPresent([&](IDirect3DDevice9*) {
            if (!seen) {
                seen = true;
                presented = Clock::now();
                win32::test::CloseWindowAsUser(g_graphicsWindow);
            }
        });
        char commandLine[] = "";
        started = Clock::now();
        AppMain(Instance(), nullptr, commandLine, SW_SHOWDEFAULT);
        state.SetIterationTime(std::chrono::duration<double>(presented - started).count());
        d3d9::test::OnPresent({});
        sm3::control::FinishCompiles();  // no compile of this run left for the next
        headless::ResetGraphics();
    }
    sm3::control::CompileInBackground(false);
}
BENCHMARK_CAPTURE(AppMainToFirstFrame, , true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AppMainToFirstFrame, WithCode, false)->UseManualTime()->Unit(benchmark::kMillisecond);

// A fragment shader of about 2,000 instructions, written as such shaders mostly are: a short loop over a
// function that the compiler unrolls and inlines (tools/bench-capture --unrolled makes the same kind).
constexpr char kLongFragmentShader[] = R"(float3 g_colorModifier = float3(1.0, 1.0, 1.0);

float4 Layer(float4 a, float4 b, float k)
{
    float4 c = frac(a * (1.7 + k) + b.yzwx);
    float4 d = max(c, b * 0.61) - float4(0.13, 0.27, 0.41, 0.05) * k;
    float4 e = lerp(d, a, 0.35) + dot(c.xyz, d.xyz) * float4(0.2, 0.1, 0.3, 0.4);
    float4 f = abs(e - c.wzyx) * (0.9 + 0.05 * k);
    return min(f, e * 1.3) + c * d;
}

float4 main(float4 color : COLOR0) : COLOR0
{
    float4 a = frac(color * 3.1 + float4(0.1, 0.2, 0.3, 0.4));
    float4 b = frac(color.yzwx * 2.3 + float4(0.5, 0.6, 0.7, 0.8));
    [unroll] for (int i = 0; i < 132; i++) {
        float4 n = Layer(a, b, float(i));
        b = a;
        a = n;
    }
    float4 sum = frac(a + b);
    return float4(sum.rgb * color.rgb * g_colorModifier, color.a);
}
)";

// The first frame with that shader in place of the shipped one, from a copy of data/ in a folder of its
// own: as shipped, its draws start on the interpreter and take the code once it is in; `WithCode` waits.
void AppMainToFirstFrameWithALongShader(benchmark::State& state, bool background) {
    namespace fs = std::filesystem;
    const fs::path home = fs::current_path();
    const fs::path folder = fs::temp_directory_path() / ("bench-startup-long-" + std::to_string(getpid()));
    std::error_code error;
    fs::remove_all(folder, error);
    fs::create_directories(folder / "data", error);
    fs::copy(home / "data", folder / "data", fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    std::FILE* file = error ? nullptr : std::fopen((folder / "data" / "fragment.hlsl").string().c_str(), "w");
    if (file == nullptr || std::fputs(kLongFragmentShader, file) < 0 || std::fclose(file) != 0) {
        state.SkipWithError("cannot write the long shader's data folder");
        fs::remove_all(folder, error);
        return;
    }
    fs::current_path(folder);
    AppMainToFirstFrame(state, background);
    fs::current_path(home);
    fs::remove_all(folder, error);
}
BENCHMARK_CAPTURE(AppMainToFirstFrameWithALongShader, , true)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(AppMainToFirstFrameWithALongShader, WithCode, false)->UseManualTime()->Unit(benchmark::kMillisecond);

void Window(benchmark::State& state) {
    Quiet();
    for (auto _ : state) {
        RegisterWindowClass(Instance());
        benchmark::DoNotOptimize(OpenMainWindow(Instance(), SW_SHOWDEFAULT));
        state.PauseTiming();
        CloseMainWindow();
        UnregisterWindowClass(Instance());
        state.ResumeTiming();
    }
}
BENCHMARK(Window)->Unit(benchmark::kMillisecond);

void Device(benchmark::State& state) {
    Quiet();
    RegisterWindowClass(Instance());
    HWND window = OpenMainWindow(Instance(), SW_SHOWDEFAULT);
    for (auto _ : state) {
        g_direct3D = Direct3DCreate9(D3D_SDK_VERSION);
        CreateRenderDevice(window);
        state.PauseTiming();
        StopGraphics();
        state.ResumeTiming();
    }
    CloseMainWindow();
    UnregisterWindowClass(Instance());
}
BENCHMARK(Device)->Unit(benchmark::kMillisecond);

void MaterialFile(benchmark::State& state) {
    Quiet();
    for (auto _ : state) {
        benchmark::DoNotOptimize(LoadMaterialFile());
    }
}
BENCHMARK(MaterialFile)->Unit(benchmark::kMicrosecond);

template <bool (*Compile)(), typename Object, Object* Material::*program, ID3DXConstantTable* Material::*constants>
void Shader(benchmark::State& state) {
    Running running;
    LoadMaterialFile();
    for (auto _ : state) {
        benchmark::DoNotOptimize(Compile());
        state.PauseTiming();
        if (g_material.*program != nullptr) {
            (g_material.*program)->Release();
            g_material.*program = nullptr;
        }
        if (g_material.*constants != nullptr) {
            (g_material.*constants)->Release();
            g_material.*constants = nullptr;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(
    Shader<CompileFragmentShader, IDirect3DPixelShader9, &Material::fragmentProgram, &Material::fragmentConstants>)
    ->Name("FragmentShader")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Shader<CompileVertexShader, IDirect3DVertexShader9, &Material::vertexProgram, &Material::vertexConstants>)
    ->Name("VertexShader")
    ->Unit(benchmark::kMillisecond);

void Meshes(benchmark::State& state) {
    Running running;
    std::optional<Mesh> cube;
    std::optional<Mesh> plane;
    for (auto _ : state) {
        cube.emplace();
        plane.emplace();
        cube->Build(Cube);
        plane->Build(Plane);
        // Releasing them belongs to the end of the process, not to the start-up.
        state.PauseTiming();
        plane.reset();
        cube.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(Meshes)->Unit(benchmark::kMicrosecond);

// A frame of the running demo, for comparison with the first one.
void Frame(benchmark::State& state) {
    Quiet();
    {
        headless::Window window;
        StartGraphics(window.handle());
        for (auto _ : state) {
            RenderFrame();
        }
        headless::ResetGraphics();
    }
}
BENCHMARK(Frame)->Unit(benchmark::kMillisecond);

// While the demo runs: one look at the stamps of the material file and both sources when nothing changed,
// which a frame pays a few times a second, and the frame that takes an edited fragment shader.
void LookForChangedFiles(benchmark::State& state) {
    Quiet();
    {
        headless::Window window;
        StartGraphics(window.handle());
        RenderFrame();
        for (auto _ : state) {
            g_materialWatch.lastCheckTicks = g_frameTimer.currentTicks - 10'000'000;  // a check is due
            TakeChangedFiles();
        }
        headless::ResetGraphics();
    }
}
BENCHMARK(LookForChangedFiles)->Unit(benchmark::kMicrosecond);

// A saved edit of the fragment shader: the demo's shader with a constant of the edit's own, so that
// every rebuild compiles afresh as a user's does. As the shipped program runs, the rebuild only queues the
// new program's compile (the frames go on through the interpreter until its code is ready); `WithCode`
// also waits for the code.
void RebuildFragment(benchmark::State& state, bool withCode) {
    Running running;
    LoadMaterialFile();
    const std::filesystem::path edited = std::filesystem::temp_directory_path() / "bench-startup-fragment.hlsl";
    g_material.fragmentSourcePath = edited.string();
    static int edit = 0;  // for the process: no edit's program is another's
    const auto save = [&] {
        std::FILE* file = std::fopen(edited.string().c_str(), "w");
        if (file == nullptr) return false;
        std::fprintf(file,
                     "float3 g_colorModifier = float3(1.0, 1.0, 1.0);\n"
                     "float4 main(float4 color : COLOR0) : COLOR0\n"
                     "{\n    return float4(color.rgb * g_colorModifier * %.9g, color.a);\n}\n",
                     1.0 + double(++edit) / 1048576.0);
        return std::fclose(file) == 0;
    };
    if (!save() || !CompileFragmentShader()) {
        state.SkipWithError("the edited shader did not compile");
        return;
    }
    sm3::control::CompileInBackground(true);
    for (auto _ : state) {
        state.PauseTiming();
        sm3::control::FinishCompiles();
        const bool saved = save();
        state.ResumeTiming();
        if (!saved || !RebuildFragmentShader()) {
            state.SkipWithError("the edited shader did not compile");
            break;
        }
        if (withCode) sm3::control::FinishCompiles();
    }
    sm3::control::FinishCompiles();
    sm3::control::CompileInBackground(false);
    std::filesystem::remove(edited);
}
BENCHMARK_CAPTURE(RebuildFragment, , false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(RebuildFragment, WithCode, true)->Unit(benchmark::kMillisecond);

// Memory, not time: live edits of a long fragment shader (4,851 instructions, testing/LongShaders.hpp),
// each a new shader that replaces the one before, as a saved edit does, with its code made on the
// compiling thread. peak_MB: the most the process held during the edits, above what it held before them;
// 20 edits should peak within a few MB of one, as only the live shader's code is kept. The compiler keeps
// the memory its largest program needed, so run each case in a process of its own
// (--benchmark_filter=LiveEdits.*/20/) to compare them.
long KilobytesOf(const char* field) {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr) return 0;
    char line[256];
    long kilobytes = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, field, std::strlen(field)) == 0) kilobytes = std::atol(line + std::strlen(field));
    }
    std::fclose(status);
    return kilobytes;
}

void LiveEditsOfALongShader(benchmark::State& state) {
    const int edits = int(state.range(0));
    Running running;
    sm3::control::CompileInBackground(true);
    std::vector<std::vector<DWORD>> versions;
    static int pass = 0;  // for the process: no edit's code is another's
    for (int e = 0; e < edits; ++e) {
        const std::vector<std::uint32_t> tokens =
            sm3::test::Assemble(sm3::test::StraightPixelShader(4851, 1000 + pass++));
        versions.emplace_back(tokens.begin(), tokens.end());
    }
    double peak = 0;
    for (auto _ : state) {
        std::FILE* clear = std::fopen("/proc/self/clear_refs", "w");  // the peak starts again from here
        if (clear != nullptr) {
            std::fputs("5", clear);
            std::fclose(clear);
        }
        const long before = KilobytesOf("VmRSS:");
        IDirect3DPixelShader9* live = nullptr;
        for (const std::vector<DWORD>& version : versions) {
            IDirect3DPixelShader9* edited = nullptr;
            if (g_device->CreatePixelShader(version.data(), &edited) != D3D_OK) {
                state.SkipWithError("CreatePixelShader failed");
                break;
            }
            g_device->SetPixelShader(edited);
            if (live != nullptr) live->Release();
            live = edited;
            sm3::control::FinishCompiles();
        }
        g_device->SetPixelShader(nullptr);
        if (live != nullptr) live->Release();
        peak = double(KilobytesOf("VmHWM:") - before) / 1024.0;
    }
    sm3::control::CompileInBackground(false);
    state.counters["peak_MB"] = peak;
}
BENCHMARK(LiveEditsOfALongShader)->Arg(1)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    win32::test::UseOffscreenDisplay();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    if (!std::filesystem::exists("data/material.material")) {
        std::fputs("bench-startup: run it from the repository root, where data/ is\n", stderr);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
