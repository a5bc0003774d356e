// Writes the program's two icon groups, resources 107 (the class icon) and 108 (the small class icon),
// into the folder given: the files that app/resources keeps and the build embeds.
//     generate_icons app/resources
#include <cstdio>
#include <fstream>
#include <string>

#include "tools/icons/CubeIcon.hpp"

int main(int argc, char** argv) {
    if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
        std::puts(
            "usage: generate_icons FOLDER\n  Writes the icon groups Game.ico (107) and GameSmall.ico (108) into "
            "FOLDER.");
        return 0;
    }
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "usage: generate_icons FOLDER\n");
        return 2;
    }
    const std::string folder = argv[1];
    // Both groups hold the same images: Windows picks the small one's 16-pixel image for the caption
    // and the large one's for Alt+Tab, so one rendering serves both.
    const std::vector<std::uint8_t> icon = icons::BuildCubeIconFile();
    for (const char* name : {"Game.ico", "GameSmall.ico"}) {
        const std::string path = folder + "/" + name;
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(icon.data()), static_cast<std::streamsize>(icon.size()));
        if (!out) {
            std::fprintf(stderr, "generate_icons: cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s: %zu bytes\n", path.c_str(), icon.size());
    }
    return 0;
}
