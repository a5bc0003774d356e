// Making the Direct3D interface and the device on the main window, and the start-up that fills the scene.
#include "graphics/RenderDevice.hpp"

#include "assets/MaterialFile.hpp"
#include "graphics/Material.hpp"
#include "graphics/Mesh.hpp"
#include "graphics/Reload.hpp"
#include "graphics/SceneState.hpp"
#include "time/FrameTimer.hpp"

IDirect3D9* g_direct3D = nullptr;
IDirect3DDevice9* g_device = nullptr;
HWND g_graphicsWindow = nullptr;

bool StartGraphics(HWND window) {
    StartFrameTimer();

    g_direct3D = Direct3DCreate9(D3D_SDK_VERSION);
    if (g_direct3D == nullptr) {
        MessageBoxA(window, "DirectX failed to create a Direct3D9 interface", "No D3D9 Interface", MB_ICONERROR);
        return false;
    }
    if (!CreateRenderDevice(window)) {
        StopGraphics();
        return false;
    }
    // Recorded before anything else is made on the device, since everything from here on shows its
    // message boxes over this window.
    g_graphicsWindow = window;

    // From here on every step reports its own failure and the start-up goes on with whatever was made.
    WatchMaterialFile();
    LoadMaterialFile();
    WatchShaderSources();
    CompileFragmentShader();
    CompileVertexShader();
    WatchTextureFiles();
    LoadMaterialTextures();
    // The plane is built last, so its declaration is the one the frames draw with; both describe the same
    // vertex layout.
    g_cubeMesh.Build(Cube);
    g_planeMesh.Build(Plane);
    PlaceCamera();
    return true;
}

bool CreateRenderDevice(HWND window) {
    D3DPRESENT_PARAMETERS parameters = {};
    // The back buffer matches the 800x600 client area the main window is sized to; nothing ties the two
    // together at run time.
    parameters.BackBufferWidth = 800;
    parameters.BackBufferHeight = 600;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.BackBufferCount = 1;
    parameters.MultiSampleType = D3DMULTISAMPLE_NONE;
    parameters.MultiSampleQuality = 0;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.hDeviceWindow = window;
    parameters.Windowed = TRUE;
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = D3DFMT_D16;
    parameters.Flags = 0;
    parameters.FullScreen_RefreshRateInHz = 0;
    parameters.PresentationInterval = D3DPRESENT_INTERVAL_DEFAULT;

    const HRESULT result = g_direct3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                                    D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &g_device);
    if (FAILED(result)) {
        MessageBoxA(window, "DirectX failed to create a Direct3D9 device", "No D3D9 Device", MB_ICONERROR);
        return false;
    }
    return true;
}

void StopGraphics() {
    // The device goes before the interface that made it.
    if (g_direct3D != nullptr) {
        if (g_device != nullptr) {
            g_device->Release();
            g_device = nullptr;
        }
        g_direct3D->Release();
        g_direct3D = nullptr;
    }
    g_graphicsWindow = nullptr;
}
