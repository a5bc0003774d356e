// The material loader on any file: written as data/material.material in a scratch directory, loaded, and
// the Material reset. Message boxes are answered by the layer's test controls. The budgets are smaller
// than the shipped ones so that a runaway chunk costs milliseconds, not a second, of fuzzing time, and
// the file's cap lies within what the fuzzer writes, so that files past it are read too.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "assets/MaterialFile.hpp"
#include "graphics/Material.hpp"
#include "graphics/RenderDevice.hpp"
#include "platform/windows/TestControls.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    namespace fs = std::filesystem;
    const fs::path root = fs::temp_directory_path() / ("korv-fuzz-material-" + std::to_string(::getpid()));
    fs::create_directories(root / "data");
    fs::current_path(root);
    g_materialLimits.fileBytes = 3000;  // libFuzzer's inputs run to 4096 bytes
    g_materialLimits.instructions = 200'000;
    g_materialLimits.memoryBytes = std::size_t(8) << 20;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::FILE* file = std::fopen("data/material.material", "wb");
    if (file == nullptr) std::abort();
    if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
    std::fclose(file);
    win32::test::Reset();
    g_graphicsWindow = nullptr;
    LoadMaterialFile();
    g_material.vertexSourcePath.clear();
    g_material.fragmentSourcePath.clear();
    return 0;
}
