// The Windows services the system is written against: on Windows the SDK, elsewhere our layer over SDL2.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include "platform/windows/Win32Api.hpp"
#endif
