// The material file "data/material.material": a Lua 5.2 chunk, relative to the current directory, that
// returns one table:
//
//   return {
//     shaders = { vertexShader = "data/vertex.hlsl", fragmentShader = "data/fragment.hlsl" },
//     constants = { g_colorModifier = { 1.0, 0.5, 0.25 } },
//   }
#pragma once

// Relative to the current directory, where the demo runs.
inline constexpr const char* kMaterialFilePath = "data/material.material";

// Runs the file in a fresh Lua state with no library opened and copies the two shader paths and the colour
// modifier into g_material. Problems with the file go to standard error; a missing or malformed colour
// modifier instead shows a warning box over g_graphicsWindow and selects the fragment shader's defaults.
// True when the chunk ran and the shaders table, the constants table and all three colour components
// were read. Called once, after the device exists and before the shaders are built.
bool LoadMaterialFile();
