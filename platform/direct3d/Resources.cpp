// Surfaces, buffers, declarations and shaders: their creation checks, locks and descriptions.
#include "platform/direct3d/Resources.hpp"

#include <cstring>
#include <new>

#include "platform/direct3d/Formats.hpp"
#include "platform/direct3d/Rasterizer.hpp"
#include "platform/direct3d/shader/Program.hpp"

namespace d3d9 {

// Backs surfaces, volumes and buffers with zero-filled host memory and hands out pointers into it
// through lock calls. Each lock or unlock checks its arguments or state first, then asks
// PlannedFailure whether it should fail, and only then changes anything, so a failed call leaves
// the resource as it was. Surfaces may also hold a recorded clear, which has to reach the pixels
// before a pointer to them leaves. Surfaces and volumes that belong to a LevelOwner report to it,
// while declarations and shaders only copy their stored contents back to the caller.
int BytesPerPixel(D3DFORMAT format) {
    switch (format) {
        case D3DFMT_X8R8G8B8:
        case D3DFMT_A8R8G8B8: return 4;
        case D3DFMT_A32B32G32R32F: return 16;
        case D3DFMT_D16: return 2;
        default: return 0;
    }
}

// The same three formats that ColorTarget in Rasterizer.hpp admits, so the two lists have to
// change together.
bool IsColorFormat(D3DFORMAT format) {
    return format == D3DFMT_X8R8G8B8 || format == D3DFMT_A8R8G8B8 || format == D3DFMT_A32B32G32R32F;
}

bool IsDepthFormat(D3DFORMAT format) { return format == D3DFMT_D16; }

// Failure comes back as a null HostBytes rather than an exception, so whoever constructs a
// resource has to test for it. For zero bytes calloc may also return null.
HostBytes AllocateZeroed(std::size_t bytes) { return HostBytes(static_cast<std::uint8_t*>(std::calloc(bytes, 1))); }

// The pool only picks the error code; the memory comes from calloc in either case.
HRESULT OutOfMemoryFor(D3DPOOL pool) { return pool == D3DPOOL_DEFAULT ? D3DERR_OUTOFVIDEOMEMORY : E_OUTOFMEMORY; }

// ---- Surface ----------------------------------------------------------------------------------------

namespace {

// Outside the texture formats rows are packed without padding: width 100 at 4 bytes a pixel gives
// 400. A format BytesPerPixel does not know gives 0.
std::size_t PitchOf(D3DFORMAT format, UINT width) {
    return IsTextureFormat(format) ? RowPitchOf(format, width) : std::size_t(width) * BytesPerPixel(format);
}

UINT RowsOf(D3DFORMAT format, UINT height) { return IsTextureFormat(format) ? RowCountOf(format, height) : height; }

// A compressed format locks whole blocks: a rectangle starts on a block and ends on one or at the edge.
bool OnBlockEdges(D3DFORMAT format, LONG from, LONG to, LONG size) {
    // With blocks of 4 and a size of 10, the span 4 to 10 passes because it ends at the edge,
    // while 4 to 9 fails. A block size of 1 or less returns before the modulo.
    const LONG block = LayoutOf(format).blockSize;
    return block <= 1 || (from % block == 0 && (to % block == 0 || to == size));
}

std::size_t OffsetOf(D3DFORMAT format, std::size_t pitch, LONG x, LONG y) {
    if (IsTextureFormat(format)) {
        const FormatLayout layout = LayoutOf(format);
        // Here pitch spans one row of blocks, not one row of pixels. With blocks of 4 pixels and 8
        // bytes and a pitch of 32, pixel (8, 4) lies at 1 * 32 + 2 * 8 = 48. The divisions round
        // down, so x and y should already be on block edges.
        return std::size_t(y / layout.blockSize) * pitch + std::size_t(x / layout.blockSize) * layout.blockBytes;
    }
    return std::size_t(y) * pitch + std::size_t(x) * BytesPerPixel(format);
}

}  // namespace

bool ValidTextureLockFlags(DWORD flags, DWORD usage) {
    constexpr DWORD kKnownFlags =
        D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK | D3DLOCK_DISCARD | D3DLOCK_DONOTWAIT | D3DLOCK_NO_DIRTY_UPDATE;
    // D3DLOCK_NOOVERWRITE is not among the known flags, so it is refused even for dynamic
    // textures.
    return (flags & ~kKnownFlags) == 0 && ((flags & D3DLOCK_DISCARD) == 0 || (usage & D3DUSAGE_DYNAMIC) != 0);
}

// pixels_ is sized from pitch_, so pitch_ must be declared before it in the class. With a pitch of
// 400 and 50 rows the allocation is 400 * 51 + 16 = 20416 bytes. A failed allocation leaves
// pixels_ null and the constructor does not report it.
Surface::Surface(Device* device, ULONG publicReferences, UINT width, UINT height, D3DFORMAT format, DWORD usage,
                 D3DPOOL pool, bool lockable, LevelOwner* owner)
    : Resource(device, 0),
      owner_(owner),
      width_(width),
      height_(height),
      format_(format),
      usage_(usage),
      pool_(pool),
      lockable_(lockable),
      pitch_(PitchOf(format, width)),
      // One spare row and pixel after the last row, which the rasterizer may read (see DepthTarget).
      pixels_(AllocateZeroed(pitch_ * (RowsOf(format, height) + 1) + 16)) {
    const int pixelBytes = BytesPerPixel(format);
    // Only 2-byte and 4-byte targets get a record; a 16-byte float target fails the size test and
    // keeps pendingClear_ null.
    if (pixels_ != nullptr && (usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) != 0 &&
        (pixelBytes == 2 || pixelBytes == 4)) {
        // The nothrow form turns a failed allocation into null, which has the same effect as an
        // unusable record: the surface still works, just without deferred clears.
        pendingClear_.reset(new (std::nothrow)
                                raster::PendingClear(pixels_.get(), pitch_, int(width), int(height), pixelBytes));
        if (pendingClear_ != nullptr && !pendingClear_->usable()) {
            pendingClear_.reset();  // then every clear is written at once
        }
    }
    // The count starts at 0 and is raised in the body, where virtual calls already reach Surface's
    // own overrides; from a base constructor they would not.
    for (ULONG i = 0; i < publicReferences; ++i) {
        AddRef();
    }
}

// A surface with an owner holds that owner instead of taking the Resource path.
// LastReferenceDropped makes the same choice, and the pair balances only while owner_ stays
// unchanged between them.
void Surface::FirstReferenceTaken() {
    if (owner_ != nullptr) {
        owner_->HoldOwner();
    } else {
        Resource::FirstReferenceTaken();
    }
}

void Surface::LastReferenceDropped() {
    if (owner_ != nullptr) {
        owner_->DropOwner();
    } else {
        Resource::LastReferenceDropped();
    }
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* pDesc) {
    return HandOutDesc(
        pDesc, D3DSURFACE_DESC{format_, D3DRTYPE_SURFACE, usage_, pool_, D3DMULTISAMPLE_NONE, 0, width_, height_});
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* pLockedRect, const RECT* pRect, DWORD Flags) {
    // One lock at a time: a second LockRect fails until UnlockRect succeeds.
    if (pLockedRect == nullptr || !lockable_ || locked_) {
        return D3DERR_INVALIDCALL;
    }
    constexpr DWORD kKnownFlags =
        D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK | D3DLOCK_DISCARD | D3DLOCK_DONOTWAIT | D3DLOCK_NO_DIRTY_UPDATE;
    // D3DLOCK_DISCARD on a non-dynamic surface is refused only when the surface has an owner; a
    // standalone one accepts it.
    if ((Flags & ~kKnownFlags) != 0 || (owner_ != nullptr && !ValidTextureLockFlags(Flags, usage_))) {
        return D3DERR_INVALIDCALL;
    }
    RECT area{0, 0, LONG(width_), LONG(height_)};
    if (pRect != nullptr) {
        // Empty and inverted rectangles are refused, not treated as the whole surface. The range
        // tests come first, so OnBlockEdges sees no negative coordinates.
        if (pRect->left < 0 || pRect->top < 0 || pRect->left >= pRect->right || pRect->top >= pRect->bottom ||
            pRect->right > LONG(width_) || pRect->bottom > LONG(height_) ||
            !OnBlockEdges(format_, pRect->left, pRect->right, LONG(width_)) ||
            !OnBlockEdges(format_, pRect->top, pRect->bottom, LONG(height_))) {
            return D3DERR_INVALIDCALL;
        }
        area = *pRect;
    }
    HRESULT planned;
    if (PlannedFailure("LockRect", planned)) {
        return planned;
    }
    // Without this the caller would see the pixels from before the clear, and writing the clear
    // later would wipe out whatever the caller had stored.
    WritePendingClear();
    locked_ = true;
    pLockedRect->Pitch = INT(pitch_);
    // The pointer is to the rectangle's first pixel, but the pitch remains that of the full
    // surface. The rectangle itself is not remembered.
    pLockedRect->pBits = pixels_.get() + OffsetOf(format_, pitch_, area.left, area.top);
    return D3D_OK;
}

HRESULT Surface::UnlockRect() {
    if (!locked_) {
        return D3DERR_INVALIDCALL;
    }
    HRESULT planned;
    // A planned failure leaves the surface locked, so the caller can unlock it again.
    if (PlannedFailure("UnlockRect", planned)) {
        return planned;
    }
    locked_ = false;
    // Runs after read-only locks too, since LockRect does not keep its flags.
    NoteWritten();
    return D3D_OK;
}

void Surface::WritePendingClear() {
    if (pendingClear_ != nullptr) {
        raster::WritePendingClear(*pendingClear_);
    }
}

// ---- Volume -----------------------------------------------------------------------------------------

Volume::Volume(Device* device, UINT width, UINT height, UINT depth, D3DFORMAT format, DWORD usage, D3DPOOL pool,
               bool lockable, LevelOwner* owner)
    : Object(0),
      device_(device),
      owner_(owner),
      width_(width),
      height_(height),
      depth_(depth),
      format_(format),
      usage_(usage),
      pool_(pool),
      lockable_(lockable),
      rowPitch_(RowPitchOf(format, width)),
      slicePitch_(rowPitch_ * RowCountOf(format, height)),
      bytes_(AllocateZeroed(slicePitch_ * depth)) {}

HRESULT Volume::GetDevice(IDirect3DDevice9** ppDevice) { return HandOutDevice(device_, ppDevice); }

HRESULT Volume::GetDesc(D3DVOLUME_DESC* pDesc) {
    return HandOutDesc(pDesc, D3DVOLUME_DESC{format_, D3DRTYPE_VOLUME, usage_, pool_, width_, height_, depth_});
}

HRESULT Volume::LockBox(D3DLOCKED_BOX* pLockedVolume, const D3DBOX* pBox, DWORD Flags) {
    if (pLockedVolume == nullptr || !lockable_ || locked_ || !ValidTextureLockFlags(Flags, usage_)) {
        return D3DERR_INVALIDCALL;
    }
    // D3DBOX orders its fields Left, Top, Right, Bottom, Front, Back, hence the depth range at the
    // end.
    D3DBOX box{0, 0, width_, height_, 0, depth_};
    if (pBox != nullptr) {
        // The box fields are unsigned, so no test for negatives is needed. Front and Back have no
        // block rule, as blocks span only width and height.
        if (pBox->Left >= pBox->Right || pBox->Top >= pBox->Bottom || pBox->Front >= pBox->Back ||
            pBox->Right > width_ || pBox->Bottom > height_ || pBox->Back > depth_ ||
            !OnBlockEdges(format_, LONG(pBox->Left), LONG(pBox->Right), LONG(width_)) ||
            !OnBlockEdges(format_, LONG(pBox->Top), LONG(pBox->Bottom), LONG(height_))) {
            return D3DERR_INVALIDCALL;
        }
        box = *pBox;
    }
    HRESULT planned;
    if (PlannedFailure("LockBox", planned)) {
        return planned;
    }
    locked_ = true;
    pLockedVolume->RowPitch = INT(rowPitch_);
    pLockedVolume->SlicePitch = INT(slicePitch_);
    // With a row pitch of 64, a slice pitch of 1024 and 4-byte unblocked pixels, Front 2, Top 3,
    // Left 4 gives 2048 + 192 + 16 = 2256.
    pLockedVolume->pBits = bytes_.get() + std::size_t(box.Front) * slicePitch_ +
                           OffsetOf(format_, rowPitch_, LONG(box.Left), LONG(box.Top));
    return D3D_OK;
}

HRESULT Volume::UnlockBox() {
    if (!locked_) {
        return D3DERR_INVALIDCALL;
    }
    HRESULT planned;
    if (PlannedFailure("UnlockBox", planned)) {
        return planned;
    }
    locked_ = false;
    // owner_ is used without a null test, so a Volume, unlike a Surface, must be created with an
    // owner.
    owner_->LevelWritten();
    return D3D_OK;
}

// ---- Buffers ----------------------------------------------------------------------------------------

BufferStorage::BufferStorage(UINT length, DWORD usage, D3DPOOL pool)
    : length_(length), usage_(usage), pool_(pool), bytes_(AllocateZeroed(length)) {}

HRESULT BufferStorage::Lock(const char* call, UINT offset, UINT size, void** data, DWORD flags) {
    if (data == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    constexpr DWORD kKnownFlags = D3DLOCK_READONLY | D3DLOCK_NOSYSLOCK | D3DLOCK_NOOVERWRITE | D3DLOCK_DISCARD |
                                  D3DLOCK_DONOTWAIT | D3DLOCK_NO_DIRTY_UPDATE;
    if ((flags & ~kKnownFlags) != 0) {
        return D3DERR_INVALIDCALL;
    }
    // Discarding and not overwriting are promises about dynamic buffers only.
    if ((flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) != 0 && (usage_ & D3DUSAGE_DYNAMIC) == 0) {
        return D3DERR_INVALIDCALL;
    }
    // Offset 0 and size 0 lock the whole buffer; size 0 alone locks from the offset to the end.
    if (offset >= length_ || (size != 0 && size > length_ - offset)) {
        // Subtracting after offset < length_ is known cannot wrap, whereas offset + size could.
        // For length 100 and offset 60, size 40 passes and 41 fails. A buffer of length 0 can
        // never be locked.
        return D3DERR_INVALIDCALL;
    }
    HRESULT planned;
    if (PlannedFailure(call, planned)) {
        return planned;
    }
    // Locks are counted, not exclusive as on surfaces, so several may be open at once and each
    // needs its own Unlock.
    ++locks_;
    *data = bytes_.get() + offset;
    return D3D_OK;
}

HRESULT BufferStorage::Unlock(const char* call) {
    // Unlocking an unlocked buffer is harmless, as on Windows.
    HRESULT planned;
    if (PlannedFailure(call, planned)) {
        return planned;
    }
    // Keeps the count from dropping below zero when there are more unlocks than locks.
    if (locks_ > 0) {
        --locks_;
    }
    return D3D_OK;
}

VertexBuffer::VertexBuffer(Device* device, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool)
    : Buffer(device, length, usage, pool), fvf_(fvf) {}

D3DVERTEXBUFFER_DESC VertexBuffer::Describe() const {
    return D3DVERTEXBUFFER_DESC{D3DFMT_VERTEXDATA, D3DRTYPE_VERTEXBUFFER, storage().usage(),
                                storage().pool(),  storage().length(),    fvf_};
}

IndexBuffer::IndexBuffer(Device* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
    : Buffer(device, length, usage, pool), format_(format) {}

D3DINDEXBUFFER_DESC IndexBuffer::Describe() const {
    // The format is the one given at creation, whereas a vertex buffer reports the fixed
    // D3DFMT_VERTEXDATA.
    return D3DINDEXBUFFER_DESC{format_, D3DRTYPE_INDEXBUFFER, storage().usage(), storage().pool(), storage().length()};
}

// ---- Declarations and shaders -----------------------------------------------------------------------

VertexDeclaration::VertexDeclaration(Device* device, std::vector<D3DVERTEXELEMENT9> elements)
    : DeviceChild(device, 1), elements_(std::move(elements)) {}

HRESULT VertexDeclaration::GetDevice(IDirect3DDevice9** ppDevice) { return HandOutDevice(device(), ppDevice); }

HRESULT VertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* pElement, UINT* pNumElements) {
    if (pNumElements == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // elements_ is stored without its end marker, so three elements report a count of 4.
    const UINT count = UINT(elements_.size()) + 1;
    if (pElement != nullptr) {
        // The incoming *pNumElements is not read, so the array must have room for the elements
        // plus the marker. Callers can learn the count first by passing a null pElement.
        std::memcpy(pElement, elements_.data(), elements_.size() * sizeof(D3DVERTEXELEMENT9));
        pElement[elements_.size()] = D3DVERTEXELEMENT9 D3DDECL_END();
    }
    *pNumElements = count;
    return D3D_OK;
}

template <class Interface>
Shader<Interface>::Shader(Device* device, std::vector<DWORD> tokens, std::unique_ptr<sm3::Program> program)
    : DeviceChild<Interface>(device, 1), tokens_(std::move(tokens)), program_(std::move(program)) {}

// Defined here, where Program.hpp is included, because destroying the unique_ptr needs the
// complete sm3::Program type.
template <class Interface>
Shader<Interface>::~Shader() = default;

template <class Interface>
HRESULT Shader<Interface>::GetDevice(IDirect3DDevice9** ppDevice) {
    return HandOutDevice(this->device(), ppDevice);
}

template <class Interface>
HRESULT Shader<Interface>::GetFunction(void* pData, UINT* pSizeOfData) {
    if (pSizeOfData == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    const UINT bytes = UINT(tokens_.size() * sizeof(DWORD));
    if (pData != nullptr) {
        // Sizes are in bytes: ten tokens need 40, so 36 is refused and *pSizeOfData stays
        // unchanged. A null pData skips this test and just returns the size.
        if (*pSizeOfData < bytes) {
            return D3DERR_INVALIDCALL;
        }
        std::memcpy(pData, tokens_.data(), bytes);
    }
    *pSizeOfData = bytes;
    return D3D_OK;
}

// The template's members are defined in this source file, so other source files can link only
// against the instantiations listed here.
template class Shader<IDirect3DVertexShader9>;
template class Shader<IDirect3DPixelShader9>;

}  // namespace d3d9
