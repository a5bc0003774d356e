// Reading one vertex element from a stream and widening it to the four floats a shader register holds.
#pragma once

#include <cstdint>

#include "platform/direct3d/Direct3D9Api.hpp"

namespace d3d9::raster {

// Bytes that one element of `type` occupies; 0 for UNUSED and unknown types.
int ElementSize(D3DDECLTYPE type);

// Expands the element at `bytes` into out[0..3]. Components the type does not carry are left as they
// are, so a register prefilled with (0, 0, 0, 1) gives the documented defaults: FLOAT3 arrives with w = 1.
// D3DCOLOR arrives as (R, G, B, A) although its bytes are stored B, G, R, A.
void ExpandElement(D3DDECLTYPE type, const std::uint8_t* bytes, float out[4]);

}  // namespace d3d9::raster
