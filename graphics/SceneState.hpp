// The movable state of the scene and the keyboard rule that changes it once per frame.
#pragma once

#include "platform/Direct3D.hpp"

// One process-wide record, zero at program start. The camera never rotates: it looks along +z with +x to
// the right and +y up, in a left-handed world. The cube's own position lives in g_cubeMesh.
struct SceneState {
    // The displacement the latest frame applied. Never cleared: each frame adds its key steps to the
    // previous displacement and scales the sum by the frame's seconds, so a released key's movement dies
    // away by that factor per frame rather than stopping at once.
    D3DVECTOR cubeOffset;
    D3DVECTOR cameraOffset;
    D3DVECTOR cameraPosition;
    float nearPlane;
    float farPlane;
    float fieldOfView;  // vertical, in radians
};

extern SceneState g_sceneState;

// Moves the cube (arrow keys, along x and z) and the camera (A and D along x, W and S along y) for one
// frame, scaled by the frame's seconds. Called once per frame, after the colour modifier is applied.
void UpdateScene();

// Camera at (0, 0, -10), near plane 0.1, far plane 100, a vertical field of view of pi/3. Leaves the
// offsets alone. Called once, as the last step of a start-up that made a device.
void PlaceCamera();
