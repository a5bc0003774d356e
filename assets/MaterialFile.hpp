// The material file "data/material.material": a Lua 5.2 chunk, relative to the current directory, that
// returns one table:
//
//   return {
//     shaders = { vertexShader = "data/vertex.hlsl", fragmentShader = "data/fragment.hlsl" },
//     constants = { g_colorModifier = { 1.0, 0.5, 0.25 } },
//   }
#pragma once

#include <cstddef>

// Relative to the current directory, where the demo runs.
inline constexpr const char* kMaterialFilePath = "data/material.material";

// What one run of the material chunk may take before it is stopped and the material is not used: bytes
// of the file (checked before it is read, and again as it is read), Lua virtual machine instructions and
// bytes held by its state, the parser's included. The shipped material is some 500 bytes and needs a few
// hundred instructions and well under a hundred kilobytes. (Lua's parser runs no instruction and needs
// no memory while it skips a comment, so only the file's cap bounds the time a long comment takes.)
struct MaterialLimits {
    std::size_t fileBytes = std::size_t(1) << 20;
    int instructions = 10'000'000;
    std::size_t memoryBytes = std::size_t(64) << 20;
};

extern MaterialLimits g_materialLimits;

// Runs the file (source text only, never a precompiled chunk; a regular file only, so that a pipe or device
// put in its place is refused rather than waited on) in a fresh Lua state with no library opened and copies
// the two shader paths and the colour modifier into g_material. Problems with the file go to standard error; a missing
// or malformed colour modifier instead shows a warning box over g_graphicsWindow and selects the fragment shader's
// defaults. True when the chunk ran and the shaders table, the constants table and all three colour components were
// read. Called by the start-up, after the device exists and before the shaders are built, and again each time the file
// changes while the demo runs.
bool LoadMaterialFile();
