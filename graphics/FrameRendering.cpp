#include "graphics/FrameRendering.hpp"

#include "graphics/RenderDevice.hpp"
#include "time/FrameTimer.hpp"

void RenderFrame()
{
    MarkFrame();

    g_device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000 /* opaque black */, 1.0f, 0);
    g_device->BeginScene();
    g_device->EndScene();
    g_device->Present(nullptr, nullptr, nullptr, nullptr);
}
