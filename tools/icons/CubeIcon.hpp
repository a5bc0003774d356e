// The program's icon: a small cube with a different colour at each corner, as the demo draws it,
// rendered at the sizes and colour depths that Windows picks from for title bars, task bars and
// Explorer, and packed as the bytes of one .ico file.
#pragma once

#include <cstdint>
#include <vector>

namespace icons {

struct ImageFormat {
    int size;          // width and height in pixels
    int bitsPerPixel;  // 4 and 8: a palette with a 1-bit transparency mask; 32: straight alpha
};

// The images of every icon group of the program, in the order they are stored. Windows takes the
// best fit for the size and colour depth it needs, so each depth comes at each common size.
const std::vector<ImageFormat>& CubeIconFormats();

// A whole .ico file holding one image of each format above. Deterministic: the same bytes every time,
// so the committed files can be checked against a fresh rendering.
std::vector<std::uint8_t> BuildCubeIconFile();

// One rendering at `size` pixels, rows top to bottom, four bytes per pixel: red, green, blue and
// coverage (0 outside the cube, 255 inside it).
std::vector<std::uint8_t> RenderCube(int size);

}  // namespace icons
