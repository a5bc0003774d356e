// PNG through libpng's simplified interface and JPEG through libjpeg-turbo: both libraries check the
// streams themselves; the sizes they report are checked against the caps before any texel is stored.
#include <csetjmp>
#include <cstddef>
#include <cstdio>
#include <cstring>

// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>
#include <png.h>

#include "platform/direct3d/Formats.hpp"
#include "platform/direct3d/d3dx/ImageFiles.hpp"

namespace d3dx {
namespace {

// Within the caps, and no more texels than `perByte` for each byte of the file: a compressed stream cannot
// stand for more, so a small file that claims a huge image is refused before room is made for it.
bool FitsFlatCaps(std::uint64_t width, std::uint64_t height, std::uint64_t fileBytes, std::uint64_t perByte) {
    return width > 0 && height > 0 && width <= kMaxImageSide && height <= kMaxImageSide &&
           width * height * 4 <= kMaxImageBytes && width * height <= fileBytes * perByte;
}

// Deflate packs at most 1032 bytes into one, and a PNG texel takes at least one bit.
constexpr std::uint64_t kPngTexelsPerByte = 1032 * 8;
// A JPEG block of 8x8 texels takes at least a bit for each component.
constexpr std::uint64_t kJpegTexelsPerByte = 64 * 8;

// ---- JPEG -------------------------------------------------------------------------------------------

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void JpegFails(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

// A warning is a damaged stream (data missing or wrong) that the library would paper over.
void JpegWarns(j_common_ptr info, int level) {
    if (level < 0) {
        JpegFails(info);
    }
}

void JpegSilent(j_common_ptr) {}

}  // namespace

HRESULT ReadPng(const std::uint8_t* data, std::size_t size, LoadedImage& image) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, data, size)) {
        return D3DXERR_INVALIDDATA;
    }
    if (!FitsFlatCaps(png.width, png.height, size, kPngTexelsPerByte)) {
        png_image_free(&png);
        return D3DXERR_INVALIDDATA;
    }
    const bool color = (png.format & PNG_FORMAT_FLAG_COLOR) != 0;
    const bool alpha = (png.format & PNG_FORMAT_FLAG_ALPHA) != 0;
    const bool wide = (png.format & PNG_FORMAT_FLAG_LINEAR) != 0;
    const bool mapped = (png.format & PNG_FORMAT_FLAG_COLORMAP) != 0;
    const D3DFORMAT fileFormat = mapped  ? D3DFMT_P8
                                 : wide  ? (color || alpha ? D3DFMT_A16B16G16R16 : D3DFMT_L16)
                                 : color ? (alpha ? D3DFMT_A8R8G8B8 : D3DFMT_R8G8B8)
                                         : (alpha ? D3DFMT_A8L8 : D3DFMT_L8);
    // Eight bits a channel: 16-bit files are reduced to them, as a texture of them would be filtered.
    const D3DFORMAT stored =
        color || mapped ? (alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8) : (alpha ? D3DFMT_A8L8 : D3DFMT_L8);
    StartFlat(image, D3DXIFF_PNG, fileFormat, stored, png.width, png.height);
    png.format = stored == D3DFMT_L8 ? PNG_FORMAT_GRAY : stored == D3DFMT_A8L8 ? PNG_FORMAT_GA : PNG_FORMAT_BGRA;
    ImagePart& part = image.parts[0];
    const png_int_32 stride = png_int_32(d3d9::RowPitchOf(stored, png.width));
    if (!png_image_finish_read(&png, nullptr, part.bytes.data(), stride, nullptr)) {
        png_image_free(&png);
        image = LoadedImage{};
        return D3DXERR_INVALIDDATA;
    }
    if (stored == D3DFMT_X8R8G8B8) {
        for (std::size_t i = 3; i < part.bytes.size(); i += 4) {
            part.bytes[i] = 0xFF;
        }
    }
    return D3D_OK;
}

bool WritePng(const std::string& path, const float* rgba, int width, int height) {
    std::vector<std::uint8_t> bytes(std::size_t(width) * height * 4);
    d3d9::EncodeImage(D3DFMT_A8B8G8R8, rgba, width, height, bytes.data(), std::size_t(width) * 4);
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(width);
    png.height = png_uint_32(height);
    png.format = PNG_FORMAT_RGBA;
    const bool written = png_image_write_to_file(&png, path.c_str(), 0, bytes.data(), width * 4, nullptr) != 0;
    png_image_free(&png);
    return written;
}

HRESULT ReadJpeg(const std::uint8_t* data, std::size_t size, LoadedImage& image) {
    jpeg_decompress_struct jpeg;
    JpegErrors errors;
    jpeg.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegFails;
    errors.manager.emit_message = JpegWarns;
    errors.manager.output_message = JpegSilent;
    jpeg_create_decompress(&jpeg);
    // Nothing with a destructor lives in this function's frame past here: a jump back lands below.
    if (setjmp(errors.jump) != 0) {
        jpeg_destroy_decompress(&jpeg);
        image = LoadedImage{};
        return D3DXERR_INVALIDDATA;
    }
    jpeg_mem_src(&jpeg, data, static_cast<unsigned long>(size));
    jpeg_read_header(&jpeg, TRUE);
    if (!FitsFlatCaps(jpeg.image_width, jpeg.image_height, size, kJpegTexelsPerByte)) {
        jpeg_destroy_decompress(&jpeg);
        return D3DXERR_INVALIDDATA;
    }
    jpeg.mem->max_memory_to_use = long(kMaxImageBytes);
    const bool grey = jpeg.num_components == 1;
    jpeg.out_color_space = grey ? JCS_GRAYSCALE : JCS_EXT_BGRX;
    StartFlat(image, D3DXIFF_JPG, grey ? D3DFMT_L8 : D3DFMT_R8G8B8, grey ? D3DFMT_L8 : D3DFMT_X8R8G8B8,
              jpeg.image_width, jpeg.image_height);
    jpeg_start_decompress(&jpeg);
    if (jpeg.output_components != (grey ? 1 : 4)) {
        jpeg_destroy_decompress(&jpeg);
        image = LoadedImage{};
        return D3DXERR_INVALIDDATA;
    }
    ImagePart& part = image.parts[0];
    const std::size_t stride = d3d9::RowPitchOf(image.format, part.width);
    while (jpeg.output_scanline < jpeg.output_height) {
        JSAMPROW row = part.bytes.data() + std::size_t(jpeg.output_scanline) * stride;
        jpeg_read_scanlines(&jpeg, &row, 1);
    }
    jpeg_finish_decompress(&jpeg);
    jpeg_destroy_decompress(&jpeg);
    if (!grey) {
        for (std::size_t i = 3; i < part.bytes.size(); i += 4) {
            part.bytes[i] = 0xFF;
        }
    }
    return D3D_OK;
}

}  // namespace d3dx
