// One complete frame, called once per pass of the main loop after StartGraphics has succeeded.
#pragma once

// Marks the frame, takes a changed material file or shader source, applies the colour modifier, lets the
// keyboard move the scene, then clears, draws the cube and then the plane, and presents. Results of the
// device calls are not looked at: a failed call, Present included, leaves the next frame to try every step
// again. Objects that failed to build are left out rather than used.
void RenderFrame();
