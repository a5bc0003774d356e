#include "graphics/SceneState.hpp"

SceneState g_sceneState;

void PlaceCamera()
{
    g_sceneState.cameraPosition.x = 0.0f;
    g_sceneState.cameraPosition.y = 0.0f;
    g_sceneState.cameraPosition.z = -10.0f;
    g_sceneState.nearPlane = 0.1f;
    g_sceneState.farPlane = 100.0f;
    // pi/3 rounded to a float: bit pattern 0x3F860A92.
    g_sceneState.fieldOfView = 1.0471976f;
}
