// The Direct3D interface, the device and the window they work in: the graphics' shared state, and the
// start-up that makes it and fills the scene in a fixed order.
#pragma once

#include "platform/Direct3D.hpp"
#include "platform/Windows.hpp"

// Each holds the one reference its creation handed out. Only this file's functions set, replace or
// release them; the rest of the graphics reads them (the Meshes keep plain, uncounted copies of the device).
extern IDirect3D9* g_direct3D;
extern IDirect3DDevice9* g_device;
// Not owned: the main window. Set once the device exists, it owns every graphics message box.
extern HWND g_graphicsWindow;

// The graphics start-up, in this order: frame timer, Direct3D interface, device, the window recorded,
// material file, fragment shader, vertex shader, cube, plane, camera. The material file and the two
// sources are stamped right before they are read, so that changes made while the demo runs are taken.
// False only when the interface or the device could not be made (the user has been told and nothing is
// left behind); every later step reports its own failure and start-up goes on, so the result is then true.
bool StartGraphics(HWND window);

// Creates the device into g_device for a windowed 800x600 back buffer with a 16-bit depth buffer and
// hardware vertex processing. Needs g_direct3D. One attempt only; on failure the user has been told.
bool CreateRenderDevice(HWND window);

// Releases the device, then the interface, where they exist, and forgets the window. Safe to call when
// nothing was made, and again.
void StopGraphics();
