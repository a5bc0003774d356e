// Image files as D3DX reads and writes them: PNG and JPEG through libpng and libjpeg-turbo, BMP, TGA and
// the DDS container by hand. Each reader takes the file's bytes, checks every size it claims against the
// bytes there and the caps below before it allocates anything, and refuses what does not add up with
// D3DXERR_INVALIDDATA; it never reads outside the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/direct3d/d3dx/D3DX9Api.hpp"

namespace d3dx {

// The largest image side taken (flat and cube), and of volumes; and the most bytes an image's texels may
// take once read, whatever its file claims (a small compressed file can claim gigabytes).
constexpr UINT kMaxImageSide = 16384;
constexpr UINT kMaxVolumeSide = 2048;
constexpr std::size_t kMaxImageBytes = std::size_t(256) << 20;
// The largest image file read from disk.
constexpr std::size_t kMaxImageFileBytes = std::size_t(256) << 20;

// One image of a file: a level of a face (or of a volume), its texels tightly packed in the image's
// format, rows of RowPitchOf bytes, depth slices one after the other.
struct ImagePart {
    UINT width = 0, height = 0, depth = 1;
    std::vector<std::uint8_t> bytes;
};

struct LoadedImage {
    D3DXIMAGE_INFO info{};              // what the file says it holds
    D3DFORMAT format = D3DFMT_UNKNOWN;  // of the parts' bytes: always a format textures take
    int faces = 1;
    UINT levels = 1;               // parts per face
    std::vector<ImagePart> parts;  // face-major: faces * levels
};

// Makes `image` a one-level flat image of width x height texels in `stored`, all zero, for a reader to fill.
void StartFlat(LoadedImage& image, D3DXIMAGE_FILEFORMAT kind, D3DFORMAT fileFormat, D3DFORMAT stored, UINT width,
               UINT height);

// Reads any of the five kinds, told apart by their first bytes (TGA, which has none, last).
HRESULT ReadImage(const std::uint8_t* data, std::size_t size, LoadedImage& image);
HRESULT ReadPng(const std::uint8_t* data, std::size_t size, LoadedImage& image);
HRESULT ReadJpeg(const std::uint8_t* data, std::size_t size, LoadedImage& image);
HRESULT ReadBmp(const std::uint8_t* data, std::size_t size, LoadedImage& image);
HRESULT ReadTga(const std::uint8_t* data, std::size_t size, LoadedImage& image);
HRESULT ReadDds(const std::uint8_t* data, std::size_t size, LoadedImage& image);

// The whole file at `path`, capped at kMaxImageFileBytes; D3DXERR_INVALIDDATA when it cannot be read.
HRESULT ReadImageFile(const char* path, std::vector<std::uint8_t>& bytes);

// Writers: PNG and BMP from RGBA floats (8 bits a channel; BMP drops alpha), DDS from an image's parts.
bool WritePng(const std::string& path, const float* rgba, int width, int height);
bool WriteBmp(const std::string& path, const float* rgba, int width, int height);
bool WriteDds(const std::string& path, const LoadedImage& image);

}  // namespace d3dx
