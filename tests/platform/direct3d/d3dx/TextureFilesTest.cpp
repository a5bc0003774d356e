// D3DX's texture files: each reader on files written byte by byte here, the documented defaults, damaged
// and hostile files, the mip filter, and saving and reading back.
#include <png.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/direct3d/Device.hpp"
#include "platform/direct3d/TestControls.hpp"
#include "platform/direct3d/d3dx/ImageFiles.hpp"
#include "testing/Support.hpp"
#include "tests/platform/direct3d/d3dx/DeviceFixture.hpp"

namespace d3dx_tests {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds small image files in memory, feeds them to the D3DX loaders and checks the reported image
// info, the texels of the resulting textures and the error codes. The builders write multi-byte
// fields low byte first and leave other header bytes at zero, so a test can damage a good file by
// overwriting one field. Textures made through the fixture's loading helper are recorded and
// released at teardown. A texture made by a direct call has to be recorded or released by the
// test, because the base fixture expects no live objects at the end.
void Put16(Bytes& b, std::size_t at, std::uint32_t v) { b[at] = std::uint8_t(v), b[at + 1] = std::uint8_t(v >> 8); }
// Overwrites four bytes in place, lowest first, without a bounds check: the vector must already
// hold at least at + 4 bytes.
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        b[at + i] = std::uint8_t(v >> (8 * i));
    }
}

// A BMP with a 40-byte header; `rows` are the stored rows (bottom row first when the height is positive),
// each already padded to four bytes.
Bytes Bmp(int width, int height, int bits, const Bytes& palette, const Bytes& rows, std::uint32_t compression = 0) {
    // A 14-byte file header and the 40-byte info header make 54 bytes. Fields not set below, such
    // as the file size at offset 2, stay zero.
    Bytes b(54, 0);
    b[0] = 'B', b[1] = 'M';
    // The offset of the texels, which follow the palette: a palette of two colours takes 8 bytes
    // and puts them at 62.
    Put32(b, 10, std::uint32_t(54 + palette.size()));
    Put32(b, 14, 40);
    Put32(b, 18, std::uint32_t(width));
    // A negative height survives the cast as two's complement, -2 becoming 0xFFFFFFFE, and tells
    // the reader that the rows are stored top first.
    Put32(b, 22, std::uint32_t(height));
    Put16(b, 26, 1);
    Put16(b, 28, std::uint32_t(bits));
    Put32(b, 30, compression);
    // A palette entry is four bytes (blue, green, red, unused), so 8 bytes count as 2 colours and
    // an empty palette as 0.
    Put32(b, 46, std::uint32_t(palette.size() / 4));
    b.insert(b.end(), palette.begin(), palette.end());
    b.insert(b.end(), rows.begin(), rows.end());
    return b;
}

// An 18-byte header with the texels straight after it, since the id length and colour map fields
// stay zero. Type 2 is plain true colour and type 10 its run-length form. In the descriptor, bit
// 0x20 puts the origin at the top left and the low four bits count the alpha bits, so 0x28 means
// top-left with 8 bits of alpha.
Bytes Tga(int type, int width, int height, int bits, int descriptor, const Bytes& pixels) {
    Bytes b(18, 0);
    b[2] = std::uint8_t(type);
    Put16(b, 12, std::uint32_t(width));
    Put16(b, 14, std::uint32_t(height));
    b[16] = std::uint8_t(bits);
    b[17] = std::uint8_t(descriptor);
    b.insert(b.end(), pixels.begin(), pixels.end());
    return b;
}

// A DDS header; the pixel format is given by four-character code (or D3DFORMAT number) or by masks.
Bytes Dds(std::uint32_t width, std::uint32_t height, std::uint32_t depth, std::uint32_t mips, std::uint32_t caps2,
          std::uint32_t fourCc, std::uint32_t pfFlags = 0x4, std::uint32_t bits = 0,
          std::array<std::uint32_t, 4> masks = {}) {
    // Four bytes of signature and a 124-byte header; the texel data is appended by the caller.
    Bytes b(128, 0);
    Put32(b, 0, 0x20534444);
    Put32(b, 4, 124);
    // The flags say which fields are valid: caps, height, width and pixel format in every file,
    // the mip count only above one level and the depth only above one slice. An 8x8 file of four
    // levels gets 0x21007.
    Put32(b, 8, 0x1 | 0x2 | 0x4 | 0x1000 | (mips > 1 ? 0x20000 : 0) | (depth > 1 ? 0x800000 : 0));
    Put32(b, 12, height);
    Put32(b, 16, width);
    Put32(b, 24, depth);
    Put32(b, 28, mips);
    Put32(b, 76, 32);
    // The flag 0x4 selects the four-character code. With 0x41 (colour with alpha) or 0x20000
    // (luminance) the reader goes by the bit count and masks instead, and callers pass 0 as the
    // code.
    Put32(b, 80, pfFlags);
    Put32(b, 84, fourCc);
    Put32(b, 88, bits);
    for (int i = 0; i < 4; ++i) {
        // The masks go in the order red, green, blue, alpha.
        Put32(b, 92 + 4 * i, masks[i]);
    }
    Put32(b, 108, 0x1000);
    // Tells a cube or volume from a plain texture: 0x200 with one bit for each face present (0x400
    // to 0x8000), or 0x200000 for a volume.
    Put32(b, 112, caps2);
    return b;
}

// The head is taken by value, so a header the caller keeps is not changed.
Bytes Append(Bytes head, const Bytes& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// An 8-bit RGBA PNG written by libpng from the given bytes.
Bytes Png(int width, int height, const Bytes& rgba) {
    png_image png;
    // libpng's simplified interface needs the structure zeroed and its version set before the
    // first call.
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = png_uint_32(width);
    png.height = png_uint_32(height);
    png.format = PNG_FORMAT_RGBA;
    png_alloc_size_t size = 0;
    // With no buffer given, this call only works out the size needed. The second call writes the
    // file and sets size to the bytes really used, to which the vector is then cut. The zero
    // before the last argument is the row stride, meaning rows packed without gaps.
    EXPECT_TRUE(png_image_write_to_memory(&png, nullptr, &size, 0, rgba.data(), 0, nullptr));
    Bytes out(size);
    EXPECT_TRUE(png_image_write_to_memory(&png, out.data(), &size, 0, rgba.data(), 0, nullptr));
    out.resize(size);
    return out;
}

// Holds on to the textures a test makes, so that they are released even when a fatal assertion
// leaves the test early.
class TextureFilesTest : public DeviceFixture {
protected:
    // Loads a file from memory into the managed pool, which keeps the texture lockable for Texel.
    // A failed load is recorded as a test failure and may return null, so a caller should check
    // the result before using it. The key of 0 turns colour keying off.
    IDirect3DTexture9* Load(const Bytes& file, UINT width = D3DX_DEFAULT, UINT height = D3DX_DEFAULT,
                            UINT levels = D3DX_DEFAULT, D3DFORMAT format = D3DFMT_UNKNOWN, DWORD filter = D3DX_DEFAULT,
                            D3DCOLOR key = 0) {
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, file.data(), UINT(file.size()), width, height, levels, 0,
                                                      format, D3DPOOL_MANAGED, filter, D3DX_DEFAULT, key, nullptr,
                                                      nullptr, &texture),
                  D3D_OK);
        // TearDown releases the entries without a null test, so null must not get into the list.
        if (texture != nullptr) {
            textures_.push_back(texture);
        }
        return texture;
    }

    // Texel (x, y) of a level of an A8R8G8B8 or X8R8G8B8 texture as 0xAARRGGBB.
    static std::uint32_t Texel(IDirect3DTexture9* texture, UINT level, int x, int y) {
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        std::uint32_t value = 0;
        // Rows are Pitch bytes apart, which can be more than width * 4. The bytes lie in memory as
        // blue, green, red, alpha, so a little-endian read gives 0xAARRGGBB.
        std::memcpy(&value, static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, 4);
        EXPECT_EQ(texture->UnlockRect(level), D3D_OK);
        return value;
    }

    // The textures go first because the base class releases the device and then expects the count
    // of live objects to be zero.
    void TearDown() override {
        for (IDirect3DTexture9* texture : textures_) {
            texture->Release();
        }
        DeviceFixture::TearDown();
    }

    // One reference is owned for each entry; a test that pushes a texture here must not release it
    // as well.
    std::vector<IDirect3DTexture9*> textures_;
};

// A 3x2 24-bit BMP, bottom row first, rows padded to 12 bytes: top row red, green, blue; bottom row white,
// black, grey.
Bytes SmallBmp() {
    // Texels are stored blue, green, red, so the 0, 0, 0xFF that opens the second stored row is
    // red. Three texels take nine bytes, and three zeros pad the row.
    return Bmp(3, 2, 24, {},
               {0xFF, 0xFF, 0xFF, 0, 0, 0, 0x80, 0x80, 0x80, 0, 0, 0, 0, 0, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0, 0});
}

// ---- Readers ----------------------------------------------------------------------------------------

TEST_F(TextureFilesTest, EachReaderGivesTheTexelsItsFileHolds) {
    // The format here is the one the info call reports for the file. The texture itself is loaded
    // as A8R8G8B8 in each case, so one way of reading texels serves them all.
    struct Case {
        const char* name;
        Bytes file;
        D3DXIMAGE_FILEFORMAT kind;
        D3DFORMAT fileFormat;
        UINT width, height;
        std::vector<std::uint32_t> texels;  // row by row from the top, 0xAARRGGBB
    };
    // 0x12 is 00010010 in binary, and the highest bit is the leftmost texel.
    const Bytes paletteRows = {0x12, 0, 0, 0};  // 1-bit, two texels in one byte: 0, 0, 0, 1, 0, 0, 1, 0
    // Files without alpha are expected to read as opaque. In a bottom-up file the expected list
    // opens with the last stored row: the first texel of the 24-bit TGA, 0xFF090807, comes from
    // bytes 7, 8, 9. In the run-length TGA, 0x82 has the top bit set for a run and 2 + 1 = 3 as
    // its length, so the run goes on from the first row into the second.
    const Case cases[] = {
        {"BMP 24-bit, bottom-up",
         SmallBmp(),
         D3DXIFF_BMP,
         D3DFMT_R8G8B8,
         3,
         2,
         {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFFFF, 0xFF000000, 0xFF808080}},
        {"BMP 8-bit palette, top-down",
         Bmp(2, -2, 8, {0x10, 0x20, 0x30, 0, 0x40, 0x50, 0x60, 0}, {0, 1, 0, 0, 1, 1, 0, 0}),
         D3DXIFF_BMP,
         D3DFMT_P8,
         2,
         2,
         {0xFF302010, 0xFF605040, 0xFF605040, 0xFF605040}},
        {"BMP 1-bit palette",
         Bmp(8, 1, 1, {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}, paletteRows),
         D3DXIFF_BMP,
         D3DFMT_P8,
         8,
         1,
         {0xFF000000, 0xFF000000, 0xFF000000, 0xFFFFFFFF, 0xFF000000, 0xFF000000, 0xFFFFFFFF, 0xFF000000}},
        // 16-bit without masks is 5-5-5: 0x7C00 red, 0x001F blue.
        {"BMP 16-bit",
         Bmp(2, 1, 16, {}, {0x00, 0x7C, 0x1F, 0x00}),
         D3DXIFF_BMP,
         D3DFMT_X1R5G5B5,
         2,
         1,
         {0xFFFF0000, 0xFF0000FF}},
        {"TGA 24-bit, bottom-left origin",
         Tga(2, 2, 2, 24, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
         D3DXIFF_TGA,
         D3DFMT_R8G8B8,
         2,
         2,
         {0xFF090807, 0xFF0C0B0A, 0xFF030201, 0xFF060504}},
        // Top-left origin, run-length: a run of three of one texel, then one literal.
        {"TGA 32-bit RLE",
         Tga(10, 2, 2, 32, 0x28, {0x82, 1, 2, 3, 4, 0x00, 5, 6, 7, 8}),
         D3DXIFF_TGA,
         D3DFMT_A8R8G8B8,
         2,
         2,
         {0x04030201, 0x04030201, 0x04030201, 0x08070605}},
        {"PNG RGBA",
         Png(2, 1, {0xFF, 0x80, 0x00, 0x40, 0x00, 0x00, 0xFF, 0xFF}),
         D3DXIFF_PNG,
         D3DFMT_A8R8G8B8,
         2,
         1,
         {0x40FF8000, 0xFF0000FF}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D3DXIMAGE_INFO info{};
        ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(c.file.data(), UINT(c.file.size()), &info), D3D_OK);
        EXPECT_EQ(info.Width, c.width);
        EXPECT_EQ(info.Height, c.height);
        EXPECT_EQ(info.Depth, 1u);
        EXPECT_EQ(info.MipLevels, 1u);
        EXPECT_EQ(info.Format, c.fileFormat);
        EXPECT_EQ(info.ResourceType, D3DRTYPE_TEXTURE);
        EXPECT_EQ(info.ImageFileFormat, c.kind);
        // Exact size, one level and no filter keep the texels as the reader gave them. With the
        // default size the 3-wide BMP would be made 4 wide.
        IDirect3DTexture9* texture =
            Load(c.file, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, D3DFMT_A8R8G8B8, D3DX_FILTER_NONE);
        ASSERT_NE(texture, nullptr);
        for (UINT y = 0; y < c.height; ++y) {
            for (UINT x = 0; x < c.width; ++x) {
                EXPECT_EQ(Texel(texture, 0, int(x), int(y)), c.texels[y * c.width + x]) << x << "," << y;
            }
        }
    }
}

// A baseline JPEG of 8x8 grey 0x60, written out by hand: SOI, DQT (every quantiser 1), SOF0 (one component),
// a DC table whose one code '0' stands for category 9 and an AC table whose one code '0' ends the block,
// SOS, the one block and EOI. The level-shifted 0x60 - 128 = -32 everywhere is a DC coefficient of -256
// (category 9: its nine bits are -256 + 511 = 011111111), so the scan's bits are 0 011111111 0, padded
// with ones: 0x3F 0xDF.
Bytes GreyJpeg() {
    // The quantiser segment's length 0x43 is 67: two bytes for the length itself, one for the
    // table id and 64 quantisers.
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    jpeg.insert(jpeg.end(), 64, 1);
    // Each Huffman segment has length 0x14, or 20: two length bytes, one id byte, sixteen counts
    // of codes by bit length and one symbol. The first count is 1 and the rest 0, which leaves a
    // single one-bit code.
    const Bytes rest = {
        0xFF, 0xC0, 0x00, 0x0B, 8,    0x00, 0x08, 0x00, 0x08, 1, 1, 0x11, 0x00,                             // SOF0
        0xFF, 0xC4, 0x00, 0x14, 0x00, 1,    0,    0,    0,    0, 0, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 9,  // DHT DC 0
        0xFF, 0xC4, 0x00, 0x14, 0x10, 1,    0,    0,    0,    0, 0, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0,  // DHT AC 0
        0xFF, 0xDA, 0x00, 0x08, 1,    1,    0x00, 0,    63,   0,                                            // SOS
        0x3F, 0xDF, 0xFF, 0xD9};
    jpeg.insert(jpeg.end(), rest.begin(), rest.end());
    return jpeg;
}

// Takes the route by file name, so the image is first written to a scratch directory. The single
// component is reported as L8, and the load then widens it to A8R8G8B8 with full alpha.
TEST_F(TextureFilesTest, JpegDecodesThroughTheLibrary) {
    const Bytes jpeg = GreyJpeg();
    const korv::test::ScratchDirectory scratch;
    const std::string path = (scratch.path() / "grey.jpg").string();
    std::FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(jpeg.data(), 1, jpeg.size(), out), jpeg.size());
    // The file has to be closed before it is read by name, or the bytes might still sit in the
    // stream's buffer.
    std::fclose(out);
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), D3D_OK);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_JPG);
    EXPECT_EQ(info.Format, D3DFMT_L8);
    EXPECT_EQ(info.Width, 8u);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileExA(device_, path.c_str(), D3DX_DEFAULT, D3DX_DEFAULT, 1, 0, D3DFMT_A8R8G8B8,
                                           D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
              D3D_OK);
    textures_.push_back(texture);
    for (int i = 0; i < 64; ++i) {
        const std::uint32_t texel = Texel(texture, 0, i % 8, i / 8);
        // Decoders may round the inverse transform differently, so a difference of one is allowed.
        EXPECT_NEAR(int(texel & 0xFF), 0x60, 1) << i;
        EXPECT_EQ(texel >> 24, 0xFFu);
    }
    // Cut short inside the scan: refused, not padded out with grey.
    const Bytes cut(jpeg.begin(), jpeg.end() - 4);
    // The four bytes cut off are the block's two coded bytes and the EOI marker. The header with
    // the size is whole, so this expects the info call to look beyond it.
    EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(cut.data(), UINT(cut.size()), &info), D3DXERR_INVALIDDATA);
    IDirect3DTexture9* none = nullptr;
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device_, cut.data(), UINT(cut.size()), &none), D3DXERR_INVALIDDATA);
    EXPECT_EQ(none, nullptr);
}

// Each payload carries its own place in its bytes (the level, the face or a distinct texel value),
// so data that lands in the wrong level, face or slice shows up in the comparison.
TEST_F(TextureFilesTest, DdsCarriesChainsCubesAndVolumesAsStored) {
    // DXT1 8x8 with its full chain: four blocks, one, one, one; each level's blocks name the level.
    Bytes chain;
    // The block count is 4 for the first level only, since the loop step sets it to 1. An 8x8
    // level has 2x2 blocks, while 4x4, 2x2 and 1x1 take one block each: 7 blocks of 8 bytes, 56 in
    // all.
    for (int level = 0, blocks = 4; level < 4; ++level, blocks = 1) {
        for (int b = 0; b < blocks; ++b) {
            chain.insert(chain.end(), {std::uint8_t(level), 0xF8, 0x1F, 0, 0, 0, 0, 0});
        }
    }
    const Bytes dxt = Append(Dds(8, 8, 1, 4, 0, D3DFMT_DXT1), chain);
    D3DXIMAGE_INFO info{};
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(dxt.data(), UINT(dxt.size()), &info), D3D_OK);
    EXPECT_EQ(info.Format, D3DFMT_DXT1);
    EXPECT_EQ(info.MipLevels, 4u);
    EXPECT_EQ(info.ImageFileFormat, D3DXIFF_DDS);
    // With format, size and levels left at their defaults, the 8x8 DXT1 chain needs no conversion
    // or resizing.
    IDirect3DTexture9* texture = Load(dxt);
    ASSERT_NE(texture, nullptr);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Format, D3DFMT_DXT1);  // the blocks are copied, not decoded and packed again
    for (UINT level = 0; level < 4; ++level) {
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        EXPECT_EQ(static_cast<std::uint8_t*>(locked.pBits)[0], level);
        ASSERT_EQ(texture->UnlockRect(level), D3D_OK);
    }

    // A cube of 2x2 A8R8G8B8 faces, each face one colour.
    Bytes faces;
    for (std::uint8_t face = 0; face < 6; ++face) {
        for (int t = 0; t < 4; ++t) {
            // The face number goes into the blue byte, the first in memory, which is the one read
            // back below.
            faces.insert(faces.end(), {face, 0, 0, 0xFF});
        }
    }
    // 0x200 marks a cube and 0xFC00 is all six face bits together. The pixel flags 0x41 with code
    // 0 make the reader use the four masks.
    const Bytes cubeFile =
        Append(Dds(2, 2, 1, 1, 0x200 | 0xFC00, 0, 0x41, 32, {0xFF0000, 0xFF00, 0xFF, 0xFF000000}), faces);
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(D3DXCreateCubeTextureFromFileInMemory(device_, cubeFile.data(), UINT(cubeFile.size()), &cube), D3D_OK);
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 0, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        EXPECT_EQ(static_cast<std::uint8_t*>(locked.pBits)[0], face);
        ASSERT_EQ(cube->UnlockRect(D3DCUBEMAP_FACES(face), 0), D3D_OK);
    }
    EXPECT_EQ(cube->GetLevelCount(), 2u);  // the rest of the chain made with the box filter
    // The fixture's list holds only two-dimensional textures, so cubes and volumes are released by
    // hand.
    cube->Release();
    // A plain 2D file, though good in itself, is refused by the cube loader.
    IDirect3DCubeTexture9* notCube = nullptr;
    EXPECT_EQ(D3DXCreateCubeTextureFromFileInMemory(device_, dxt.data(), UINT(dxt.size()), &notCube),
              D3DXERR_INVALIDDATA);

    // A volume of 2x2x2 L8 texels.
    const Bytes volumeFile =
        Append(Dds(2, 2, 2, 1, 0x200000, 0, 0x20000, 8, {0xFF, 0, 0, 0}), {10, 20, 30, 40, 50, 60, 70, 80});
    ASSERT_EQ(D3DXGetImageInfoFromFileInMemory(volumeFile.data(), UINT(volumeFile.size()), &info), D3D_OK);
    EXPECT_EQ(info.ResourceType, D3DRTYPE_VOLUMETEXTURE);
    EXPECT_EQ(info.Depth, 2u);
    EXPECT_EQ(info.Format, D3DFMT_L8);
    IDirect3DVolumeTexture9* volume = nullptr;
    ASSERT_EQ(D3DXCreateVolumeTextureFromFileInMemory(device_, volumeFile.data(), UINT(volumeFile.size()), &volume),
              D3D_OK);
    D3DLOCKED_BOX box{};
    ASSERT_EQ(volume->LockBox(0, &box, nullptr, D3DLOCK_READONLY), D3D_OK);
    // Second slice, second row, second texel: the eighth byte of the file's data. The pitches are
    // used because slices and rows may be padded.
    EXPECT_EQ(static_cast<std::uint8_t*>(box.pBits)[box.SlicePitch + box.RowPitch + 1], 80);
    ASSERT_EQ(volume->UnlockBox(0), D3D_OK);
    // The file stores one level, so this 1x1x1 level is made by the loader: 360 / 8 = 45.
    ASSERT_EQ(volume->LockBox(1, &box, nullptr, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(static_cast<std::uint8_t*>(box.pBits)[0], 45);  // the mean of all eight
    ASSERT_EQ(volume->UnlockBox(1), D3D_OK);
    volume->Release();
}

// ---- The documented defaults ------------------------------------------------------------------------

TEST_F(TextureFilesTest, DefaultsRoundUpToPowersOfTwoWithAFullChain) {
    const Bytes bmp = SmallBmp();  // 3x2
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemory(device_, bmp.data(), UINT(bmp.size()), &texture), D3D_OK);
    textures_.push_back(texture);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    // The width 3 goes up to 4, while the height 2 is a power of two already. The chain is then
    // 4x2, 2x1 and 1x1, hence the three levels below.
    EXPECT_EQ(desc.Width, 4u);
    EXPECT_EQ(desc.Height, 2u);
    EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
    EXPECT_EQ(desc.Format, D3DFMT_X8R8G8B8);  // 24-bit colour is kept as 32-bit, which the device takes
    EXPECT_EQ(texture->GetLevelCount(), 3u);

    IDirect3DTexture9* exact = Load(bmp, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1);
    ASSERT_EQ(exact->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Width, 3u);
    EXPECT_EQ(exact->GetLevelCount(), 1u);

    // Point-filtered to 6x4, each texel becomes a 2x2 square of itself.
    IDirect3DTexture9* doubled = Load(bmp, 6, 4, 2, D3DFMT_A8R8G8B8, D3DX_FILTER_POINT);
    // Halving the coordinates gives the source texel: (5, 0) comes from (2, 0), blue, and (2, 3)
    // from (1, 1), black.
    EXPECT_EQ(Texel(doubled, 0, 5, 0), 0xFF0000FFu);
    EXPECT_EQ(Texel(doubled, 0, 2, 3), 0xFF000000u);
    // The mip level below is the box filter of the level above: the top-left 2x2 is all red.
    EXPECT_EQ(Texel(doubled, 1, 0, 0), 0xFFFF0000u);
    // The unfiltered copy into a larger texture leaves the rest transparent black.
    IDirect3DTexture9* padded = Load(bmp, 4, 4, 1, D3DFMT_A8R8G8B8, D3DX_FILTER_NONE);
    // Texel (3, 3) lies outside the 3x2 image, while (2, 1) is its bottom right corner and stays
    // where it was.
    EXPECT_EQ(Texel(padded, 0, 3, 3), 0x00000000u);
    EXPECT_EQ(Texel(padded, 0, 2, 1), 0xFF808080u);

    // The colour key turns pure green into transparent black.
    IDirect3DTexture9* keyed =
        Load(bmp, D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, D3DFMT_A8R8G8B8, D3DX_FILTER_NONE, 0xFF00FF00);
    // The file's texels decode as opaque, so the key has to carry alpha 0xFF to match green at (1,
    // 0). Red at (0, 0) must come through untouched.
    EXPECT_EQ(Texel(keyed, 0, 1, 0), 0x00000000u);
    EXPECT_EQ(Texel(keyed, 0, 0, 0), 0xFFFF0000u);
}

// A default-pool texture without dynamic usage cannot be locked, so the loader has to bring the
// texels in another way and the test cannot use Texel. It first confirms that the lock is refused,
// then looks at what a draw would sample.
TEST_F(TextureFilesTest, DefaultPoolTexturesAreFilledThroughASystemMemoryCopy) {
    const Bytes bmp = SmallBmp();
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, bmp.data(), UINT(bmp.size()), D3DX_DEFAULT_NONPOW2,
                                                  D3DX_DEFAULT_NONPOW2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                                  D3DX_FILTER_NONE, D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
              D3D_OK);
    textures_.push_back(texture);
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(texture->GetLevelDesc(0, &desc), D3D_OK);
    EXPECT_EQ(desc.Pool, D3DPOOL_DEFAULT);
    EXPECT_EQ(desc.Usage, 0u);  // as asked: not made dynamic behind the caller's back
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY), D3DERR_INVALIDCALL);
    // What the samplers read: the file's texels.
    ASSERT_EQ(device_->SetTexture(0, texture), D3D_OK);
    // The cast relies on the device being this project's own implementation; the binding shows the
    // texels as floats.
    const sm3::SamplerBinding binding = static_cast<d3d9::Device*>(device_)->SamplerForDraw(0);
    ASSERT_NE(binding.texture, nullptr);
    // Row 1 of a 3-wide level plus column 2 is texel 5, and four floats a texel put it at offset
    // 20. Grey 0x80 becomes 128 / 255.
    const float* texel = binding.texture->levels[0].texels + (1 * 3 + 2) * 4;  // bottom right: grey
    EXPECT_FLOAT_EQ(texel[0], 128 / 255.0f);
    EXPECT_FLOAT_EQ(texel[3], 1.0f);
    // Unbound so that stage 0 no longer holds the texture when TearDown releases it.
    ASSERT_EQ(device_->SetTexture(0, nullptr), D3D_OK);
}

// ---- Damaged and hostile files ----------------------------------------------------------------------

TEST_F(TextureFilesTest, DamagedAndHostileFilesAreRefusedWithInvalidData) {
    Bytes hugeBmp = SmallBmp();
    Put32(hugeBmp, 18, 1u << 30);  // a width the file's bytes cannot hold
    Bytes tallBmp = SmallBmp();
    // The largest positive height: times 12 bytes a row, the size no longer fits in 32 bits.
    Put32(tallBmp, 22, 0x7FFFFFFF);
    Bytes rleBmp = SmallBmp();
    // Compression 1 is the 8-bit run-length form, which does not go with 24-bit texels.
    Put32(rleBmp, 30, 1);
    Bytes paletteBmp = Bmp(2, 1, 8, {0, 0, 0, 0}, {0, 1, 0, 0});
    Put32(paletteBmp, 46, 300);                                       // more colours than eight bits index
    const Bytes crossingRun = Tga(10, 2, 1, 24, 0, {0x82, 1, 2, 3});  // a run of three in an image of two
    // A 4x4 image of 24 bits needs 48 bytes, and three are there.
    const Bytes shortTga = Tga(2, 4, 4, 24, 0, {1, 2, 3});
    const Bytes hugeRun = Tga(10, 8192, 8192, 32, 0, {0xFF, 1, 2, 3, 4});  // 256 MiB claimed by 23 bytes
    // 4096 x 4096 blocks of 16 bytes claim 256 MiB, and 64 bytes follow.
    const Bytes hugeDds = Append(Dds(16384, 16384, 1, 1, 0, D3DFMT_DXT5), Bytes(64, 0));
    // A 4x4 texture has three levels (4, 2, 1) but the header claims nine. The 200 bytes would
    // hold nine blocks of 8, so lack of data is not what makes it bad.
    const Bytes deepChain = Append(Dds(4, 4, 1, 9, 0, D3DFMT_DXT1), Bytes(200, 0));
    const Bytes unknownCode = Append(Dds(4, 4, 1, 1, 0, 0x31495441 /* ATI1 */), Bytes(16, 0));
    const Bytes codeBeyondFormats = Append(Dds(4, 4, 1, 1, 0, 0xD6D6D6D6), Bytes(16, 0));
    // 0x7C00 leaves out the sixth face bit, 0x8000. Six bytes are supplied all the same, so the
    // missing bit is the fault and not the length.
    const Bytes fiveFaces = Append(Dds(1, 1, 1, 1, 0x200 | 0x7C00, 0, 0x20000, 8, {0xFF, 0, 0, 0}), Bytes(6, 0));
    // 2 x 2 x 4096 one-byte texels claim 16384 bytes, and 64 are there.
    const Bytes tooDeep = Append(Dds(2, 2, 4096, 1, 0x200000, 0, 0x20000, 8, {0xFF, 0, 0, 0}), Bytes(64, 0));
    Bytes png = Png(4, 4, Bytes(64, 0x7F));
    const Bytes halfPng(png.begin(), png.begin() + long(png.size() / 2));
    Bytes wrongCrc = png;
    // The signature takes 8 bytes and IHDR 25, so index 40 is the last letter of the next chunk's
    // type. The chunk's CRC covers the type and no longer matches.
    wrongCrc[40] ^= 0x55;
    // The last two entries are a BMP signature with no header behind it and 18 zero bytes, the
    // length of a TGA header but with no image type.
    const Bytes files[] = {hugeBmp,  tallBmp, rleBmp,    paletteBmp,      crossingRun,
                           shortTga, hugeDds, deepChain, unknownCode,     fiveFaces,
                           tooDeep,  halfPng, wrongCrc,  Bytes{'B', 'M'}, Bytes(18, 0)};
    for (const Bytes& file : files) {
        SCOPED_TRACE(testing::Message() << "file of " << file.size() << " bytes starting " << int(file[0]));
        D3DXIMAGE_INFO info{};
        EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(file.data(), UINT(file.size()), &info), D3DXERR_INVALIDDATA);
        // A fresh null pointer for each file, so the check below shows whether a refused load left
        // a texture behind.
        IDirect3DTexture9* texture = nullptr;
        EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device_, file.data(), UINT(file.size()), &texture),
                  D3DXERR_INVALIDDATA);
        EXPECT_EQ(texture, nullptr);
    }

    // Every shorter copy of each good file is refused too: none may read past its end.
    const Bytes good[] = {SmallBmp(), Tga(2, 2, 2, 24, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
                          Append(Dds(4, 4, 1, 3, 0, D3DFMT_DXT1), Bytes(24, 1))};
    for (const Bytes& file : good) {
        // The lengths run from 1 to one byte short of the whole. For the 78-byte BMP that takes in
        // cuts that lose nothing but padding of the last row. Each cut is copied to a buffer of
        // its own, so the rest of the file does not lie behind it.
        for (std::size_t length = 1; length < file.size(); ++length) {
            const Bytes cut(file.begin(), file.begin() + long(length));
            D3DXIMAGE_INFO info{};
            EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(cut.data(), UINT(cut.size()), &info), D3DXERR_INVALIDDATA)
                << length << " of " << file.size();
        }
    }
}

// Bad arguments give D3DERR_INVALIDCALL, whereas a file that cannot be found gives
// D3DXERR_INVALIDDATA, the same code as a damaged one. A failure inside the device must come back
// with the device's own code.
TEST_F(TextureFilesTest, CallsCheckTheirArgumentsAndPassOnTheDevicesFailures) {
    IDirect3DTexture9* texture = nullptr;
    const Bytes bmp = SmallBmp();
    D3DXIMAGE_INFO info{};
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(nullptr, bmp.data(), UINT(bmp.size()), &texture), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device_, nullptr, 10, &texture), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device_, bmp.data(), 0, &texture), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device_, bmp.data(), UINT(bmp.size()), nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXGetImageInfoFromFileInMemory(bmp.data(), UINT(bmp.size()), nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXGetImageInfoFromFileA(nullptr, &info), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateTextureFromFileA(device_, "no/such/file.png", &texture), D3DXERR_INVALIDDATA);
    EXPECT_EQ(D3DXGetImageInfoFromFileA("no/such/file.png", &info), D3DXERR_INVALIDDATA);
    EXPECT_EQ(D3DXCreateTextureFromFileInMemoryEx(device_, bmp.data(), UINT(bmp.size()), 0, 0, 0, 0, D3DFMT_UNKNOWN,
                                                  D3DPOOL_MANAGED, 9, D3DX_DEFAULT, 0, nullptr, nullptr, &texture),
              D3DERR_INVALIDCALL);  // no filter of kind 9

    // Counted just before the forced failures, as the baseline for the leak check at the end.
    const long before = d3d9::test::LiveObjects();
    d3d9::test::FailCall("CreateTexture", E_OUTOFMEMORY);
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device_, bmp.data(), UINT(bmp.size()), &texture), E_OUTOFMEMORY);
    // Here the texture has already been created when the lock fails, so the loader has something
    // to release before it returns.
    d3d9::test::FailCall("LockRect", D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXCreateTextureFromFileInMemory(device_, bmp.data(), UINT(bmp.size()), &texture), D3DERR_INVALIDCALL);
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(d3d9::test::LiveObjects(), before);  // the half-made texture was given up
}

// ---- The mip filter and saving ----------------------------------------------------------------------

TEST_F(TextureFilesTest, FilterTextureFillsTheLevelsBelow) {
    IDirect3DTexture9* texture = nullptr;
    // A level count of 0 asks for the full chain: 4x2, 2x1 and 1x1.
    ASSERT_EQ(device_->CreateTexture(4, 2, 0, 0, D3DFMT_L8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    textures_.push_back(texture);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
    const std::uint8_t rows[2][4] = {{0, 40, 80, 120}, {200, 240, 160, 0}};
    for (int y = 0; y < 2; ++y) {
        // Copied row by row, because the pitch can be wider than the four bytes of a row.
        std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch, rows[y], 4);
    }
    ASSERT_EQ(texture->UnlockRect(0), D3D_OK);
    // Reads the first row only, which is enough as levels 1 and 2 are one row high. It reuses the
    // outer lock structure, so no other lock may be in use while it runs.
    const auto l = [&](UINT level, int x) {
        EXPECT_EQ(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        const int value = static_cast<std::uint8_t*>(locked.pBits)[x];
        EXPECT_EQ(texture->UnlockRect(level), D3D_OK);
        return value;
    };
    // The default source level is 0 and the default filter is the box.
    ASSERT_EQ(D3DXFilterTexture(texture, nullptr, D3DX_DEFAULT, D3DX_DEFAULT), D3D_OK);
    EXPECT_EQ(l(1, 0), 120);  // (0 + 40 + 200 + 240) / 4
    EXPECT_EQ(l(1, 1), 90);   // (80 + 120 + 160 + 0) / 4
    // Made from the level above it and not from level 0: (120 + 90) / 2.
    EXPECT_EQ(l(2, 0), 105);
    // The point filter takes one texel without averaging: 80 is texel (2, 0) of level 0, and the
    // last level gets the 0 at (0, 0).
    ASSERT_EQ(D3DXFilterTexture(texture, nullptr, 0, D3DX_FILTER_POINT), D3D_OK);
    EXPECT_EQ(l(1, 1), 80);
    EXPECT_EQ(l(2, 0), 0);
    // With the sRGB flags the four texels are averaged in linear light and the mean stored as sRGB again.
    ASSERT_EQ(D3DXFilterTexture(texture, nullptr, 0, D3DX_FILTER_BOX | D3DX_FILTER_SRGB), D3D_OK);
    // The standard sRGB curves, written out here so that the expected value does not come from the
    // code under test.
    const auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    const auto srgb = [](double c) { return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1 / 2.4) - 0.055; };
    // The linear values are about 0, 0.021, 0.578 and 0.871, with a mean near 0.368. Stored as
    // sRGB that is 163, against 120 for the plain average.
    const double mean = (linear(0 / 255.0) + linear(40 / 255.0) + linear(200 / 255.0) + linear(240 / 255.0)) / 4;
    EXPECT_EQ(l(1, 0), int(std::lround(srgb(mean) * 255)));
    EXPECT_GT(l(1, 0), 120);  // brighter than the plain average
    // The levels are 0 to 2, so source level 3 does not exist.
    EXPECT_EQ(D3DXFilterTexture(texture, nullptr, 3, D3DX_DEFAULT), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXFilterTexture(nullptr, nullptr, 0, D3DX_DEFAULT), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXFilterTexture(texture, nullptr, 0, 77), D3DERR_INVALIDCALL);
}

// Saves one texture in three file kinds and loads each back. The alphas 0x40, 0xFF and 0 are in
// the source so that a kind that loses alpha can be told from one that keeps it.
TEST_F(TextureFilesTest, SavedTexturesReadBackAsTheyWere) {
    const korv::test::ScratchDirectory scratch;
    const Bytes rgba = {0xFF, 0x80, 0x00, 0x40, 0x00, 0x00, 0xFF, 0xFF, 0x10, 0x20, 0x30, 0xFF, 0x00, 0x00, 0x00, 0x00};
    // The level count 0 gives the 2x2 texture its full chain of two levels, which the mip count
    // check on the DDS file depends on.
    IDirect3DTexture9* source = Load(Png(2, 2, rgba), D3DX_DEFAULT, D3DX_DEFAULT, 0, D3DFMT_A8R8G8B8);
    ASSERT_NE(source, nullptr);
    for (D3DXIMAGE_FILEFORMAT kind : {D3DXIFF_PNG, D3DXIFF_BMP, D3DXIFF_DDS}) {
        SCOPED_TRACE(kind);
        const std::string path = (scratch.path() / ("saved." + std::to_string(kind))).string();
        ASSERT_EQ(D3DXSaveTextureToFileA(path.c_str(), kind, source, nullptr), D3D_OK);
        D3DXIMAGE_INFO info{};
        ASSERT_EQ(D3DXGetImageInfoFromFileA(path.c_str(), &info), D3D_OK);
        EXPECT_EQ(info.ImageFileFormat, kind);
        EXPECT_EQ(info.MipLevels, kind == D3DXIFF_DDS ? 2u : 1u);  // DDS keeps the whole chain
        IDirect3DTexture9* back = nullptr;
        ASSERT_EQ(
            D3DXCreateTextureFromFileExA(device_, path.c_str(), 0, 0, D3DX_FROM_FILE, 0, D3DFMT_A8R8G8B8,
                                         D3DPOOL_MANAGED, D3DX_FILTER_NONE, D3DX_DEFAULT, 0, nullptr, nullptr, &back),
            D3D_OK);
        textures_.push_back(back);
        for (int i = 0; i < 4; ++i) {
            // Compared with the source texture and not with the PNG bytes, so only the save and
            // the reload are under test. The first texel, 0x40FF8000, is expected back from the
            // BMP as 0xFFFF8000.
            const std::uint32_t expected = Texel(source, 0, i % 2, i / 2);
            // BMP keeps no alpha: it reads back opaque.
            EXPECT_EQ(Texel(back, 0, i % 2, i / 2), kind == D3DXIFF_BMP ? expected | 0xFF000000u : expected) << i;
        }
    }
    // JPEG files can be loaded but not saved. The source texture is valid, so the refusal is down
    // to the file kind here and to the null path in the next call.
    EXPECT_EQ(D3DXSaveTextureToFileA("x.jpg", D3DXIFF_JPG, source, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(D3DXSaveTextureToFileA(nullptr, D3DXIFF_PNG, source, nullptr), D3DERR_INVALIDCALL);
}

}  // namespace
}  // namespace d3dx_tests
