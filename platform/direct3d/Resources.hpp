// The objects a device makes: surfaces, vertex and index buffers, vertex declarations and shaders.
// Each checks its own arguments at the door; the memory behind them is plain host memory that the
// rasterizer reads and writes through the views in Rasterizer.hpp.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <utility>
#include <vector>

#include "platform/direct3d/Object.hpp"
#include "platform/direct3d/PendingClear.hpp"

namespace sm3 {
class Program;
}

namespace d3d9 {

// The surface formats the layer stores: 32-bit colour, four 32-bit floats, and 16-bit depth.
int BytesPerPixel(D3DFORMAT format);  // 0 for a format the layer cannot store
bool IsColorFormat(D3DFORMAT format);
bool IsDepthFormat(D3DFORMAT format);

// Largest width or height of a surface: keeps every pixel address and fixed-point coordinate in range.
constexpr UINT kMaxSurfaceSize = 16384;

// The most bytes one resource may hold. A 16384 x 16384 target of four bytes a pixel fits; no device takes
// a single resource of several gigabytes, and refusing it here keeps a bad size from claiming host memory.
constexpr std::size_t kMaxResourceBytes = std::size_t(1) << 30;

struct FreeBytes {
    void operator()(std::uint8_t* bytes) const { std::free(bytes); }
};
using HostBytes = std::unique_ptr<std::uint8_t[], FreeBytes>;

// Zeroed host memory, or null when the host refuses it. Large blocks come straight from the system as
// zero pages, so a resource costs what is written to it.
HostBytes AllocateZeroed(std::size_t bytes);

// What a create call that finds no memory returns: video memory for the default pool, host memory else.
HRESULT OutOfMemoryFor(D3DPOOL pool);

// GetDesc of every resource: the checks at the door, then the description written out.
template <class Desc>
HRESULT HandOutDesc(Desc* pDesc, const Desc& desc) {
    if (pDesc == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    HRESULT planned;
    if (PlannedFailure("GetDesc", planned)) {
        return planned;
    }
    *pDesc = desc;
    return D3D_OK;
}

template <class Interface, D3DRESOURCETYPE kType>
class Resource : public DeviceChild<Interface> {
public:
    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override {
        return HandOutDevice(this->device(), ppDevice);
    }
    DWORD STDMETHODCALLTYPE SetPriority(DWORD priority) override {
        const DWORD old = priority_;
        priority_ = priority;
        return old;
    }
    DWORD STDMETHODCALLTYPE GetPriority() override { return priority_; }
    // Everything already lives where the rasterizer reads it.
    void STDMETHODCALLTYPE PreLoad() override {}
    D3DRESOURCETYPE STDMETHODCALLTYPE GetType() override { return kType; }

protected:
    using DeviceChild<Interface>::DeviceChild;

private:
    DWORD priority_ = 0;
};

// The texture a surface or volume is one level of. The level has no life of its own: while the
// application holds the level it holds the texture, which destroys its levels with itself.
class LevelOwner {
public:
    virtual void HoldOwner() = 0;
    virtual void DropOwner() = 0;
    // The level's texels may have changed (an unlock, a copy into it).
    virtual void LevelWritten() = 0;

protected:
    ~LevelOwner() = default;
};

class Surface final : public Resource<IDirect3DSurface9, D3DRTYPE_SURFACE> {
public:
    // Width, height and format are checked by the caller; the pixels start as zero. Without memory for them
    // the surface has no bits and its maker gives it up. A level of a texture names its owner.
    Surface(Device* device, ULONG publicReferences, UINT width, UINT height, D3DFORMAT format, DWORD usage,
            D3DPOOL pool, bool lockable, LevelOwner* owner = nullptr);

    HRESULT STDMETHODCALLTYPE GetDesc(D3DSURFACE_DESC* pDesc) override;
    HRESULT STDMETHODCALLTYPE LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE UnlockRect() override;

    UINT width() const { return width_; }
    UINT height() const { return height_; }
    D3DFORMAT format() const { return format_; }
    DWORD usage() const { return usage_; }
    D3DPOOL pool() const { return pool_; }
    bool locked() const { return locked_; }
    std::size_t pitch() const { return pitch_; }
    // The pixels as they are in memory: where a clear is pending (pendingClear()), not yet its value.
    std::uint8_t* bits() { return pixels_.get(); }
    const std::uint8_t* bits() const { return pixels_.get(); }
    // Render targets and depth buffers of 32- and 16-bit pixels keep whole clears pending; null for others.
    raster::PendingClear* pendingClear() { return pendingClear_.get(); }
    // Every pixel in memory as it reads: before bits() is read by anything that knows no pending clear.
    void WritePendingClear();
    // After the device wrote into the surface other than through a lock.
    void NoteWritten() {
        if (owner_ != nullptr) {
            owner_->LevelWritten();
        }
    }

private:
    void FirstReferenceTaken() override;
    void LastReferenceDropped() override;

    LevelOwner* owner_;
    UINT width_;
    UINT height_;
    D3DFORMAT format_;
    DWORD usage_;
    D3DPOOL pool_;
    bool lockable_;
    bool locked_ = false;
    std::size_t pitch_;
    HostBytes pixels_;
    std::unique_ptr<raster::PendingClear> pendingClear_;
};

// One level of a volume texture, always owned by it.
class Volume final : public Object<IDirect3DVolume9> {
public:
    Volume(Device* device, UINT width, UINT height, UINT depth, D3DFORMAT format, DWORD usage, D3DPOOL pool,
           bool lockable, LevelOwner* owner);

    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT STDMETHODCALLTYPE GetDesc(D3DVOLUME_DESC* pDesc) override;
    HRESULT STDMETHODCALLTYPE LockBox(D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) override;
    HRESULT STDMETHODCALLTYPE UnlockBox() override;

    UINT width() const { return width_; }
    UINT height() const { return height_; }
    UINT depth() const { return depth_; }
    bool locked() const { return locked_; }
    std::size_t rowPitch() const { return rowPitch_; }
    std::size_t slicePitch() const { return slicePitch_; }
    const std::uint8_t* bits() const { return bytes_.get(); }
    std::uint8_t* bits() { return bytes_.get(); }

private:
    void FirstReferenceTaken() override { owner_->HoldOwner(); }
    void LastReferenceDropped() override { owner_->DropOwner(); }

    Device* device_;
    LevelOwner* owner_;
    UINT width_;
    UINT height_;
    UINT depth_;
    D3DFORMAT format_;
    DWORD usage_;
    D3DPOOL pool_;
    bool lockable_;
    bool locked_ = false;
    std::size_t rowPitch_;
    std::size_t slicePitch_;
    HostBytes bytes_;
};

// The flags a texture level's lock takes, and the rule that only dynamic textures discard.
bool ValidTextureLockFlags(DWORD flags, DWORD usage);

// Shared by vertex and index buffers: bytes, usage, pool and nested locks.
class BufferStorage {
public:
    // Without memory for the bytes the storage has none (bytes() is null) and its maker gives it up.
    BufferStorage(UINT length, DWORD usage, D3DPOOL pool);
    HRESULT Lock(const char* call, UINT offset, UINT size, void** data, DWORD flags);
    HRESULT Unlock(const char* call);

    bool locked() const { return locks_ > 0; }
    UINT length() const { return length_; }
    DWORD usage() const { return usage_; }
    D3DPOOL pool() const { return pool_; }
    const std::uint8_t* bytes() const { return bytes_.get(); }

private:
    UINT length_;
    DWORD usage_;
    D3DPOOL pool_;
    int locks_ = 0;
    HostBytes bytes_;
};

// Vertex and index buffers lock, unlock and describe themselves alike; they differ only in the
// description's own fields, which each fills in through Describe.
template <class Interface, D3DRESOURCETYPE kType, class Desc>
class Buffer : public Resource<Interface, kType> {
public:
    HRESULT STDMETHODCALLTYPE Lock(UINT OffsetToLock, UINT SizeToLock, void** ppbData, DWORD Flags) override {
        return storage_.Lock("Lock", OffsetToLock, SizeToLock, ppbData, Flags);
    }
    HRESULT STDMETHODCALLTYPE Unlock() override { return storage_.Unlock("Unlock"); }
    HRESULT STDMETHODCALLTYPE GetDesc(Desc* pDesc) override { return HandOutDesc(pDesc, Describe()); }

    const BufferStorage& storage() const { return storage_; }

protected:
    Buffer(Device* device, UINT length, DWORD usage, D3DPOOL pool)
        : Resource<Interface, kType>(device, 1), storage_(length, usage, pool) {}

    virtual Desc Describe() const = 0;

private:
    BufferStorage storage_;
};

class VertexBuffer final : public Buffer<IDirect3DVertexBuffer9, D3DRTYPE_VERTEXBUFFER, D3DVERTEXBUFFER_DESC> {
public:
    VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool);

private:
    D3DVERTEXBUFFER_DESC Describe() const override;

    DWORD fvf_;
};

class IndexBuffer final : public Buffer<IDirect3DIndexBuffer9, D3DRTYPE_INDEXBUFFER, D3DINDEXBUFFER_DESC> {
public:
    IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool);

    int indexSize() const { return format_ == D3DFMT_INDEX32 ? 4 : 2; }

private:
    D3DINDEXBUFFER_DESC Describe() const override;

    D3DFORMAT format_;
};

class VertexDeclaration final : public DeviceChild<IDirect3DVertexDeclaration9> {
public:
    // `elements` has been checked and excludes the end marker.
    VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements);

    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT STDMETHODCALLTYPE GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) override;

    const std::vector<D3DVERTEXELEMENT9>& elements() const { return elements_; }

private:
    std::vector<D3DVERTEXELEMENT9> elements_;
};

// Both shader kinds: the token stream as given, and the program decoded once from it.
template <class Interface>
class Shader final : public DeviceChild<Interface> {
public:
    Shader(Device* device, std::vector<DWORD> tokens, std::unique_ptr<sm3::Program> program);
    ~Shader() override;

    HRESULT STDMETHODCALLTYPE GetDevice(IDirect3DDevice9** ppDevice) override;
    HRESULT STDMETHODCALLTYPE GetFunction(void* pData, UINT* pSizeOfData) override;

    const sm3::Program& program() const { return *program_; }
    const std::vector<DWORD>& tokens() const { return tokens_; }
    // True the first time only: a shader whose draws keep running out of time is reported once.
    bool FirstTimeStopped() { return !std::exchange(stopReported_, true); }

private:
    std::vector<DWORD> tokens_;
    std::unique_ptr<sm3::Program> program_;
    bool stopReported_ = false;
};

using VertexShader = Shader<IDirect3DVertexShader9>;
using PixelShader = Shader<IDirect3DPixelShader9>;

}  // namespace d3d9
