// The Windows GUI entry: the run-time start-up calls it, and its result is the process exit status.
#include "app/AppMain.hpp"
#include "platform/Windows.hpp"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showMode) {
    return AppMain(instance, previousInstance, commandLine, showMode);
}
