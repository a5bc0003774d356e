// Icons: the program's embedded .ico files, found by resource id; the 32x32 32-bit image is decoded for
// the SDL window icon, and a window gets its class's icon.
#include <cstdint>
#include <functional>

#include "platform/windows/Icons.hpp"
#include "platform/windows/Resources.hpp"
#include "tests/platform/windows/LayerTest.hpp"

namespace win32_tests {
namespace {

using IconsTest = LayerTest;
using win32::detail::IconImage;

// Checks how .ico data is decoded and how icons reach windows, using icon files built in memory.
// An IcoImage describes one image, MakeIco turns a list of them into file bytes, and DemoLikeIco
// keeps one such file, which the static registration enters under two resource ids before the
// tests run. Some tests give bytes straight to DecodeIconImage; others load icons by id and look
// at the picture or at the icon a window shows. A 32-bit image needs its pixel function, while a
// null transparent function means an empty mask.
struct IcoImage {
    int size;
    int bitCount;
    std::function<std::uint32_t(int x, int y)> pixel;  // 0xAARRGGBB, for 32-bit images
    std::function<bool(int x, int y)> transparent;     // the AND mask
};

// Low byte first, as the format requires: 0x1234 is written as 0x34, 0x12. Put32 builds on this
// and writes its low half first.
void Put16(std::vector<BYTE>& out, unsigned value) {
    out.push_back(static_cast<BYTE>(value));
    out.push_back(static_cast<BYTE>(value >> 8));
}
void Put32(std::vector<BYTE>& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// A .ico file as the icon generator writes them: the directory, then each image as a bottom-up DIB of
// twice the image's height (colours, then the AND mask).
std::vector<BYTE> MakeIco(const std::vector<IcoImage>& images) {
    std::vector<std::vector<BYTE>> dibs;
    for (const IcoImage& image : images) {
        std::vector<BYTE> dib;
        const int n = image.size;
        // The header is 40 bytes: size, width and height take 12, planes and bit count 4, and the
        // six zero fields 24. The height counts colours and mask together, so a 32-pixel image
        // states 64.
        Put32(dib, 40);
        Put32(dib, n);
        Put32(dib, 2 * n);
        Put16(dib, 1);
        Put16(dib, image.bitCount);
        for (int i = 0; i < 6; ++i) Put32(dib, 0);
        if (image.bitCount == 32) {
            for (int y = n - 1; y >= 0; --y)
                for (int x = 0; x < n; ++x) Put32(dib, image.pixel(x, y));
        } else {
            // Images of 4 or 8 bits carry a palette of 16 or 256 entries before their pixels. Its
            // single grey and the 0x01 pixel bytes are filler. The pixel rows need no padding for
            // the sizes used here, as each is a multiple of 4 bytes: 16 pixels at 4 bits take 8.
            for (int i = 0; i < (1 << image.bitCount); ++i) Put32(dib, 0x00808080);
            dib.insert(dib.end(), static_cast<std::size_t>(n) * n * image.bitCount / 8, 0x01);
        }
        // Mask rows have one bit per pixel, rounded up to 4 bytes: 48 pixels fill 6 bytes but take
        // 8.
        const int stride = ((n + 31) / 32) * 4;
        for (int y = n - 1; y >= 0; --y) {
            std::vector<BYTE> row(stride, 0);
            // The leftmost pixel is the highest bit of its byte, so x = 3 sets 0x10 in byte 0.
            for (int x = 0; x < n; ++x)
                if (image.transparent && image.transparent(x, y)) row[x / 8] |= static_cast<BYTE>(0x80 >> (x % 8));
            dib.insert(dib.end(), row.begin(), row.end());
        }
        dibs.push_back(std::move(dib));
    }
    std::vector<BYTE> file;
    Put16(file, 0);
    Put16(file, 1);
    Put16(file, static_cast<unsigned>(images.size()));
    // The image data starts after the 6-byte header and one 16-byte entry per image, at 134 for
    // eight images. The offsets hold only because the images are appended below in the order of
    // their entries.
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        file.push_back(static_cast<BYTE>(images[i].size));
        file.push_back(static_cast<BYTE>(images[i].size));
        // The colour count is one byte, so 256 colours cannot be stated and are written as 0, as
        // are 32-bit images.
        file.push_back(images[i].bitCount == 4 ? 16 : 0);
        file.push_back(0);
        Put16(file, 1);
        Put16(file, images[i].bitCount);
        Put32(file, static_cast<std::uint32_t>(dibs[i].size()));
        Put32(file, offset);
        offset += static_cast<std::uint32_t>(dibs[i].size());
    }
    for (const auto& dib : dibs) file.insert(file.end(), dib.begin(), dib.end());
    return file;
}

std::uint32_t Pattern(int x, int y) {
    // The position is stored in the colour, so a flipped, swapped or shifted image fails the
    // comparison: Pattern(7, 5) is 0xFF070540.
    return 0xFF000000u | static_cast<std::uint32_t>(x) << 16 | static_cast<std::uint32_t>(y) << 8 | 0x40;
}
// The low byte is 0x56 where Pattern has 0x40, so no pixel of the two can match and a decoder that
// picks the wrong image is noticed.
std::uint32_t Other(int, int) { return 0xFF123456u; }

// The demo's eight images, in the demo's order, with the 32x32 32-bit one patterned.
const std::vector<BYTE>& DemoLikeIco() {
    // Built once, on first use, and kept until the program ends, so pointers into it stay valid
    // for the registration and the tests.
    static const std::vector<BYTE> ico = MakeIco({
        {32, 4, nullptr, nullptr},
        {16, 4, nullptr, nullptr},
        {48, 8, nullptr, nullptr},
        {32, 8, nullptr, nullptr},
        {16, 8, nullptr, nullptr},
        {48, 32, Other, nullptr},
        {32, 32, Pattern, nullptr},
        {16, 32, Other, nullptr},
    });
    return ico;
}

constexpr WORD kIconId = 7107;
constexpr WORD kSmallIconId = 7108;
// Both ids share the same bytes. This object is initialised at namespace scope, and calling
// DemoLikeIco from here makes sure the bytes exist by then.
const win32::IconRegistration registration{{kIconId, DemoLikeIco().data(), DemoLikeIco().size()},
                                           {kSmallIconId, DemoLikeIco().data(), DemoLikeIco().size()}};

TEST_F(IconsTest, TheThirtyTwoPixelTrueColourImageIsDecodedTopDown) {
    IconImage image;
    ASSERT_TRUE(win32::detail::DecodeIconImage(DemoLikeIco().data(), DemoLikeIco().size(), 32, 32, image));
    ASSERT_EQ(image.width, 32);
    ASSERT_EQ(image.height, 32);
    ASSERT_EQ(image.pixels.size(), 32u * 32u);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) ASSERT_EQ(image.pixels[y * 32 + x], Pattern(x, y)) << x << "," << y;
}

TEST_F(IconsTest, AnImageWithoutAlphaTakesItsTransparencyFromTheMask) {
    // Every pixel has alpha 0, so the mask alone decides: the pixel at 3, 0 stays transparent and
    // the others become opaque.
    const auto ico =
        MakeIco({{32, 32, [](int, int) { return 0x00FF0000u; }, [](int x, int y) { return x == 3 && y == 0; }}});
    IconImage image;
    ASSERT_TRUE(win32::detail::DecodeIconImage(ico.data(), ico.size(), 32, 32, image));
    EXPECT_EQ(image.pixels[3], 0x00FF0000u);
    EXPECT_EQ(image.pixels[4], 0xFFFF0000u);
    // The mask is stored bottom-up too. If its rows were not turned over like the colours, the
    // transparent pixel would show up here, in the last row.
    EXPECT_EQ(image.pixels[31 * 32 + 3], 0xFFFF0000u);
}

TEST_F(IconsTest, FilesWithoutTheImageOrCutShortAreRefused) {
    // Two near misses: the right size at 8 bits, and 32 bits at the wrong size.
    const auto noTrueColour = MakeIco({{32, 8, nullptr, nullptr}, {16, 32, Other, nullptr}});
    const auto& demo = DemoLikeIco();
    struct Case {
        const char* name;
        const BYTE* bytes;
        std::size_t size;
    };
    // 20 bytes end inside the first directory entry, which covers bytes 6 to 21. The final 16x16
    // image takes 1,128 bytes and the 32x32 one before it 4,264, so cutting 5,000 leaves just 392
    // bytes of the image that is wanted.
    const Case cases[] = {
        {"no 32x32 32-bit image", noTrueColour.data(), noTrueColour.size()},
        {"cut inside the directory", demo.data(), 20},
        {"cut inside the image", demo.data(), demo.size() - 5000},
        {"not an icon file", reinterpret_cast<const BYTE*>("\x89PNG\r\n\x1a\n"), 8},
        {"nothing", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IconImage image;
        EXPECT_FALSE(win32::detail::DecodeIconImage(c.bytes, c.size, 32, 32, image));
    }
}

TEST_F(IconsTest, EmbeddedIconsAreFoundByResourceId) {
    const HICON icon = LoadIconA(Instance(), MAKEINTRESOURCEA(kIconId));
    ASSERT_NE(icon, nullptr);
    // Loading the same id again gives the same handle, and "#7107" is the text form of that id.
    // The second id gives another handle although its bytes are the same.
    EXPECT_EQ(LoadIconA(Instance(), MAKEINTRESOURCEA(kIconId)), icon);
    EXPECT_EQ(LoadIconA(Instance(), "#7107"), icon);
    const HICON small = LoadIconA(Instance(), MAKEINTRESOURCEA(kSmallIconId));
    ASSERT_NE(small, nullptr);
    EXPECT_NE(small, icon);
    const IconImage* image = win32::detail::ImageOfIcon(icon);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->pixels[5 * 32 + 7], Pattern(7, 5));

    EXPECT_EQ(LoadIconA(Instance(), MAKEINTRESOURCEA(9999)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
    EXPECT_EQ(LoadIconA(Instance(), "Named"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(IconsTest, StandardIconsAndCursorsNeedNoInstance) {
    EXPECT_NE(LoadIconA(nullptr, IDI_APPLICATION), nullptr);
    // A standard icon has a handle but no decoded image, so code that uses ImageOfIcon has to
    // expect null.
    EXPECT_EQ(win32::detail::ImageOfIcon(LoadIconA(nullptr, IDI_APPLICATION)), nullptr);
    // The two sources stay apart: a null instance does not find the program's own icons, and the
    // program's instance does not find the standard cursors.
    EXPECT_EQ(LoadIconA(nullptr, MAKEINTRESOURCEA(kIconId)), nullptr);
    EXPECT_NE(LoadCursorA(nullptr, IDC_ARROW), nullptr);
    EXPECT_EQ(LoadCursorA(Instance(), IDC_ARROW), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
}

TEST_F(IconsTest, AWindowShowsItsClassIcon) {
    const HICON icon = LoadIconA(Instance(), MAKEINTRESOURCEA(kIconId));
    const HICON small = LoadIconA(Instance(), MAKEINTRESOURCEA(kSmallIconId));
    struct Case {
        const char* name;
        HICON classIcon;
        HICON classSmallIcon;
        HICON shown;
    };
    // The class icon wins over the small one, which is used only when the other is null. The
    // standard icon is a valid handle, yet the window shows nothing because there is no picture
    // behind it.
    const Case cases[] = {
        {"the class icon", icon, small, icon},
        {"the small icon when there is no other", nullptr, small, small},
        {"a standard icon has no image to show", LoadIconA(nullptr, IDI_APPLICATION), nullptr, nullptr},
        {"no icon", nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case's name doubles as the class name, so each case registers a class of its own and
        // no reset is needed between them.
        ASSERT_NE(RegisterTestClass(c.name, Instance(), c.classIcon, c.classSmallIcon), 0);
        const HWND window =
            CreateWindowExA(0, c.name, "", kDemoStyle, 0, 0, 64, 64, nullptr, nullptr, Instance(), nullptr);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(win32::detail::IconShownBy(window), c.shown);
    }
}

TEST_F(IconsTest, InjectedFailuresReachIconsAndCursors) {
    win32::test::FailCall("LoadIconA", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(LoadIconA(Instance(), MAKEINTRESOURCEA(kIconId)), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    // Failures are set per call name, so cursors need their own. It is spent on the first load and
    // the second succeeds.
    win32::test::FailCall("LoadCursorA", ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_EQ(LoadCursorA(nullptr, IDC_ARROW), nullptr);
    EXPECT_NE(LoadCursorA(nullptr, IDC_ARROW), nullptr);
}

}  // namespace
}  // namespace win32_tests
