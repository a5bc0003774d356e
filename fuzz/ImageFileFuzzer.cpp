// One image reader of D3DX on any bytes (the reader is chosen when the target is built: KORV_IMAGE_READER),
// and whatever it accepts decoded to floats as a texture made from it would be. A reader must refuse
// what does not add up, never read outside the bytes, and keep what it accepts within the caps.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/direct3d/Formats.hpp"
#include "platform/direct3d/d3dx/ImageFiles.hpp"

namespace {
// A multiple of the height of a compressed block, so each strip starts on a row of blocks.
constexpr UINT kStripRows = 16;
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    d3dx::LoadedImage image;
    if (FAILED(d3dx::KORV_IMAGE_READER(data, size, image))) {
        return 0;
    }
    if (image.parts.size() != std::size_t(image.faces) * image.levels || !d3d9::IsTextureFormat(image.format)) {
        std::abort();
    }
    std::size_t bytes = 0;
    for (const d3dx::ImagePart& part : image.parts) {
        const std::size_t pitch = d3d9::RowPitchOf(image.format, part.width);
        const std::size_t slice = pitch * d3d9::RowCountOf(image.format, part.height);
        if (part.bytes.size() != slice * part.depth) {
            std::abort();  // a part that is not the size its sides say
        }
        bytes += part.bytes.size();
        // Decoded a strip at a time: floats for a whole image at the caps would take four times its bytes,
        // and a few such inputs in a row would run the target out of memory without any fault of the reader.
        std::vector<float> texels(std::size_t(part.width) * kStripRows * 4);
        for (UINT z = 0; z < part.depth; ++z) {
            for (UINT y = 0; y < part.height; y += kStripRows) {
                const UINT rows = part.height - y < kStripRows ? part.height - y : kStripRows;
                d3d9::DecodeImage(image.format,
                                  part.bytes.data() + z * slice + d3d9::RowCountOf(image.format, y) * pitch, pitch,
                                  int(part.width), int(rows), texels.data());
            }
        }
    }
    if (bytes > 6 * d3dx::kMaxImageBytes) {
        std::abort();
    }
    return 0;
}
