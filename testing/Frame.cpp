// Reading a presented frame back from the device, and writing and reading it as PNG.
#include "testing/Frame.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <png.h>
#include <zlib.h>

namespace capture {

namespace {

// unique_ptr calls its deleter only for a non-null pointer, so a failed fopen never reaches
// fclose. Every return from the PNG functions closes the file this way.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

}  // namespace

// Averages the x of the nonzero pixels in row height / 2, which is row 300 of a 600-row frame. Lit
// pixels at 10, 11 and 12 give 11.
double CubeCentreX(const Frame& frame) {
    double sum = 0.0;
    int count = 0;
    for (int x = 0; x < frame.width; ++x) {
        if (frame.At(x, frame.height / 2) != 0) {
            sum += x;
            ++count;
        }
    }
    // Avoids dividing by zero when nothing is lit. Columns start at 0, so -1 cannot be a real
    // mean.
    return count > 0 ? sum / count : -1.0;
}

// The colour must have its top byte clear, as the pixels in a frame do, or nothing can match it.
// An entirely black frame gives false, so a shader that drew nothing does not pass.
bool AllLitPixelsAre(const Frame& frame, std::uint32_t colour) {
    bool anyLit = false;
    for (std::uint32_t pixel : frame.pixels) {
        if (pixel != 0) {
            anyLit = true;
            if (pixel != colour) {
                return false;
            }
        }
    }
    return anyLit;
}

// The steps form one else-if chain so that success and every failure after the first reach the
// same releases at the end. The frame is changed only once the copy is locked.
bool ReadBackBuffer(IDirect3DDevice9* device, Frame& frame, std::string& error) {
    IDirect3DSurface9* backBuffer = nullptr;
    if (FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer))) {
        error = "the device gave no back buffer";
        return false;
    }
    D3DSURFACE_DESC description = {};
    backBuffer->GetDesc(&description);
    // The demo's back buffer is made without D3DPRESENTFLAG_LOCKABLE_BACKBUFFER, so it is read through a
    // copy in system memory, which can always be locked.
    IDirect3DSurface9* copy = nullptr;
    D3DLOCKED_RECT locked = {};
    bool succeeded = false;
    // Both formats hold four bytes a pixel with red, green and blue in the same places, which the
    // copying loop below depends on.
    if (description.Format != D3DFMT_X8R8G8B8 && description.Format != D3DFMT_A8R8G8B8) {
        error = "the back buffer is not a 32-bit RGB surface";
    } else if (FAILED(device->CreateOffscreenPlainSurface(description.Width, description.Height, description.Format,
                                                          D3DPOOL_SYSTEMMEM, &copy, nullptr))) {
        error = "no system-memory surface to copy the back buffer into";
    } else if (FAILED(device->GetRenderTargetData(backBuffer, copy))) {
        error = "the back buffer could not be copied";
    } else if (FAILED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        error = "the copy of the back buffer could not be locked";
    } else {
        frame.width = static_cast<int>(description.Width);
        frame.height = static_cast<int>(description.Height);
        frame.pixels.resize(static_cast<std::size_t>(frame.width) * frame.height);
        for (int y = 0; y < frame.height; ++y) {
            // Pitch is the distance between rows in bytes and may be more than width * 4, so it
            // cannot be replaced by the width. It is divided by four because the pointer steps in
            // pixels: a pitch of 3200 is 800 steps.
            const auto* row = static_cast<const std::uint32_t*>(locked.pBits) +
                              static_cast<std::size_t>(y) * (locked.Pitch / sizeof(std::uint32_t));
            for (int x = 0; x < frame.width; ++x) {
                // Clears the alpha or unused byte, so that black compares equal to 0: 0xFF102030
                // is stored as 0x00102030.
                frame.pixels[static_cast<std::size_t>(y) * frame.width + x] = row[x] & 0x00FFFFFF;
            }
        }
        copy->UnlockRect();
        succeeded = true;
    }
    // The copy is still null when the format was refused or the surface could not be made.
    if (copy != nullptr) {
        copy->Release();
    }
    // GetBackBuffer added a reference. Left unreleased, it would make a later Reset of the device
    // fail.
    backBuffer->Release();
    return succeeded;
}

bool WritePng(const std::string& path, const Frame& frame, std::string& error) {
    File file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        error = "cannot open " + path + " for writing: " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    // Info is null when either structure could not be made, so one test covers both.
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        error = "libpng could not start";
        return false;
    }
    // One row of three bytes a pixel, 2400 for a width of 800, reused for every row.
    std::vector<png_byte> row(static_cast<std::size_t>(frame.width) * 3);
    // libpng reports its errors by longjmp to here; nothing with a destructor is made after this point.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        error = "libpng failed to write " + path;
        return false;
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, frame.width, frame.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // A capture is written once and looked at: one row filter and zlib's fastest level write an 800x600
    // frame in about a quarter of the time libpng's defaults take (trying every filter on each row), for
    // a file about twice the size. The pixels are the same.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_write_info(png, info);
    for (int y = 0; y < frame.height; ++y) {
        for (int x = 0; x < frame.width; ++x) {
            const std::uint32_t pixel = frame.At(x, y);
            // PNG wants the bytes in the order red, green, blue, so the packed value is taken
            // apart: 0x00102030 is written as 10, 20, 30 in hex.
            row[x * 3 + 0] = static_cast<png_byte>(Red(pixel));
            row[x * 3 + 1] = static_cast<png_byte>(Green(pixel));
            row[x * 3 + 2] = static_cast<png_byte>(Blue(pixel));
        }
        png_write_row(png, row.data());
    }
    // Finishes the file, and must come after all the rows promised in the header have been
    // written.
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Go by the return value before using the frame: a file that breaks off among its rows fails after
// the frame has already been resized and partly filled.
bool ReadPng(const std::string& path, Frame& frame, std::string& error) {
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        error = "libpng could not start";
        return false;
    }
    // Stays empty until the header has been read, since the row length is not known before then.
    std::vector<png_byte> row;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        error = path + " is not a PNG file libpng can read";
        return false;
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    // Whatever the stored form, read it as 8-bit RGB.
    png_set_strip_16(png);
    // Each of these conversions acts only on files that need it; together they bring grey, palette
    // and alpha images to three bytes a pixel.
    png_set_strip_alpha(png);
    png_set_packing(png);
    png_set_palette_to_rgb(png);
    png_set_gray_to_rgb(png);
    png_set_expand_gray_1_2_4_to_8(png);
    // Applies the conversions to info. It must come after they are requested and before
    // png_get_rowbytes, which would otherwise give the length of a row as stored in the file.
    png_read_update_info(png, info);
    const int width = static_cast<int>(png_get_image_width(png, info));
    const int height = static_cast<int>(png_get_image_height(png, info));
    row.resize(png_get_rowbytes(png, info));
    frame.width = width;
    frame.height = height;
    frame.pixels.assign(static_cast<std::size_t>(width) * height, 0);
    for (int y = 0; y < height; ++y) {
        png_read_row(png, row.data(), nullptr);
        for (int x = 0; x < width; ++x) {
            // Packs the bytes as ReadBackBuffer does, with the top byte zero, so frames from
            // either source can be compared pixel by pixel.
            frame.pixels[static_cast<std::size_t>(y) * width + x] =
                (std::uint32_t{row[x * 3]} << 16) | (std::uint32_t{row[x * 3 + 1]} << 8) | row[x * 3 + 2];
        }
    }
    // Reads on to the end of the file, so damage after the last row also ends in the error return
    // above.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

}  // namespace capture
