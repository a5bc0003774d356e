// Where a shader's token stream came from, for the layer's messages about a shader: D3DX records the
// source file of each program it compiles from one, and the device looks the name up when it has
// something to say about a shader it runs. Tokens carry no name of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace d3d9 {

// Remembers `source` for the stream; only the latest few dozen streams are kept, so that a program that
// compiles without end (the demo's live edits) does not grow with it.
void RememberShaderSource(const std::uint32_t* tokens, std::size_t count, const std::string& source);

// The source file remembered for a stream with exactly these tokens; empty when none is.
std::string ShaderSourceOf(const std::uint32_t* tokens, std::size_t count);

}  // namespace d3d9
