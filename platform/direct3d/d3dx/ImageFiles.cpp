// BMP, TGA and DDS, read and written by hand; the choice among the five readers; files from disk.
#include "platform/direct3d/d3dx/ImageFiles.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/direct3d/Formats.hpp"
#include "platform/files/WholeFile.hpp"

namespace d3dx {
namespace {

// Little-endian fields of a file, read only where the caller has checked they lie inside it.
std::uint16_t U16(const std::uint8_t* at) { return std::uint16_t(at[0] | at[1] << 8); }
// Each byte is widened to 32 unsigned bits before its shift; a top byte of 0x80 or more, shifted
// as a plain int, would run into the sign bit.
std::uint32_t U32(const std::uint8_t* at) {
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 | std::uint32_t(at[3]) << 24;
}

// An image of this size and texel width fits the caps: checked before any texel is stored.
bool FitsCaps(std::uint64_t width, std::uint64_t height, std::uint64_t depth, std::uint64_t bytesPerTexel) {
    // A zero side is refused here, so the readers can divide by the width and take height - 1
    // without further checks.
    if (width == 0 || height == 0 || depth == 0) {
        return false;
    }
    // A volume of depth 1 counts as flat and gets the larger side limit.
    const std::uint64_t side = depth > 1 ? kMaxVolumeSide : kMaxImageSide;
    // The sides are compared first, and && stops at the first failure, so the product is formed
    // only from small numbers and cannot overflow 64 bits. At 4 bytes a texel, 8192 x 8192 is
    // exactly 256 MiB and passes, while 16384 x 16384 has legal sides but needs 1 GiB and is
    // refused.
    return width <= side && height <= side && depth <= side && width * height * depth * bytesPerTexel <= kMaxImageBytes;
}

// The channel of a packed texel under `mask`, scaled to 8 bits; `missing` when the mask is empty.
std::uint8_t Channel(std::uint32_t texel, std::uint32_t mask, std::uint8_t missing) {
    // This must come before the search for the lowest set bit, which would never end on an empty
    // mask.
    if (mask == 0) {
        return missing;
    }
    int shift = 0;
    while (((mask >> shift) & 1) == 0) {
        ++shift;
    }
    // The channel's largest value maps to 255, and adding max / 2 rounds to nearest. Under mask
    // 0x7C00 the shift is 10 and max is 31, so a value of 16 gives (4080 + 15) / 31 = 132. The sum
    // is done in 64 bits because a mask may be up to 32 bits wide. The value holds only bits that
    // max has too, so the result stays within 255.
    const std::uint64_t max = mask >> shift;
    const std::uint64_t value = (texel & mask) >> shift;
    return std::uint8_t((value * 255 + max / 2) / max);
}

// ---- BMP --------------------------------------------------------------------------------------------

constexpr std::uint32_t kBiRgb = 0, kBiBitfields = 3;

}  // namespace

void StartFlat(LoadedImage& image, D3DXIMAGE_FILEFORMAT kind, D3DFORMAT fileFormat, D3DFORMAT stored, UINT width,
               UINT height) {
    // Starting from a fresh object drops the parts of an earlier read, so the new part is always
    // parts[0], where the BMP and TGA readers write.
    image = LoadedImage{};
    image.info = D3DXIMAGE_INFO{width, height, 1, 1, fileFormat, D3DRTYPE_TEXTURE, kind};
    image.format = stored;
    ImagePart part;
    part.width = width;
    part.height = height;
    part.bytes.assign(d3d9::RowPitchOf(stored, width) * height, 0);
    image.parts.push_back(std::move(part));
}

HRESULT ReadBmp(const std::uint8_t* data, std::size_t size, LoadedImage& image) {
    // 54 bytes cover the file header and the smallest info header, so the fixed fields read below
    // need no checks of their own.
    if (size < 14 + 40 || data[0] != 'B' || data[1] != 'M') {
        return D3DXERR_INVALIDDATA;
    }
    const std::uint32_t offBits = U32(data + 10);
    const std::uint8_t* info = data + 14;
    const std::uint32_t infoSize = U32(info);
    if (infoSize != 40 && infoSize != 108 && infoSize != 124) {
        return D3DXERR_INVALIDDATA;  // the OS/2 header and unknown ones
    }
    // With the whole info header known to be there, the alpha mask of the larger headers can be
    // read later without another check.
    if (14 + std::uint64_t(infoSize) > size) {
        return D3DXERR_INVALIDDATA;
    }
    const std::int32_t width = std::int32_t(U32(info + 4));
    const std::int32_t rawHeight = std::int32_t(U32(info + 8));
    const std::uint16_t planes = U16(info + 12);
    const std::uint16_t bits = U16(info + 14);
    const std::uint32_t compression = U32(info + 16);
    std::uint32_t colorsUsed = U32(info + 32);
    // A negative height means the rows are stored top first. The lowest 32-bit value is refused
    // because it has no positive counterpart of the same type.
    if (width <= 0 || rawHeight == 0 || rawHeight == INT32_MIN || planes != 1) {
        return D3DXERR_INVALIDDATA;
    }
    const bool topDown = rawHeight < 0;
    const std::uint32_t height = std::uint32_t(topDown ? -std::int64_t(rawHeight) : rawHeight);
    // The cap counts 4 bytes a texel whatever the file's depth, since each BMP is stored as 32-bit
    // colour.
    if (!FitsCaps(std::uint32_t(width), height, 1, 4)) {
        return D3DXERR_INVALIDDATA;
    }
    std::uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    switch (bits) {
        case 1:
        case 4:
        case 8:
        case 24:
            if (compression != kBiRgb) {
                return D3DXERR_INVALIDDATA;  // run-length compression is not taken
            }
            break;
        case 16:
        case 32:
            if (compression == kBiRgb) {
                // Uncompressed 16-bit texels have 5 bits a channel. The alpha mask stays empty, so
                // the top bit is ignored and the texels come out opaque.
                if (bits == 16) {
                    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
                } else {
                    masks[0] = 0x00FF0000, masks[1] = 0x0000FF00, masks[2] = 0x000000FF;
                }
            } else if (compression == kBiBitfields) {
                // The masks follow a 40-byte header; the larger headers hold them (and alpha's) themselves.
                if (14 + 40 + 12 > std::uint64_t(size)) {
                    return D3DXERR_INVALIDDATA;
                }
                // The three colour masks start 40 bytes into the info header in both layouts: just
                // past a 40-byte header, or inside a larger one.
                masks[0] = U32(info + 40), masks[1] = U32(info + 44), masks[2] = U32(info + 48);
                if (infoSize >= 108) {
                    masks[3] = U32(info + 52);
                }
            } else {
                return D3DXERR_INVALIDDATA;
            }
            break;
        default: return D3DXERR_INVALIDDATA;
    }
    // The palette sits between the header (and its masks) and the pixels.
    std::uint32_t palette[256] = {};
    if (bits <= 8) {
        const std::uint32_t most = 1u << bits;
        // A count of zero stands for the full table, for example 16 colours at 4 bits.
        if (colorsUsed == 0) {
            colorsUsed = most;
        }
        // More colours than the depth can index are refused, which also keeps the loop below
        // inside the 256 entries.
        if (colorsUsed > most) {
            return D3DXERR_INVALIDDATA;
        }
        const std::uint64_t paletteAt = 14 + std::uint64_t(infoSize);
        if (paletteAt + 4ull * colorsUsed > size) {
            return D3DXERR_INVALIDDATA;
        }
        for (std::uint32_t i = 0; i < colorsUsed; ++i) {
            // The fourth byte of a palette entry is not alpha, so it is overwritten to make the
            // colour opaque.
            palette[i] = U32(data + paletteAt + 4 * i) | 0xFF000000u;
        }
    }
    // Rows are padded to a multiple of 4 bytes. Five texels of 24 bits are 120 bits: (120 + 31) /
    // 32 = 4 words, so 16 bytes.
    const std::uint64_t stride = (std::uint64_t(width) * bits + 31) / 32 * 4;
    // The order of the tests matters: offBits > size must fail first, or size - offBits would wrap
    // to a huge number. Once this passes, every row read below lies inside the data.
    if (offBits < 14 + infoSize || offBits > size || stride * height > size - offBits) {
        return D3DXERR_INVALIDDATA;
    }
    const bool alpha = masks[3] != 0;
    // This is only what info reports about the file; the texels are stored as 32-bit colour in
    // every case. Among 16-bit files, a 6-bit green mask tells R5G6B5 from the rest.
    const D3DFORMAT fileFormat = bits <= 8    ? D3DFMT_P8
                                 : bits == 24 ? D3DFMT_R8G8B8
                                 : bits == 16 ? (masks[1] == 0x07E0 ? D3DFMT_R5G6B5 : D3DFMT_X1R5G5B5)
                                 : alpha      ? D3DFMT_A8R8G8B8
                                              : D3DFMT_X8R8G8B8;
    StartFlat(image, D3DXIFF_BMP, fileFormat, alpha ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8, std::uint32_t(width), height);
    std::uint8_t* out = image.parts[0].bytes.data();
    for (std::uint32_t row = 0; row < height; ++row) {
        // The stored image has its top row first, so a bottom-up file is read from its last row
        // back: with height 3, row 0 comes from file row 2.
        const std::uint8_t* in = data + offBits + stride * (topDown ? row : height - 1 - row);
        std::uint8_t* texel = out + std::size_t(row) * width * 4;
        for (std::int32_t x = 0; x < width; ++x, texel += 4) {
            std::uint32_t argb;
            if (bits <= 8) {
                // The leftmost texel sits in the highest bits of its byte. At 4 bits, x = 3 is bit
                // 12: byte 1, shifted by 8 - 4 - 4 = 0, so the low half. At 1 bit, x = 5 is byte 0
                // shifted by 2.
                const std::uint32_t index = (in[x * bits / 8] >> (8 - bits - (x * bits) % 8)) & ((1u << bits) - 1);
                // An index past the colours the file supplies becomes opaque black.
                argb = index < colorsUsed ? palette[index] : 0xFF000000u;
            } else if (bits == 24) {
                argb = 0xFF000000u | in[3 * x] | std::uint32_t(in[3 * x + 1]) << 8 | std::uint32_t(in[3 * x + 2]) << 16;
            } else {
                const std::uint32_t packed = bits == 16 ? U16(in + 2 * x) : U32(in + 4 * x);
                // An empty alpha mask yields 0xFF, so files without alpha are opaque, while an
                // empty colour mask yields 0.
                argb = std::uint32_t(Channel(packed, masks[3], 0xFF)) << 24 |
                       std::uint32_t(Channel(packed, masks[0], 0)) << 16 |
                       std::uint32_t(Channel(packed, masks[1], 0)) << 8 | Channel(packed, masks[2], 0);
            }
            // On a little-endian machine this lays the bytes down as blue, green, red, alpha, the
            // order of the 32-bit Direct3D formats.
            std::memcpy(texel, &argb, 4);
        }
    }
    return D3D_OK;
}

// ---- TGA --------------------------------------------------------------------------------------------

HRESULT ReadTga(const std::uint8_t* data, std::size_t size, LoadedImage& image) {
    if (size < 18) {
        return D3DXERR_INVALIDDATA;
    }
    const std::uint8_t idLength = data[0], mapType = data[1], type = data[2];
    const std::uint16_t mapFirst = U16(data + 3), mapLength = U16(data + 5);
    const std::uint8_t mapBits = data[7];
    const std::uint16_t width = U16(data + 12), height = U16(data + 14);
    const std::uint8_t bits = data[16], descriptor = data[17];
    // The run-length coded types are the plain ones plus 8, so type 10 gives kind 2. Type 8 itself
    // is not taken as coded, stays kind 8 and is refused below.
    const bool rle = type >= 9;
    const int kind = rle ? type - 8 : type;  // 1 colour-mapped, 2 true colour, 3 grey
    if (mapType > 1 || (kind != 1 && kind != 2 && kind != 3) || (type > 3 && !rle) || type > 11 || width == 0 ||
        height == 0 || (descriptor & 0xC0) != 0) {
        return D3DXERR_INVALIDDATA;
    }
    // Colour-mapped texels must be one-byte indices, which lets the conversion read a single byte.
    // Grey at 16 bits is a grey byte followed by an alpha byte.
    if ((kind == 1 &&
         (mapType != 1 || bits != 8 || (mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32))) ||
        (kind == 2 && bits != 15 && bits != 16 && bits != 24 && bits != 32) || (kind == 3 && bits != 8 && bits != 16)) {
        return D3DXERR_INVALIDDATA;
    }
    if (!FitsCaps(width, height, 1, 4)) {
        return D3DXERR_INVALIDDATA;
    }
    // The file runs header, id field, colour map, texels; this offset is moved past each in turn.
    std::uint64_t at = 18 + std::uint64_t(idLength);
    const int mapEntryBytes = (mapBits + 7) / 8;
    // The id length is not yet checked against the file, so the pointer is clamped to the end of
    // the data until the test below has passed.
    const std::uint8_t* map = data + std::min<std::uint64_t>(at, size);
    // A true-colour or grey image may carry a map as well; it is not used, but its bytes must
    // still be skipped to reach the texels.
    if (mapType == 1) {
        at += std::uint64_t(mapLength) * mapEntryBytes;
    }
    if (at > size) {
        return D3DXERR_INVALIDDATA;
    }
    // The low four descriptor bits count the alpha bits. They decide whether the top bit of a
    // 16-bit texel or map entry is alpha or is ignored.
    const int alphaBits = descriptor & 0x0F;
    const int texelBytes = (bits + 7) / 8;
    // Truecolour and colour-mapped images are stored as 32-bit colour; grey as L8 or A8L8.
    const bool hasAlpha = (kind == 2 && (bits == 32 || (bits == 16 && alphaBits > 0))) ||
                          (kind == 1 && (mapBits == 32 || (mapBits == 16 && alphaBits > 0)));
    const D3DFORMAT stored = kind == 3  ? (bits == 16 ? D3DFMT_A8L8 : D3DFMT_L8)
                             : hasAlpha ? D3DFMT_A8R8G8B8
                                        : D3DFMT_X8R8G8B8;
    // The texels must be there before room is made for them: stored, each takes its bytes; run-length
    // coded, a packet of a header and one texel stands for at most 128.
    const std::uint64_t count = std::uint64_t(width) * height;
    // For 300 coded texels of 24 bits the least is 3 packets of 4 bytes, 12 in all, against 900
    // bytes uncoded. For coded data this is only a lower bound, so the loop below still checks
    // each packet.
    const std::uint64_t least =
        rle ? (count + 127) / 128 * (1 + std::uint64_t((bits + 7) / 8)) : count * ((bits + 7) / 8);
    if (least > size - at) {
        return D3DXERR_INVALIDDATA;
    }
    const D3DFORMAT fileFormat = kind == 1    ? D3DFMT_P8
                                 : kind == 3  ? stored
                                 : bits == 24 ? D3DFMT_R8G8B8
                                 : bits == 32 ? D3DFMT_A8R8G8B8
                                              : (hasAlpha ? D3DFMT_A1R5G5B5 : D3DFMT_X1R5G5B5);
    StartFlat(image, D3DXIFF_TGA, fileFormat, stored, width, height);
    // One byte for L8, two for A8L8, four for the colour formats; place() scales by it and the
    // conversion writes exactly that many.
    const int outBytes = d3d9::LayoutOf(stored).blockBytes;

    // One texel's bytes (as stored in the file) to the stored format's bytes.
    const auto convert = [&](const std::uint8_t* in, std::uint8_t* out) {
        if (kind == 3) {
            out[0] = in[0];
            if (bits == 16) {
                out[1] = in[1];
            }
            return;
        }
        const std::uint8_t* texel = in;
        int texelBits = bits;
        if (kind == 1) {
            const std::uint32_t index = in[0];
            // The file's map starts at index mapFirst, not at 0. With mapFirst 16 and mapLength
            // 16, index 20 reads entry 4, while 15 and 32 have no entry and become opaque black.
            if (index < mapFirst || index - mapFirst >= mapLength) {
                std::memset(out, 0, 4);
                out[3] = 0xFF;
                return;
            }
            texel = map + (index - mapFirst) * mapEntryBytes;
            texelBits = mapBits;
        }
        if (texelBits == 24 || texelBits == 32) {
            out[0] = texel[0], out[1] = texel[1], out[2] = texel[2];
            out[3] = texelBits == 32 ? texel[3] : 0xFF;
        } else {
            // 15- and 16-bit texels share one layout of 5 bits a channel, blue lowest, and each
            // channel is widened to 8 bits.
            const std::uint16_t v = U16(texel);
            out[0] = Channel(v, 0x001F, 0), out[1] = Channel(v, 0x03E0, 0), out[2] = Channel(v, 0x7C00, 0);
            out[3] = hasAlpha ? ((v & 0x8000) ? 0xFF : 0) : 0xFF;
        }
        if (!hasAlpha) {
            out[3] = 0xFF;
        }
    };

    std::vector<std::uint8_t>& out = image.parts[0].bytes;
    const bool topFirst = (descriptor & 0x20) != 0, rightToLeft = (descriptor & 0x10) != 0;
    // Turns a texel's number in file order into its place in the top-first, left-to-right image.
    // With width 4, height 3 and neither descriptor bit set, texel 1 is row 0, column 1 of the
    // file, so y = 2, x = 1 and it lands as texel 9.
    const auto place = [&](std::size_t i) {
        const std::size_t row = i / width, column = i % width;
        const std::size_t y = topFirst ? row : height - 1 - row;
        const std::size_t x = rightToLeft ? width - 1 - column : column;
        return out.data() + (y * width + x) * outBytes;
    };
    const std::uint8_t* in = data + at;
    const std::uint8_t* end = data + size;
    // The image has been started by now, so a failure from here on leaves it partly filled; the
    // returned code alone tells whether it holds a whole picture.
    std::uint64_t i = 0;
    while (i < count) {
        if (!rle) {
            if (std::size_t(end - in) < std::size_t(texelBytes)) {
                return D3DXERR_INVALIDDATA;
            }
            convert(in, place(i++));
            in += texelBytes;
            continue;
        }
        if (in == end) {
            return D3DXERR_INVALIDDATA;
        }
        const std::uint8_t header = *in++;
        // The low seven bits hold the count less one. Header 0x83 repeats one texel 4 times; 0x03
        // is followed by 4 separate texels.
        const std::uint64_t run = std::uint64_t(header & 0x7F) + 1;
        // This test keeps place() inside the buffer. Packets may still cross from one row to the
        // next, as texels are placed one by one by number.
        if (run > count - i) {
            return D3DXERR_INVALIDDATA;  // a packet across the image's end
        }
        if (header & 0x80) {
            if (std::size_t(end - in) < std::size_t(texelBytes)) {
                return D3DXERR_INVALIDDATA;
            }
            // The one texel is converted afresh for each place, and the input moves past it only
            // once, after the loop.
            for (std::uint64_t k = 0; k < run; ++k) {
                convert(in, place(i++));
            }
            in += texelBytes;
        } else {
            if (std::size_t(end - in) < run * std::size_t(texelBytes)) {
                return D3DXERR_INVALIDDATA;
            }
            for (std::uint64_t k = 0; k < run; ++k, in += texelBytes) {
                convert(in, place(i++));
            }
        }
    }
    return D3D_OK;
}

// ---- DDS --------------------------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kDdsMagic = 0x20534444;  // "DDS "
constexpr std::uint32_t kHeaderSize = 124, kPixelFormatSize = 32;
constexpr std::uint32_t kFlagCaps = 0x1, kFlagHeight = 0x2, kFlagWidth = 0x4, kFlagPitch = 0x8,
                        kFlagPixelFormat = 0x1000, kFlagMipCount = 0x20000, kFlagLinearSize = 0x80000,
                        kFlagDepth = 0x800000;
constexpr std::uint32_t kPfAlphaPixels = 0x1, kPfAlpha = 0x2, kPfFourCc = 0x4, kPfRgb = 0x40, kPfLuminance = 0x20000;
constexpr std::uint32_t kCapsComplex = 0x8, kCapsTexture = 0x1000, kCapsMipmap = 0x400000;
constexpr std::uint32_t kCaps2Cubemap = 0x200, kCaps2AllFaces = 0xFC00, kCaps2Volume = 0x200000;

// One row serves both directions: FormatOfPixelFormat compares a file's header against it, and
// WriteDds copies it into the header. A changed row therefore changes what is read and what is
// written.
struct MaskedFormat {
    D3DFORMAT format;
    // The texel's width in bits, then its channel masks; luminance formats keep theirs in r.
    std::uint32_t flags, bits, r, g, b, a;
};
// The formats a DDS names by channel masks; the others go by a four-character code or D3DFORMAT number.
const MaskedFormat kMaskedFormats[] = {
    {D3DFMT_A8R8G8B8, kPfRgb | kPfAlphaPixels, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
    {D3DFMT_X8R8G8B8, kPfRgb, 32, 0xFF0000, 0xFF00, 0xFF, 0},
    {D3DFMT_A8B8G8R8, kPfRgb | kPfAlphaPixels, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
    {D3DFMT_G16R16, kPfRgb, 32, 0xFFFF, 0xFFFF0000, 0, 0},
    {D3DFMT_R8G8B8, kPfRgb, 24, 0xFF0000, 0xFF00, 0xFF, 0},
    {D3DFMT_R5G6B5, kPfRgb, 16, 0xF800, 0x7E0, 0x1F, 0},
    {D3DFMT_X1R5G5B5, kPfRgb, 16, 0x7C00, 0x3E0, 0x1F, 0},
    {D3DFMT_A1R5G5B5, kPfRgb | kPfAlphaPixels, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
    {D3DFMT_A4R4G4B4, kPfRgb | kPfAlphaPixels, 16, 0xF00, 0xF0, 0xF, 0xF000},
    {D3DFMT_L8, kPfLuminance, 8, 0xFF, 0, 0, 0},
    {D3DFMT_A8L8, kPfLuminance | kPfAlphaPixels, 16, 0xFF, 0, 0, 0xFF00},
    {D3DFMT_L16, kPfLuminance, 16, 0xFFFF, 0, 0, 0},
    {D3DFMT_A8, kPfAlpha, 8, 0, 0, 0, 0xFF},
};

// Expects the 32-byte pixel format block of the header, which the caller has found to lie inside
// the file. Anything not recognised comes back as D3DFMT_UNKNOWN.
D3DFORMAT FormatOfPixelFormat(const std::uint8_t* pf) {
    const std::uint32_t flags = U32(pf + 4), fourCc = U32(pf + 8), bits = U32(pf + 12);
    // When this flag is set the code alone decides and the masks are not looked at.
    if (flags & kPfFourCc) {
        // Codes beyond the enumeration's range name no format (and are no value of it to convert to).
        if (fourCc > 0x7FFFFFFFu) {
            return D3DFMT_UNKNOWN;
        }
        // The code is itself the D3DFORMAT value, both for four-character codes such as DXT1 and
        // for plain enumeration numbers, so no table is needed.
        const D3DFORMAT format = D3DFORMAT(fourCc);
        return d3d9::IsTextureFormat(format) ? format : D3DFMT_UNKNOWN;
    }
    const std::uint32_t r = U32(pf + 16), g = U32(pf + 20), b = U32(pf + 24), a = U32(pf + 28);
    for (const MaskedFormat& m : kMaskedFormats) {
        const std::uint32_t kind = flags & (kPfRgb | kPfLuminance | kPfAlpha);
        // The alpha flag is what separates A8R8G8B8 from X8R8G8B8, whose colour masks are the
        // same. Without the flag the file's alpha mask is not compared, so a leftover value there
        // does no harm.
        const bool alpha = (flags & (kPfAlphaPixels | kPfAlpha)) != 0;
        if (kind == (m.flags & (kPfRgb | kPfLuminance | kPfAlpha)) && alpha == (m.a != 0) && bits == m.bits &&
            r == m.r && g == m.g && b == m.b && (!alpha || a == m.a)) {
            return m.format;
        }
    }
    return D3DFMT_UNKNOWN;
}

// Bytes of one level (of one face) as a DDS lays it out: tightly packed rows, 24-bit rows of 3 bytes.
std::uint64_t FileLevelBytes(D3DFORMAT format, UINT width, UINT height, UINT depth) {
    if (format == D3DFMT_R8G8B8) {
        return std::uint64_t(width) * 3 * height * depth;
    }
    return std::uint64_t(d3d9::RowPitchOf(format, width)) * d3d9::RowCountOf(format, height) * depth;
}

}  // namespace

HRESULT ReadDds(const std::uint8_t* data, std::size_t size, LoadedImage& image) {
    // 128 bytes hold the magic and the whole header, so every header field below can be read
    // without another check.
    if (size < 4 + kHeaderSize || U32(data) != kDdsMagic) {
        return D3DXERR_INVALIDDATA;
    }
    const std::uint8_t* header = data + 4;
    const std::uint32_t flags = U32(header + 4);
    const std::uint32_t height = U32(header + 8), width = U32(header + 12);
    const std::uint32_t caps2 = U32(header + 108);
    // Only the flags for the fields relied on are demanded. The file's pitch is not read; level
    // sizes are worked out from the format and the sides.
    if (U32(header) != kHeaderSize || U32(header + 72) != kPixelFormatSize ||
        (flags & (kFlagHeight | kFlagWidth | kFlagPixelFormat)) != (kFlagHeight | kFlagWidth | kFlagPixelFormat)) {
        return D3DXERR_INVALIDDATA;
    }
    // Both marks are needed; with only one of them the depth is taken as 1 and the image as flat
    // or a cube.
    const bool volume = (caps2 & kCaps2Volume) != 0 && (flags & kFlagDepth) != 0;
    const bool cube = (caps2 & kCaps2Cubemap) != 0;
    if (volume && cube) {
        return D3DXERR_INVALIDDATA;
    }
    // A cube map with some faces missing has no texture to become.
    if (cube && (caps2 & kCaps2AllFaces) != kCaps2AllFaces) {
        return D3DXERR_INVALIDDATA;
    }
    const std::uint32_t depth = volume ? U32(header + 20) : 1;
    if (cube && width != height) {
        return D3DXERR_INVALIDDATA;
    }
    const D3DFORMAT fileFormat = FormatOfPixelFormat(header + 72);
    if (fileFormat == D3DFMT_UNKNOWN) {
        return D3DXERR_INVALIDDATA;
    }
    // 24-bit texels are widened to 32 bits, while info goes on reporting the file's own format.
    const D3DFORMAT stored = fileFormat == D3DFMT_R8G8B8 ? D3DFMT_X8R8G8B8 : fileFormat;
    // A volume whose depth field is zero is refused here too.
    if (!FitsCaps(width, height, depth, 4)) {
        return D3DXERR_INVALIDDATA;
    }
    const std::uint32_t full = d3d9::FullChainLength(width, height, depth);
    std::uint32_t levels = (flags & kFlagMipCount) != 0 ? U32(header + 24) : 1;
    if (levels == 0) {
        levels = 1;
    }
    // Refusing more levels than the full chain also keeps the shifts by level below small enough
    // to be defined.
    if (levels > full) {
        return D3DXERR_INVALIDDATA;
    }
    const int faces = cube ? 6 : 1;
    // Every face and level must be there before any is kept.
    std::uint64_t needed = 0;
    // Each side halves per level but stops at 1. An 8 x 4 image of 4-byte texels with 4 levels
    // needs 128 + 32 + 8 + 4 = 172 bytes.
    for (std::uint32_t level = 0; level < levels; ++level) {
        needed += FileLevelBytes(fileFormat, std::max(1u, width >> level), std::max(1u, height >> level),
                                 std::max(1u, depth >> level));
    }
    needed *= faces;
    // The size is known to be at least 128, so the subtraction cannot wrap. Bytes left over after
    // the last level are ignored.
    if (needed > size - (4 + kHeaderSize)) {
        return D3DXERR_INVALIDDATA;
    }
    // Nothing is written to the image before all checks have passed, so a refused file leaves it
    // as it was.
    image = LoadedImage{};
    image.info = D3DXIMAGE_INFO{
        width,      height,     depth,
        levels,     fileFormat, volume ? D3DRTYPE_VOLUMETEXTURE : cube ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE,
        D3DXIFF_DDS};
    image.format = stored;
    image.faces = faces;
    image.levels = levels;
    const std::uint8_t* in = data + 4 + kHeaderSize;
    // The file holds all levels of one face before the next face, the same order as parts, so a
    // level is found at face * levels + level.
    for (int face = 0; face < faces; ++face) {
        for (std::uint32_t level = 0; level < levels; ++level) {
            ImagePart part;
            part.width = std::max(1u, width >> level);
            part.height = std::max(1u, height >> level);
            part.depth = std::max(1u, depth >> level);
            const std::uint64_t bytes = FileLevelBytes(fileFormat, part.width, part.height, part.depth);
            if (fileFormat == D3DFMT_R8G8B8) {
                part.bytes.resize(std::size_t(part.width) * 4 * part.height * part.depth);
                // Blue, green and red keep their order; only an opaque fourth byte is added.
                for (std::size_t t = 0; t < part.bytes.size() / 4; ++t) {
                    part.bytes[t * 4 + 0] = in[t * 3 + 0];
                    part.bytes[t * 4 + 1] = in[t * 3 + 1];
                    part.bytes[t * 4 + 2] = in[t * 3 + 2];
                    part.bytes[t * 4 + 3] = 0xFF;
                }
            } else {
                part.bytes.assign(in, in + bytes);
            }
            in += bytes;
            image.parts.push_back(std::move(part));
        }
    }
    return D3D_OK;
}

bool WriteDds(const std::string& path, const LoadedImage& image) {
    std::vector<std::uint8_t> out(4 + kHeaderSize, 0);
    // Writes the value byte by byte, lowest first, whatever the machine's own order. The offset
    // counts from the file's start, hence the 4 + before offsets that ReadDds counts from the
    // header.
    const auto put = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            out[at + i] = std::uint8_t(value >> (8 * i));
        }
    };
    // An image without parts makes at() throw before any file is opened.
    const ImagePart& top = image.parts.at(0);
    const bool volume = image.info.ResourceType == D3DRTYPE_VOLUMETEXTURE;
    const bool cube = image.faces == 6;
    const bool compressed = d3d9::IsCompressedFormat(image.format);
    put(0, kDdsMagic);
    put(4, kHeaderSize);
    put(8, kFlagCaps | kFlagHeight | kFlagWidth | kFlagPixelFormat | (compressed ? kFlagLinearSize : kFlagPitch) |
               (image.levels > 1 ? kFlagMipCount : 0) | (volume ? kFlagDepth : 0));
    put(12, top.height);
    put(16, top.width);
    // Compressed formats give the bytes of the whole top level, others those of one row. An 8 x 8
    // DXT1 image has 2 rows of 2 blocks of 8 bytes, so 32; A8R8G8B8 at width 8 gives 8 * 4 = 32
    // for its row.
    put(20, compressed
                ? std::uint32_t(d3d9::RowPitchOf(image.format, top.width) * d3d9::RowCountOf(image.format, top.height))
                : std::uint32_t(d3d9::RowPitchOf(image.format, top.width)));
    put(24, volume ? top.depth : 0);
    put(28, image.levels);
    put(4 + 72, kPixelFormatSize);
    const MaskedFormat* masked = nullptr;
    for (const MaskedFormat& m : kMaskedFormats) {
        if (m.format == image.format) {
            masked = &m;
        }
    }
    // Formats in the table are described by masks; the rest go out as their D3DFORMAT number,
    // which FormatOfPixelFormat turns back into the same format.
    if (masked != nullptr) {
        put(4 + 76, masked->flags);
        put(4 + 84, masked->bits);
        put(4 + 88, masked->r), put(4 + 92, masked->g), put(4 + 96, masked->b), put(4 + 100, masked->a);
    } else {
        put(4 + 76, kPfFourCc);
        put(4 + 80, std::uint32_t(image.format));
    }
    put(4 + 104,
        kCapsTexture | (image.levels > 1 || cube || volume ? kCapsComplex : 0) | (image.levels > 1 ? kCapsMipmap : 0));
    put(4 + 108, (cube ? kCaps2Cubemap | kCaps2AllFaces : 0) | (volume ? kCaps2Volume : 0));
    // The parts go out in the order they stand, so they must already be face by face, with each
    // face's levels from largest to smallest.
    for (const ImagePart& part : image.parts) {
        out.insert(out.end(), part.bytes.begin(), part.bytes.end());
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    // The file is closed even after a short write, and the close counts too, because buffered
    // bytes may only reach the disk then. A failure can leave an incomplete file at the path.
    return std::fclose(file) == 0 && written;
}

bool WriteBmp(const std::string& path, const float* rgba, int width, int height) {
    // Pads the row to a multiple of 4 bytes: width 5 is 15 bytes, stored as 16. The buffer starts
    // zeroed, so the padding is zero.
    const std::size_t stride = (std::size_t(width) * 3 + 3) / 4 * 4;
    std::vector<std::uint8_t> out(54 + stride * height, 0);
    const auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            out[at + i] = std::uint8_t(value >> (8 * i));
        }
    };
    out[0] = 'B', out[1] = 'M';
    put32(2, std::uint32_t(out.size()));
    // The pixels follow directly after the 14-byte file header and the 40-byte info header.
    put32(10, 54);
    put32(14, 40);
    put32(18, std::uint32_t(width));
    // A positive height announces bottom-up rows, so it must go together with the reversed row
    // order below.
    put32(22, std::uint32_t(height));
    // One plane and 24 bits a texel. Both fields are two bytes wide with the high byte left zero,
    // as is the compression field, which means uncompressed.
    out[26] = 1;
    out[28] = 24;
    put32(34, std::uint32_t(stride * height));
    // Bottom row first, blue green red; 8-bit values as the formats round them.
    std::vector<std::uint8_t> row(std::size_t(width) * 4);
    for (int y = 0; y < height; ++y) {
        d3d9::EncodeImage(D3DFMT_X8R8G8B8, rgba + std::size_t(y) * width * 4, width, 1, row.data(), row.size());
        std::uint8_t* to = out.data() + 54 + stride * (height - 1 - y);
        for (int x = 0; x < width; ++x) {
            // The encoded texel is blue, green, red and an unused byte; copying three of the four
            // drops the last.
            std::memcpy(to + 3 * x, row.data() + 4 * x, 3);
        }
    }
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(out.data(), 1, out.size(), file) == out.size();
    return std::fclose(file) == 0 && written;
}

// ---- Choosing a reader, reading a file --------------------------------------------------------------

HRESULT ReadImage(const std::uint8_t* data, std::size_t size, LoadedImage& image) {
    // With no bytes at all there is nothing to tell a kind by; the size tests below then keep each
    // comparison inside the data.
    if (data == nullptr || size == 0) {
        return D3DXERR_INVALIDDATA;
    }
    if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1A\n", 8) == 0) {
        return ReadPng(data, size, image);
    }
    if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
        return ReadJpeg(data, size, image);
    }
    if (size >= 4 && U32(data) == kDdsMagic) {
        return ReadDds(data, size, image);
    }
    if (size >= 2 && data[0] == 'B' && data[1] == 'M') {
        return ReadBmp(data, size, image);
    }
    // TGA takes whatever is left, and its own header checks refuse what is not one. No TGA that
    // ReadTga accepts is caught by the tests above: its second byte must be 0 or 1, while the
    // other four signatures have 'P', 0xD8, 'D' or 'M' there.
    return ReadTga(data, size, image);
}

HRESULT ReadImageFile(const char* path, std::vector<std::uint8_t>& bytes) {
    // A null path is a mistake in the call and gets its own code, apart from a file that cannot be
    // read.
    if (path == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    std::string contents;
    if (!files::ReadWholeFile(path, kMaxImageFileBytes, contents)) {
        return D3DXERR_INVALIDDATA;
    }
    // The output is replaced only after a full read, so on failure the caller's bytes stay as they
    // were.
    bytes.assign(contents.begin(), contents.end());
    return D3D_OK;
}

}  // namespace d3dx
