// Textures: flat (1D and 2D), cube and volume, each a chain of levels the application locks, and beside
// them a copy of every level as four floats per texel, which is what the shader engines sample.
//
// The copy is brought up to date when a draw samples the texture after any of its levels changed (an
// unlock, a copy into a level, AddDirtyRect, GenerateMipSubLevels), so a texture written level by level
// is decoded once. A texture made with D3DUSAGE_AUTOGENMIPMAP shows the application one level; the levels
// below it exist only as floats, made from the top level by averaging (or, with the point filter, by
// picking) 2x2 (2x2x2 for volumes) texels.
#pragma once

#include <vector>

#include "platform/direct3d/Resources.hpp"
#include "platform/direct3d/shader/Texture.hpp"

namespace d3d9 {

// Largest side of a volume texture; flat and cube textures take kMaxSurfaceSize.
constexpr UINT kMaxVolumeSize = 2048;

class TextureStore;

// What a sampler holds, whichever kind of texture it is.
class SampledTexture {
public:
    virtual IDirect3DBaseTexture9* AsInterface() = 0;
    virtual Device* owningDevice() const = 0;
    virtual D3DPOOL pool() const = 0;
    // The sampler's hold: keeps the texture alive while it is set, like the device's other bindings.
    virtual void HoldForSampler() = 0;
    virtual void DropFromSampler() = 0;
    // The float copy, up to date; valid until the texture is next written or destroyed.
    virtual const sm3::Texture& Sampled() = 0;
    // The most detailed level sampled (SetLOD), counted in the levels the copy holds.
    virtual int lod() const = 0;
    virtual D3DRESOURCETYPE kind() = 0;
    virtual TextureStore& levels() = 0;

protected:
    ~SampledTexture() = default;
};

// The levels and float copies of one texture, common to the three kinds.
class TextureStore {
public:
    struct Image {
        Surface* surface = nullptr;  // flat and cube levels the application sees
        Volume* volume = nullptr;    // volume levels the application sees
        UINT width = 1, height = 1, depth = 1;
    };

    TextureStore(sm3::TextureShape shape, UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                 D3DFORMAT format, D3DPOOL pool);
    ~TextureStore();
    TextureStore(const TextureStore&) = delete;
    TextureStore& operator=(const TextureStore&) = delete;

    // Makes the level objects and the float copy; false when the host has no memory for them.
    bool Allocate(Device* device, LevelOwner* owner);

    // Levels the application sees (1 when generated), and levels the float copy holds.
    UINT levelCount() const { return publicLevels_; }
    UINT chainLength() const { return chain_; }
    int faces() const { return faces_; }
    DWORD usage() const { return usage_; }
    D3DFORMAT format() const { return format_; }
    D3DPOOL pool() const { return pool_; }
    const Image& image(int face, UINT level) const { return images_[face * chain_ + level]; }

    // Copies the bytes of every level this texture shows from the level of the same size in `source`
    // (same kind and format), then counts as written. False, copying nothing, when a level has no match
    // or either side has a level locked.
    bool CopyLevelsFrom(const TextureStore& source);

    void MarkStale() { stale_ = true; }
    const sm3::Texture& Sampled();

    DWORD SetLod(DWORD lod);
    DWORD lod() const { return lod_; }
    D3DTEXTUREFILTERTYPE autoGenFilter = D3DTEXF_LINEAR;

private:
    void Decode(const Image& image, float* texels) const;

    sm3::TextureShape shape_;
    D3DFORMAT format_;
    DWORD usage_;
    D3DPOOL pool_;
    int faces_;
    UINT chain_;
    UINT publicLevels_;
    DWORD lod_ = 0;
    bool stale_ = true;
    std::vector<Image> images_;
    std::vector<std::size_t> texelOffsets_;  // of each image in floats_, in floats
    HostBytes floats_;
    std::vector<sm3::TextureLevel> levels_;
    sm3::Texture sampled_{};
};

// IDirect3DBaseTexture9's methods and the plumbing every kind shares.
template <class Interface, D3DRESOURCETYPE kType>
class TextureObject : public Resource<Interface, kType>, public LevelOwner, public SampledTexture {
public:
    DWORD STDMETHODCALLTYPE SetLOD(DWORD LODNew) override { return store_.SetLod(LODNew); }
    DWORD STDMETHODCALLTYPE GetLOD() override { return store_.lod(); }
    DWORD STDMETHODCALLTYPE GetLevelCount() override { return store_.levelCount(); }
    HRESULT STDMETHODCALLTYPE SetAutoGenFilterType(D3DTEXTUREFILTERTYPE FilterType) override;
    D3DTEXTUREFILTERTYPE STDMETHODCALLTYPE GetAutoGenFilterType() override { return store_.autoGenFilter; }
    void STDMETHODCALLTYPE GenerateMipSubLevels() override { store_.MarkStale(); }

    IDirect3DBaseTexture9* AsInterface() override { return this; }
    Device* owningDevice() const override { return this->device(); }
    D3DPOOL pool() const override { return store_.pool(); }
    void HoldForSampler() override { this->Bind(); }
    void DropFromSampler() override { this->Unbind(); }
    const sm3::Texture& Sampled() override { return store_.Sampled(); }
    int lod() const override { return int(store_.lod()); }
    D3DRESOURCETYPE kind() override { return kType; }
    TextureStore& levels() override { return store_; }

    void HoldOwner() override { this->AddRef(); }
    void DropOwner() override { this->Release(); }
    void LevelWritten() override { store_.MarkStale(); }

    // False when the host had no memory for the levels; the maker then gives the texture up.
    bool allocated() const { return allocated_; }
    const TextureStore& store() const { return store_; }

protected:
    TextureObject(Device* device, sm3::TextureShape shape, UINT width, UINT height, UINT depth, UINT levels,
                  DWORD usage, D3DFORMAT format, D3DPOOL pool)
        : Resource<Interface, kType>(device, 0), store_(shape, width, height, depth, levels, usage, format, pool) {
        allocated_ = store_.Allocate(device, this);
        this->AddRef();
    }

    // The level for GetLevelDesc and its kin, or null when there is no such level.
    const TextureStore::Image* LevelImage(int face, UINT level) const {
        return level < store_.levelCount() ? &store_.image(face, level) : nullptr;
    }

    TextureStore store_;

private:
    bool allocated_ = false;
};

class Texture final : public TextureObject<IDirect3DTexture9, D3DRTYPE_TEXTURE> {
public:
    Texture(Device* device, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);

    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT STDMETHODCALLTYPE GetSurfaceLevel(UINT Level, IDirect3DSurface9** ppSurfaceLevel) override;
    HRESULT STDMETHODCALLTYPE LockRect(UINT Level, D3DLOCKED_RECT* pLockedRect, const RECT* pRect,
                                       DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE UnlockRect(UINT Level) override;
    HRESULT STDMETHODCALLTYPE AddDirtyRect(const RECT* pDirtyRect) override;
};

class CubeTexture final : public TextureObject<IDirect3DCubeTexture9, D3DRTYPE_CUBETEXTURE> {
public:
    CubeTexture(Device* device, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool);

    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DSURFACE_DESC* pDesc) override;
    HRESULT STDMETHODCALLTYPE GetCubeMapSurface(D3DCUBEMAP_FACES FaceType, UINT Level,
                                                IDirect3DSurface9** ppCubeMapSurface) override;
    HRESULT STDMETHODCALLTYPE LockRect(D3DCUBEMAP_FACES FaceType, UINT Level, D3DLOCKED_RECT* pLockedRect,
                                       const RECT* pRect, DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE UnlockRect(D3DCUBEMAP_FACES FaceType, UINT Level) override;
    HRESULT STDMETHODCALLTYPE AddDirtyRect(D3DCUBEMAP_FACES FaceType, const RECT* pDirtyRect) override;
};

class VolumeTexture final : public TextureObject<IDirect3DVolumeTexture9, D3DRTYPE_VOLUMETEXTURE> {
public:
    VolumeTexture(Device* device, UINT width, UINT height, UINT depth, UINT levels, DWORD usage, D3DFORMAT format,
                  D3DPOOL pool);

    HRESULT STDMETHODCALLTYPE GetLevelDesc(UINT Level, D3DVOLUME_DESC* pDesc) override;
    HRESULT STDMETHODCALLTYPE GetVolumeLevel(UINT Level, IDirect3DVolume9** ppVolumeLevel) override;
    HRESULT STDMETHODCALLTYPE LockBox(UINT Level, D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox,
                                      DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE UnlockBox(UINT Level) override;
    HRESULT STDMETHODCALLTYPE AddDirtyBox(const D3DBOX* pDirtyBox) override;
};

// The texture behind an interface pointer the application handed in: ours, alive, of one of the three
// kinds; null otherwise.
SampledTexture* OwnTexture(IDirect3DBaseTexture9* texture);

// The float bytes a texture's copy needs, for checking sizes before anything is allocated.
std::size_t FloatCopyBytes(UINT width, UINT height, UINT depth, UINT chain, int faces);

}  // namespace d3d9
