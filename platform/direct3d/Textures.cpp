// Texture levels, their locks and descriptions, and the float copy the samplers read.
#include "platform/direct3d/Textures.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "platform/direct3d/Formats.hpp"

namespace d3d9 {

namespace {

// Side of a level after `times` halvings, rounded down at each step and held at 1: a side of 5
// gives 5, 2, 1, 1. That lets a 16x2 texture go on shrinking in width after its height has reached
// 1.
UINT Halved(UINT size, UINT times) { return std::max(1u, size >> times); }

}  // namespace

// Adds up the texels of one face's chain, then multiplies by the faces and by the 16 bytes of four
// floats. A 4x4 texture with a chain of 3 has 16 + 4 + 1 = 21 texels, so 336 bytes, and a cube of
// that size 2016. The level sizes must follow the same rule as in the TextureStore constructor, or
// the result no longer matches what Allocate asks for.
std::size_t FloatCopyBytes(UINT width, UINT height, UINT depth, UINT chain, int faces) {
    std::size_t texels = 0;
    for (UINT level = 0; level < chain; ++level) {
        // The cast on the first factor makes the whole product a size_t; without it the three
        // sides would be multiplied in 32 bits.
        texels += std::size_t(Halved(width, level)) * Halved(height, level) * Halved(depth, level);
    }
    return texels * faces * 4 * sizeof(float);
}

// ---- The store --------------------------------------------------------------------------------------

TextureStore::TextureStore(sm3::TextureShape shape, UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                           D3DFORMAT format, D3DPOOL pool)
    : shape_(shape),
      format_(format),
      usage_(usage),
      pool_(pool),
      faces_(shape == sm3::TextureShape::Cube ? 6 : 1),
      chain_((usage & D3DUSAGE_AUTOGENMIPMAP) != 0 ? FullChainLength(width, height, depth) : levels),
      publicLevels_((usage & D3DUSAGE_AUTOGENMIPMAP) != 0 ? 1 : levels) {
    // Images lie face by face, each face with its whole chain, at index face * chain_ + level:
    // with a chain of 3, level 1 of face 2 is image 7. image(), Allocate and Sampled all rely on
    // this order.
    images_.resize(std::size_t(faces_) * chain_);
    for (int face = 0; face < faces_; ++face) {
        for (UINT level = 0; level < chain_; ++level) {
            // Generated levels get their sizes here as well, though they never get a surface; the
            // float layout and the halving in Sampled need them.
            Image& image = images_[face * chain_ + level];
            image.width = Halved(width, level);
            image.height = Halved(height, level);
            image.depth = Halved(depth, level);
        }
    }
}

TextureStore::~TextureStore() {
    // The levels have no public reference left: the application's references hold this texture.
    for (Image& image : images_) {
        // Deleting null does nothing, so this also covers generated levels, the pointer the
        // texture's kind leaves unused, and levels never made because Allocate stopped early.
        delete image.surface;
        delete image.volume;
    }
}

// Lays out the float copy, makes the level objects, then gets the floats and builds the views over
// them. On failure, what was already made stays in images_ for the destructor to delete. It
// appends to texelOffsets_ and levels_, so it may run only once per store.
bool TextureStore::Allocate(Device* device, LevelOwner* owner) {
    // Levels of the default pool lock only when dynamic; the other pools always lock.
    const bool lockable = pool_ != D3DPOOL_DEFAULT || (usage_ & D3DUSAGE_DYNAMIC) != 0;
    std::size_t texels = 0;
    for (Image& image : images_) {
        // Offsets count floats, not texels or bytes: levels of 4x4, 2x2 and 1x1 start at 0, 64 and
        // 80.
        texelOffsets_.push_back(texels * 4);
        texels += std::size_t(image.width) * image.height * image.depth;
    }
    for (int face = 0; face < faces_; ++face) {
        // Only the levels the application sees get an object. Those below them keep both pointers
        // null, which is how Sampled knows that it must generate them.
        for (UINT level = 0; level < publicLevels_; ++level) {
            Image& image = images_[face * chain_ + level];
            if (shape_ == sm3::TextureShape::Volume) {
                image.volume = new (std::nothrow)
                    Volume(device, image.width, image.height, image.depth, format_, usage_, pool_, lockable, owner);
                // Two things can fail: the object itself, which nothrow turns into null, and its
                // storage, which shows as null bits.
                if (image.volume == nullptr || image.volume->bits() == nullptr) {
                    return false;
                }
            } else {
                image.surface = new (std::nothrow)
                    Surface(device, 0, image.width, image.height, format_, usage_, pool_, lockable, owner);
                if (image.surface == nullptr || image.surface->bits() == nullptr) {
                    return false;
                }
            }
        }
    }
    floats_ = AllocateZeroed(texels * 4 * sizeof(float));
    if (floats_ == nullptr) {
        return false;
    }
    float* base = reinterpret_cast<float*>(floats_.get());
    // levels_ gets one entry per image in the same order, so one index serves both vectors.
    for (std::size_t i = 0; i < images_.size(); ++i) {
        const Image& image = images_[i];
        levels_.push_back(
            sm3::TextureLevel{base + texelOffsets_[i], int(image.width), int(image.height), int(image.depth)});
    }
    // sampled_ keeps a raw pointer into levels_, so it is set only after the last push_back;
    // growing levels_ later would leave it dangling.
    sampled_ = sm3::Texture{shape_, int(chain_), levels_.data()};
    return true;
}

// Writes one level as four floats per texel. The image must have a surface or a volume; a
// generated level has neither and must not come here.
void TextureStore::Decode(const Image& image, float* texels) const {
    if (image.surface != nullptr) {
        DecodeImage(format_, image.surface->bits(), image.surface->pitch(), int(image.width), int(image.height),
                    texels);
        return;
    }
    // Slices are packed without gaps in the float copy (a 4x2 slice takes 32 floats), while the
    // volume's bytes step by its own slice pitch, so each slice is decoded as an image of its own.
    const std::size_t sliceFloats = std::size_t(image.width) * image.height * 4;
    for (UINT z = 0; z < image.depth; ++z) {
        DecodeImage(format_, image.volume->bits() + z * image.volume->slicePitch(), image.volume->rowPitch(),
                    int(image.width), int(image.height), texels + z * sliceFloats);
    }
}

// Rebuilds the whole copy, every face and level, if anything was written since the last call;
// otherwise it costs one test. The floats are overwritten in place, so the returned reference and
// its level pointers stay the same from call to call.
const sm3::Texture& TextureStore::Sampled() {
    if (stale_) {
        for (int face = 0; face < faces_; ++face) {
            for (UINT level = 0; level < chain_; ++level) {
                const std::size_t index = face * chain_ + level;
                // TextureLevel points to const texels for the samplers' sake; the memory is this
                // store's own floats_, so writing through the cast is allowed.
                float* texels = const_cast<float*>(levels_[index].texels);
                const Image& image = images_[index];
                if (image.surface != nullptr || image.volume != nullptr) {
                    Decode(image, texels);
                } else {
                    // Levels run from the top down, so the one above is already up to date in this
                    // pass. Level 0 always has an object, so index - 1 never reaches back into the
                    // previous face.
                    const Image& above = images_[index - 1];
                    HalveImage(levels_[index - 1].texels, int(above.width), int(above.height), int(above.depth), texels,
                               autoGenFilter == D3DTEXF_POINT);
                }
            }
        }
        stale_ = false;
    }
    return sampled_;
}

// Works in three passes: match the sizes, look for locks, copy. Nothing is written before the
// first two have passed for every level, which keeps a failed call from leaving a half-copied
// texture.
bool TextureStore::CopyLevelsFrom(const TextureStore& source) {
    // The source level of each destination level: the first of the source's levels of the same size.
    std::vector<UINT> from(publicLevels_);
    for (UINT level = 0; level < publicLevels_; ++level) {
        // Face 0 stands for all faces here, since the constructor gives every face the same sizes.
        const Image& to = image(0, level);
        // The source's level count serves as "no match yet". For a source of 8x8, 4x4, 2x2, 1x1
        // and a destination of 4x4, 2x2, 1x1, `from` becomes 1, 2, 3.
        UINT match = source.publicLevels_;
        for (UINT s = 0; s < source.publicLevels_ && match == source.publicLevels_; ++s) {
            const Image& candidate = source.image(0, s);
            if (candidate.width == to.width && candidate.height == to.height && candidate.depth == to.depth) {
                match = s;
            }
        }
        if (match == source.publicLevels_) {
            return false;
        }
        from[level] = match;
    }
    for (int face = 0; face < faces_; ++face) {
        for (UINT level = 0; level < publicLevels_; ++level) {
            const Image& a = source.image(face, from[level]);
            const Image& b = image(face, level);
            // The source's pointer decides for both sides, so the two textures must be of the same
            // kind; otherwise b's pointer would be null here.
            if ((a.surface != nullptr && (a.surface->locked() || b.surface->locked())) ||
                (a.volume != nullptr && (a.volume->locked() || b.volume->locked()))) {
                return false;
            }
        }
    }
    for (int face = 0; face < faces_; ++face) {
        for (UINT level = 0; level < publicLevels_; ++level) {
            const Image& a = source.image(face, from[level]);
            const Image& b = image(face, level);
            // Copied row by row, because each side steps by its own pitch. Row length and row
            // count come from the format helpers, so both textures must share the format.
            const std::size_t rowBytes = RowPitchOf(format_, b.width);
            const UINT rows = RowCountOf(format_, b.height);
            // Flat and cube levels have depth 1, so this runs once for them and z plays no part in
            // their addresses.
            for (UINT z = 0; z < b.depth; ++z) {
                for (UINT row = 0; row < rows; ++row) {
                    const std::uint8_t* in = a.surface != nullptr ? a.surface->bits() + row * a.surface->pitch()
                                                                  : a.volume->bits() + z * a.volume->slicePitch() +
                                                                        row * a.volume->rowPitch();
                    std::uint8_t* out = b.surface != nullptr ? b.surface->bits() + row * b.surface->pitch()
                                                             : b.volume->bits() + z * b.volume->slicePitch() +
                                                                   row * b.volume->rowPitch();
                    std::memcpy(out, in, rowBytes);
                }
            }
        }
    }
    MarkStale();
    return true;
}

// Returns the previous level of detail, not the one just set.
DWORD TextureStore::SetLod(DWORD lod) {
    // Only managed textures have a level of detail to set; the others report 0 and keep none.
    if (pool_ != D3DPOOL_MANAGED) {
        return 0;
    }
    const DWORD old = lod_;
    // Held to the last level the application sees: with 4 levels, 9 becomes 3. A texture with
    // generated levels shows only one, so its value stays 0. The subtraction is unsigned and needs
    // at least one level.
    lod_ = std::min<DWORD>(lod, publicLevels_ - 1);
    return old;
}

// ---- The three kinds --------------------------------------------------------------------------------

template <class Interface, D3DRESOURCETYPE kType>
HRESULT TextureObject<Interface, kType>::SetAutoGenFilterType(D3DTEXTUREFILTERTYPE FilterType) {
    // Generated levels are made by picking or averaging; the other filters have no meaning for them.
    if (FilterType != D3DTEXF_POINT && FilterType != D3DTEXF_LINEAR) {
        // Arguments are checked before PlannedFailure is asked, here and in the other methods, so
        // that a call rejected for its arguments does not count towards a planned failure.
        return D3DERR_INVALIDCALL;
    }
    HRESULT planned;
    if (PlannedFailure("SetAutoGenFilterType", planned)) {
        return planned;
    }
    // Setting the filter already in force leaves the copy as it is and spares a full decode at the
    // next draw.
    if (store_.autoGenFilter != FilterType) {
        store_.autoGenFilter = FilterType;
        store_.MarkStale();
    }
    return D3D_OK;
}

// The body of SetAutoGenFilterType is visible only in this file, so each kind must be instantiated
// here; a further kind without such a line would fail to link.
template class TextureObject<IDirect3DTexture9, D3DRTYPE_TEXTURE>;
template class TextureObject<IDirect3DCubeTexture9, D3DRTYPE_CUBETEXTURE>;
template class TextureObject<IDirect3DVolumeTexture9, D3DRTYPE_VOLUMETEXTURE>;

namespace {

// Shared by flat and cube textures. A null image is how LevelImage reports a level that does not
// exist; pDesc is written only on success.
HRESULT DescribeLevel(const TextureStore& store, const TextureStore::Image* image, D3DSURFACE_DESC* pDesc) {
    if (image == nullptr || pDesc == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    HRESULT planned;
    if (PlannedFailure("GetLevelDesc", planned)) {
        return planned;
    }
    *pDesc = D3DSURFACE_DESC{store.format(), D3DRTYPE_SURFACE, store.usage(), store.pool(), D3DMULTISAMPLE_NONE, 0,
                             image->width,   image->height};
    return D3D_OK;
}

// Common end of the methods that return a level's interface; `call` is the name a planned failure
// is looked up under. On failure *out is left untouched.
template <class Level, class Out>
HRESULT HandOutLevel(const char* call, Level* level, Out** out) {
    if (level == nullptr || out == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    HRESULT planned;
    if (PlannedFailure(call, planned)) {
        return planned;
    }
    // This reference belongs to the caller, who must release it.
    level->AddRef();
    *out = level;
    return D3D_OK;
}

// Null means the whole level. Right and bottom are exclusive, so on a width of 64 the span 0 to 64
// passes and 64 to 65 does not; empty and inverted rectangles are refused.
bool ValidDirtyRect(const RECT* rect, UINT width, UINT height) {
    return rect == nullptr || (rect->left >= 0 && rect->top >= 0 && rect->left < rect->right &&
                               rect->top < rect->bottom && rect->right <= LONG(width) && rect->bottom <= LONG(height));
}

// The unsigned cast turns negative values into large ones, so one comparison bounds both ends.
bool ValidFace(D3DCUBEMAP_FACES face) { return DWORD(face) <= DWORD(D3DCUBEMAP_FACE_NEGATIVE_Z); }

}  // namespace

Texture::Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : TextureObject(device, sm3::TextureShape::Flat, width, height, 1, levels, usage, format, pool) {}

HRESULT Texture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
    return DescribeLevel(store_, LevelImage(0, Level), pDesc);
}

HRESULT Texture::GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) {
    const TextureStore::Image* image = LevelImage(0, Level);
    // A missing level is passed on as null, and HandOutLevel turns it into the error.
    return HandOutLevel("GetSurfaceLevel", image != nullptr ? image->surface : nullptr, ppSurfaceLevel);
}

HRESULT Texture::LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
    const TextureStore::Image* image = LevelImage(0, Level);
    if (image == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // Nothing is marked stale here: Allocate gave the surface this texture as its LevelOwner, and
    // writes are reported through LevelWritten.
    return image->surface->LockRect(pLockedRect, pRect, Flags);
}

HRESULT Texture::UnlockRect(UINT Level) {
    const TextureStore::Image* image = LevelImage(0, Level);
    if (image == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    return image->surface->UnlockRect();
}

HRESULT Texture::AddDirtyRect(const RECT* pDirtyRect) {
    const TextureStore::Image& top = store_.image(0, 0);
    if (!ValidDirtyRect(pDirtyRect, top.width, top.height)) {
        return D3DERR_INVALIDCALL;
    }
    HRESULT planned;
    if (PlannedFailure("AddDirtyRect", planned)) {
        return planned;
    }
    // The rectangle is only checked, against the top level, and then dropped: the whole copy is
    // decoded again, not just that region.
    store_.MarkStale();
    return D3D_OK;
}

CubeTexture::CubeTexture(Device* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : TextureObject(device, sm3::TextureShape::Cube, edge, edge, 1, levels, usage, format, pool) {}

HRESULT CubeTexture::GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) {
    return DescribeLevel(store_, LevelImage(0, Level), pDesc);
}

HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level, IDirect3DSurface9** ppCubeMapSurface) {
    // The face must be checked before LevelImage, which bounds only the level; a bad face would
    // index past the end of images_.
    const TextureStore::Image* image = ValidFace(FaceType) ? LevelImage(int(FaceType), Level) : nullptr;
    return HandOutLevel("GetCubeMapSurface", image != nullptr ? image->surface : nullptr, ppCubeMapSurface);
}

HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                              DWORD Flags) {
    const TextureStore::Image* image = ValidFace(FaceType) ? LevelImage(int(FaceType), Level) : nullptr;
    if (image == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    return image->surface->LockRect(pLockedRect, pRect, Flags);
}

HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) {
    const TextureStore::Image* image = ValidFace(FaceType) ? LevelImage(int(FaceType), Level) : nullptr;
    if (image == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    return image->surface->UnlockRect();
}

HRESULT CubeTexture::AddDirtyRect(D3DCUBEMAP_FACES FaceType, const RECT* pDirtyRect) {
    // All faces have the same size, so face 0 gives the bounds for whichever face is named.
    // Likewise the mark below covers all six faces, not just FaceType.
    const TextureStore::Image& top = store_.image(0, 0);
    if (!ValidFace(FaceType) || !ValidDirtyRect(pDirtyRect, top.width, top.height)) {
        return D3DERR_INVALIDCALL;
    }
    HRESULT planned;
    if (PlannedFailure("AddDirtyRect", planned)) {
        return planned;
    }
    store_.MarkStale();
    return D3D_OK;
}

VolumeTexture::VolumeTexture(Device* device, UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                             D3DFORMAT format, D3DPOOL pool)
    : TextureObject(device, sm3::TextureShape::Volume, width, height, depth, levels, usage, format, pool) {}

// Does not go through DescribeLevel, because D3DVOLUME_DESC carries a depth and has no multisample
// fields.
HRESULT VolumeTexture::GetLevelDesc(UINT Level, D3DVOLUME_DESC* pDesc) {
    const TextureStore::Image* image = LevelImage(0, Level);
    if (image == nullptr || pDesc == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    HRESULT planned;
    if (PlannedFailure("GetLevelDesc", planned)) {
        return planned;
    }
    *pDesc = D3DVOLUME_DESC{store_.format(), D3DRTYPE_VOLUME, store_.usage(), store_.pool(),
                            image->width,    image->height,   image->depth};
    return D3D_OK;
}

HRESULT VolumeTexture::GetVolumeLevel(UINT Level, IDirect3DVolume9** ppVolumeLevel) {
    const TextureStore::Image* image = LevelImage(0, Level);
    return HandOutLevel("GetVolumeLevel", image != nullptr ? image->volume : nullptr, ppVolumeLevel);
}

HRESULT VolumeTexture::LockBox(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) {
    const TextureStore::Image* image = LevelImage(0, Level);
    if (image == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // Levels of a volume texture have only `volume` set; their `surface` is null.
    return image->volume->LockBox(pLockedVolume, pBox, Flags);
}

HRESULT VolumeTexture::UnlockBox(UINT Level) {
    const TextureStore::Image* image = LevelImage(0, Level);
    if (image == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    return image->volume->UnlockBox();
}

HRESULT VolumeTexture::AddDirtyBox(const D3DBOX* pDirtyBox) {
    const TextureStore::Image& top = store_.image(0, 0);
    // Box fields are unsigned, so there is no test for negative values. Since each start must lie
    // below its end, bounding the ends bounds the starts too: on a depth of 4, Front 3 with Back 4
    // passes and Front 4 with Back 5 does not.
    if (pDirtyBox != nullptr && (pDirtyBox->Left >= pDirtyBox->Right || pDirtyBox->Top >= pDirtyBox->Bottom ||
                                 pDirtyBox->Front >= pDirtyBox->Back || pDirtyBox->Right > top.width ||
                                 pDirtyBox->Bottom > top.height || pDirtyBox->Back > top.depth)) {
        return D3DERR_INVALIDCALL;
    }
    HRESULT planned;
    if (PlannedFailure("AddDirtyBox", planned)) {
        return planned;
    }
    store_.MarkStale();
    return D3D_OK;
}

SampledTexture* OwnTexture(IDirect3DBaseTexture9* texture) {
    if (texture == nullptr) {
        return nullptr;
    }
    // Each interface derives from IDirect3DBaseTexture9 alone, so the pointers share one address.
    const void* address = static_cast<const void*>(texture);
    // The address is looked up together with the interface type before any downcast, because a
    // static_cast checks nothing itself and would be undefined for an object of another kind.
    if (IsLiveObject(address, typeid(IDirect3DTexture9))) {
        // The casts go down to the interface, then to the class, and the return converts to
        // SampledTexture. That base sits at another address within the object, so the raw pointer
        // could not simply be reinterpreted.
        return static_cast<Texture*>(static_cast<IDirect3DTexture9*>(texture));
    }
    if (IsLiveObject(address, typeid(IDirect3DCubeTexture9))) {
        return static_cast<CubeTexture*>(static_cast<IDirect3DCubeTexture9*>(texture));
    }
    if (IsLiveObject(address, typeid(IDirect3DVolumeTexture9))) {
        return static_cast<VolumeTexture*>(static_cast<IDirect3DVolumeTexture9*>(texture));
    }
    // A pointer that matches none of the kinds gives the same null as a null argument; a caller
    // that must tell them apart has to test its pointer first.
    return nullptr;
}

}  // namespace d3d9
