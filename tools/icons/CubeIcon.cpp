// Renders the cube icon by casting rays at a cube, and encodes it at each size and colour depth.
#include "tools/icons/CubeIcon.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace icons {
namespace {

// ---------------------------------------------------------------------------------------------------
// Rendering: an orthographic ray cast through the cube [-1, 1]^3, turned so that three faces show.

struct Vector {
    double x, y, z;
};

// Seen from above and to the front right: 45 degrees round the vertical axis and 30 degrees up, so
// that the top and two sides show, with the white corner (1, 1, 1) nearest.
constexpr double kYaw = 0.7853981633974483;
constexpr double kElevation = 0.5235987755982988;

Vector Cross(Vector a, Vector b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

Vector Normalised(Vector v) {
    const double length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / length, v.y / length, v.z / length};
}

struct Hit {
    bool found;
    Vector point;  // on the cube's surface
    int axis;      // 0, 1, 2: the face's normal axis
};

// Slab test: the entry point of a ray that starts in front of the cube.
Hit CastRay(Vector origin, Vector direction) {
    double nearest = -1e30, farthest = 1e30;
    int entryAxis = 0;
    const double o[3] = {origin.x, origin.y, origin.z};
    const double d[3] = {direction.x, direction.y, direction.z};
    for (int axis = 0; axis < 3; ++axis) {
        if (std::abs(d[axis]) < 1e-12) {
            if (std::abs(o[axis]) > 1.0) return Hit{false, {}, 0};
            continue;
        }
        double t0 = (-1.0 - o[axis]) / d[axis];
        double t1 = (1.0 - o[axis]) / d[axis];
        if (t0 > t1) std::swap(t0, t1);
        if (t0 > nearest) {
            nearest = t0;
            entryAxis = axis;
        }
        farthest = std::min(farthest, t1);
    }
    if (nearest > farthest) return Hit{false, {}, 0};
    return Hit{true, {o[0] + nearest * d[0], o[1] + nearest * d[1], o[2] + nearest * d[2]}, entryAxis};
}

struct Colour {
    double r, g, b;
};

// Each corner its own colour, blended across the faces: the corner at (x, y, z) has red x, green y and
// blue z, from 0 at -1 to 1 at +1, so no two corners agree.
Colour ShadeHit(const Hit& hit, double edgeWidth) {
    const double p[3] = {hit.point.x, hit.point.y, hit.point.z};
    Colour colour{(p[0] + 1.0) / 2.0, (p[1] + 1.0) / 2.0, (p[2] + 1.0) / 2.0};
    // A light from above and to one side keeps the three faces apart where their colours meet.
    constexpr double kFaceLight[3] = {0.78, 1.0, 0.62};
    const double light = kFaceLight[hit.axis];
    // A dark rim along every edge of the face draws the cube's outline even where colours are close.
    double toEdge = 1e30;
    for (int axis = 0; axis < 3; ++axis) {
        if (axis != hit.axis) toEdge = std::min(toEdge, 1.0 - std::abs(p[axis]));
    }
    const double rim = toEdge < edgeWidth ? 0.35 : 1.0;
    // Lifted a little towards white so the dark corners still read on a dark task bar.
    auto finish = [&](double c) { return std::clamp((0.18 + 0.82 * c) * light * rim, 0.0, 1.0); };
    return Colour{finish(colour.r), finish(colour.g), finish(colour.b)};
}

// ---------------------------------------------------------------------------------------------------
// Palettes for the low colour depths.

struct PaletteEntry {
    std::uint8_t r, g, b;
};

// The sixteen colours every display of the 4-bit era agreed on, black first.
const std::array<PaletteEntry, 16> kSixteenColours = {{
    {0, 0, 0},
    {128, 0, 0},
    {0, 128, 0},
    {128, 128, 0},
    {0, 0, 128},
    {128, 0, 128},
    {0, 128, 128},
    {192, 192, 192},
    {128, 128, 128},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {0, 0, 255},
    {255, 0, 255},
    {0, 255, 255},
    {255, 255, 255},
}};

// Black first (the colour under the transparency mask), then six levels of each primary, then greys.
std::vector<PaletteEntry> TwoFiftySixColours() {
    std::vector<PaletteEntry> palette;
    palette.push_back({0, 0, 0});
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                palette.push_back({static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 51),
                                   static_cast<std::uint8_t>(b * 51)});
    for (int i = 1; palette.size() < 256; ++i) {
        const auto level = static_cast<std::uint8_t>(i * 255 / 40);
        palette.push_back({level, level, level});
    }
    return palette;
}

int Nearest(const std::vector<PaletteEntry>& palette, double r, double g, double b) {
    int best = 0;
    double bestDistance = 1e30;
    for (std::size_t i = 0; i < palette.size(); ++i) {
        const double dr = palette[i].r - r, dg = palette[i].g - g, db = palette[i].b - b;
        // Weighted as the eye weighs the primaries, so greens stay green rather than turning grey.
        const double distance = 0.3 * dr * dr + 0.59 * dg * dg + 0.11 * db * db;
        if (distance < bestDistance) {
            bestDistance = distance;
            best = static_cast<int>(i);
        }
    }
    return best;
}

// With only sixteen colours the blends between corners would collapse into flat bands; an ordered
// dither keeps the impression of the gradient at icon sizes without the noise of error diffusion.
constexpr int kBayer4[4][4] = {{0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};

// ---------------------------------------------------------------------------------------------------
// The .ico container: a directory of entries, each pointing at a DIB with its colour and mask planes.

void Put16(std::vector<std::uint8_t>& out, unsigned value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

int RowBytes(int width, int bitsPerPixel) { return ((width * bitsPerPixel + 31) / 32) * 4; }

// The image data of one entry: header, palette, colour plane and mask, rows bottom to top as DIBs are.
std::vector<std::uint8_t> EncodeImage(const ImageFormat& format, const std::vector<std::uint8_t>& pixels) {
    const int size = format.size;
    const int bits = format.bitsPerPixel;
    const int colourRow = RowBytes(size, bits);
    const int maskRow = RowBytes(size, 1);

    std::vector<PaletteEntry> palette;
    if (bits == 4) palette.assign(kSixteenColours.begin(), kSixteenColours.end());
    if (bits == 8) palette = TwoFiftySixColours();

    std::vector<std::uint8_t> out;
    Put32(out, 40);        // header size
    Put32(out, size);      // width
    Put32(out, 2 * size);  // height: the colour plane and the mask together
    Put16(out, 1);         // planes
    Put16(out, bits);      // bits per pixel
    Put32(out, 0);         // uncompressed
    Put32(out, (colourRow + maskRow) * size);
    Put32(out, 0);  // horizontal resolution: unspecified
    Put32(out, 0);  // vertical resolution: unspecified
    Put32(out, 0);  // colours used: all that the depth allows
    Put32(out, 0);  // important colours: all
    for (const PaletteEntry& entry : palette) {
        out.push_back(entry.b);
        out.push_back(entry.g);
        out.push_back(entry.r);
        out.push_back(0);
    }

    auto pixelAt = [&](int x, int y) { return &pixels[(static_cast<std::size_t>(y) * size + x) * 4]; };
    // The palette images have no alpha: half covered or more is drawn, less shows what lies behind.
    auto transparent = [&](int x, int y) { return pixelAt(x, y)[3] < 128; };

    for (int y = size - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(colourRow, 0);
        for (int x = 0; x < size; ++x) {
            const std::uint8_t* p = pixelAt(x, y);
            if (bits == 32) {
                row[x * 4 + 0] = p[2];
                row[x * 4 + 1] = p[1];
                row[x * 4 + 2] = p[0];
                row[x * 4 + 3] = p[3];
                continue;
            }
            int index = 0;  // black under the mask, so the mask alone decides what shows through
            if (!transparent(x, y)) {
                double offset = 0.0;
                if (bits == 4) offset = (kBayer4[y % 4][x % 4] / 16.0 - 0.5) * 64.0;
                index = Nearest(palette, p[0] + offset, p[1] + offset, p[2] + offset);
            }
            if (bits == 8) {
                row[x] = static_cast<std::uint8_t>(index);
            } else {
                row[x / 2] |= static_cast<std::uint8_t>(x % 2 == 0 ? index << 4 : index);
            }
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    for (int y = size - 1; y >= 0; --y) {
        std::vector<std::uint8_t> row(maskRow, 0);
        for (int x = 0; x < size; ++x) {
            if (transparent(x, y)) row[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
        }
        out.insert(out.end(), row.begin(), row.end());
    }
    return out;
}

}  // namespace

const std::vector<ImageFormat>& CubeIconFormats() {
    static const std::vector<ImageFormat> formats = {
        {32, 4}, {16, 4}, {48, 8}, {32, 8}, {16, 8}, {48, 32}, {32, 32}, {16, 32},
    };
    return formats;
}

std::vector<std::uint8_t> RenderCube(int size) {
    // The cube's outline reaches sqrt(3) from its centre at most; leave half a pixel of margin.
    const double unitsPerPixel = std::sqrt(3.0) / (size / 2.0 - 0.5);
    const double edgeWidth = 0.9 * unitsPerPixel;
    const Vector eye{std::cos(kElevation) * std::sin(kYaw), std::sin(kElevation),
                     std::cos(kElevation) * std::cos(kYaw)};
    const Vector right = Normalised(Cross({0.0, 1.0, 0.0}, eye));
    const Vector up = Cross(eye, right);
    const Vector direction{-eye.x, -eye.y, -eye.z};
    constexpr int kSamples = 4;  // per axis: 16 rays per pixel smooth the outline

    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4, 0);
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double r = 0, g = 0, b = 0;
            int covered = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const double u = (x + (sx + 0.5) / kSamples - size / 2.0) * unitsPerPixel;
                    const double v = (size / 2.0 - (y + (sy + 0.5) / kSamples)) * unitsPerPixel;
                    const Vector origin{u * right.x + v * up.x + 10.0 * eye.x, u * right.y + v * up.y + 10.0 * eye.y,
                                        u * right.z + v * up.z + 10.0 * eye.z};
                    const Hit hit = CastRay(origin, direction);
                    if (!hit.found) continue;
                    const Colour c = ShadeHit(hit, edgeWidth);
                    r += c.r;
                    g += c.g;
                    b += c.b;
                    ++covered;
                }
            }
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * size + x) * 4];
            if (covered == 0) continue;
            p[0] = static_cast<std::uint8_t>(std::lround(255.0 * r / covered));
            p[1] = static_cast<std::uint8_t>(std::lround(255.0 * g / covered));
            p[2] = static_cast<std::uint8_t>(std::lround(255.0 * b / covered));
            p[3] = static_cast<std::uint8_t>(std::lround(255.0 * covered / (kSamples * kSamples)));
        }
    }
    return pixels;
}

std::vector<std::uint8_t> BuildCubeIconFile() {
    const std::vector<ImageFormat>& formats = CubeIconFormats();
    std::vector<std::vector<std::uint8_t>> images;
    for (const ImageFormat& format : formats) images.push_back(EncodeImage(format, RenderCube(format.size)));

    std::vector<std::uint8_t> file;
    Put16(file, 0);  // reserved
    Put16(file, 1);  // an icon, not a cursor
    Put16(file, static_cast<unsigned>(formats.size()));
    std::uint32_t offset = 6 + 16 * static_cast<std::uint32_t>(formats.size());
    for (std::size_t i = 0; i < formats.size(); ++i) {
        const ImageFormat& format = formats[i];
        file.push_back(static_cast<std::uint8_t>(format.size));  // width (0 would mean 256)
        file.push_back(static_cast<std::uint8_t>(format.size));  // height
        file.push_back(
            static_cast<std::uint8_t>(format.bitsPerPixel == 4 ? 16 : 0));  // palette colours, 0: 256 or none
        file.push_back(0);                                                  // reserved
        Put16(file, 1);                                                     // planes
        Put16(file, format.bitsPerPixel);
        Put32(file, static_cast<std::uint32_t>(images[i].size()));
        Put32(file, offset);
        offset += static_cast<std::uint32_t>(images[i].size());
    }
    for (const auto& image : images) file.insert(file.end(), image.begin(), image.end());
    return file;
}

}  // namespace icons
