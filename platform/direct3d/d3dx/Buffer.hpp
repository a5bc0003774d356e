// ID3DXBuffer: a reference-counted block of bytes that D3DX hands out.
#pragma once

#include <cstddef>
#include <string_view>

#include "platform/direct3d/d3dx/D3DX9Api.hpp"

namespace d3dx {

// A new buffer holding a copy of `size` bytes (null: zeroed), with one reference for the caller.
ID3DXBuffer* MakeBuffer(const void* bytes, std::size_t size);
// The text followed by its terminating zero, as message buffers are read with GetBufferPointer.
ID3DXBuffer* MakeTextBuffer(std::string_view text);

}  // namespace d3dx
