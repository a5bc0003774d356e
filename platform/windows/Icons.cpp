// Icons and cursors: the program's embedded icon groups, registered by IconRegistration before WinMain,
// and the standard icons and cursors. A window's class icon becomes its SDL window icon.
#include "platform/windows/Icons.hpp"

#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/windows/Layer.hpp"
#include "platform/windows/Resources.hpp"
#include "platform/windows/SdlDriver.hpp"

namespace win32 {

namespace {

// Function-local, so that registrations made by other files' static objects find it constructed.
std::map<WORD, EmbeddedIcon>& Registry() {
    static std::map<WORD, EmbeddedIcon> registry;
    return registry;
}

struct LoadedIcon {
    HICON handle;
    detail::IconImage image;
};

std::map<WORD, LoadedIcon>& LoadedIcons() {
    static auto* loaded = new std::map<WORD, LoadedIcon>;
    return *loaded;
}

constexpr std::uintptr_t kEmbeddedIconBase = 0x20000;
constexpr std::uintptr_t kStandardIconBase = 0x30000;
constexpr std::uintptr_t kStandardCursorBase = 0x40000;

std::uint32_t Read32(const BYTE* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}
std::uint16_t Read16(const BYTE* at) { return static_cast<std::uint16_t>(at[0] | at[1] << 8); }

// A resource id given as MAKEINTRESOURCE or as the string "#107".
bool ResourceIdOf(LPCSTR name, WORD& id) {
    if (IS_INTRESOURCE(name)) {
        id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
        return true;
    }
    if (name[0] != '#' || name[1] == '\0') return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(name + 1, &end, 10);
    if (*end != '\0' || value > 0xFFFF) return false;
    id = static_cast<WORD>(value);
    return true;
}

}  // namespace

IconRegistration::IconRegistration(std::initializer_list<EmbeddedIcon> icons) {
    for (const EmbeddedIcon& icon : icons) Registry()[icon.resourceId] = icon;
}

namespace detail {

bool DecodeIconImage(const BYTE* bytes, std::size_t size, int width, int height, IconImage& image) {
    // ICONDIR: reserved, type 1, count; then 16-byte entries: width, height, colours, reserved, planes,
    // bit count, bytes in resource, offset. Each image is a DIB whose height counts the colour rows and
    // then the AND-mask rows.
    if (!bytes || size < 6 || Read16(bytes) != 0 || Read16(bytes + 2) != 1) return false;
    const std::size_t count = Read16(bytes + 4);
    if (size < 6 + 16 * count) return false;
    for (std::size_t i = 0; i < count; ++i) {
        const BYTE* entry = bytes + 6 + 16 * i;
        const int entryWidth = entry[0] ? entry[0] : 256;
        const int entryHeight = entry[1] ? entry[1] : 256;
        const std::size_t length = Read32(entry + 8);
        const std::size_t offset = Read32(entry + 12);
        if (entryWidth != width || entryHeight != height) continue;
        if (offset > size || length > size - offset || length < 40) continue;
        const BYTE* dib = bytes + offset;
        const std::uint32_t headerSize = Read32(dib);
        const std::int32_t dibWidth = static_cast<std::int32_t>(Read32(dib + 4));
        const std::int32_t dibHeight = static_cast<std::int32_t>(Read32(dib + 8));
        const int bitCount = Read16(dib + 14);
        const std::uint32_t compression = Read32(dib + 16);
        if (headerSize < 40 || dibWidth != width || dibHeight != 2 * height || bitCount != 32 || compression != 0)
            continue;
        const std::size_t colourBytes = static_cast<std::size_t>(width) * height * 4;
        const std::size_t maskStride = ((static_cast<std::size_t>(width) + 31) / 32) * 4;
        if (headerSize + colourBytes > length) continue;
        const BYTE* colours = dib + headerSize;
        const bool hasMask = headerSize + colourBytes + maskStride * height <= length;
        const BYTE* mask = colours + colourBytes;

        image.width = width;
        image.height = height;
        image.pixels.assign(static_cast<std::size_t>(width) * height, 0);
        bool anyAlpha = false;
        for (int row = 0; row < height; ++row) {
            const BYTE* source = colours + static_cast<std::size_t>(height - 1 - row) * width * 4;  // bottom up
            for (int x = 0; x < width; ++x) {
                const std::uint32_t pixel = Read32(source + 4 * x);  // B, G, R, A in memory
                anyAlpha |= (pixel >> 24) != 0;
                image.pixels[static_cast<std::size_t>(row) * width + x] = pixel;
            }
        }
        if (!anyAlpha) {
            // An image without alpha takes its transparency from the AND mask (1: transparent).
            for (int row = 0; row < height; ++row) {
                const BYTE* maskRow = mask + static_cast<std::size_t>(height - 1 - row) * maskStride;
                for (int x = 0; x < width; ++x) {
                    const bool transparent = hasMask && (maskRow[x / 8] & (0x80 >> (x % 8)));
                    std::uint32_t& pixel = image.pixels[static_cast<std::size_t>(row) * width + x];
                    if (!transparent) pixel |= 0xFF000000u;
                }
            }
        }
        return true;
    }
    return false;
}

const IconImage* ImageOfIcon(HICON icon) {
    for (const auto& [id, loaded] : LoadedIcons())
        if (loaded.handle == icon) return loaded.image.pixels.empty() ? nullptr : &loaded.image;
    return nullptr;
}

HICON IconShownBy(HWND handle) {
    const Window* window = LookUpWindow(handle);
    return window ? window->iconShown : nullptr;
}

void ShowClassIcon(Window& window) {
    const HICON icon = window.windowClass->icon ? window.windowClass->icon : window.windowClass->smallIcon;
    const IconImage* image = ImageOfIcon(icon);
    if (!image || !window.sdl) return;
    sdl::SetWindowIcon(window.sdl, image->width, image->height, image->pixels);
    window.iconShown = icon;
}

void ResetIcons() { LoadedIcons().clear(); }

}  // namespace detail

}  // namespace win32

using namespace win32;
using namespace win32::detail;

HICON WINAPI LoadIconA(HINSTANCE instance, LPCSTR iconName) {
    WORD id = 0;
    if (!iconName || !ResourceIdOf(iconName, id)) {
        SetError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    if (!instance) {
        // The standard icons, IDI_APPLICATION to IDI_WINLOGO.
        if (id < 32512 || id > 32517) {
            SetError(ERROR_RESOURCE_NAME_NOT_FOUND);
            return nullptr;
        }
        if (CallFails("LoadIconA")) return nullptr;
        return reinterpret_cast<HICON>(kStandardIconBase + id);
    }
    auto& registry = Registry();
    auto embedded = registry.find(id);
    if (embedded == registry.end()) {
        SetError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    if (CallFails("LoadIconA")) return nullptr;
    auto& loaded = LoadedIcons();
    if (auto found = loaded.find(id); found != loaded.end()) return found->second.handle;
    // Loading the same icon again gives the same handle, as shared icons do.
    LoadedIcon icon{reinterpret_cast<HICON>(kEmbeddedIconBase + 4 * (loaded.size() + 1)), {}};
    DecodeIconImage(embedded->second.bytes, embedded->second.size, 32, 32, icon.image);
    return loaded.emplace(id, std::move(icon)).first->second.handle;
}

HCURSOR WINAPI LoadCursorA(HINSTANCE instance, LPCSTR cursorName) {
    WORD id = 0;
    // Only the standard cursors: the program embeds none.
    if (instance || !cursorName || !ResourceIdOf(cursorName, id) || id < 32512 || id > 32651) {
        SetError(ERROR_RESOURCE_NAME_NOT_FOUND);
        return nullptr;
    }
    if (CallFails("LoadCursorA")) return nullptr;
    return reinterpret_cast<HCURSOR>(kStandardCursorBase + id);
}
