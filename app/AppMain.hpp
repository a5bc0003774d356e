// The spine of the process: start-up, the main loop and shut-down, in a fixed order, and the exit
// status. Everything runs on the one thread that enters the process.
#pragma once

#include "platform/Windows.hpp"

// Written once, by RunMainLoop, with the parameter of the quit message that ended the loop.
extern int g_exitCode;

// The entry in the WinMain form, for the run-time start-up to call. Registers the class, opens the
// main window and starts the graphics with it (a null window when either failed); when the graphics
// cannot start, the process ends at once through exit with status 0, so that the end-of-process
// destructors still release what the meshes and the material hold. Otherwise runs the main loop and
// returns ShutDownApp's status: 1 after Escape and Yes, 0 when the window was destroyed. The previous
// instance and the command line are ignored: the program takes no options.
int AppMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showMode);

// One frame, then at most one message taken without waiting, on every pass, until a pass takes the
// quit message; its parameter becomes g_exitCode. Never blocks and never sleeps: the frame rate is
// bounded only by the frame's own cost. A frame is drawn before the first message is handled, and
// frames go on after the window has gone until the quit message is taken.
void RunMainLoop();

// Destroys the main window and unregisters its class, both always attempted; the graphics are stopped
// only when both succeeded (otherwise the end of the process reclaims them). Returns g_exitCode
// unchanged in every case.
int ShutDownApp(HINSTANCE instance);
