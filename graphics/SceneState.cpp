// The scene's movable state and the once-a-frame keyboard rule that moves it.
#include "graphics/SceneState.hpp"

#include "graphics/Mesh.hpp"
#include "platform/Windows.hpp"
#include "time/FrameTimer.hpp"

SceneState g_sceneState;

namespace {

// The low bit only says the key was pressed since the last poll; any higher bit means it is down now.
bool IsHeld(int virtualKey) { return static_cast<unsigned short>(GetAsyncKeyState(virtualKey)) > 1; }

void Scale(D3DVECTOR& offset, float seconds) {
    offset.x *= seconds;
    offset.y *= seconds;
    offset.z *= seconds;
}

void Add(D3DVECTOR& position, const D3DVECTOR& offset) {
    position.x += offset.x;
    position.y += offset.y;
    position.z += offset.z;
}

}  // namespace

void UpdateScene() {
    D3DVECTOR& cube = g_sceneState.cubeOffset;
    D3DVECTOR& camera = g_sceneState.cameraOffset;
    // One poll per key, in this order; opposite keys held together cancel.
    if (IsHeld(VK_LEFT)) {
        cube.x -= 1.0f;
    }
    if (IsHeld(VK_RIGHT)) {
        cube.x += 1.0f;
    }
    if (IsHeld(VK_UP)) {
        cube.z += 1.0f;
    }
    if (IsHeld(VK_DOWN)) {
        cube.z -= 1.0f;
    }
    if (IsHeld('A')) {
        camera.x -= 1.0f;
    }
    if (IsHeld('D')) {
        camera.x += 1.0f;
    }
    if (IsHeld('W')) {
        camera.y += 1.0f;
    }
    if (IsHeld('S')) {
        camera.y -= 1.0f;
    }

    Scale(cube, FrameSeconds());
    Add(g_cubeMesh.position, cube);
    // The same reading again: no frame is marked in between.
    Scale(camera, FrameSeconds());
    Add(g_sceneState.cameraPosition, camera);
}

void PlaceCamera() {
    g_sceneState.cameraPosition = {0.0f, 0.0f, -10.0f};
    g_sceneState.nearPlane = 0.1f;
    g_sceneState.farPlane = 100.0f;
    // pi/3 rounded to a float: bit pattern 0x3F860A92.
    g_sceneState.fieldOfView = 1.0471976f;
}
