// Direct3D 9 and D3DX 9 as the system is written against them: on Windows the SDK, elsewhere our
// software device and our own HLSL compiler.
#pragma once

#ifdef _WIN32
#include <d3d9.h>
#include <d3dx9.h>
#else
#include "platform/direct3d/Direct3D9Api.hpp"
#include "platform/direct3d/d3dx/D3DX9Api.hpp"
#endif
