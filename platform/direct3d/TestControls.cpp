// The device's test controls: planned failures, the live-object count and the present hook.
#include "platform/direct3d/TestControls.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/direct3d/ControlHooks.hpp"
#include "platform/direct3d/DrawLimit.hpp"

namespace d3d9 {
namespace {

struct PlannedCall {
    std::string call;
    HRESULT result;
    int callsToSkip;  // matching calls that still go through before this one fails
};

// The bound a process starts with: the device's own, or the milliseconds KORV_DRAW_TIME_LIMIT_MS gives, for
// builds that run many times slower than the shipped one (the sanitizers' suite).
std::chrono::nanoseconds StartingDrawTimeLimit() {
    const char* text = std::getenv("KORV_DRAW_TIME_LIMIT_MS");
    if (text == nullptr || *text == '\0') return raster::kDrawTimeLimit;
    char* end = nullptr;
    const long long milliseconds = std::strtoll(text, &end, 10);
    if (*end != '\0' || milliseconds < 0) return raster::kDrawTimeLimit;
    return std::chrono::milliseconds(milliseconds);
}

struct ControlState {
    std::vector<PlannedCall> plans;
    long liveObjects = 0;
    std::function<void(IDirect3DDevice9*)> presentHook;
    bool baselinePixelStage = false;
    bool avx2PixelStage = false;
    int pixelThreads = 0;
    bool everyDrawShared = false;
    std::chrono::nanoseconds drawTimeLimit = StartingDrawTimeLimit();
    bool drawsSkipped = false;
};

// Every call that can be planned to fail. A name outside this list is a mistake in the test, which would
// otherwise wait in vain for a failure that never comes.
constexpr std::string_view kPlannableCalls[] = {
    "AddDirtyBox",
    "AddDirtyRect",
    "BeginScene",
    "CheckDeviceFormat",
    "Clear",
    "CreateCubeTexture",
    "CreateDepthStencilSurface",
    "CreateDevice",
    "CreateIndexBuffer",
    "CreateOffscreenPlainSurface",
    "CreatePixelShader",
    "CreateRenderTarget",
    "CreateTexture",
    "CreateVertexBuffer",
    "CreateVertexDeclaration",
    "CreateVertexShader",
    "CreateVolumeTexture",
    "Direct3DCreate9",
    "DrawIndexedPrimitive",
    "DrawPrimitive",
    "EndScene",
    "GetBackBuffer",
    "GetCreationParameters",
    "GetCubeMapSurface",
    "GetDesc",
    "GetLevelDesc",
    "GetRenderTarget",
    "GetRenderTargetData",
    "GetSurfaceLevel",
    "GetVolumeLevel",
    "Lock",
    "LockBox",
    "LockRect",
    "Present",
    "SetAutoGenFilterType",
    "SetDepthStencilSurface",
    "SetIndices",
    "SetPixelShader",
    "SetPixelShaderConstantB",
    "SetPixelShaderConstantF",
    "SetPixelShaderConstantI",
    "SetRenderState",
    "SetRenderTarget",
    "SetSamplerState",
    "SetScissorRect",
    "SetStreamSource",
    "SetTexture",
    "SetVertexDeclaration",
    "SetVertexShader",
    "SetVertexShaderConstantB",
    "SetVertexShaderConstantF",
    "SetVertexShaderConstantI",
    "SetViewport",
    "Unlock",
    "UnlockBox",
    "UpdateTexture",
    "UnlockRect",
};

// Function-local, so objects made during static initialisation find it ready.
ControlState& State() {
    static ControlState state;
    return state;
}

}  // namespace

bool PlannedFailure(std::string_view call, HRESULT& result) {
    auto& plans = State().plans;
    if (plans.empty()) {
        return false;
    }
    bool fails = false;
    for (auto plan = plans.begin(); plan != plans.end();) {
        if (plan->call != call) {
            ++plan;
            continue;
        }
        if (plan->callsToSkip > 0) {
            --plan->callsToSkip;
            ++plan;
            continue;
        }
        // The first plan due wins; a second plan for the same call stays due for the next one.
        if (!fails) {
            fails = true;
            result = plan->result;
            plan = plans.erase(plan);
        } else {
            ++plan;
        }
    }
    return fails;
}

void CountObjectMade() { ++State().liveObjects; }
void CountObjectReleased() { --State().liveObjects; }

void AfterPresent(IDirect3DDevice9* device) {
    if (State().presentHook) {
        State().presentHook(device);
    }
}

bool BaselinePixelStageForced() { return State().baselinePixelStage; }
bool Avx2PixelStageForced() { return State().avx2PixelStage; }
int PixelThreadsChosen() { return State().pixelThreads; }
bool EveryDrawShared() { return State().everyDrawShared; }
std::chrono::nanoseconds DrawTimeLimit() { return State().drawTimeLimit; }
bool DrawsSkipped() { return State().drawsSkipped; }

namespace test {

void Reset() {
    State().plans.clear();
    State().presentHook = nullptr;
    State().baselinePixelStage = false;
    State().avx2PixelStage = false;
    State().pixelThreads = 0;
    State().everyDrawShared = false;
    State().drawTimeLimit = StartingDrawTimeLimit();
    State().drawsSkipped = false;
}

void FailCall(std::string_view call, HRESULT result, int nth) {
    if (std::find(std::begin(kPlannableCalls), std::end(kPlannableCalls), call) == std::end(kPlannableCalls)) {
        std::fprintf(stderr, "d3d9::test::FailCall: no call named \"%.*s\" can be planned to fail\n", int(call.size()),
                     call.data());
        std::abort();
    }
    State().plans.push_back(PlannedCall{std::string(call), result, nth > 1 ? nth - 1 : 0});
}

long LiveObjects() { return State().liveObjects; }

void UseBaselinePixelStage(bool baseline) { State().baselinePixelStage = baseline; }
void UseAvx2PixelStage(bool avx2) { State().avx2PixelStage = avx2; }

void UsePixelThreads(int threads, bool everyDraw) {
    State().pixelThreads = threads < 0 ? 0 : threads;
    State().everyDrawShared = everyDraw;
}

void LimitDrawTime(std::chrono::nanoseconds limit) {
    State().drawTimeLimit = limit < std::chrono::nanoseconds::zero() ? StartingDrawTimeLimit() : limit;
}

void SkipDraws(bool skip) { State().drawsSkipped = skip; }

void OnPresent(std::function<void(IDirect3DDevice9* device)> hook) { State().presentHook = std::move(hook); }

}  // namespace test
}  // namespace d3d9
