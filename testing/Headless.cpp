// The headless demo run and window that the capture tool, the start-up benchmark and the tests share.
#include "testing/Headless.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/AppMain.hpp"
#include "graphics/Material.hpp"
#include "graphics/Mesh.hpp"
#include "graphics/Reload.hpp"
#include "graphics/RenderDevice.hpp"
#include "graphics/SceneState.hpp"
#include "platform/direct3d/TestControls.hpp"
#include "testing/OffscreenWindow.hpp"
#include "time/FrameTimer.hpp"

namespace headless {

// The mask drops the icon and default-button flags, so MB_YESNO | MB_ICONERROR still gives IDYES.
// The default covers MB_OK and MB_OKCANCEL, which both begin with OK.
int FirstButtonOf(UINT style) {
    switch (style & MB_TYPEMASK) {
        case MB_YESNO:
        case MB_YESNOCANCEL: return IDYES;
        case MB_ABORTRETRYIGNORE: return IDABORT;
        case MB_RETRYCANCEL: return IDRETRY;
        case MB_CANCELTRYCONTINUE: return IDCANCEL;
        default: return IDOK;
    }
}

// The resets come first, so that the clock and callbacks set after them, and whatever beforeStart
// arranges, are still in place when AppMain runs.
int RunDemo(const DemoHooks& hooks) {
    win32::test::UseOffscreenDisplay();
    win32::test::Reset();
    d3d9::test::Reset();
    win32::test::UseTestClock(kTicksPerSecond);
    win32::test::OnMessageBox([&hooks](const win32::test::MessageBoxRecord& box) {
        return hooks.answerBox ? hooks.answerBox(box) : FirstButtonOf(box.style);
    });
    int presented = 0;
    d3d9::test::OnPresent([&hooks, &presented](IDirect3DDevice9* device) {
        ++presented;
        // The clock moves a sixtieth of a second per presented frame, so the demo's time follows
        // the frame count and not the speed of the machine. It moves before afterFrame is called,
        // which sees frame numbers from 1.
        win32::test::AdvanceCounter(kTicksPerSecond / 60);
        if (hooks.afterFrame) {
            hooks.afterFrame(presented, device);
        }
    });
    if (hooks.beforeStart) {
        hooks.beforeStart();
    }
    char commandLine[] = "";
    const int status = AppMain(GetModuleHandleA(nullptr), nullptr, commandLine, SW_SHOWDEFAULT);
    // The hooks hold references into this frame.
    d3d9::test::OnPresent({});
    win32::test::OnMessageBox({});
    return status;
}

Window::Window() {
    // A fixed frame of 3 and a caption of 23 around a client area of the device's 800 by 600.
    handle_ = d3d9::test::OpenOffscreenWindow("headless", 806, 629);
    if (handle_ == nullptr) {
        std::fprintf(stderr, "the headless window could not be made (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        std::abort();
    }
}

// The window goes first, since a class cannot be unregistered while a window of it exists.
Window::~Window() {
    DestroyWindow(handle_);
    UnregisterClassA(d3d9::test::kOffscreenWindowClass, GetModuleHandleA(nullptr));
}

// The meshes and material are destroyed before StopGraphics and built again after it, in reverse
// order. Every destroy_at needs its construct_at, because these globals stay in use after the
// call.
void ResetGraphics() {
    std::destroy_at(&g_planeMesh);
    std::destroy_at(&g_cubeMesh);
    std::destroy_at(&g_material);
    StopGraphics();
    std::construct_at(&g_material);
    std::construct_at(&g_cubeMesh);
    std::construct_at(&g_planeMesh);
    g_sceneState = {};
    g_frameTimer = {};
    g_materialWatch = {};
}

}  // namespace headless
