// The committed icon groups: what Windows reads from them (a directory of eight images with the
// sizes and depths the program ships), that they are what the generator makes today, and that the
// program finds them by resource ID.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/windows/Win32Api.hpp"
#include "tools/icons/CubeIcon.hpp"

namespace {

std::vector<std::uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

unsigned Read16(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return bytes.at(at) | (bytes.at(at + 1) << 8);
}

std::uint32_t Read32(const std::vector<std::uint8_t>& bytes, std::size_t at) {
    return Read16(bytes, at) | (static_cast<std::uint32_t>(Read16(bytes, at + 2)) << 16);
}

struct Image {
    int width, height, bitsPerPixel;
    bool operator==(const Image&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Image& image) {
    return out << image.width << "x" << image.height << " " << image.bitsPerPixel << "bpp";
}

// The images of an .ico file as Windows reads them, checked for agreement between the directory and
// each bitmap's own header, and for sizes that add up.
std::vector<Image> ReadIconDirectory(const std::vector<std::uint8_t>& file) {
    std::vector<Image> images;
    EXPECT_EQ(Read16(file, 0), 0u);  // reserved
    EXPECT_EQ(Read16(file, 2), 1u);  // an icon
    const unsigned count = Read16(file, 4);
    std::size_t expectedOffset = 6 + 16 * count;
    for (unsigned i = 0; i < count; ++i) {
        const std::size_t entry = 6 + 16 * i;
        const int width = file.at(entry), height = file.at(entry + 1);
        const int paletteColours = file.at(entry + 2);
        const int bits = static_cast<int>(Read16(file, entry + 6));
        const std::uint32_t size = Read32(file, entry + 8);
        const std::uint32_t offset = Read32(file, entry + 12);
        SCOPED_TRACE("image " + std::to_string(i));
        EXPECT_EQ(Read16(file, entry + 4), 1u);  // planes
        EXPECT_EQ(paletteColours, bits == 4 ? 16 : 0);
        EXPECT_EQ(offset, expectedOffset);  // packed, in directory order

        // The bitmap: its header, palette, colour plane and the 1-bit mask.
        EXPECT_EQ(Read32(file, offset), 40u);
        EXPECT_EQ(static_cast<int>(Read32(file, offset + 4)), width);
        EXPECT_EQ(static_cast<int>(Read32(file, offset + 8)), 2 * height);
        EXPECT_EQ(Read16(file, offset + 12), 1u);
        EXPECT_EQ(static_cast<int>(Read16(file, offset + 14)), bits);
        EXPECT_EQ(Read32(file, offset + 16), 0u);  // uncompressed
        const std::size_t palette = bits <= 8 ? 4u << bits : 0;
        const std::size_t colourPlane = ((width * bits + 31) / 32) * 4 * height;
        const std::size_t mask = ((width + 31) / 32) * 4 * height;
        EXPECT_EQ(size, 40 + palette + colourPlane + mask);
        expectedOffset = offset + size;
        images.push_back({width, height, bits});
    }
    EXPECT_EQ(file.size(), expectedOffset);
    return images;
}

const std::vector<Image> kShippedImages = {
    {32, 32, 4}, {16, 16, 4}, {48, 48, 8}, {32, 32, 8}, {16, 16, 8}, {48, 48, 32}, {32, 32, 32}, {16, 16, 32},
};

class IconFileTest : public ::testing::TestWithParam<const char*> {};

TEST_P(IconFileTest, HoldsTheEightImagesAndIsWhatTheGeneratorMakes) {
    const std::vector<std::uint8_t> file = ReadFile(std::string("app/resources/") + GetParam());
    ASSERT_GT(file.size(), 6u) << "run from the repository root";
    EXPECT_EQ(ReadIconDirectory(file), kShippedImages);
    EXPECT_EQ(file, icons::BuildCubeIconFile()) << "regenerate with the regenerate_icons target";
}

INSTANTIATE_TEST_SUITE_P(Groups, IconFileTest, ::testing::Values("Game.ico", "GameSmall.ico"), [](const auto& info) {
    return std::string(info.param).substr(0, std::string(info.param).find('.'));
});

// The artwork: a cube standing clear of the edges, in many colours, its outline smoothed in the
// images that have alpha.
TEST(CubeArtworkTest, IsAManyColouredCubeOnATransparentGround) {
    for (int size : {16, 32, 48}) {
        SCOPED_TRACE(size);
        const std::vector<std::uint8_t> pixels = icons::RenderCube(size);
        auto at = [&](int x, int y) { return &pixels[(static_cast<std::size_t>(y) * size + x) * 4]; };
        for (auto [x, y] : {std::pair{0, 0}, {size - 1, 0}, {0, size - 1}, {size - 1, size - 1}}) {
            EXPECT_EQ(at(x, y)[3], 0) << "corner " << x << "," << y;
        }
        EXPECT_EQ(at(size / 2, size / 2)[3], 255);

        std::set<std::tuple<int, int, int>> hues;  // colours, coarsely, of the opaque pixels
        std::set<int> coverage;
        for (int y = 0; y < size; ++y) {
            for (int x = 0; x < size; ++x) {
                const std::uint8_t* p = at(x, y);
                coverage.insert(p[3]);
                if (p[3] == 255) hues.insert({p[0] / 64, p[1] / 64, p[2] / 64});
            }
        }
        EXPECT_GE(hues.size(), 8u);
        EXPECT_GT(coverage.size(), 3u);  // partly covered pixels along the outline
    }
}

TEST(EmbeddedIconsTest, TheProgramFindsBothGroupsByResourceId) {
    HINSTANCE instance = GetModuleHandleA(nullptr);
    EXPECT_NE(LoadIconA(instance, MAKEINTRESOURCEA(107)), nullptr);
    EXPECT_NE(LoadIconA(instance, MAKEINTRESOURCEA(108)), nullptr);
    EXPECT_EQ(LoadIconA(instance, MAKEINTRESOURCEA(109)), nullptr);
}

}  // namespace
