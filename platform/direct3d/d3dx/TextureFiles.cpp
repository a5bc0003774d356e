// D3DX's textures from image files, its mip filter and its texture saver. Everything reaches the device
// through the Direct3D interfaces alone (CreateTexture, LockRect, ...); texels are converted through the
// layer's one format module.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "platform/direct3d/Formats.hpp"
#include "platform/direct3d/d3dx/D3DX9Api.hpp"
#include "platform/direct3d/d3dx/ImageFiles.hpp"

namespace d3dx {
namespace {

// One level of one face of any texture kind, locked through its interface.
class LevelAccess {
public:
    // The static casts in the methods below rely on the type read here. Anything that is neither a
    // volume nor a cube is treated as a flat texture, so callers holding an arbitrary base texture
    // must reject other types first, as D3DXFilterTexture and D3DXSaveTextureToFileA do.
    explicit LevelAccess(IDirect3DBaseTexture9* texture) : texture_(texture), type_(texture->GetType()) {}

    D3DRESOURCETYPE type() const { return type_; }
    // Callers loop over this count for each kind of texture. Flat and volume textures take one
    // pass with face 0, a number Lock and Unlock ignore for them.
    int faces() const { return type_ == D3DRTYPE_CUBETEXTURE ? 6 : 1; }

    // Returns false when the level cannot be described. Only depth has been written by then, so
    // callers must not use the other outputs after a failure.
    bool Size(UINT level, UINT& width, UINT& height, UINT& depth, D3DFORMAT& format) const {
        // Flat and cube levels have no depth of their own. Reporting 1 lets the same slice loops
        // and width * height * depth products serve all three kinds.
        depth = 1;
        if (type_ == D3DRTYPE_VOLUMETEXTURE) {
            D3DVOLUME_DESC desc{};
            if (FAILED(static_cast<IDirect3DVolumeTexture9*>(texture_)->GetLevelDesc(level, &desc))) {
                return false;
            }
            width = desc.Width, height = desc.Height, depth = desc.Depth, format = desc.Format;
            return true;
        }
        D3DSURFACE_DESC desc{};
        const HRESULT described = type_ == D3DRTYPE_CUBETEXTURE
                                      ? static_cast<IDirect3DCubeTexture9*>(texture_)->GetLevelDesc(level, &desc)
                                      : static_cast<IDirect3DTexture9*>(texture_)->GetLevelDesc(level, &desc);
        if (FAILED(described)) {
            return false;
        }
        width = desc.Width, height = desc.Height, format = desc.Format;
        return true;
    }

    // Locks the whole level (the null box or rectangle) and reports where its rows start. The
    // outputs are assigned before the result is looked at, so a caller must test the HRESULT
    // before touching bits. Each successful Lock needs an Unlock with the same face and level.
    HRESULT Lock(int face, UINT level, DWORD flags, std::uint8_t*& bits, std::size_t& pitch, std::size_t& slice) {
        if (type_ == D3DRTYPE_VOLUMETEXTURE) {
            D3DLOCKED_BOX box{};
            const HRESULT locked =
                static_cast<IDirect3DVolumeTexture9*>(texture_)->LockBox(level, &box, nullptr, flags);
            bits = static_cast<std::uint8_t*>(box.pBits), pitch = std::size_t(box.RowPitch),
            slice = std::size_t(box.SlicePitch);
            return locked;
        }
        D3DLOCKED_RECT rect{};
        const HRESULT locked = type_ == D3DRTYPE_CUBETEXTURE
                                   ? static_cast<IDirect3DCubeTexture9*>(texture_)->LockRect(
                                         D3DCUBEMAP_FACES(face), level, &rect, nullptr, flags)
                                   : static_cast<IDirect3DTexture9*>(texture_)->LockRect(level, &rect, nullptr, flags);
        // A slice step of 0 is harmless here because Size reports a depth of 1 for these kinds: z
        // stays 0 and bits + z * slice is the start of the image.
        bits = static_cast<std::uint8_t*>(rect.pBits), pitch = std::size_t(rect.Pitch), slice = 0;
        return locked;
    }

    // Must be given the face and level that were locked. The face matters for cube textures alone.
    HRESULT Unlock(int face, UINT level) {
        if (type_ == D3DRTYPE_VOLUMETEXTURE) {
            return static_cast<IDirect3DVolumeTexture9*>(texture_)->UnlockBox(level);
        }
        return type_ == D3DRTYPE_CUBETEXTURE
                   ? static_cast<IDirect3DCubeTexture9*>(texture_)->UnlockRect(D3DCUBEMAP_FACES(face), level)
                   : static_cast<IDirect3DTexture9*>(texture_)->UnlockRect(level);
    }

    // A level as RGBA floats.
    HRESULT Read(int face, UINT level, std::vector<float>& texels, UINT& width, UINT& height, UINT& depth) {
        // Size comes before Lock because the decoder needs the level's format and dimensions,
        // which the lock does not supply.
        D3DFORMAT format;
        if (!Size(level, width, height, depth, format)) {
            return D3DERR_INVALIDCALL;
        }
        std::uint8_t* bits;
        std::size_t pitch, slice;
        const HRESULT locked = Lock(face, level, D3DLOCK_READONLY, bits, pitch, slice);
        if (FAILED(locked)) {
            return locked;
        }
        // Four floats a texel with no padding, slice after slice: a 4x2x1 level gives 32 floats.
        // In the locked memory the rows are pitch bytes apart instead, which is why the pitch goes
        // to the decoder.
        texels.resize(std::size_t(width) * height * depth * 4);
        for (UINT z = 0; z < depth; ++z) {
            d3d9::DecodeImage(format, bits + z * slice, pitch, int(width), int(height),
                              texels.data() + std::size_t(z) * width * height * 4);
        }
        // The unlock's own result is returned, so a failure there fails the whole read even though
        // texels is already filled.
        return Unlock(face, level);
    }

    // The reverse of Read: texels must hold width * height * depth * 4 floats in the same unpadded
    // layout, sized for this very level. No length is passed, so the caller has to match what Size
    // reports.
    HRESULT Write(int face, UINT level, const float* texels) {
        UINT width, height, depth;
        D3DFORMAT format;
        if (!Size(level, width, height, depth, format)) {
            return D3DERR_INVALIDCALL;
        }
        std::uint8_t* bits;
        std::size_t pitch, slice;
        // No flags: the level is locked for writing, and the encoder fills each slice of it.
        const HRESULT locked = Lock(face, level, 0, bits, pitch, slice);
        if (FAILED(locked)) {
            return locked;
        }
        for (UINT z = 0; z < depth; ++z) {
            d3d9::EncodeImage(format, texels + std::size_t(z) * width * height * 4, int(width), int(height),
                              bits + z * slice, pitch);
        }
        return Unlock(face, level);
    }

    // Bytes already in the level's format, copied row by row.
    HRESULT Copy(int face, UINT level, const ImagePart& part, D3DFORMAT format) {
        std::uint8_t* bits;
        std::size_t pitch, slice;
        const HRESULT locked = Lock(face, level, 0, bits, pitch, slice);
        if (FAILED(locked)) {
            return locked;
        }
        // The part's rows lie end to end, while the level's rows are pitch bytes apart, so a
        // single memcpy of the whole image would shift rows wherever the two differ. With 12-byte
        // rows and a pitch of 16, row 1 is read at offset 12 and written at offset 16.
        const std::size_t rowBytes = d3d9::RowPitchOf(format, part.width);
        // Rows are counted by the format module, not taken as the height, because in a
        // block-compressed format one stored row covers several lines of texels.
        const UINT rows = d3d9::RowCountOf(format, part.height);
        // The part's dimensions drive the loops and the level's are not looked at, so the part
        // must match the level in size and format. Fill checks both before it calls Copy.
        for (UINT z = 0; z < part.depth; ++z) {
            for (UINT row = 0; row < rows; ++row) {
                std::memcpy(bits + z * slice + row * pitch,
                            part.bytes.data() + (std::size_t(z) * rows + row) * rowBytes, rowBytes);
            }
        }
        return Unlock(face, level);
    }

private:
    // Held without AddRef or Release: the caller's reference must outlive this object.
    IDirect3DBaseTexture9* texture_;
    D3DRESOURCETYPE type_;
};

// The filter's kind, D3DX_DEFAULT resolved; 0 for a kind that is none of the five.
DWORD FilterKind(DWORD filter, DWORD byDefault) {
    // Tested before masking: D3DX_DEFAULT has all bits set, so its low byte would be 0xFF and be
    // turned down as an unknown kind.
    if (filter == D3DX_DEFAULT) {
        return byDefault;
    }
    // The kind sits in the low byte; the bits above it are modifiers such as the sRGB flags, which
    // Filter reads from the unmasked value. A filter of 0 gives kind 0, which callers answer with
    // D3DERR_INVALIDCALL.
    const DWORD kind = filter & 0xFF;
    return kind >= D3DX_FILTER_NONE && kind <= D3DX_FILTER_BOX ? kind : 0;
}

// Linear, triangle and box all become a linear resize. The difference between box and point when
// halving a level is made by the callers of HalveImage, not here.
d3d9::Resize ResizeOf(DWORD kind) {
    return kind == D3DX_FILTER_NONE    ? d3d9::Resize::None
           : kind == D3DX_FILTER_POINT ? d3d9::Resize::Point
                                       : d3d9::Resize::Linear;
}

// Doubles from 1 until the size is reached: 100 gives 128, 128 stays 128, and 0 gives 1.
UINT RoundUpToPowerOfTwo(UINT size) {
    UINT power = 1;
    // The second test stops at the highest bit. Without it a size above 2^31 would shift power to
    // 0 and the loop would not end.
    while (power < size && power < (1u << 31)) {
        power <<= 1;
    }
    return power;
}

// Turns a requested dimension into a real one. For a file 100 wide, 0 or D3DX_DEFAULT gives 128,
// D3DX_DEFAULT_NONPOW2 or D3DX_FROM_FILE gives 100, and any other number is taken as it is, so the
// image may be stretched or shrunk to it.
UINT ResolveSize(UINT asked, UINT fromFile) {
    if (asked == 0 || asked == D3DX_DEFAULT) {
        return RoundUpToPowerOfTwo(fromFile);
    }
    if (asked == D3DX_DEFAULT_NONPOW2 || asked == D3DX_FROM_FILE) {
        return fromFile;
    }
    return asked;
}

// The format a texture gets: the one asked for, or the image's, or the nearest the device takes.
D3DFORMAT ResolveFormat(D3DFORMAT asked, const LoadedImage& image) {
    // The image's format is returned without the IsTextureFormat test below; if the device does
    // not accept it, the creation call is what fails.
    if (asked == D3DFMT_UNKNOWN || asked == D3DFMT_FROM_FILE) {
        return image.format;
    }
    if (d3d9::IsTextureFormat(asked)) {
        return asked;
    }
    // Both fallbacks have 32 bits a texel. Plain 24-bit RGB has no alpha to keep and so gets the
    // X8 form; any other format that is not a texture format gets one with alpha.
    return asked == D3DFMT_R8G8B8 ? D3DFMT_X8R8G8B8 : D3DFMT_A8R8G8B8;
}

// The colour key: texels of that colour, compared at eight bits a channel, become transparent black.
void ApplyColorKey(std::vector<float>& texels, D3DCOLOR key) {
    // A key of 0 means no keying, so transparent black cannot itself be used as a key; replacing
    // it by itself would change nothing anyway.
    if (key == 0) {
        return;
    }
    // Clamps and rounds to the nearest step: 0.5 becomes 0.5 * 255 + 0.5 = 128. Comparing integers
    // lets a float that went through decoding or filtering still match its key.
    const auto eight = [](float v) { return int(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f); };
    // The key is packed as ARGB, while texels are stored as RGBA. 0xFFFF00FF splits into a = 255,
    // r = 255, g = 0, b = 255; alpha takes part in the match, so a half-transparent magenta texel
    // is left alone.
    const int r = int((key >> 16) & 0xFF), g = int((key >> 8) & 0xFF), b = int(key & 0xFF), a = int(key >> 24);
    for (std::size_t i = 0; i < texels.size(); i += 4) {
        if (eight(texels[i]) == r && eight(texels[i + 1]) == g && eight(texels[i + 2]) == b &&
            eight(texels[i + 3]) == a) {
            texels[i] = texels[i + 1] = texels[i + 2] = texels[i + 3] = 0.0f;
        }
    }
}

// Expands one part of the file into RGBA floats, in the layout LevelAccess::Read gives and Write
// takes. The part's bytes have no padding, so the pitch and the slice step are computed from the
// format and dimensions, not taken from a lock.
std::vector<float> Decode(D3DFORMAT format, const ImagePart& part) {
    std::vector<float> texels(std::size_t(part.width) * part.height * part.depth * 4);
    const std::size_t pitch = d3d9::RowPitchOf(format, part.width);
    const std::size_t slice = pitch * d3d9::RowCountOf(format, part.height);
    for (UINT z = 0; z < part.depth; ++z) {
        d3d9::DecodeImage(format, part.bytes.data() + z * slice, pitch, int(part.width), int(part.height),
                          texels.data() + std::size_t(z) * part.width * part.height * 4);
    }
    return texels;
}

// sRGB texels to linear light and back (alpha stays), for the filters' D3DX_FILTER_SRGB_IN and _OUT.
float SrgbToLinear(float c) { return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f); }
// The inverse of SrgbToLinear, with the matching cut-over: 0.04045 / 12.92 is about 0.0031308. As
// a worked value, sRGB 0.5 becomes about 0.214 in linear light, and this turns 0.214 back into
// about 0.5.
float LinearToSrgb(float c) {
    return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(std::max(c, 0.0f), 1.0f / 2.4f) - 0.055f;
}
// Steps by whole texels and changes three of the four channels, since alpha is a coverage value
// and not an sRGB colour.
void Convert(std::vector<float>& texels, float (*convert)(float)) {
    for (std::size_t i = 0; i < texels.size(); i += 4) {
        for (int c = 0; c < 3; ++c) {
            texels[i + c] = convert(texels[i + c]);
        }
    }
}

// One filter over `source` into `target`, in linear light where the flags say the texels are sRGB.
template <class Apply>
void Filter(DWORD flags, std::vector<float> source, std::vector<float>& target, Apply apply) {
    // D3DX_DEFAULT has every bit set, so testing it directly would switch on both sRGB
    // conversions. It is taken as no flags at all.
    const DWORD given = flags == D3DX_DEFAULT ? 0 : flags;
    if (given & D3DX_FILTER_SRGB_IN) {
        // source is a by-value copy, so converting it leaves the caller's texels as they were.
        // Fill and D3DXFilterTexture pass their `above` buffer, which must stay in its own colour
        // space.
        Convert(source, SrgbToLinear);
    }
    // target must already have its final size, because apply gets bare pointers.
    apply(source.data(), target.data());
    if (given & D3DX_FILTER_SRGB_OUT) {
        Convert(target, LinearToSrgb);
    }
}

// Fills every level of a new texture from the image: the file's own levels where they fit, the top level
// resized with `filter` where the sizes differ, and the levels below made with `mipFilter`. The flags
// are the filters as given, for their sRGB bits.
HRESULT Fill(IDirect3DBaseTexture9* texture, const LoadedImage& image, DWORD filter, DWORD mipFilter, DWORD filterFlags,
             DWORD mipFlags, D3DCOLOR colorKey) {
    // Levels are handled from the top down within each face, since a level missing from the file
    // is made from the one above it. That level's texels and size are carried in `above` and the
    // three sizes beside it, which start afresh for each face.
    LevelAccess access(texture);
    const UINT levels = texture->GetLevelCount();
    for (int face = 0; face < access.faces(); ++face) {
        std::vector<float> above;
        UINT aboveWidth = 0, aboveHeight = 0, aboveDepth = 0;
        for (UINT level = 0; level < levels; ++level) {
            UINT width, height, depth;
            D3DFORMAT format;
            if (!access.Size(level, width, height, depth, format)) {
                return D3DERR_INVALIDCALL;
            }
            // Parts are stored face by face, each face with all its levels. With 3 levels a face,
            // level 1 of face 2 is part 2 * 3 + 1 = 7. The pointer is null for levels the file
            // does not have.
            const ImagePart* part = level < image.levels ? &image.parts[face * image.levels + level] : nullptr;
            // A file of 100x60 loaded into a 128x64 texture fits nowhere: level 0 differs, and
            // level 1 is 50x30 against 64x32. Level 0 is then resized and the rest are filtered
            // from it, even if the file brings its own levels.
            const bool fits = part != nullptr && part->width == width && part->height == height && part->depth == depth;
            // With the same size and format the bytes go across untouched, which saves a decode
            // and an encode and loses nothing in compressed formats. A colour key rules this out
            // because it has to look at single texels.
            if (fits && format == image.format && colorKey == 0) {
                const HRESULT copied = access.Copy(face, level, *part, format);
                if (FAILED(copied)) {
                    return copied;
                }
                // Decoding is costly and a copied level needs it just when the texture goes on
                // below the file's last level. With 3 levels in the file and 8 in the texture,
                // level 2 is the one decoded.
                if (level + 1 < levels && level + 1 >= image.levels) {
                    above = Decode(image.format, *part);  // the levels below are made from it
                }
                aboveWidth = width, aboveHeight = height, aboveDepth = depth;
                continue;
            }
            std::vector<float> texels;
            // The size is right but the format differs or a key is set, so the texels are decoded
            // and written again without any filter.
            if (fits) {
                texels = Decode(image.format, *part);
            } else if (level == 0) {
                // The file's top level of this face is the source, whatever other levels the file
                // holds.
                const ImagePart& top = image.parts[face * image.levels];
                texels.resize(std::size_t(width) * height * depth * 4);
                Filter(filterFlags, Decode(image.format, top), texels, [&](const float* from, float* to) {
                    d3d9::ResizeImage(from, int(top.width), int(top.height), int(top.depth), to, int(width),
                                      int(height), int(depth), ResizeOf(filter));
                });
            } else {
                // With no mip filter nothing is computed for this level or the ones under it. The
                // break leaves the level loop only; the next face is still filled.
                if (mipFilter == D3DX_FILTER_NONE) {
                    break;  // the levels below stay as they are
                }
                texels.resize(std::size_t(width) * height * depth * 4);
                // Each dimension is halved, rounding down but not below 1: 5x1 goes to 2x1. When
                // the level matches that, HalveImage does the work, and any other ratio goes
                // through the general resize.
                const bool halved = std::max(aboveWidth / 2, 1u) == width && std::max(aboveHeight / 2, 1u) == height &&
                                    std::max(aboveDepth / 2, 1u) == depth;
                Filter(mipFlags, above, texels, [&](const float* from, float* to) {
                    if (halved) {
                        d3d9::HalveImage(from, int(aboveWidth), int(aboveHeight), int(aboveDepth), to,
                                         mipFilter == D3DX_FILTER_POINT);
                    } else {
                        d3d9::ResizeImage(from, int(aboveWidth), int(aboveHeight), int(aboveDepth), to, int(width),
                                          int(height), int(depth), ResizeOf(mipFilter));
                    }
                });
            }
            // Runs on the texels about to be written, after any resize. As they then become
            // `above`, the levels below are filtered from the keyed image.
            ApplyColorKey(texels, colorKey);
            const HRESULT written = access.Write(face, level, texels.data());
            if (FAILED(written)) {
                return written;
            }
            // Moved only after Write has used the data. The next level starts from these floats
            // and not from the encoded level, so rounding to the texture's format does not build
            // up down the chain.
            above = std::move(texels);
            aboveWidth = width, aboveHeight = height, aboveDepth = depth;
        }
    }
    return D3D_OK;
}

// What the caller asked for, unresolved: sizes, level count, format and filters may still hold
// D3DX_DEFAULT or a from-file value until Create works them out. The D3DX entry points and
// kDefaults fill it by position, so the order of the fields matters.
struct Request {
    UINT width, height, depth, mipLevels;
    DWORD usage;
    D3DFORMAT format;
    D3DPOOL pool;
    DWORD filter, mipFilter;
    D3DCOLOR colorKey;
};

// A texture of one of the three kinds, through the device's own creation calls.
HRESULT Make(IDirect3DDevice9* device, D3DRESOURCETYPE type, UINT width, UINT height, UINT depth, UINT levels,
             DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DBaseTexture9*& texture) {
    // Each creation call wants a pointer to its own interface type, hence a local per kind that is
    // then converted to the base. Cubes use width as the edge length and ignore height and depth;
    // any type other than flat or cube makes a volume.
    HRESULT made;
    if (type == D3DRTYPE_TEXTURE) {
        IDirect3DTexture9* flat = nullptr;
        made = device->CreateTexture(width, height, levels, usage, format, pool, &flat, nullptr);
        texture = flat;
    } else if (type == D3DRTYPE_CUBETEXTURE) {
        IDirect3DCubeTexture9* cube = nullptr;
        made = device->CreateCubeTexture(width, levels, usage, format, pool, &cube, nullptr);
        texture = cube;
    } else {
        IDirect3DVolumeTexture9* volume = nullptr;
        made = device->CreateVolumeTexture(width, height, depth, levels, usage, format, pool, &volume, nullptr);
        texture = volume;
    }
    return made;
}

// Makes and fills a texture of `type` from the image, or fails leaving *out untouched.
HRESULT Create(IDirect3DDevice9* device, const LoadedImage& image, D3DRESOURCETYPE type, Request request,
               D3DXIMAGE_INFO* info, IDirect3DBaseTexture9** out) {
    const DWORD filter = FilterKind(request.filter, D3DX_FILTER_TRIANGLE);
    const DWORD mipFilter = FilterKind(request.mipFilter, D3DX_FILTER_BOX);
    // The filters are checked before anything is created, so a bad one needs no clean-up.
    if (filter == 0 || mipFilter == 0) {
        return D3DERR_INVALIDCALL;
    }
    if (type == D3DRTYPE_CUBETEXTURE && image.faces != 6) {
        return D3DXERR_INVALIDDATA;  // only a cube-map file has the six faces
    }
    const UINT width = ResolveSize(request.width, image.info.Width);
    // A cube's faces are square, so the width serves for both. Flat and cube textures get a depth
    // of 1 whatever the request says.
    const UINT height = type == D3DRTYPE_CUBETEXTURE ? width : ResolveSize(request.height, image.info.Height);
    const UINT depth = type == D3DRTYPE_VOLUMETEXTURE ? ResolveSize(request.depth, image.info.Depth) : 1;
    // To the device 0 levels means the full chain down to 1x1, which is what the default asks for.
    UINT levels = request.mipLevels == D3DX_DEFAULT ? 0 : request.mipLevels;
    if (levels == D3DX_FROM_FILE) {
        levels = image.levels;
    }
    // The device makes the lower levels of such a texture itself, so a requested count or the
    // file's count is dropped.
    if ((request.usage & D3DUSAGE_AUTOGENMIPMAP) != 0) {
        levels = 0;
    }
    const D3DFORMAT format = ResolveFormat(request.format, image);
    IDirect3DBaseTexture9* texture = nullptr;
    HRESULT made = Make(device, type, width, height, depth, levels, request.usage, format, request.pool, texture);
    if (FAILED(made)) {
        return made;
    }
    // A texture of the default pool that is not dynamic cannot be locked: its levels are written into a
    // system-memory copy and updated from there, as the device documents for such textures.
    const bool staged = request.pool == D3DPOOL_DEFAULT && (request.usage & D3DUSAGE_DYNAMIC) == 0;
    // The texture Fill will write to: the final one itself, or the staging copy made below. In the
    // first case it is a second pointer and not a second reference, so it is released separately
    // only when staged.
    IDirect3DBaseTexture9* written = texture;
    if (staged) {
        // Taken from the created texture because the request may have been 0, and both must have
        // matching levels for UpdateTexture. With generated mipmaps the top level alone is
        // supplied.
        const UINT stagingLevels = (request.usage & D3DUSAGE_AUTOGENMIPMAP) != 0 ? 1 : texture->GetLevelCount();
        // Same kind, size and format as the target, but with usage 0, since the caller's usage
        // belongs to the final texture.
        made = Make(device, type, width, height, depth, stagingLevels, 0, format, D3DPOOL_SYSTEMMEM, written);
        if (FAILED(made)) {
            texture->Release();
            return made;
        }
    }
    // The resolved kinds choose the algorithm, and the raw values go along as well because the
    // sRGB bits were masked out of the kinds.
    HRESULT filled = Fill(written, image, filter, mipFilter, request.filter, request.mipFilter, request.colorKey);
    if (staged) {
        if (SUCCEEDED(filled)) {
            filled = device->UpdateTexture(written, texture);
        }
        // The staging copy is released whether or not the fill and the update succeeded; from here
        // on only the final texture matters.
        written->Release();
    }
    if (FAILED(filled)) {
        texture->Release();
        return filled;
    }
    // Written last, so the caller's info, like *out, changes only on success. It describes the
    // file and not the texture, whose size and format may differ.
    if (info != nullptr) {
        *info = image.info;
    }
    *out = texture;
    return D3D_OK;
}

HRESULT CreateFromMemory(IDirect3DDevice9* device, const void* data, UINT size, D3DRESOURCETYPE type,
                         const Request& request, D3DXIMAGE_INFO* info, IDirect3DBaseTexture9** out) {
    // An `out` of null is how the entry points pass on a null result pointer of their caller; it
    // is turned down here before any decoding.
    if (device == nullptr || data == nullptr || size == 0 || out == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    LoadedImage image;
    const HRESULT read = ReadImage(static_cast<const std::uint8_t*>(data), size, image);
    if (FAILED(read)) {
        return read;
    }
    return Create(device, image, type, request, info, out);
}

HRESULT CreateFromFile(IDirect3DDevice9* device, const char* path, D3DRESOURCETYPE type, const Request& request,
                       D3DXIMAGE_INFO* info, IDirect3DBaseTexture9** out) {
    if (device == nullptr || path == nullptr || out == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    std::vector<std::uint8_t> bytes;
    const HRESULT read = ReadImageFile(path, bytes);
    if (FAILED(read)) {
        return read;
    }
    // An empty file is reported as bad data. Left to CreateFromMemory, its size of 0 would come
    // back as an invalid call.
    if (bytes.empty()) {
        return D3DXERR_INVALIDDATA;
    }
    return CreateFromMemory(device, bytes.data(), UINT(bytes.size()), type, request, info, out);
}

// Used by the short entry points: sizes rounded up to powers of two, a full mip chain, the file's
// format, the managed pool, a triangle filter for the top level and a box filter for the mips, no
// colour key.
constexpr Request kDefaults = {D3DX_DEFAULT,   D3DX_DEFAULT,    D3DX_DEFAULT, D3DX_DEFAULT, 0,
                               D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0};

// By reference: the texture is read after the call that makes it, whatever order arguments are evaluated in.
template <class T>
HRESULT Typed(HRESULT result, IDirect3DBaseTexture9* const& texture, T** out) {
    // On failure *out is not touched. This also covers a null `out`: the entry points then pass
    // null to the creation function, which fails. The downcast holds because each entry point asks
    // for the D3DRESOURCETYPE that matches its T.
    if (SUCCEEDED(result)) {
        *out = static_cast<T*>(texture);
    }
    return result;
}

}  // namespace
}  // namespace d3dx

using d3dx::Request;

// Runs the full image reader and keeps just the description, so it costs as much as decoding for a
// load and fails for the same files. *pSrcInfo is written on success alone.
HRESULT WINAPI D3DXGetImageInfoFromFileInMemory(LPCVOID pSrcData, UINT SrcDataSize, D3DXIMAGE_INFO* pSrcInfo) {
    if (pSrcData == nullptr || SrcDataSize == 0 || pSrcInfo == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    d3dx::LoadedImage image;
    const HRESULT read = d3dx::ReadImage(static_cast<const std::uint8_t*>(pSrcData), SrcDataSize, image);
    if (SUCCEEDED(read)) {
        *pSrcInfo = image.info;
    }
    return read;
}

HRESULT WINAPI D3DXGetImageInfoFromFileA(LPCSTR pSrcFile, D3DXIMAGE_INFO* pSrcInfo) {
    if (pSrcFile == nullptr || pSrcInfo == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    std::vector<std::uint8_t> bytes;
    const HRESULT read = d3dx::ReadImageFile(pSrcFile, bytes);
    if (FAILED(read)) {
        return read;
    }
    if (bytes.empty()) {
        return D3DXERR_INVALIDDATA;
    }
    // `bytes` lives until this call returns, and the description is copied out by value, so
    // nothing points into the buffer afterwards.
    return D3DXGetImageInfoFromFileInMemory(bytes.data(), UINT(bytes.size()), pSrcInfo);
}

HRESULT WINAPI D3DXCreateTextureFromFileExA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, UINT Width, UINT Height,
                                            UINT MipLevels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                            DWORD MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY*,
                                            LPDIRECT3DTEXTURE9* ppTexture) {
    // The texture is received as the base interface and handed over by Typed. The reference from
    // the creation call passes to the caller unchanged, with no extra AddRef.
    IDirect3DBaseTexture9* texture = nullptr;
    // Depth is 1 as a placeholder: Create does not read it for a flat texture. The palette
    // argument is unnamed and unused.
    const Request request{Width, Height, 1, MipLevels, Usage, Format, Pool, Filter, MipFilter, ColorKey};
    return d3dx::Typed(d3dx::CreateFromFile(pDevice, pSrcFile, D3DRTYPE_TEXTURE, request, pSrcInfo,
                                            ppTexture != nullptr ? &texture : nullptr),
                       texture, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, LPDIRECT3DTEXTURE9* ppTexture) {
    const Request& d = d3dx::kDefaults;
    // Goes through the extended call, so both forms share one path of checks and defaults. The two
    // nulls are the image info and the palette.
    return D3DXCreateTextureFromFileExA(pDevice, pSrcFile, d.width, d.height, d.mipLevels, d.usage, d.format, d.pool,
                                        d.filter, d.mipFilter, d.colorKey, nullptr, nullptr, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemoryEx(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                   UINT Width, UINT Height, UINT MipLevels, DWORD Usage,
                                                   D3DFORMAT Format, D3DPOOL Pool, DWORD Filter, DWORD MipFilter,
                                                   D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY*,
                                                   LPDIRECT3DTEXTURE9* ppTexture) {
    IDirect3DBaseTexture9* texture = nullptr;
    const Request request{Width, Height, 1, MipLevels, Usage, Format, Pool, Filter, MipFilter, ColorKey};
    return d3dx::Typed(d3dx::CreateFromMemory(pDevice, pSrcData, SrcDataSize, D3DRTYPE_TEXTURE, request, pSrcInfo,
                                              ppTexture != nullptr ? &texture : nullptr),
                       texture, ppTexture);
}

HRESULT WINAPI D3DXCreateTextureFromFileInMemory(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                 LPDIRECT3DTEXTURE9* ppTexture) {
    const Request& d = d3dx::kDefaults;
    return D3DXCreateTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, d.width, d.height, d.mipLevels, d.usage,
                                               d.format, d.pool, d.filter, d.mipFilter, d.colorKey, nullptr, nullptr,
                                               ppTexture);
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileExA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, UINT Size, UINT MipLevels,
                                                DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                                DWORD MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                                PALETTEENTRY*, LPDIRECT3DCUBETEXTURE9* ppCubeTexture) {
    IDirect3DBaseTexture9* texture = nullptr;
    // Size fills both width and height, though Create takes the width for both. D3DX_DEFAULT is
    // resolved from the image's width, so a file with 100-texel faces gives an edge of 128.
    const Request request{Size, Size, 1, MipLevels, Usage, Format, Pool, Filter, MipFilter, ColorKey};
    return d3dx::Typed(d3dx::CreateFromFile(pDevice, pSrcFile, D3DRTYPE_CUBETEXTURE, request, pSrcInfo,
                                            ppCubeTexture != nullptr ? &texture : nullptr),
                       texture, ppCubeTexture);
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile,
                                              LPDIRECT3DCUBETEXTURE9* ppCubeTexture) {
    const Request& d = d3dx::kDefaults;
    // Only the default width is passed, as the cube form has a single size.
    return D3DXCreateCubeTextureFromFileExA(pDevice, pSrcFile, d.width, d.mipLevels, d.usage, d.format, d.pool,
                                            d.filter, d.mipFilter, d.colorKey, nullptr, nullptr, ppCubeTexture);
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemoryEx(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                       UINT Size, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                                       D3DPOOL Pool, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                                       D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY*,
                                                       LPDIRECT3DCUBETEXTURE9* ppCubeTexture) {
    IDirect3DBaseTexture9* texture = nullptr;
    const Request request{Size, Size, 1, MipLevels, Usage, Format, Pool, Filter, MipFilter, ColorKey};
    return d3dx::Typed(d3dx::CreateFromMemory(pDevice, pSrcData, SrcDataSize, D3DRTYPE_CUBETEXTURE, request, pSrcInfo,
                                              ppCubeTexture != nullptr ? &texture : nullptr),
                       texture, ppCubeTexture);
}

HRESULT WINAPI D3DXCreateCubeTextureFromFileInMemory(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                     LPDIRECT3DCUBETEXTURE9* ppCubeTexture) {
    const Request& d = d3dx::kDefaults;
    return D3DXCreateCubeTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, d.width, d.mipLevels, d.usage,
                                                   d.format, d.pool, d.filter, d.mipFilter, d.colorKey, nullptr,
                                                   nullptr, ppCubeTexture);
}

HRESULT WINAPI D3DXCreateVolumeTextureFromFileExA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile, UINT Width, UINT Height,
                                                  UINT Depth, UINT MipLevels, DWORD Usage, D3DFORMAT Format,
                                                  D3DPOOL Pool, DWORD Filter, DWORD MipFilter, D3DCOLOR ColorKey,
                                                  D3DXIMAGE_INFO* pSrcInfo, PALETTEENTRY*,
                                                  LPDIRECT3DVOLUMETEXTURE9* ppVolumeTexture) {
    IDirect3DBaseTexture9* texture = nullptr;
    // Here the depth does count: it is resolved like the other two, so by default a file 5 slices
    // deep gives a volume of depth 8.
    const Request request{Width, Height, Depth, MipLevels, Usage, Format, Pool, Filter, MipFilter, ColorKey};
    return d3dx::Typed(d3dx::CreateFromFile(pDevice, pSrcFile, D3DRTYPE_VOLUMETEXTURE, request, pSrcInfo,
                                            ppVolumeTexture != nullptr ? &texture : nullptr),
                       texture, ppVolumeTexture);
}

HRESULT WINAPI D3DXCreateVolumeTextureFromFileA(LPDIRECT3DDEVICE9 pDevice, LPCSTR pSrcFile,
                                                LPDIRECT3DVOLUMETEXTURE9* ppVolumeTexture) {
    const Request& d = d3dx::kDefaults;
    return D3DXCreateVolumeTextureFromFileExA(pDevice, pSrcFile, d.width, d.height, d.depth, d.mipLevels, d.usage,
                                              d.format, d.pool, d.filter, d.mipFilter, d.colorKey, nullptr, nullptr,
                                              ppVolumeTexture);
}

HRESULT WINAPI D3DXCreateVolumeTextureFromFileInMemoryEx(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                         UINT Width, UINT Height, UINT Depth, UINT MipLevels,
                                                         DWORD Usage, D3DFORMAT Format, D3DPOOL Pool, DWORD Filter,
                                                         DWORD MipFilter, D3DCOLOR ColorKey, D3DXIMAGE_INFO* pSrcInfo,
                                                         PALETTEENTRY*, LPDIRECT3DVOLUMETEXTURE9* ppVolumeTexture) {
    IDirect3DBaseTexture9* texture = nullptr;
    const Request request{Width, Height, Depth, MipLevels, Usage, Format, Pool, Filter, MipFilter, ColorKey};
    return d3dx::Typed(d3dx::CreateFromMemory(pDevice, pSrcData, SrcDataSize, D3DRTYPE_VOLUMETEXTURE, request, pSrcInfo,
                                              ppVolumeTexture != nullptr ? &texture : nullptr),
                       texture, ppVolumeTexture);
}

HRESULT WINAPI D3DXCreateVolumeTextureFromFileInMemory(LPDIRECT3DDEVICE9 pDevice, LPCVOID pSrcData, UINT SrcDataSize,
                                                       LPDIRECT3DVOLUMETEXTURE9* ppVolumeTexture) {
    const Request& d = d3dx::kDefaults;
    return D3DXCreateVolumeTextureFromFileInMemoryEx(pDevice, pSrcData, SrcDataSize, d.width, d.height, d.depth,
                                                     d.mipLevels, d.usage, d.format, d.pool, d.filter, d.mipFilter,
                                                     d.colorKey, nullptr, nullptr, ppVolumeTexture);
}

HRESULT WINAPI D3DXFilterTexture(LPDIRECT3DBASETEXTURE9 pBaseTexture, const PALETTEENTRY*, UINT SrcLevel,
                                 DWORD MipFilter) {
    if (pBaseTexture == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    const UINT source = SrcLevel == D3DX_DEFAULT ? 0 : SrcLevel;
    const DWORD filter = d3dx::FilterKind(MipFilter, D3DX_FILTER_BOX);
    const UINT levels = pBaseTexture->GetLevelCount();
    // The source level must exist. It may be the last one, in which case there is nothing below to
    // make and the call succeeds after reading it.
    if (filter == 0 || source >= levels) {
        return D3DERR_INVALIDCALL;
    }
    const D3DRESOURCETYPE type = pBaseTexture->GetType();
    // LevelAccess takes any unknown type for a flat texture, so this test has to come before it is
    // built.
    if (type != D3DRTYPE_TEXTURE && type != D3DRTYPE_CUBETEXTURE && type != D3DRTYPE_VOLUMETEXTURE) {
        return D3DERR_INVALIDCALL;
    }
    // A texture with device-generated mipmaps reports one level, and those cannot be locked and
    // written one by one, so the device is asked to make them.
    if (levels == 1) {
        pBaseTexture->GenerateMipSubLevels();  // generated levels, or none below the source
        return D3D_OK;
    }
    d3dx::LevelAccess access(pBaseTexture);
    for (int face = 0; face < access.faces(); ++face) {
        std::vector<float> above;
        UINT width, height, depth;
        // The source level is read once for each face; the levels under it are computed from
        // floats kept in memory.
        HRESULT result = access.Read(face, source, above, width, height, depth);
        if (FAILED(result)) {
            return result;
        }
        for (UINT level = source + 1; level < levels; ++level) {
            UINT toWidth, toHeight, toDepth;
            D3DFORMAT format;
            if (!access.Size(level, toWidth, toHeight, toDepth, format)) {
                return D3DERR_INVALIDCALL;
            }
            std::vector<float> texels(std::size_t(toWidth) * toHeight * toDepth * 4);
            d3dx::Filter(MipFilter, above, texels, [&](const float* from, float* to) {
                // Unlike Fill, which leaves the lower levels alone for D3DX_FILTER_NONE, this
                // writes them with an unfiltered resize. The other kinds halve the level above, by
                // point sampling for POINT and by averaging for the rest.
                if (filter == D3DX_FILTER_NONE) {
                    d3d9::ResizeImage(from, int(width), int(height), int(depth), to, int(toWidth), int(toHeight),
                                      int(toDepth), d3d9::Resize::None);
                } else {
                    d3d9::HalveImage(from, int(width), int(height), int(depth), to, filter == D3DX_FILTER_POINT);
                }
            });
            result = access.Write(face, level, texels.data());
            if (FAILED(result)) {
                return result;
            }
            // The new level becomes the source of the next, and its size must move along with it:
            // 8x2 makes 4x1, then 2x1, then 1x1.
            above = std::move(texels);
            width = toWidth, height = toHeight, depth = toDepth;
        }
    }
    return D3D_OK;
}

HRESULT WINAPI D3DXSaveTextureToFileA(LPCSTR pDestFile, D3DXIMAGE_FILEFORMAT DestFormat,
                                      LPDIRECT3DBASETEXTURE9 pSrcTexture, const PALETTEENTRY*) {
    if (pDestFile == nullptr || pSrcTexture == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    const D3DRESOURCETYPE type = pSrcTexture->GetType();
    if (type != D3DRTYPE_TEXTURE && type != D3DRTYPE_CUBETEXTURE && type != D3DRTYPE_VOLUMETEXTURE) {
        return D3DERR_INVALIDCALL;
    }
    d3dx::LevelAccess access(pSrcTexture);
    // These formats hold a single flat image, so cubes and volumes are refused, and just the top
    // level is saved.
    if (DestFormat == D3DXIFF_PNG || DestFormat == D3DXIFF_BMP) {
        if (type != D3DRTYPE_TEXTURE) {
            return D3DERR_INVALIDCALL;
        }
        std::vector<float> texels;
        UINT width, height, depth;
        const HRESULT read = access.Read(0, 0, texels, width, height, depth);
        if (FAILED(read)) {
            return read;
        }
        const bool written = DestFormat == D3DXIFF_PNG
                                 ? d3dx::WritePng(pDestFile, texels.data(), int(width), int(height))
                                 : d3dx::WriteBmp(pDestFile, texels.data(), int(width), int(height));
        return written ? D3D_OK : D3DERR_INVALIDCALL;
    }
    if (DestFormat != D3DXIFF_DDS) {
        return D3DERR_INVALIDCALL;
    }
    d3dx::LoadedImage image;
    // Builds the same structure that loading gives, faces outside and levels inside, so part face
    // * levels + level is the one Fill would look up.
    image.faces = access.faces();
    image.levels = pSrcTexture->GetLevelCount();
    for (int face = 0; face < image.faces; ++face) {
        for (UINT level = 0; level < image.levels; ++level) {
            d3dx::ImagePart part;
            D3DFORMAT format;
            if (!access.Size(level, part.width, part.height, part.depth, format)) {
                return D3DERR_INVALIDCALL;
            }
            // Set again for each level because Size reports it every time; the levels of one
            // texture share one format.
            image.format = format;
            std::uint8_t* bits;
            std::size_t pitch, slice;
            const HRESULT locked = access.Lock(face, level, D3DLOCK_READONLY, bits, pitch, slice);
            if (FAILED(locked)) {
                return locked;
            }
            // Copies the stored bytes without decoding, so compressed formats are saved as they
            // are. The padding between rows is left out: with 12-byte rows and a pitch of 16, 12
            // bytes are appended from offsets 0, 16, 32 and so on, which is the unpadded layout
            // Copy and Decode expect.
            const std::size_t rowBytes = d3d9::RowPitchOf(format, part.width);
            const UINT rows = d3d9::RowCountOf(format, part.height);
            for (UINT z = 0; z < part.depth; ++z) {
                for (UINT row = 0; row < rows; ++row) {
                    const std::uint8_t* from = bits + z * slice + row * pitch;
                    part.bytes.insert(part.bytes.end(), from, from + rowBytes);
                }
            }
            access.Unlock(face, level);
            image.parts.push_back(std::move(part));
        }
    }
    image.info.ResourceType = type;
    return d3dx::WriteDds(pDestFile, image) ? D3D_OK : D3DERR_INVALIDCALL;
}
