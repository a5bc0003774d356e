// A presented frame read back from the device, and its PNG form: what the capture tool writes and what the
// reference-image tests compare.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/Direct3D.hpp"

namespace capture {

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, row by row from the top left

    std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

inline int Red(std::uint32_t pixel) { return (pixel >> 16) & 0xFF; }
inline int Green(std::uint32_t pixel) { return (pixel >> 8) & 0xFF; }
inline int Blue(std::uint32_t pixel) { return pixel & 0xFF; }

// Mean x of the lit pixels in the middle row of a frame of the demo, or -1 when none is lit: with the
// camera where the demo places it, the cube is all that is drawn there, so this follows the cube sideways.
double CubeCentreX(const Frame& frame);

// True when the frame has a lit pixel and every lit one is `colour`: what a shader that paints one colour
// leaves on the demo's black background.
bool AllLitPixelsAre(const Frame& frame, std::uint32_t colour);

// The device's back buffer as it was presented: GetBackBuffer, copied by GetRenderTargetData into a
// system-memory surface that is then locked for reading.
bool ReadBackBuffer(IDirect3DDevice9* device, Frame& frame, std::string& error);

// 8-bit RGB PNG, no alpha.
bool WritePng(const std::string& path, const Frame& frame, std::string& error);
bool ReadPng(const std::string& path, Frame& frame, std::string& error);

}  // namespace capture
