// The Direct3D 9 interface object: adapter queries and the checks of CreateDevice.
#include "platform/direct3d/InterfaceObject.hpp"

#include <new>

#include "platform/Windows.hpp"
#include "platform/direct3d/Device.hpp"
#include "platform/direct3d/Formats.hpp"
#include "platform/windows/DeviceWindowServices.hpp"

namespace d3d9 {

namespace {

// Creates the interface object, reports the display mode and supported formats of the default
// adapter, and turns a caller's presentation parameters into a device. Bad arguments are refused
// with D3DERR_INVALIDCALL, and well-formed requests that this layer does not serve with
// D3DERR_NOTAVAILABLE, so the order of the checks decides which code a caller sees.
// CheckDeviceFormat, CreateDevice and Direct3DCreate9 also ask PlannedFailure, which can make the
// call fail at that point. Output parameters for the mode and the device are written only on
// success.
constexpr DWORD kVertexProcessingFlags =
    D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING;

// Clearing the lowest set bit leaves zero only when a single bit was set. Software with hardware
// is 0x20 | 0x40 = 0x60, and 0x60 & 0x5F leaves 0x40, so the pair is refused; no flag at all is
// refused by the first test.
bool ExactlyOneVertexProcessingFlag(DWORD flags) {
    const DWORD chosen = flags & kVertexProcessingFlags;
    return chosen != 0 && (chosen & (chosen - 1)) == 0;
}

bool ValidPresentationInterval(UINT interval) {
    // A windowed device waits for one refresh or for none.
    return interval == D3DPRESENT_INTERVAL_DEFAULT || interval == D3DPRESENT_INTERVAL_ONE ||
           interval == UINT(D3DPRESENT_INTERVAL_IMMEDIATE);
}

}  // namespace

HRESULT Direct3D::GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) {
    if (Adapter != D3DADAPTER_DEFAULT || pMode == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    int width = 0, height = 0, refreshRate = 0;
    if (!win32::DesktopDisplayMode(width, height, refreshRate)) {
        return D3DERR_NOTAVAILABLE;
    }
    *pMode = D3DDISPLAYMODE{UINT(width), UINT(height), UINT(refreshRate), D3DFMT_X8R8G8B8};
    return D3D_OK;
}

HRESULT Direct3D::CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat, DWORD Usage,
                                    D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) {
    // Only types outside the enumeration's range are an invalid call here; unlike CreateDevice,
    // this query answers for every type within it.
    if (Adapter != D3DADAPTER_DEFAULT || DeviceType < D3DDEVTYPE_HAL || DeviceType > D3DDEVTYPE_NULLREF) {
        return D3DERR_INVALIDCALL;
    }
    HRESULT planned;
    if (PlannedFailure("CheckDeviceFormat", planned)) {
        return planned;
    }
    // The display runs in the one format GetAdapterDisplayMode reports.
    if (AdapterFormat != D3DFMT_X8R8G8B8) {
        return D3DERR_NOTAVAILABLE;
    }
    // Textures are read in every way asked of them: as sRGB, filtered, from vertex shaders, wrapped and
    // mip-mapped; nothing is ever blended into one or written as sRGB.
    constexpr DWORD kTextureQueries =
        D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_QUERY_FILTER | D3DUSAGE_QUERY_VERTEXTEXTURE | D3DUSAGE_QUERY_WRAPANDMIP;
    switch (RType) {
        case D3DRTYPE_SURFACE:
            // Tests for equality, so depth-stencil combined with another usage falls through to
            // the next return, whose mask does not allow the depth bit, and is not available.
            if (Usage == D3DUSAGE_DEPTHSTENCIL) {
                return IsDepthFormat(CheckFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
            }
            return (Usage & ~D3DUSAGE_RENDERTARGET) == 0 && IsColorFormat(CheckFormat) ? D3D_OK : D3DERR_NOTAVAILABLE;
        case D3DRTYPE_TEXTURE:
        case D3DRTYPE_CUBETEXTURE:
        case D3DRTYPE_VOLUMETEXTURE:
            // Any usage bit outside this set makes the answer no, render target among them.
            return (Usage & ~(D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP | kTextureQueries)) == 0 &&
                           IsTextureFormat(CheckFormat)
                       ? D3D_OK
                       : D3DERR_NOTAVAILABLE;
        default: return D3DERR_NOTAVAILABLE;
    }
}

// Checks and completes a local copy of the parameters, so a refused call leaves the caller's
// structure as it was. Defaults are filled in before the checks that depend on them.
HRESULT Direct3D::CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                               D3DPRESENT_PARAMETERS* pPresentationParameters,
                               IDirect3DDevice9** ppReturnedDeviceInterface) {
    if (pPresentationParameters == nullptr || ppReturnedDeviceInterface == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    D3DPRESENT_PARAMETERS parameters = *pPresentationParameters;
    if (Adapter >= GetAdapterCount()) {
        return D3DERR_INVALIDCALL;
    }
    // Splits nonsense from the merely unsupported: a value outside the range is an invalid call,
    // while the software and null reference types pass here and are answered with not available
    // below.
    if (DeviceType < D3DDEVTYPE_HAL || DeviceType > D3DDEVTYPE_NULLREF) {
        return D3DERR_INVALIDCALL;
    }
    // The one device there is rasterizes in software; it stands in for the hardware and reference kinds.
    if (DeviceType != D3DDEVTYPE_HAL && DeviceType != D3DDEVTYPE_REF) {
        return D3DERR_NOTAVAILABLE;
    }
    if (!ExactlyOneVertexProcessingFlag(BehaviorFlags)) {
        return D3DERR_INVALIDCALL;
    }
    if (!parameters.Windowed) {
        return D3DERR_NOTAVAILABLE;
    }
    if (hFocusWindow == nullptr && parameters.hDeviceWindow == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // The device window takes precedence, and the focus window stands in when there is none. A
    // focus window that was given must be live even when it is not the one drawn to.
    HWND window = parameters.hDeviceWindow != nullptr ? parameters.hDeviceWindow : hFocusWindow;
    if (!win32::IsLiveWindow(window) || (hFocusWindow != nullptr && !win32::IsLiveWindow(hFocusWindow))) {
        return D3DERR_INVALIDCALL;
    }
    if (parameters.FullScreen_RefreshRateInHz != 0 || !ValidPresentationInterval(parameters.PresentationInterval)) {
        return D3DERR_INVALIDCALL;
    }
    if (parameters.SwapEffect < D3DSWAPEFFECT_DISCARD || parameters.SwapEffect > D3DSWAPEFFECT_COPY) {
        return D3DERR_INVALIDCALL;
    }
    // Combinations that are wrong in themselves are refused first, as invalid; a proper
    // multisample request then gets not available from the next check.
    if (parameters.MultiSampleType != D3DMULTISAMPLE_NONE &&
        (parameters.SwapEffect != D3DSWAPEFFECT_DISCARD || parameters.MultiSampleType > D3DMULTISAMPLE_16_SAMPLES)) {
        return D3DERR_INVALIDCALL;
    }
    if (parameters.MultiSampleType != D3DMULTISAMPLE_NONE) {
        return D3DERR_NOTAVAILABLE;
    }
    if (parameters.MultiSampleQuality != 0) {
        return D3DERR_INVALIDCALL;
    }
    // This has to precede the count check: a copy swap effect with a count of 0 becomes 1 and
    // passes, while 2 is refused.
    if (parameters.BackBufferCount == 0) {
        parameters.BackBufferCount = 1;
    }
    if (parameters.BackBufferCount > 3 ||
        (parameters.SwapEffect == D3DSWAPEFFECT_COPY && parameters.BackBufferCount != 1)) {
        return D3DERR_INVALIDCALL;
    }
    if (parameters.BackBufferFormat == D3DFMT_UNKNOWN) {
        parameters.BackBufferFormat = D3DFMT_X8R8G8B8;  // the desktop's format
    }
    if (parameters.BackBufferFormat != D3DFMT_X8R8G8B8 && parameters.BackBufferFormat != D3DFMT_A8R8G8B8) {
        return D3DERR_INVALIDCALL;
    }
    // Each missing side is taken from the client area on its own, so a width of 640 with a height
    // of 0 keeps the 640.
    if (parameters.BackBufferWidth == 0 || parameters.BackBufferHeight == 0) {
        RECT client{};
        if (!GetClientRect(window, &client)) {
            return D3DERR_INVALIDCALL;
        }
        if (parameters.BackBufferWidth == 0) {
            parameters.BackBufferWidth = UINT(client.right - client.left);
        }
        if (parameters.BackBufferHeight == 0) {
            parameters.BackBufferHeight = UINT(client.bottom - client.top);
        }
    }
    // Zero is tested again because the client area itself may be empty, as it is for a minimized
    // window.
    if (parameters.BackBufferWidth == 0 || parameters.BackBufferHeight == 0 ||
        parameters.BackBufferWidth > kMaxSurfaceSize || parameters.BackBufferHeight > kMaxSurfaceSize) {
        return D3DERR_INVALIDCALL;
    }
    if (parameters.EnableAutoDepthStencil) {
        switch (parameters.AutoDepthStencilFormat) {
            case D3DFMT_D16: break;
            // Depth formats that the layer does not store.
            case D3DFMT_D16_LOCKABLE:
            case D3DFMT_D32:
            case D3DFMT_D15S1:
            case D3DFMT_D24S8:
            case D3DFMT_D24X8:
            case D3DFMT_D24X4S4:
            case D3DFMT_D32F_LOCKABLE:
            case D3DFMT_D24FS8: return D3DERR_NOTAVAILABLE;
            default: return D3DERR_INVALIDCALL;
        }
    }
    // Asked after the checks and before anything is written back, so a planned failure changes
    // nothing for the caller.
    HRESULT planned;
    if (PlannedFailure("CreateDevice", planned)) {
        return planned;
    }
    *pPresentationParameters = parameters;
    // From here on the caller's structure holds the completed values, even if the allocation below
    // fails.
    const D3DDEVICE_CREATION_PARAMETERS creation{Adapter, DeviceType, hFocusWindow, BehaviorFlags};
    // The nothrow form lets lack of memory come back as a result code, not as an exception
    // crossing the interface.
    auto* device = new (std::nothrow) Device(this, creation, parameters);
    if (device == nullptr) {
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    // The object can exist without its surfaces, so this is asked separately; the device is then
    // given up through Release, and the caller's pointer stays untouched.
    if (!device->HasSurfaceMemory()) {
        device->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    *ppReturnedDeviceInterface = device;
    return D3D_OK;
}

}  // namespace d3d9

// The top bit is masked off before comparing, since debug builds of the SDK headers set it:
// 0x80000020 is accepted like 32. There is no result code to return, so a wrong version and a
// planned failure both come back as null.
IDirect3D9* WINAPI Direct3DCreate9(UINT SDKVersion) {
    if ((SDKVersion & ~0x80000000u) != D3D_SDK_VERSION) {
        return nullptr;
    }
    HRESULT planned;
    if (d3d9::PlannedFailure("Direct3DCreate9", planned)) {
        return nullptr;
    }
    return new d3d9::Direct3D();
}
