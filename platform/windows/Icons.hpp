// Icons inside the layer: the images decoded from the program's embedded .ico files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/windows/Types.hpp"

namespace win32::detail {

struct IconImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // rows top down, each pixel 0xAARRGGBB
};

// Decodes the uncompressed 32-bit image of the given size from the bytes of a .ico file; false when the
// file holds none or is malformed.
bool DecodeIconImage(const BYTE* bytes, std::size_t size, int width, int height, IconImage& image);

// The image behind an icon handle: null for the standard icons and for handles that are not icons.
const IconImage* ImageOfIcon(HICON icon);

// The icon a window's SDL window was given (its class icon), or null.
HICON IconShownBy(HWND window);

}  // namespace win32::detail
