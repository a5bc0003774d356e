// The IDirect3D9 object: one software adapter, and the checks of CreateDevice.
#pragma once

#include "platform/direct3d/Object.hpp"

namespace d3d9 {

class Direct3D final : public Object<IDirect3D9> {
public:
    // The base takes this one public reference during construction, which counts the object as
    // made. The creator therefore owns a reference from the start, and with nothing bound the
    // Release that brings the count to zero deletes the object.
    Direct3D() : Object(1) {}

    // With one adapter, 0 is the only index an application can name.
    UINT STDMETHODCALLTYPE GetAdapterCount() override { return 1; }
    HRESULT STDMETHODCALLTYPE GetAdapterDisplayMode(UINT Adapter, D3DDISPLAYMODE* pMode) override;
    HRESULT STDMETHODCALLTYPE CreateDevice(UINT Adapter, D3DDEVTYPE DeviceType, HWND hFocusWindow, DWORD BehaviorFlags,
                                           D3DPRESENT_PARAMETERS* pPresentationParameters,
                                           IDirect3DDevice9** ppReturnedDeviceInterface) override;
    HRESULT STDMETHODCALLTYPE CheckDeviceFormat(UINT Adapter, D3DDEVTYPE DeviceType, D3DFORMAT AdapterFormat,
                                                DWORD Usage, D3DRESOURCETYPE RType, D3DFORMAT CheckFormat) override;
};

}  // namespace d3d9
