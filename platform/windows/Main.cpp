// The process entry on Linux: hands over to the program's WinMain-form entry, as the Windows run-time
// start-up would, and returns its result from main so that the end-of-process destructors run.
#include <string>

#include "platform/windows/Win32.hpp"

int main(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) commandLine += ' ';
        commandLine += argv[i];
    }
    return WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.data(), SW_SHOWDEFAULT);
}
