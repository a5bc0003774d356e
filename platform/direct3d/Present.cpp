// Present's last step: a live window's client area receives the back buffer through the window layer.
#include "platform/direct3d/Present.hpp"

#include "platform/windows/DeviceWindowServices.hpp"

namespace d3d9 {

PresentOutcome PresentToWindow(HWND window, const Surface& backBuffer) {
    if (!win32::IsLiveWindow(window)) {
        return {D3DERR_INVALIDCALL, 0};
    }
    const win32::FrameImage image{backBuffer.bits(), int(backBuffer.width()), int(backBuffer.height()),
                                  int(backBuffer.pitch()), backBuffer.format() == D3DFMT_A8R8G8B8};
    int refreshRate = 0;
    switch (win32::PresentToClientArea(window, image, refreshRate)) {
        case win32::PresentResult::Shown: return {D3D_OK, refreshRate};
        case win32::PresentResult::NoDisplay: return {D3D_OK, 0};
        case win32::PresentResult::Failed: break;
    }
    return {D3DERR_DRIVERINTERNALERROR, 0};
}

}  // namespace d3d9
