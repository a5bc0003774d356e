// Controls over the software device for tests and tools only; the system never includes this header.
#pragma once

#include <chrono>
#include <functional>
#include <string_view>

#include "platform/direct3d/Direct3D9Api.hpp"

namespace d3d9::test {

// Back to a fresh layer: no planned failures, no present hook, draws that draw. Objects still alive stay alive (and
// counted); a test that leaks them sees it in LiveObjects.
void Reset();

// The nth next call of the named service returns `result` without doing anything (Direct3DCreate9 then
// returns null). A call counts by the layer's one rule for planned failures (win32::test::FailCall): only
// once its own argument and state checks have passed. Names are the methods' own:
// "Direct3DCreate9", "CreateDevice", "GetCreationParameters", "CreateVertexDeclaration",
// "SetVertexDeclaration", "CreateVertexBuffer", "CreateIndexBuffer", "Lock" and "Unlock" (of vertex and
// index buffers alike, counted together), "CreateVertexShader", "CreatePixelShader", "Present", "Clear",
// "BeginScene", "EndScene", "DrawIndexedPrimitive", "SetStreamSource", "SetIndices", "Set*ShaderConstantF/I/B",
// "GetBackBuffer", "LockRect", "GetRenderTargetData", "CreateTexture", "CreateCubeTexture",
// "CreateVolumeTexture", "LockBox", "SetTexture", "SetSamplerState", "UpdateTexture", "CheckDeviceFormat",
// ... (the full list is in TestControls.cpp; any other
// name ends the program with a message). Several plans may be pending at once, for one name or several.
void FailCall(std::string_view call, HRESULT result, int nth = 1);

// Direct3D objects made and not yet released to a reference count of zero, across all devices.
long LiveObjects();

// Called after each successful Present, with the device that presented; read the frame back through
// GetBackBuffer and LockRect. An empty function removes the hook.
void OnPresent(std::function<void(IDirect3DDevice9* device)> hook);

// Makes the rasterizer run its baseline (SSE2) pixel stage even where the processor has AVX2, so that
// tests see both give the same pixels. Reset goes back to the processor's choice.
void UseBaselinePixelStage(bool baseline);
// Makes it run the AVX2 pixel stage even where the processor and the shaders' code have AVX-512 (the
// baseline one wins when both are asked for). Reset goes back to the processor's choice.
void UseAvx2PixelStage(bool avx2);

// Shares the pixels of large draws over `threads` threads, the calling one included (1: every draw on the
// calling thread; 0: back to one per core). With everyDraw, draws of any size are shared, so that tests
// can see that the pixels do not depend on the count. Reset goes back to one per core and large draws only.
void UsePixelThreads(int threads, bool everyDraw = false);

// How long one draw may run before it stops where it is (2 s, as on Windows): a test sets a bound of
// milliseconds, or zero, to see a draw stop without waiting. Zero stops every draw at its first look at
// the clock: after its first batch of vertices when the vertex shader has flow control, after its first
// batch of pixels when the pixel shader has (a shader without looks every few thousand batches).
// Negative, or Reset, goes back to the bound the process started with: the device's own, or the milliseconds
// that the environment variable KORV_DRAW_TIME_LIMIT_MS gives (for sanitized builds, many times slower).
void LimitDrawTime(std::chrono::nanoseconds limit);

// With true, DrawPrimitive and DrawIndexedPrimitive make their checks and return what they would, but
// leave every target as it is: for a tool that has the frames it wanted and waits only for the run to
// end (the demo draws one more frame before it sees its window closed). Reset goes back to drawing.
void SkipDraws(bool skip);

}  // namespace d3d9::test
