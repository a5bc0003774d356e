// The process entry on Linux: hands over to the program's WinMain-form entry as the Windows run-time
// start-up would, and returns its result from main so that the end-of-process destructors run.
#include <string>
#include <string_view>

#include "platform/windows/Win32Api.hpp"

namespace {

// The command line after the program name, as Windows would pass it: arguments separated by spaces,
// those with spaces or tabs (or empty ones) in double quotes.
std::string CommandLineOf(int argc, char** argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (i > 1) line += ' ';
        if (argument.empty() || argument.find_first_of(" \t") != std::string_view::npos) {
            line += '"';
            line += argument;
            line += '"';
        } else {
            line += argument;
        }
    }
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    std::string commandLine = CommandLineOf(argc, argv);
    return WinMain(GetModuleHandleA(nullptr), nullptr, commandLine.data(), SW_SHOWDEFAULT);
}
