// Present's last step: a live window's client area receives the back buffer through the window layer.
#include "platform/direct3d/Present.hpp"

#include "platform/direct3d/Rasterizer.hpp"
#include "platform/windows/DeviceWindowServices.hpp"

namespace d3d9 {

PresentOutcome PresentToWindow(HWND window, Surface& backBuffer) {
    if (!win32::IsLiveWindow(window)) {
        return {D3DERR_INVALIDCALL, 0};
    }
    // As a read-back does: a clear still pending is written into the window's memory, not the back buffer's.
    const raster::ColorTarget frame{backBuffer.bits(),        backBuffer.pitch(),  int(backBuffer.width()),
                                    int(backBuffer.height()), backBuffer.format(), backBuffer.pendingClear()};
    const win32::FrameImage image{frame.width, frame.height, backBuffer.format() == D3DFMT_A8R8G8B8,
                                  [&](std::uint8_t* to, std::size_t pitch) { raster::ReadBack(frame, to, pitch); }};
    int refreshRate = 0;
    switch (win32::PresentToClientArea(window, image, refreshRate)) {
        case win32::PresentResult::Shown: return {D3D_OK, refreshRate};
        case win32::PresentResult::NoDisplay: return {D3D_OK, 0};
        case win32::PresentResult::Failed: break;
    }
    return {D3DERR_DRIVERINTERNALERROR, 0};
}

}  // namespace d3d9
