// The Windows GUI entry: the run-time start-up calls it, and its result is the process exit status.
#include <cstdio>

#include "app/AppMain.hpp"
#include "platform/Windows.hpp"

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR commandLine, int showMode) {
#ifdef _WIN32
    // Windows' C run time buffers standard error whenever it is not a console (a file, a pipe), so the
    // material file's messages would come late, or not at all when the process is ended.
    std::setvbuf(stderr, nullptr, _IONBF, 0);
#endif
    return AppMain(instance, previousInstance, commandLine, showMode);
}
