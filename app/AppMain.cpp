// The start-up, main loop and shut-down of the process, in the order AppMain.hpp gives them.
#include "app/AppMain.hpp"

#include <cstdlib>

#include "app/MainWindow.hpp"
#include "graphics/FrameRendering.hpp"
#include "graphics/RenderDevice.hpp"

int g_exitCode = 0;

int AppMain(HINSTANCE instance, HINSTANCE /*previousInstance*/, LPSTR /*commandLine*/, int showMode) {
    if (RegisterWindowClass(instance) != 0) {
        g_mainWindow = OpenMainWindow(instance, showMode);
        if (g_mainWindow == nullptr) UnregisterWindowClass(instance);
    }
    // Called without a window as well: the graphics then reports that it could make no device, and
    // that report is the last the user sees of a run that could not start.
    if (!StartGraphics(g_mainWindow)) {
        std::exit(0);
    }
    RunMainLoop();
    return ShutDownApp(instance);
}

void RunMainLoop() {
    // Reused by every pass: a pass that takes no message leaves the previous one in the record, and the
    // end test reads it all the same.
    MSG message = {};
    do {
        RenderFrame();
        if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE) == TRUE) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    } while (message.message != WM_QUIT);
    g_exitCode = static_cast<int>(message.wParam);
}

int ShutDownApp(HINSTANCE instance) {
    const bool windowClosed = CloseMainWindow();
    const bool classUnregistered = UnregisterWindowClass(instance);
    // A window or class left behind means Windows still holds what the device works with; the end of
    // the process reclaims the device and the interface instead.
    if (windowClosed && classUnregistered) StopGraphics();
    return g_exitCode;
}
