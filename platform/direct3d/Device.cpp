// The device's calls: each checks state and arguments, keeps the device's state, and only then draws,
// clears or presents through the rasterizer.
#include "platform/direct3d/Device.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "platform/direct3d/Formats.hpp"
#include "platform/direct3d/InterfaceObject.hpp"
#include "platform/direct3d/Present.hpp"
#include "platform/direct3d/ShaderNames.hpp"
#include "platform/direct3d/VertexFetch.hpp"
#include "platform/direct3d/shader/Decoded.hpp"
#include "platform/direct3d/shader/Program.hpp"

namespace d3d9 {

// ---- The device reference every object made by a device holds --------------------------------------

void HoldDevice(Device* device) { device->AddRef(); }
// Gives back a reference taken by HoldDevice. If it was the last one, the device is destroyed
// inside this call, so the caller must not use the pointer afterwards.
void DropDevice(Device* device) { device->Release(); }

// Shared answer for objects that are asked which device made them. The caller gets a reference of
// its own and must release it; a null out pointer is refused before the count is touched, so a
// failed call leaks nothing.
HRESULT HandOutDevice(Device* device, IDirect3DDevice9** ppDevice) {
    if (ppDevice == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    device->AddRef();
    *ppDevice = device;
    return D3D_OK;
}

namespace {

// Returns the planned HRESULT from the function that uses the macro, so it has to stand after the
// argument checks and before the first change of state: a planned failure then leaves the device
// as it was. The do/while wrapper makes it a single statement that takes a semicolon, also under
// an if without braces.
#define PLAN_CHECK(name)                      \
    do {                                      \
        HRESULT planned_;                     \
        if (PlannedFailure(name, planned_)) { \
            return planned_;                  \
        }                                     \
    } while (false)

// Render states are all DWORDs, so states that hold a float keep its bit pattern: 1.0f is stored
// as 0x3F800000, not as 1. The copy through memcpy avoids reading a float through a DWORD pointer,
// which the aliasing rules forbid.
DWORD FloatBits(float value) {
    DWORD bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Every render state the device knows, with its value on a new device. The states the rasterizer reads
// are the depth test, culling, the alpha test, the scissor test and the colour write mask; the others are
// kept for Get and otherwise have no effect on this device (it blends nothing and has no fixed-function
// pipeline).
struct StateDefault {
    D3DRENDERSTATETYPE state;
    DWORD value;
};
// A state missing from this table keeps the kNoState marker the constructor fills in, and both
// SetRenderState and GetRenderState then refuse it. Making a state known to the device therefore
// means adding a row here.
const StateDefault kStateDefaults[] = {
    {D3DRS_ZENABLE, D3DZB_FALSE},  // follows EnableAutoDepthStencil, set in the constructor
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRS_ZWRITEENABLE, TRUE},
    {D3DRS_ALPHATESTENABLE, FALSE},
    {D3DRS_LASTPIXEL, TRUE},
    {D3DRS_SRCBLEND, D3DBLEND_ONE},
    {D3DRS_DESTBLEND, D3DBLEND_ZERO},
    {D3DRS_CULLMODE, D3DCULL_CCW},
    {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
    {D3DRS_ALPHAREF, 0},
    {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
    {D3DRS_DITHERENABLE, FALSE},
    {D3DRS_ALPHABLENDENABLE, FALSE},
    {D3DRS_FOGENABLE, FALSE},
    {D3DRS_SPECULARENABLE, FALSE},
    {D3DRS_FOGCOLOR, 0},
    {D3DRS_FOGTABLEMODE, D3DFOG_NONE},
    {D3DRS_FOGSTART, FloatBits(0.0f)},
    {D3DRS_FOGEND, FloatBits(1.0f)},
    {D3DRS_FOGDENSITY, FloatBits(1.0f)},
    {D3DRS_RANGEFOGENABLE, FALSE},
    {D3DRS_STENCILENABLE, FALSE},
    {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_STENCILREF, 0},
    {D3DRS_STENCILMASK, 0xFFFFFFFF},
    {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF},
    {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
    {D3DRS_WRAP0, 0},
    {D3DRS_WRAP1, 0},
    {D3DRS_WRAP2, 0},
    {D3DRS_WRAP3, 0},
    {D3DRS_WRAP4, 0},
    {D3DRS_WRAP5, 0},
    {D3DRS_WRAP6, 0},
    {D3DRS_WRAP7, 0},
    {D3DRS_CLIPPING, TRUE},
    {D3DRS_LIGHTING, TRUE},
    {D3DRS_AMBIENT, 0},
    {D3DRS_FOGVERTEXMODE, D3DFOG_NONE},
    {D3DRS_COLORVERTEX, TRUE},
    {D3DRS_LOCALVIEWER, TRUE},
    {D3DRS_NORMALIZENORMALS, FALSE},
    {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
    {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
    {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_VERTEXBLEND, D3DVBF_DISABLE},
    {D3DRS_CLIPPLANEENABLE, 0},
    {D3DRS_POINTSIZE, FloatBits(1.0f)},
    {D3DRS_POINTSIZE_MIN, FloatBits(1.0f)},
    {D3DRS_POINTSPRITEENABLE, FALSE},
    {D3DRS_POINTSCALEENABLE, FALSE},
    {D3DRS_POINTSCALE_A, FloatBits(1.0f)},
    {D3DRS_POINTSCALE_B, FloatBits(0.0f)},
    {D3DRS_POINTSCALE_C, FloatBits(0.0f)},
    {D3DRS_MULTISAMPLEANTIALIAS, TRUE},
    {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF},
    {D3DRS_PATCHEDGESTYLE, D3DPATCHEDGE_DISCRETE},
    {D3DRS_DEBUGMONITORTOKEN, 0},
    {D3DRS_POINTSIZE_MAX, FloatBits(64.0f)},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE},
    {D3DRS_COLORWRITEENABLE, 0x0000000F},
    {D3DRS_TWEENFACTOR, FloatBits(0.0f)},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    {D3DRS_POSITIONDEGREE, D3DDEGREE_CUBIC},
    {D3DRS_NORMALDEGREE, D3DDEGREE_LINEAR},
    {D3DRS_SCISSORTESTENABLE, FALSE},
    {D3DRS_SLOPESCALEDEPTHBIAS, 0},
    {D3DRS_ANTIALIASEDLINEENABLE, FALSE},
    {D3DRS_MINTESSELLATIONLEVEL, FloatBits(1.0f)},
    {D3DRS_MAXTESSELLATIONLEVEL, FloatBits(1.0f)},
    {D3DRS_ADAPTIVETESS_X, FloatBits(0.0f)},
    {D3DRS_ADAPTIVETESS_Y, FloatBits(0.0f)},
    {D3DRS_ADAPTIVETESS_Z, FloatBits(1.0f)},
    {D3DRS_ADAPTIVETESS_W, FloatBits(0.0f)},
    {D3DRS_ENABLEADAPTIVETESSELLATION, FALSE},
    {D3DRS_TWOSIDEDSTENCILMODE, FALSE},
    {D3DRS_CCW_STENCILFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILZFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_COLORWRITEENABLE1, 0x0000000F},
    {D3DRS_COLORWRITEENABLE2, 0x0000000F},
    {D3DRS_COLORWRITEENABLE3, 0x0000000F},
    {D3DRS_BLENDFACTOR, 0xFFFFFFFF},
    {D3DRS_SRGBWRITEENABLE, 0},
    {D3DRS_DEPTHBIAS, 0},
    {D3DRS_WRAP8, 0},
    {D3DRS_WRAP9, 0},
    {D3DRS_WRAP10, 0},
    {D3DRS_WRAP11, 0},
    {D3DRS_WRAP12, 0},
    {D3DRS_WRAP13, 0},
    {D3DRS_WRAP14, 0},
    {D3DRS_WRAP15, 0},
    {D3DRS_SEPARATEALPHABLENDENABLE, FALSE},
    {D3DRS_SRCBLENDALPHA, D3DBLEND_ONE},
    {D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO},
    {D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD},
};

// Every sampler's states on a new device: wrapping, point filters, no mip filter, the full chain.
std::array<DWORD, D3DSAMP_DMAPOFFSET + 1> DefaultSamplerStates() {
    // Indexed directly by D3DSAMPLERSTATETYPE, whose values start at 1, hence the extra element
    // and an unused slot 0. States not named below stay zero: a transparent black border, no
    // level-of-detail bias, largest level 0 and no sRGB conversion.
    std::array<DWORD, D3DSAMP_DMAPOFFSET + 1> states{};
    states[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
    states[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
    states[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
    states[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
    states[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
    states[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
    states[D3DSAMP_MAXANISOTROPY] = 1;
    return states;
}

// A state value marking "not a render state" in the device's table.
constexpr DWORD kNoState = 0xDEADBEEF;

// The range test must come first: State is whatever number the caller passed, and only a number
// below 256 may be used as an index into the table.
bool KnownState(const std::array<DWORD, 256>& states, D3DRENDERSTATETYPE state) {
    return DWORD(state) < states.size() && states[state] != kNoState;
}

// Values of the states the rasterizer interprets must be ones it knows.
bool ValidStateValue(D3DRENDERSTATETYPE state, DWORD value) {
    // Each range is that of the matching Direct3D enumeration. Most of them start at 1, so a zero
    // is refused for culling, fill, shading and comparison; D3DRS_ZENABLE starts at 0 and, the
    // value being unsigned, needs only its upper bound. States under default are stored without a
    // check, so code that begins to interpret one of them should get a case here.
    switch (state) {
        case D3DRS_ZENABLE: return value <= D3DZB_USEW;
        case D3DRS_FILLMODE: return value >= D3DFILL_POINT && value <= D3DFILL_SOLID;
        case D3DRS_SHADEMODE: return value >= D3DSHADE_FLAT && value <= D3DSHADE_PHONG;
        case D3DRS_CULLMODE: return value >= D3DCULL_NONE && value <= D3DCULL_CCW;
        case D3DRS_ZFUNC:
        case D3DRS_ALPHAFUNC: return value >= D3DCMP_NEVER && value <= D3DCMP_ALWAYS;
        default: return true;
    }
}

// Depth formats do not belong here: CreateDepthStencilSurface tests for those with IsDepthFormat.
bool ValidFormatForSurface(D3DFORMAT format) { return IsColorFormat(format); }

// Limits each side on its own. The product of the sides is limited separately, by FitsOneResource
// on the byte count, and that case is reported as out of memory rather than as an invalid call.
bool ValidSize(UINT width, UINT height) {
    return width > 0 && height > 0 && width <= kMaxSurfaceSize && height <= kMaxSurfaceSize;
}

// A locked surface's pixels are the application's to read: a clear of it is written at once.
raster::PendingClear* PendingClearOf(Surface& surface) { return surface.locked() ? nullptr : surface.pendingClear(); }

// The view borrows the surface's memory and its pending clear and holds no reference. It is built
// anew for each clear, draw or read-back, because locking the surface changes whether the pending
// clear may be passed on.
raster::ColorTarget ColorViewOf(Surface& surface) {
    return raster::ColorTarget{surface.bits(),        surface.pitch(),  int(surface.width()),
                               int(surface.height()), surface.format(), PendingClearOf(surface)};
}

// Carries no format, unlike the colour view, since the layer has a single depth format.
raster::DepthTarget DepthViewOf(Surface& surface) {
    return raster::DepthTarget{surface.bits(), surface.pitch(), int(surface.width()), int(surface.height()),
                               PendingClearOf(surface)};
}

// Rectangles that do not overlap give an empty one instead of a negative extent. With a spanning 0
// to 10 and b spanning 20 to 30, left becomes 20 and right 10; right is then raised to 20, so the
// width is 0 and loops over it do nothing.
raster::Rect Intersect(const raster::Rect& a, const raster::Rect& b) {
    raster::Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
                   std::min(a.bottom, b.bottom)};
    if (r.right < r.left) r.right = r.left;
    if (r.bottom < r.top) r.bottom = r.top;
    return r;
}

// Validates SM3 code of the given stage and decodes it, or gives null. The runtime cannot know the
// length of the caller's array, so the interpreter's decoder stops at the end token or this many tokens.
constexpr std::size_t kMaxShaderTokens = 1u << 18;

// On success `copy` holds exactly the tokens the decoder counted, so the application may free its
// array after the create call. On failure `copy` is left alone and the decoder's message is
// dropped, since the callers can only return an HRESULT. Prepare runs here, once per shader, so
// that draws find the program ready.
std::unique_ptr<sm3::Program> DecodeShader(const DWORD* tokens, DWORD versionToken, std::vector<DWORD>& copy) {
    if (tokens == nullptr || tokens[0] != versionToken) {
        return nullptr;
    }
    std::string error;
    auto program = sm3::Program::Decode(tokens, kMaxShaderTokens, error);
    if (program == nullptr) {
        return nullptr;
    }
    copy.assign(tokens, tokens + program->tokenCount());
    sm3::Prepare(*program);
    return program;
}

// Counts are in registers of four components, not in single values. The start is compared with the
// limit first so that limit - start cannot wrap below zero: for a limit of 16, start 14 with count
// 3 fails because 3 > 2, and start 17 fails before the subtraction. A null array is accepted only
// together with a count of 0.
template <class T>
HRESULT SetConstants(const char* call, T (*registers)[4], UINT limit, UINT start, const T* data, UINT count) {
    if (start > limit || count > limit - start || (data == nullptr && count != 0)) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK(call);
    std::memcpy(registers[start], data, sizeof(T) * 4 * count);
    return D3D_OK;
}

// The same range rule as SetConstants, so whatever can be set can be read back with the same start
// and count. There is no planned failure here, and therefore no call name to pass.
template <class T>
HRESULT GetConstants(const T (*registers)[4], UINT limit, UINT start, T* data, UINT count) {
    if (start > limit || count > limit - start || (data == nullptr && count != 0)) {
        return D3DERR_INVALIDCALL;
    }
    std::memcpy(data, registers[start], sizeof(T) * 4 * count);
    return D3D_OK;
}

// Booleans are single values, one per register, so the count is not multiplied by four as it is in
// SetConstants.
HRESULT SetBools(const char* call, BOOL* registers, UINT start, const BOOL* data, UINT count) {
    if (start > kBoolConstants || count > kBoolConstants - start || (data == nullptr && count != 0)) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK(call);
    for (UINT i = 0; i < count; ++i) {
        registers[start + i] = data[i] != 0;  // any non-zero BOOL is true
    }
    return D3D_OK;
}

// Gives back the normalised values: a constant set as 5 was stored by SetBools as 1 and reads as
// 1.
HRESULT GetBools(const BOOL* registers, UINT start, BOOL* data, UINT count) {
    if (start > kBoolConstants || count > kBoolConstants - start || (data == nullptr && count != 0)) {
        return D3DERR_INVALIDCALL;
    }
    std::memcpy(data, registers + start, sizeof(BOOL) * count);
    return D3D_OK;
}

}  // namespace

// ---- Construction -----------------------------------------------------------------------------------

Device::Device(Direct3D* direct3D, const D3DDEVICE_CREATION_PARAMETERS& creation,
               const D3DPRESENT_PARAMETERS& presentation)
    : Object(0), direct3D_(direct3D), creation_(creation), presentation_(presentation) {
    // Keeps the interface alive for as long as the device exists, even if the application releases
    // its own reference first; the destructor's last statement gives this one back.
    direct3D_->AddRef();
    // The back buffer lives in host memory, so it can always be locked for reading back a frame.
    backBuffer_.Set(new Surface(this, 0, presentation.BackBufferWidth, presentation.BackBufferHeight,
                                presentation.BackBufferFormat, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, true));
    // From here until the destructor a render target is bound at all times, because
    // SetRenderTarget refuses null. ClipRect, SetViewport, GetRenderTarget and the draw code rely
    // on that and use renderTarget_ without a test.
    renderTarget_.Set(backBuffer_.get());
    if (presentation.EnableAutoDepthStencil) {
        // Made in the back buffer's size, so the pair passes the size test in CheckDrawState.
        // autoDepth_ keeps the surface for the device's lifetime, while depthStencil_ is merely
        // what is bound now and may later be replaced or cleared.
        autoDepth_.Set(new Surface(this, 0, presentation.BackBufferWidth, presentation.BackBufferHeight,
                                   presentation.AutoDepthStencilFormat, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, false));
        depthStencil_.Set(autoDepth_.get());
    }
    // The marker goes into all 256 slots before the table is written over it; in the other order
    // every state would end up unknown.
    renderStates_.fill(kNoState);
    for (const StateDefault& entry : kStateDefaults) {
        renderStates_[entry.state] = entry.value;
    }
    // Overrides the table's row, since the default of this one state depends on how the device was
    // created.
    renderStates_[D3DRS_ZENABLE] = presentation.EnableAutoDepthStencil ? D3DZB_TRUE : D3DZB_FALSE;
    for (SamplerSlot& slot : samplers_) {
        slot.states = DefaultSamplerStates();
    }
    ResetViewportAndScissor(*backBuffer_.get());
    // This reference is the one the creator receives, the base having been started at 0.
    AddRef();
}

// A constructor cannot return an HRESULT, so whoever creates the device asks here afterwards
// whether the surfaces got their memory. A device without an automatic depth buffer passes on the
// back buffer alone.
bool Device::HasSurfaceMemory() const {
    return backBuffer_->bits() != nullptr && (!autoDepth_ || autoDepth_->bits() != nullptr);
}

Device::~Device() {
    // Unbind everything while this device still exists: bound objects that the application already
    // released go now, and their last act is to drop no reference on us (they hold none by then).
    declaration_.Set(nullptr);
    for (StreamBinding& stream : streams_) {
        stream.buffer.Set(nullptr);
    }
    indices_.Set(nullptr);
    vertexShader_.Set(nullptr);
    pixelShader_.Set(nullptr);
    for (SamplerSlot& slot : samplers_) {
        // Samplers do not use Binding: a texture is held with HoldForSampler and given back with
        // DropFromSampler. The slot is emptied before the drop, so it never points at a texture
        // that the drop may have destroyed.
        if (slot.texture != nullptr) {
            std::exchange(slot.texture, nullptr)->DropFromSampler();
        }
    }
    // The two bindings go before the device's own hold on the back buffer and the automatic depth
    // buffer. Where the application had bound surfaces of its own, this is where the device lets
    // go of them.
    renderTarget_.Set(nullptr);
    depthStencil_.Set(nullptr);
    backBuffer_.Set(nullptr);
    autoDepth_.Set(nullptr);
    // Last, and matching the AddRef at the top of the constructor: the interface may be destroyed
    // by it.
    direct3D_->Release();
}

// Turns an interface pointer from the application into the device's own class, or gives null. The
// address is looked up among the live objects of that interface type before anything is read
// through it, so a released or foreign pointer is refused instead of followed; only then is the
// object asked for its device. Null also gives null, so callers for whom null means "unbind" must
// test for it before calling.
template <class T, class I>
T* Device::Own(I* object) const {
    if (object == nullptr || !IsLiveObject(static_cast<const void*>(object), typeid(I))) {
        return nullptr;
    }
    T* ours = static_cast<T*>(object);
    return ours->device() == this ? ours : nullptr;
}

// The common setter for declaration, indices and shaders. Null unbinds; an object that Own does
// not accept fails and leaves the earlier binding in place. The planned failure is asked between
// the check and the change, so it too leaves the binding alone.
template <class T, class I>
HRESULT Device::Rebind(const char* call, I* object, Binding<T>& binding) {
    T* ours = nullptr;
    if (object != nullptr) {
        ours = Own<T>(object);
        if (ours == nullptr) {
            return D3DERR_INVALIDCALL;
        }
    }
    PLAN_CHECK(call);
    binding.Set(ours);
    return D3D_OK;
}

namespace {

// The Get* of one bound object: the caller gets a reference of its own, or null when nothing is bound.
template <class T, class I>
HRESULT HandOutBound(const Binding<T>& binding, I** object) {
    if (object == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // With nothing bound the call still succeeds and hands out null. GetDepthStencilSurface
    // differs: it answers D3DERR_NOTFOUND in that case.
    if (binding) {
        binding->AddRef();
    }
    *object = binding.get();
    return D3D_OK;
}

}  // namespace

// Runs for the new device and after every SetRenderTarget, so a viewport that fitted a larger
// target cannot outlive it. An application that wants a smaller viewport has to set it after the
// target: for an 800x600 target this leaves 0, 0, 800, 600 with depths 0 to 1. Whether the scissor
// test is enabled is not changed.
void Device::ResetViewportAndScissor(const Surface& target) {
    viewport_ = D3DVIEWPORT9{0, 0, target.width(), target.height(), 0.0f, 1.0f};
    scissor_ = RECT{0, 0, LONG(target.width()), LONG(target.height())};
}

// ---- Device and presentation ------------------------------------------------------------------------

HRESULT Device::TestCooperativeLevel() { return D3D_OK; }

// The caller gets a reference of its own and must release it, apart from the one the device holds.
HRESULT Device::GetDirect3D(IDirect3D9** ppD3D9) {
    if (ppD3D9 == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    direct3D_->AddRef();
    *ppD3D9 = direct3D_;
    return D3D_OK;
}

HRESULT Device::GetCreationParameters(D3DDEVICE_CREATION_PARAMETERS* pParameters) {
    if (pParameters == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("GetCreationParameters");
    *pParameters = creation_;
    return D3D_OK;
}

HRESULT Device::Present(const RECT* pSourceRect, const RECT* pDestRect, HWND hDestWindowOverride,
                        const RGNDATA* pDirtyRegion) {
    // A scene still open means the frame is unfinished, so EndScene has to come first. The refusal
    // happens before any window is touched.
    if (inScene_) {
        return D3DERR_INVALIDCALL;
    }
    // Rectangles and regions belong to the copy swap effect only; the layer presents whole frames.
    if (pSourceRect != nullptr || pDestRect != nullptr || pDirtyRegion != nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // The override applies to this call alone; then comes the window from the presentation
    // parameters, and last the focus window the device was created with.
    HWND window = hDestWindowOverride != nullptr ? hDestWindowOverride : presentation_.hDeviceWindow;
    if (window == nullptr) {
        window = creation_.hFocusWindow;
    }
    PLAN_CHECK("Present");
    // What is shown is the back buffer, whatever render target is bound. Something drawn to
    // another target does not appear unless it reaches the back buffer first.
    const PresentOutcome outcome = PresentToWindow(window, *backBuffer_.get());
    if (FAILED(outcome.result)) {
        return outcome.result;
    }
    // Only the immediate interval skips the wait. All other interval values, the default among
    // them, are paced to one refresh per frame.
    if (presentation_.PresentationInterval != DWORD(D3DPRESENT_INTERVAL_IMMEDIATE)) {
        PaceToRefresh(outcome.refreshRate);
    }
    // Reached only after a successful Present, so after a failed one draws stay dropped. It is
    // reset before the hook runs, so a hook that draws starts on a fresh frame.
    dropDrawsUntilPresent_ = false;
    AfterPresent(this);
    return D3D_OK;
}

void Device::PaceToRefresh(int refreshRate) {
    // The window layer shows frames without vertical sync, so the device keeps time with the display's rate
    // itself. Without a known rate (offscreen, a virtual X server) it runs flat out.
    if (refreshRate <= 0) {
        return;
    }
    using clock = std::chrono::steady_clock;
    // Whole nanoseconds per refresh: 60 Hz gives 1000000000 / 60 = 16666666. The test above has
    // already excluded a rate of 0, which would divide by zero.
    const auto period = std::chrono::nanoseconds(1000000000LL / refreshRate);
    const auto now = clock::now();
    // With a 16.7 ms period, a first frame at 0 ms sets the deadline to 16.7 and returns without
    // waiting. A frame ready at 5 ms sleeps until 16.7, and the deadline moves to 33.3. A frame
    // ready only at 40 ms is past it, so counting restarts at 56.7 without a wait. The second
    // condition covers a deadline too far off, as when the display's rate has risen since the last
    // frame.
    if (nextRefresh_ <= now || nextRefresh_ - now > period) {
        // First frame, or a frame that took longer than a refresh: start counting from now.
        nextRefresh_ = now + period;
        return;
    }
    std::this_thread::sleep_until(nextRefresh_);
    // Advanced from the deadline and not from the time of waking, so that the small delay of each
    // sleep does not add up over the frames.
    nextRefresh_ += period;
}

HRESULT Device::GetBackBuffer(UINT iSwapChain, UINT iBackBuffer, D3DBACKBUFFER_TYPE Type,
                              IDirect3DSurface9** ppBackBuffer) {
    // Only chain 0 exists. The index is checked against the count the application asked for, so a
    // chain created with one back buffer accepts index 0 alone.
    if (ppBackBuffer == nullptr || iSwapChain != 0 || iBackBuffer >= presentation_.BackBufferCount ||
        Type != D3DBACKBUFFER_TYPE_MONO) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("GetBackBuffer");
    // Every back buffer of the chain is the one surface: the layer copies at Present instead of flipping.
    backBuffer_->AddRef();
    *ppBackBuffer = backBuffer_.get();
    return D3D_OK;
}

// ---- Resources --------------------------------------------------------------------------------------

namespace {
// The usages a vertex or index buffer may carry. Any other bit, such as a render target usage,
// makes the creation an invalid call.
constexpr DWORD kBufferUsages = D3DUSAGE_WRITEONLY | D3DUSAGE_SOFTWAREPROCESSING | D3DUSAGE_DONOTCLIP |
                                D3DUSAGE_POINTS | D3DUSAGE_RTPATCHES | D3DUSAGE_NPATCHES | D3DUSAGE_DYNAMIC;

// Asked before the allocation, so an oversized request is answered with the pool's out-of-memory
// code and never reaches operator new.
bool FitsOneResource(std::size_t bytes) { return bytes <= kMaxResourceBytes; }

// The first factor is widened so that the product is computed in size_t rather than in 32-bit
// UINT. An 800x600 surface of four bytes per pixel comes to 1920000.
std::size_t SurfaceBytes(UINT width, UINT height, D3DFORMAT format) {
    return std::size_t(width) * height * BytesPerPixel(format);
}

// Hands out a new resource, or gives it up when the host found no memory for its contents.
template <class Object, class Interface>
HRESULT HandOutCreated(Object* object, bool hasMemory, D3DPOOL pool, Interface** out) {
    // The object itself could not be allocated; the creators use the non-throwing new, which gives
    // null here.
    if (object == nullptr) {
        return OutOfMemoryFor(pool);
    }
    // The object exists but its contents do not. Its creation reference is released, which
    // destroys it, and the out pointer stays unwritten. On success that same reference passes to
    // the application, so no AddRef is needed.
    if (!hasMemory) {
        object->Release();
        return OutOfMemoryFor(pool);
    }
    *out = object;
    return D3D_OK;
}

// Buffers cannot live in the scratch pool, and a managed buffer cannot be dynamic.
bool ValidBufferPool(D3DPOOL pool, DWORD usage) {
    if (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED && pool != D3DPOOL_SYSTEMMEM) {
        return false;
    }
    return !(pool == D3DPOOL_MANAGED && (usage & D3DUSAGE_DYNAMIC) != 0);
}
}  // namespace

// All the Create calls for memory resources follow one order: arguments, planned failure, size
// limit, allocation, contents. A bad argument is therefore reported as such even when the size is
// also too large, and the out pointer is written only on success. Shared handles are refused
// throughout.
HRESULT Device::CreateVertexBuffer(UINT Length, DWORD Usage, DWORD FVF, D3DPOOL Pool,
                                   IDirect3DVertexBuffer9** ppVertexBuffer, HANDLE* pSharedHandle) {
    if (ppVertexBuffer == nullptr || pSharedHandle != nullptr || Length == 0 || (Usage & ~kBufferUsages) != 0 ||
        !ValidBufferPool(Pool, Usage)) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("CreateVertexBuffer");
    if (!FitsOneResource(Length)) {
        return OutOfMemoryFor(Pool);
    }
    auto* buffer = new (std::nothrow) VertexBuffer(this, Length, Usage, FVF, Pool);
    // The null test has to be part of the argument, because it is evaluated before HandOutCreated
    // gets to look at the pointer itself.
    return HandOutCreated(buffer, buffer != nullptr && buffer->storage().bytes() != nullptr, Pool, ppVertexBuffer);
}

// Differs from the vertex buffer in its format, which must be one of the two index formats; it
// determines how many bytes a draw reads per index.
HRESULT Device::CreateIndexBuffer(UINT Length, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DIndexBuffer9** ppIndexBuffer, HANDLE* pSharedHandle) {
    if (ppIndexBuffer == nullptr || pSharedHandle != nullptr || Length == 0 || (Usage & ~kBufferUsages) != 0 ||
        !ValidBufferPool(Pool, Usage) || (Format != D3DFMT_INDEX16 && Format != D3DFMT_INDEX32)) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("CreateIndexBuffer");
    if (!FitsOneResource(Length)) {
        return OutOfMemoryFor(Pool);
    }
    auto* buffer = new (std::nothrow) IndexBuffer(this, Length, Usage, Format, Pool);
    return HandOutCreated(buffer, buffer != nullptr && buffer->storage().bytes() != nullptr, Pool, ppIndexBuffer);
}

HRESULT Device::CreateRenderTarget(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                   DWORD MultisampleQuality, BOOL Lockable, IDirect3DSurface9** ppSurface,
                                   HANDLE* pSharedHandle) {
    // Multisampling is refused outright, type as well as quality, so drawing can count on one
    // sample per pixel.
    if (ppSurface == nullptr || pSharedHandle != nullptr || !ValidSize(Width, Height) ||
        !ValidFormatForSurface(Format) || MultiSample != D3DMULTISAMPLE_NONE || MultisampleQuality != 0) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("CreateRenderTarget");
    if (!FitsOneResource(SurfaceBytes(Width, Height, Format))) {
        return OutOfMemoryFor(D3DPOOL_DEFAULT);
    }
    // The 1 is the reference the application receives through HandOutCreated. The constructor's
    // own surfaces start at 0 instead, being held by the device's bindings until someone asks for
    // them.
    auto* surface = new (std::nothrow)
        Surface(this, 1, Width, Height, Format, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, Lockable != 0);
    return HandOutCreated(surface, surface != nullptr && surface->bits() != nullptr, D3DPOOL_DEFAULT, ppSurface);
}

// The unnamed BOOL is the discard flag, which is accepted and ignored. The surface is created as
// not lockable.
HRESULT Device::CreateDepthStencilSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DMULTISAMPLE_TYPE MultiSample,
                                          DWORD MultisampleQuality, BOOL, IDirect3DSurface9** ppSurface,
                                          HANDLE* pSharedHandle) {
    if (ppSurface == nullptr || pSharedHandle != nullptr || !ValidSize(Width, Height) || !IsDepthFormat(Format) ||
        MultiSample != D3DMULTISAMPLE_NONE || MultisampleQuality != 0) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("CreateDepthStencilSurface");
    if (!FitsOneResource(SurfaceBytes(Width, Height, Format))) {
        return OutOfMemoryFor(D3DPOOL_DEFAULT);
    }
    auto* surface =
        new (std::nothrow) Surface(this, 1, Width, Height, Format, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, false);
    return HandOutCreated(surface, surface != nullptr && surface->bits() != nullptr, D3DPOOL_DEFAULT, ppSurface);
}

HRESULT Device::CreateOffscreenPlainSurface(UINT Width, UINT Height, D3DFORMAT Format, D3DPOOL Pool,
                                            IDirect3DSurface9** ppSurface, HANDLE* pSharedHandle) {
    // These surfaces get no usage bits, so SetRenderTarget and SetDepthStencilSurface will refuse
    // them. They can always be locked, and in the system memory pool they can serve as the
    // destination of GetRenderTargetData.
    if (ppSurface == nullptr || pSharedHandle != nullptr || !ValidSize(Width, Height) ||
        !ValidFormatForSurface(Format) ||
        (Pool != D3DPOOL_DEFAULT && Pool != D3DPOOL_SYSTEMMEM && Pool != D3DPOOL_SCRATCH)) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("CreateOffscreenPlainSurface");
    if (!FitsOneResource(SurfaceBytes(Width, Height, Format))) {
        return OutOfMemoryFor(Pool);
    }
    auto* surface = new (std::nothrow) Surface(this, 1, Width, Height, Format, 0, Pool, true);
    return HandOutCreated(surface, surface != nullptr && surface->bits() != nullptr, Pool, ppSurface);
}

HRESULT Device::GetRenderTargetData(IDirect3DSurface9* pRenderTarget, IDirect3DSurface9* pDestSurface) {
    Surface* source = Own<Surface>(pRenderTarget);
    Surface* destination = Own<Surface>(pDestSurface);
    // The copy neither scales nor converts, so size and format must match exactly. The destination
    // must be unlocked and in system memory, and a surface cannot be read back into itself. Own
    // gives null for null, so missing arguments end here too.
    if (source == nullptr || destination == nullptr || source == destination ||
        (source->usage() & D3DUSAGE_RENDERTARGET) == 0 || destination->pool() != D3DPOOL_SYSTEMMEM ||
        source->width() != destination->width() || source->height() != destination->height() ||
        source->format() != destination->format() || destination->locked()) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("GetRenderTargetData");
    // The source goes in as a view, so that its pending clear is passed along with its bits; the
    // bits alone need not show a clear that has not been written yet.
    raster::ReadBack(ColorViewOf(*source), destination->bits(), destination->pitch());
    return D3D_OK;
}

HRESULT Device::SetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9* pRenderTarget) {
    // One target at a time: the pixel shader's oC0.
    Surface* target = Own<Surface>(pRenderTarget);
    // Null is refused here, unlike for the depth buffer: the rest of the device depends on there
    // being a target. The usage bit keeps out plain offscreen and depth surfaces.
    if (RenderTargetIndex != 0 || target == nullptr || (target->usage() & D3DUSAGE_RENDERTARGET) == 0) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("SetRenderTarget");
    renderTarget_.Set(target);
    // Has to follow each change of target. ClipRect would still cut an old viewport to the target,
    // but BuildPipeline also hands the viewport itself to the rasterizer.
    ResetViewportAndScissor(*target);
    return D3D_OK;
}

HRESULT Device::GetRenderTarget(DWORD RenderTargetIndex, IDirect3DSurface9** ppRenderTarget) {
    if (ppRenderTarget == nullptr || RenderTargetIndex != 0) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("GetRenderTarget");
    renderTarget_->AddRef();
    *ppRenderTarget = renderTarget_.get();
    return D3D_OK;
}

HRESULT Device::SetDepthStencilSurface(IDirect3DSurface9* pNewZStencil) {
    // Null is a valid argument and removes the depth buffer: later draws then run without a depth
    // test, and a Clear that asks for depth fails. The size is not compared with the target here,
    // since either may be changed next; CheckDrawState does so at the draw.
    Surface* depth = nullptr;
    if (pNewZStencil != nullptr) {
        depth = Own<Surface>(pNewZStencil);
        if (depth == nullptr || (depth->usage() & D3DUSAGE_DEPTHSTENCIL) == 0) {
            return D3DERR_INVALIDCALL;
        }
    }
    PLAN_CHECK("SetDepthStencilSurface");
    depthStencil_.Set(depth);
    return D3D_OK;
}

HRESULT Device::GetDepthStencilSurface(IDirect3DSurface9** ppZStencilSurface) {
    if (ppZStencilSurface == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    // The out pointer is set to null even though the call fails, so a caller that ignores the
    // result does not release a stale pointer.
    if (!depthStencil_) {
        *ppZStencilSurface = nullptr;
        return D3DERR_NOTFOUND;
    }
    depthStencil_->AddRef();
    *ppZStencilSurface = depthStencil_.get();
    return D3D_OK;
}

// ---- Scenes, clears, viewport, states ---------------------------------------------------------------

HRESULT Device::BeginScene() {
    // Scenes do not nest. The flag set here is what allows draws and forbids Present until
    // EndScene clears it; Clear does not look at it.
    if (inScene_) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("BeginScene");
    inScene_ = true;
    return D3D_OK;
}

HRESULT Device::EndScene() {
    if (!inScene_) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("EndScene");
    inScene_ = false;
    return D3D_OK;
}

// The area that clears and draws may touch. A viewport at (100, 50) of size 200x100 gives 100, 50,
// 300, 150; with an enabled scissor of 250, 0, 400, 120 the result is 250, 50, 300, 120. If the
// two do not meet, the result is empty and nothing is written.
raster::Rect Device::ClipRect() const {
    raster::Rect clip{int(viewport_.X), int(viewport_.Y), int(viewport_.X + viewport_.Width),
                      int(viewport_.Y + viewport_.Height)};
    // Keeps the area inside the target's memory. The scissor may reach past the target, since
    // SetScissorRect does not compare it with one, but intersecting can only shrink the area
    // further.
    clip = Intersect(clip, raster::Rect{0, 0, int(renderTarget_->width()), int(renderTarget_->height())});
    if (renderStates_[D3DRS_SCISSORTESTENABLE] != FALSE) {
        clip = Intersect(clip, raster::Rect{scissor_.left, scissor_.top, scissor_.right, scissor_.bottom});
    }
    return clip;
}

HRESULT Device::Clear(DWORD Count, const D3DRECT* pRects, DWORD Flags, D3DCOLOR Color, float Z, DWORD) {
    // Count and array must be given together or not at all: a count without rectangles fails, and
    // so does an array with a count of 0.
    if ((Count == 0) != (pRects == nullptr)) {
        return D3DERR_INVALIDCALL;
    }
    constexpr DWORD kKnownFlags = D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL;
    if (Flags == 0 || (Flags & ~kKnownFlags) != 0) {
        return D3DERR_INVALIDCALL;
    }
    Surface* depth = depthStencil_.get();
    // The layer's only depth format, D16, has no stencil bits.
    if ((Flags & D3DCLEAR_STENCIL) != 0 || ((Flags & D3DCLEAR_ZBUFFER) != 0 && depth == nullptr)) {
        return D3DERR_INVALIDCALL;
    }
    // Written as a negated range so that a NaN, for which both comparisons are false, is refused
    // as well. Z is checked only when depth is being cleared.
    if ((Flags & D3DCLEAR_ZBUFFER) != 0 && !(Z >= 0.0f && Z <= 1.0f)) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("Clear");
    const raster::Rect clip = ClipRect();
    const raster::ColorTarget color = ColorViewOf(*renderTarget_.get());
    // Without rectangles the loop runs once over the whole clip area. Given rectangles are cut to
    // that area, so one lying outside it, or turned inside out, becomes empty and clears nothing.
    const DWORD count = pRects == nullptr ? 1 : Count;
    for (DWORD i = 0; i < count; ++i) {
        raster::Rect area = clip;
        if (pRects != nullptr) {
            area = Intersect(clip, raster::Rect{pRects[i].x1, pRects[i].y1, pRects[i].x2, pRects[i].y2});
        }
        if ((Flags & D3DCLEAR_TARGET) != 0) {
            raster::ClearColor(color, area, Color);
        }
        if ((Flags & D3DCLEAR_ZBUFFER) != 0) {
            const raster::DepthTarget depthView = DepthViewOf(*depth);
            // The clip was computed for the colour target, and nothing up to here has compared
            // that with the depth surface. With an 800x600 target and a 400x300 depth surface, a
            // full clear must stop at 400x300 or it would write past the surface's memory.
            raster::ClearDepth(depthView, Intersect(area, raster::Rect{0, 0, depthView.width, depthView.height}), Z);
        }
    }
    return D3D_OK;
}

HRESULT Device::SetViewport(const D3DVIEWPORT9* pViewport) {
    if (pViewport == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    const D3DVIEWPORT9& v = *pViewport;
    // Summed in 64 bits: in 32 bits an X of 0xFFFFFFFF with a width of 2 would wrap to 1 and
    // appear to fit. Once accepted, the viewport lies within the target, so ClipRect can add the
    // same numbers without overflow.
    const std::uint64_t right = std::uint64_t(v.X) + v.Width;
    const std::uint64_t bottom = std::uint64_t(v.Y) + v.Height;
    // Zero sizes are refused, and the negated ranges also refuse NaN depths. MinZ is not required
    // to be below MaxZ.
    if (v.Width == 0 || v.Height == 0 || right > renderTarget_->width() || bottom > renderTarget_->height() ||
        !(v.MinZ >= 0.0f && v.MinZ <= 1.0f) || !(v.MaxZ >= 0.0f && v.MaxZ <= 1.0f)) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("SetViewport");
    viewport_ = v;
    return D3D_OK;
}

HRESULT Device::GetViewport(D3DVIEWPORT9* pViewport) {
    if (pViewport == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *pViewport = viewport_;
    return D3D_OK;
}

HRESULT Device::SetRenderState(D3DRENDERSTATETYPE State, DWORD Value) {
    if (!KnownState(renderStates_, State) || !ValidStateValue(State, Value)) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("SetRenderState");
    // Only stored. ClipRect and BuildPipeline read the table at each clear or draw, so a change
    // applies from the next one on and costs nothing until then.
    renderStates_[State] = Value;
    return D3D_OK;
}

HRESULT Device::GetRenderState(D3DRENDERSTATETYPE State, DWORD* pValue) {
    if (pValue == nullptr || !KnownState(renderStates_, State)) {
        return D3DERR_INVALIDCALL;
    }
    *pValue = renderStates_[State];
    return D3D_OK;
}

HRESULT Device::SetScissorRect(const RECT* pRect) {
    // An empty rectangle is allowed and, with the test enabled, hides everything. The right and
    // bottom edges are not compared with the target; ClipRect cuts them when the rectangle is
    // used.
    if (pRect == nullptr || pRect->left < 0 || pRect->top < 0 || pRect->left > pRect->right ||
        pRect->top > pRect->bottom) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("SetScissorRect");
    scissor_ = *pRect;
    return D3D_OK;
}

HRESULT Device::GetScissorRect(RECT* pRect) {
    if (pRect == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *pRect = scissor_;
    return D3D_OK;
}

// ---- Drawing ----------------------------------------------------------------------------------------

HRESULT Device::CheckDrawState(D3DPRIMITIVETYPE type) const {
    // The layer draws inside scenes only, and triangles only: no points or lines.
    if (!inScene_) {
        return D3DERR_INVALIDCALL;
    }
    if (type != D3DPT_TRIANGLELIST && type != D3DPT_TRIANGLESTRIP && type != D3DPT_TRIANGLEFAN) {
        return D3DERR_INVALIDCALL;
    }
    // Checked before the loop below, which reads the declaration's elements.
    if (!declaration_) {
        return D3DERR_INVALIDCALL;
    }
    // There is no fixed-function pipeline: both shader stages must be set.
    if (!vertexShader_ || !pixelShader_) {
        return D3DERR_INVALIDCALL;
    }
    // Every stream the declaration names needs a buffer, even if the vertex shader does not read
    // that element. The index is within range because CreateVertexDeclaration refused streams of
    // kStreams and above.
    for (const D3DVERTEXELEMENT9& element : declaration_->elements()) {
        if (!streams_[element.Stream].buffer) {
            return D3DERR_INVALIDCALL;
        }
    }
    // Draws fail while any bound vertex buffer is locked.
    for (const StreamBinding& stream : streams_) {
        if (stream.buffer && stream.buffer->storage().locked()) {
            return D3DERR_INVALIDCALL;
        }
    }
    const Surface& target = *renderTarget_.get();
    if (target.locked()) {
        return D3DERR_INVALIDCALL;
    }
    // A depth buffer smaller than the target cannot serve it.
    const bool depthTest = renderStates_[D3DRS_ZENABLE] != D3DZB_FALSE && depthStencil_;
    // Compared only while the depth test will actually run; with ZENABLE off, a bound depth
    // surface of any size does no harm. BuildPipeline decides on the depth test by the same
    // condition, and the two must stay alike, or a draw could use a depth buffer whose size was
    // never checked.
    if (depthTest && (depthStencil_->width() < target.width() || depthStencil_->height() < target.height())) {
        return D3DERR_INVALIDCALL;
    }
    return D3D_OK;
}

// Gathers the device's state for a single draw and expects CheckDrawState to have passed. The
// result points into the device's constants, buffers, shaders and drawSamplers_ without holding
// references, so it must not be kept beyond the draw or across a change of state.
raster::Pipeline Device::BuildPipeline() {
    raster::Pipeline pipeline{};
    pipeline.timeLimit = DrawTimeLimit();
    Surface& target = *renderTarget_.get();
    pipeline.color = ColorViewOf(target);
    pipeline.depthTest = renderStates_[D3DRS_ZENABLE] != D3DZB_FALSE && depthStencil_;
    if (pipeline.depthTest) {
        pipeline.depth = DepthViewOf(*depthStencil_.get());
    }
    pipeline.clip = ClipRect();
    pipeline.viewport = viewport_;
    pipeline.cull = D3DCULL(renderStates_[D3DRS_CULLMODE]);
    pipeline.depthFunc = D3DCMPFUNC(renderStates_[D3DRS_ZFUNC]);
    pipeline.depthWrite = renderStates_[D3DRS_ZWRITEENABLE] != FALSE;
    // Only the low four bits count, one per colour channel; higher bits the application may have
    // stored are ignored.
    pipeline.colorWriteMask = renderStates_[D3DRS_COLORWRITEENABLE] & 0xF;
    pipeline.alphaTest = renderStates_[D3DRS_ALPHATESTENABLE] != FALSE;
    pipeline.alphaFunc = D3DCMPFUNC(renderStates_[D3DRS_ALPHAFUNC]);
    // The reference is an 8-bit value brought to the 0 to 1 range of shader output: 0x80 becomes
    // 128 / 255, about 0.502.
    pipeline.alphaRef = float(renderStates_[D3DRS_ALPHAREF] & 0xFF) / 255.0f;

    // Bind declaration elements to the vertex shader's inputs by usage and usage index.
    const sm3::Program& vs = vertexShader_->program();
    // A declaration holds each pair of usage and index at most once, so the first match is the
    // only one and the search can stop. A shader input with no matching element gets no fetch, and
    // elements the shader does not declare are left out.
    for (const sm3::Declaration& input : vs.inputs()) {
        for (const D3DVERTEXELEMENT9& element : declaration_->elements()) {
            if (element.Usage == input.usage && element.UsageIndex == input.usageIndex) {
                pipeline.fetches.push_back(
                    raster::Fetch{input.reg, element.Stream, element.Offset, D3DDECLTYPE(element.Type)});
                break;
            }
        }
    }
    // Slots without a buffer keep the zeros from the pipeline's initialisation. The length goes
    // along with the bytes, so that the vertex fetch can tell where a buffer ends.
    for (UINT i = 0; i < kStreams; ++i) {
        const StreamBinding& binding = streams_[i];
        if (binding.buffer) {
            const BufferStorage& storage = binding.buffer->storage();
            pipeline.streams[i] = raster::Stream{storage.bytes(), storage.length(), binding.offset, binding.stride};
        }
    }
    pipeline.vertexShader = &vs;
    pipeline.pixelShader = &pixelShader_->program();
    pipeline.vertexConstants =
        raster::Constants{vertexConstants_.f, int(kVertexFloatConstants), vertexConstants_.i, vertexConstants_.b};
    pipeline.pixelConstants =
        raster::Constants{pixelConstants_.f, int(kPixelFloatConstants), pixelConstants_.i, pixelConstants_.b};
    // Only the samplers the programs declare are brought up to date: a texture set on a sampler the
    // draw never reads is not decoded for it.
    drawSamplers_ = {};
    // Both stages share one array: pixel sampler s sits in slot s, vertex sampler s in slot
    // kPixelSamplers + s. That is the numbering SamplerIndex uses for SetTexture and
    // SetSamplerState, so the three have to agree.
    for (const sm3::Program* program : {pipeline.pixelShader, pipeline.vertexShader}) {
        const bool pixel = program == pipeline.pixelShader;
        const UINT first = pixel ? 0 : kPixelSamplers;
        const UINT count = pixel ? kPixelSamplers : kVertexSamplers;
        for (UINT s = 0; s < count; ++s) {
            if (program->code().samplerTypes[s] != 0) {
                drawSamplers_[first + s] = SamplerForDraw(first + s);
            }
        }
    }
    // Each stage sees its own part of the array, starting at its sampler 0. The pointers lead into
    // a member and not a local, so they stay valid after this function returns.
    pipeline.pixelConstants.samplers = drawSamplers_.data();
    pipeline.pixelConstants.samplerCount = int(kPixelSamplers);
    pipeline.vertexConstants.samplers = drawSamplers_.data() + kPixelSamplers;
    pipeline.vertexConstants.samplerCount = int(kVertexSamplers);
    return pipeline;
}

void Device::Draw(const raster::Primitives& primitives) {
    // Once one draw has run over its time, the others of that frame are skipped, so a shader that
    // is far too slow costs one time limit per frame rather than one per draw. The calls still
    // return D3D_OK.
    if (dropDrawsUntilPresent_ || DrawsSkipped()) {
        return;
    }
    const raster::DrawEnd end = raster::Draw(BuildPipeline(), primitives);
    if (end == raster::DrawEnd::Done) {
        return;
    }
    dropDrawsUntilPresent_ = true;
    // Any end other than Done counts as a stop, and one outside the vertex stage is put down to
    // the pixel shader.
    const bool inVertices = end == raster::DrawEnd::StoppedInVertices;
    const std::vector<DWORD>& tokens = inVertices ? vertexShader_->tokens() : pixelShader_->tokens();
    // Asks only the shader that was stopped, so each shader is reported once and not again every
    // frame. Draws are already marked to be dropped by then, with or without a report.
    if (!(inVertices ? vertexShader_->FirstTimeStopped() : pixelShader_->FirstTimeStopped())) {
        return;
    }
    // The program shows no window of its own for this; standard error is where a developer looks.
    std::string shader = ShaderSourceOf(tokens.data(), tokens.size());
    // The source name is looked up by the shader's tokens. A shader with no known source is
    // described by its token count, so that the report still gives something to recognise it by.
    shader = shader.empty() ? "one compiled from no file known here, " + std::to_string(tokens.size()) + " tokens"
                            : "compiled from " + shader;
    const long long milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(DrawTimeLimit()).count();
    std::fprintf(stderr,
                 "Direct3D: a draw ran for more than %lld ms and was stopped in its %s shader (%s); the frame "
                 "shows what it drew, and the draws after it until Present are skipped\n",
                 milliseconds, inVertices ? "vertex" : "pixel", shader.c_str());
}

HRESULT Device::DrawPrimitive(D3DPRIMITIVETYPE PrimitiveType, UINT StartVertex, UINT PrimitiveCount) {
    // State is checked before the count, so a draw of nothing still reports missing shaders or an
    // unopened scene.
    const HRESULT state = CheckDrawState(PrimitiveType);
    if (FAILED(state)) {
        return state;
    }
    PLAN_CHECK("DrawPrimitive");
    // A draw of no primitives succeeds and never reaches the rasterizer. The planned failure above
    // still applies to it.
    if (PrimitiveCount == 0) {
        return D3D_OK;
    }
    raster::Primitives primitives{};
    primitives.type = PrimitiveType;
    primitives.count = PrimitiveCount;
    primitives.firstVertex = StartVertex;
    Draw(primitives);
    return D3D_OK;
}

HRESULT Device::DrawIndexedPrimitive(D3DPRIMITIVETYPE PrimitiveType, INT BaseVertexIndex, UINT, UINT, UINT startIndex,
                                     UINT primCount) {
    // MinVertexIndex and NumVertices are hints about the vertices used; every index is checked anyway.
    const HRESULT state = CheckDrawState(PrimitiveType);
    if (FAILED(state)) {
        return state;
    }
    // The index buffer is checked here because DrawPrimitive, which shares CheckDrawState, does
    // not need one.
    if (!indices_ || indices_->storage().locked()) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("DrawIndexedPrimitive");
    if (primCount == 0) {
        return D3D_OK;
    }
    raster::Primitives primitives{};
    primitives.type = PrimitiveType;
    primitives.count = primCount;
    // The buffer's length is passed with its start, since startIndex and primCount come from the
    // application and have not been compared with it here.
    primitives.indices = indices_->storage().bytes();
    primitives.indexBytes = indices_->storage().length();
    primitives.indexSize = indices_->indexSize();
    primitives.firstIndex = startIndex;
    // Signed, so the offset added to the indices may also be negative.
    primitives.baseVertex = BaseVertexIndex;
    Draw(primitives);
    return D3D_OK;
}

// ---- Declarations, streams, indices -----------------------------------------------------------------

HRESULT Device::CreateVertexDeclaration(const D3DVERTEXELEMENT9* pVertexElements,
                                        IDirect3DVertexDeclaration9** ppDecl) {
    if (pVertexElements == nullptr || ppDecl == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    std::vector<D3DVERTEXELEMENT9> elements;
    // The loop has no bound of its own because the array's length is unknown: the end marker,
    // stream 0xFF, stops it. Without a marker it stops at index MAXD3DDECLLENGTH, where only the
    // marker is still accepted, so a declaration may hold that many elements plus the marker. A
    // marker in first place gives an empty declaration.
    for (std::size_t i = 0;; ++i) {
        const D3DVERTEXELEMENT9& element = pVertexElements[i];
        if (element.Stream == 0xFF) {
            if (element.Type != D3DDECLTYPE_UNUSED) {
                return D3DERR_INVALIDCALL;
            }
            break;
        }
        // The type is tested as the byte it is before it is taken as a D3DDECLTYPE, which cannot hold 200.
        if (i >= MAXD3DDECLLENGTH || element.Stream >= kStreams || element.Type > D3DDECLTYPE_FLOAT16_4 ||
            raster::ElementSize(D3DDECLTYPE(element.Type)) == 0 || element.Method != D3DDECLMETHOD_DEFAULT ||
            element.Usage > MAXD3DDECLUSAGE || element.UsageIndex > MAXD3DDECLUSAGEINDEX || element.Offset % 4 != 0) {
            return D3DERR_INVALIDCALL;
        }
        // Two elements with the same usage and index would leave open which of them feeds a shader
        // input; BuildPipeline depends on there being only one.
        for (const D3DVERTEXELEMENT9& earlier : elements) {
            if (earlier.Usage == element.Usage && earlier.UsageIndex == element.UsageIndex) {
                return D3DERR_INVALIDCALL;
            }
        }
        elements.push_back(element);
    }
    PLAN_CHECK("CreateVertexDeclaration");
    *ppDecl = new VertexDeclaration(this, std::move(elements));
    return D3D_OK;
}

HRESULT Device::SetVertexDeclaration(IDirect3DVertexDeclaration9* pDecl) {
    return Rebind("SetVertexDeclaration", pDecl, declaration_);
}

HRESULT Device::GetVertexDeclaration(IDirect3DVertexDeclaration9** ppDecl) {
    return HandOutBound(declaration_, ppDecl);
}

HRESULT Device::SetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9* pStreamData, UINT OffsetInBytes,
                                UINT Stride) {
    if (StreamNumber >= kStreams) {
        return D3DERR_INVALIDCALL;
    }
    VertexBuffer* buffer = nullptr;
    // The offset is checked only when there is a buffer. Null empties the slot, and offset and
    // stride are stored all the same, so GetStreamSource returns the values last passed.
    if (pStreamData != nullptr) {
        buffer = Own<VertexBuffer>(pStreamData);
        if (buffer == nullptr || OffsetInBytes % 4 != 0) {
            return D3DERR_INVALIDCALL;
        }
    }
    PLAN_CHECK("SetStreamSource");
    streams_[StreamNumber].buffer.Set(buffer);
    streams_[StreamNumber].offset = OffsetInBytes;
    streams_[StreamNumber].stride = Stride;
    return D3D_OK;
}

HRESULT Device::GetStreamSource(UINT StreamNumber, IDirect3DVertexBuffer9** ppStreamData, UINT* pOffsetInBytes,
                                UINT* pStride) {
    // All three out pointers are required, and they are checked together so that none is written
    // when one is missing.
    if (StreamNumber >= kStreams || ppStreamData == nullptr || pOffsetInBytes == nullptr || pStride == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    const StreamBinding& stream = streams_[StreamNumber];
    if (stream.buffer) {
        stream.buffer->AddRef();
    }
    *ppStreamData = stream.buffer.get();
    *pOffsetInBytes = stream.offset;
    *pStride = stream.stride;
    return D3D_OK;
}

HRESULT Device::SetIndices(IDirect3DIndexBuffer9* pIndexData) { return Rebind("SetIndices", pIndexData, indices_); }

HRESULT Device::GetIndices(IDirect3DIndexBuffer9** ppIndexData) { return HandOutBound(indices_, ppIndexData); }

// ---- Shaders and their constants --------------------------------------------------------------------

HRESULT Device::CreateVertexShader(const DWORD* pFunction, IDirect3DVertexShader9** ppShader) {
    if (ppShader == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    std::vector<DWORD> tokens;
    // Only version 3.0 passes, because the first token must match exactly. Decoding happens at
    // creation, so a shader the interpreter cannot run fails here and not at its first draw.
    auto program = DecodeShader(pFunction, D3DVS_VERSION(3, 0), tokens);
    if (program == nullptr || program->stage() != sm3::Stage::Vertex) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("CreateVertexShader");
    *ppShader = new VertexShader(this, std::move(tokens), std::move(program));
    return D3D_OK;
}

// The pixel counterpart of CreateVertexShader: the version token tells the two stages apart, so
// vertex code passed here is refused before it is decoded.
HRESULT Device::CreatePixelShader(const DWORD* pFunction, IDirect3DPixelShader9** ppShader) {
    if (ppShader == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    std::vector<DWORD> tokens;
    auto program = DecodeShader(pFunction, D3DPS_VERSION(3, 0), tokens);
    if (program == nullptr || program->stage() != sm3::Stage::Pixel) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("CreatePixelShader");
    *ppShader = new PixelShader(this, std::move(tokens), std::move(program));
    return D3D_OK;
}

HRESULT Device::SetVertexShader(IDirect3DVertexShader9* pShader) {
    return Rebind("SetVertexShader", pShader, vertexShader_);
}

HRESULT Device::GetVertexShader(IDirect3DVertexShader9** ppShader) { return HandOutBound(vertexShader_, ppShader); }

HRESULT Device::SetPixelShader(IDirect3DPixelShader9* pShader) {
    return Rebind("SetPixelShader", pShader, pixelShader_);
}

HRESULT Device::GetPixelShader(IDirect3DPixelShader9** ppShader) { return HandOutBound(pixelShader_, ppShader); }

// The constants belong to the device and not to the shader: they keep their values when another
// shader is set. Vertex and pixel stages have separate registers, so register 0 of one is
// unrelated to register 0 of the other.
HRESULT Device::SetVertexShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) {
    return SetConstants("SetVertexShaderConstantF", vertexConstants_.f, kVertexFloatConstants, StartRegister,
                        pConstantData, Vector4fCount);
}
HRESULT Device::GetVertexShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) {
    return GetConstants<float>(vertexConstants_.f, kVertexFloatConstants, StartRegister, pConstantData, Vector4fCount);
}
HRESULT Device::SetVertexShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) {
    return SetConstants("SetVertexShaderConstantI", vertexConstants_.i, kIntegerConstants, StartRegister, pConstantData,
                        Vector4iCount);
}
HRESULT Device::GetVertexShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) {
    return GetConstants<int>(vertexConstants_.i, kIntegerConstants, StartRegister, pConstantData, Vector4iCount);
}
HRESULT Device::SetVertexShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) {
    return SetBools("SetVertexShaderConstantB", vertexConstants_.b, StartRegister, pConstantData, BoolCount);
}
HRESULT Device::GetVertexShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) {
    return GetBools(vertexConstants_.b, StartRegister, pConstantData, BoolCount);
}
HRESULT Device::SetPixelShaderConstantF(UINT StartRegister, const float* pConstantData, UINT Vector4fCount) {
    return SetConstants("SetPixelShaderConstantF", pixelConstants_.f, kPixelFloatConstants, StartRegister,
                        pConstantData, Vector4fCount);
}
HRESULT Device::GetPixelShaderConstantF(UINT StartRegister, float* pConstantData, UINT Vector4fCount) {
    return GetConstants<float>(pixelConstants_.f, kPixelFloatConstants, StartRegister, pConstantData, Vector4fCount);
}
HRESULT Device::SetPixelShaderConstantI(UINT StartRegister, const int* pConstantData, UINT Vector4iCount) {
    return SetConstants("SetPixelShaderConstantI", pixelConstants_.i, kIntegerConstants, StartRegister, pConstantData,
                        Vector4iCount);
}
HRESULT Device::GetPixelShaderConstantI(UINT StartRegister, int* pConstantData, UINT Vector4iCount) {
    return GetConstants<int>(pixelConstants_.i, kIntegerConstants, StartRegister, pConstantData, Vector4iCount);
}
HRESULT Device::SetPixelShaderConstantB(UINT StartRegister, const BOOL* pConstantData, UINT BoolCount) {
    return SetBools("SetPixelShaderConstantB", pixelConstants_.b, StartRegister, pConstantData, BoolCount);
}
HRESULT Device::GetPixelShaderConstantB(UINT StartRegister, BOOL* pConstantData, UINT BoolCount) {
    return GetBools(pixelConstants_.b, StartRegister, pConstantData, BoolCount);
}

// ---- Textures and samplers --------------------------------------------------------------------------

namespace {

// Other usages are refused, so a texture cannot be created as a render target or a depth buffer.
constexpr DWORD kTextureUsages = D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP;

// Usage and pool together, as the documentation allows them: dynamic textures are never managed, and
// generated levels need a pool the device itself can write.
bool ValidTexturePool(D3DPOOL pool, DWORD usage) {
    if (pool != D3DPOOL_DEFAULT && pool != D3DPOOL_MANAGED && pool != D3DPOOL_SYSTEMMEM && pool != D3DPOOL_SCRATCH) {
        return false;
    }
    if ((usage & D3DUSAGE_DYNAMIC) != 0 && (pool == D3DPOOL_MANAGED || pool == D3DPOOL_SCRATCH)) {
        return false;
    }
    return !((usage & D3DUSAGE_AUTOGENMIPMAP) != 0 && (pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH));
}

// The checks every texture creation shares: usage, pool, format and the number of levels asked for.
// `levels` becomes the number made.
bool ValidTextureRequest(DWORD usage, D3DFORMAT format, D3DPOOL pool, UINT width, UINT height, UINT depth,
                         UINT& levels) {
    if ((usage & ~kTextureUsages) != 0 || !ValidTexturePool(pool, usage) || !IsTextureFormat(format)) {
        return false;
    }
    // The full chain halves the size until every side is 1: a 256x64 texture has nine levels, from
    // 256x64 to 1x1. The sizes must be known to be non-zero by now, which is why the callers test
    // them before they call this.
    const UINT full = FullChainLength(width, height, depth);
    if ((usage & D3DUSAGE_AUTOGENMIPMAP) != 0) {
        // Generated levels: the application asks for one level or the chain, and sees one.
        if (levels > 1) {
            return false;
        }
        // All levels are made although the application asked for 0 or 1, since the generated ones
        // need their storage.
        levels = full;
        return true;
    }
    if (levels > full) {
        return false;
    }
    // Zero stands for the whole chain. The callers pass their own by-value Levels, so from here on
    // they work with the real count while the application's variable is untouched.
    if (levels == 0) {
        levels = full;
    }
    return true;
}

// Tests two sizes against the limit: the texels in their own format, and the float copy that is
// kept for sampling. An 8x2 texture with four levels counts 8x2, 4x1, 2x1 and 1x1; the lower bound
// of 1 stops the short side from reaching 0 and dropping out of the sum. For a volume the number
// of slices halves too.
bool FitsTexture(D3DFORMAT format, UINT width, UINT height, UINT depth, UINT levels, int faces) {
    std::size_t raw = 0;
    for (UINT level = 0; level < levels; ++level) {
        const UINT w = std::max(1u, width >> level), h = std::max(1u, height >> level);
        raw += RowPitchOf(format, w) * RowCountOf(format, h) * std::max(1u, depth >> level);
    }
    return FitsOneResource(raw * faces) && FitsOneResource(FloatCopyBytes(width, height, depth, levels, faces));
}

// The sampler slot of a stage number, or -1 for a number that names no sampler of this device.
int SamplerIndex(DWORD stage) {
    // Vertex samplers are numbered from D3DVERTEXTEXTURESAMPLER0, which is 257, and follow the
    // pixel samplers in the array: 257 becomes kPixelSamplers, 258 the slot after it. The
    // displacement map sampler, 256, falls between the ranges and gives -1.
    if (stage < kPixelSamplers) {
        return int(stage);
    }
    if (stage >= D3DVERTEXTEXTURESAMPLER0 && stage <= D3DVERTEXTEXTURESAMPLER3) {
        return int(kPixelSamplers + (stage - D3DVERTEXTEXTURESAMPLER0));
    }
    return -1;
}

// The enumeration has a gap: 0 to 3 run from none to anisotropic, 6 and 7 are the two quad
// filters, and 4 and 5 are refused.
bool ValidFilter(DWORD value) {
    return value <= D3DTEXF_ANISOTROPIC || value == D3DTEXF_PYRAMIDALQUAD || value == D3DTEXF_GAUSSIANQUAD;
}

bool ValidSamplerValue(D3DSAMPLERSTATETYPE type, DWORD value) {
    switch (type) {
        case D3DSAMP_ADDRESSU:
        case D3DSAMP_ADDRESSV:
        case D3DSAMP_ADDRESSW: return value >= D3DTADDRESS_WRAP && value <= D3DTADDRESS_MIRRORONCE;
        case D3DSAMP_MAGFILTER:
        case D3DSAMP_MINFILTER: return ValidFilter(value);
        // Between levels only none, point and linear exist, so the anisotropic and quad filters
        // are refused here although ValidFilter accepts them for the other two.
        case D3DSAMP_MIPFILTER: return value <= D3DTEXF_LINEAR;
        // The remaining states take any value. Where an odd one would matter, SamplerForDraw
        // corrects it, as with the bias and the anisotropy.
        default: return true;
    }
}

// The two quad filters are sampled as linear, while GetSamplerState still returns the value that
// was set.
sm3::Filter FilterOf(DWORD value) {
    switch (value) {
        case D3DTEXF_LINEAR:
        case D3DTEXF_PYRAMIDALQUAD:
        case D3DTEXF_GAUSSIANQUAD: return sm3::Filter::Linear;
        case D3DTEXF_ANISOTROPIC: return sm3::Filter::Anisotropic;
        // No filter at all is no state a magnification or minification can have; it reads as point.
        default: return sm3::Filter::Point;
    }
}

// Wrap is the default branch. ValidSamplerValue lets through nothing beyond the five modes, so no
// unknown value ends up there.
sm3::Address AddressOf(DWORD value) {
    switch (value) {
        case D3DTADDRESS_MIRROR: return sm3::Address::Mirror;
        case D3DTADDRESS_CLAMP: return sm3::Address::Clamp;
        case D3DTADDRESS_BORDER: return sm3::Address::Border;
        case D3DTADDRESS_MIRRORONCE: return sm3::Address::MirrorOnce;
        default: return sm3::Address::Wrap;
    }
}

// The reverse of FloatBits, for sampler states that carry a float in a DWORD: 0xBF800000 reads as
// -1.0f.
float BitsToFloat(DWORD bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

}  // namespace

HRESULT Device::CreateTexture(UINT Width, UINT Height, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                              IDirect3DTexture9** ppTexture, HANDLE* pSharedHandle) {
    // ValidSize comes before ValidTextureRequest, which works out the chain from these sizes and
    // writes the number of levels to be made back into Levels.
    if (ppTexture == nullptr || pSharedHandle != nullptr || !ValidSize(Width, Height) ||
        !ValidTextureRequest(Usage, Format, Pool, Width, Height, 1, Levels)) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("CreateTexture");
    if (!FitsTexture(Format, Width, Height, 1, Levels, 1)) {
        return OutOfMemoryFor(Pool);
    }
    auto* texture = new (std::nothrow) Texture(this, Width, Height, Levels, Usage, Format, Pool);
    return HandOutCreated(texture, texture != nullptr && texture->allocated(), Pool, ppTexture);
}

HRESULT Device::CreateCubeTexture(UINT EdgeLength, UINT Levels, DWORD Usage, D3DFORMAT Format, D3DPOOL Pool,
                                  IDirect3DCubeTexture9** ppCubeTexture, HANDLE* pSharedHandle) {
    if (ppCubeTexture == nullptr || pSharedHandle != nullptr || !ValidSize(EdgeLength, EdgeLength) ||
        !ValidTextureRequest(Usage, Format, Pool, EdgeLength, EdgeLength, 1, Levels)) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("CreateCubeTexture");
    // The last argument counts the six faces, each of which has its own chain.
    if (!FitsTexture(Format, EdgeLength, EdgeLength, 1, Levels, 6)) {
        return OutOfMemoryFor(Pool);
    }
    auto* texture = new (std::nothrow) CubeTexture(this, EdgeLength, Levels, Usage, Format, Pool);
    return HandOutCreated(texture, texture != nullptr && texture->allocated(), Pool, ppCubeTexture);
}

HRESULT Device::CreateVolumeTexture(UINT Width, UINT Height, UINT Depth, UINT Levels, DWORD Usage, D3DFORMAT Format,
                                    D3DPOOL Pool, IDirect3DVolumeTexture9** ppVolumeTexture, HANDLE* pSharedHandle) {
    // Volumes have a limit of their own, applied to each of the three sides. Depth is passed on as
    // a real third size here, while the flat and cube textures pass 1.
    const auto inRange = [](UINT size) { return size > 0 && size <= kMaxVolumeSize; };
    if (ppVolumeTexture == nullptr || pSharedHandle != nullptr || !inRange(Width) || !inRange(Height) ||
        !inRange(Depth) || !ValidTextureRequest(Usage, Format, Pool, Width, Height, Depth, Levels)) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("CreateVolumeTexture");
    if (!FitsTexture(Format, Width, Height, Depth, Levels, 1)) {
        return OutOfMemoryFor(Pool);
    }
    auto* texture = new (std::nothrow) VolumeTexture(this, Width, Height, Depth, Levels, Usage, Format, Pool);
    return HandOutCreated(texture, texture != nullptr && texture->allocated(), Pool, ppVolumeTexture);
}

HRESULT Device::UpdateTexture(IDirect3DBaseTexture9* pSourceTexture, IDirect3DBaseTexture9* pDestinationTexture) {
    SampledTexture* source = OwnTexture(pSourceTexture);
    SampledTexture* destination = OwnTexture(pDestinationTexture);
    // The copy goes one way, from system memory to the default pool, between two textures of the
    // same kind and format that both belong to this device.
    if (source == nullptr || destination == nullptr || source == destination || source->owningDevice() != this ||
        destination->owningDevice() != this || source->pool() != D3DPOOL_SYSTEMMEM ||
        destination->pool() != D3DPOOL_DEFAULT || source->kind() != destination->kind() ||
        source->levels().format() != destination->levels().format()) {
        return D3DERR_INVALIDCALL;
    }
    // Only the largest levels are compared here. The number of levels may differ; whether the
    // chains can be copied is left to CopyLevelsFrom, whose refusal becomes an invalid call.
    const TextureStore::Image& top = destination->levels().image(0, 0);
    const TextureStore::Image& sourceTop = source->levels().image(0, 0);
    if (top.width != sourceTop.width || top.height != sourceTop.height || top.depth != sourceTop.depth) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("UpdateTexture");
    return destination->levels().CopyLevelsFrom(source->levels()) ? D3D_OK : D3DERR_INVALIDCALL;
}

HRESULT Device::SetTexture(DWORD Stage, IDirect3DBaseTexture9* pTexture) {
    const int index = SamplerIndex(Stage);
    if (index < 0) {
        return D3DERR_INVALIDCALL;
    }
    SampledTexture* texture = nullptr;
    if (pTexture != nullptr) {
        texture = OwnTexture(pTexture);
        // Only what the device can sample from: its own textures, in the default or the managed pool.
        if (texture == nullptr || texture->owningDevice() != this ||
            (texture->pool() != D3DPOOL_DEFAULT && texture->pool() != D3DPOOL_MANAGED)) {
            return D3DERR_INVALIDCALL;
        }
    }
    PLAN_CHECK("SetTexture");
    SamplerSlot& slot = samplers_[index];
    // The new texture is held before the old one is dropped. If the same texture is set again
    // after the application released it, dropping first could destroy it just before it is stored.
    if (texture != nullptr) {
        texture->HoldForSampler();
    }
    if (slot.texture != nullptr) {
        slot.texture->DropFromSampler();
    }
    slot.texture = texture;
    return D3D_OK;
}

HRESULT Device::GetTexture(DWORD Stage, IDirect3DBaseTexture9** ppTexture) {
    const int index = SamplerIndex(Stage);
    if (index < 0 || ppTexture == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    SampledTexture* texture = samplers_[index].texture;
    // The slot stores the device's own texture class, so the pointer is turned back into the
    // interface first. The caller's reference is separate from the sampler's hold; an empty slot
    // gives null and D3D_OK.
    IDirect3DBaseTexture9* out = texture != nullptr ? texture->AsInterface() : nullptr;
    if (out != nullptr) {
        out->AddRef();
    }
    *ppTexture = out;
    return D3D_OK;
}

HRESULT Device::SetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD Value) {
    const int index = SamplerIndex(Sampler);
    // The type is used as an index into the slot's states, so both ends of its range are tested
    // first. ValidSamplerValue runs after that and sees known types only.
    if (index < 0 || Type < D3DSAMP_ADDRESSU || Type > D3DSAMP_DMAPOFFSET || !ValidSamplerValue(Type, Value)) {
        return D3DERR_INVALIDCALL;
    }
    PLAN_CHECK("SetSamplerState");
    samplers_[index].states[Type] = Value;
    return D3D_OK;
}

HRESULT Device::GetSamplerState(DWORD Sampler, D3DSAMPLERSTATETYPE Type, DWORD* pValue) {
    const int index = SamplerIndex(Sampler);
    if (index < 0 || Type < D3DSAMP_ADDRESSU || Type > D3DSAMP_DMAPOFFSET || pValue == nullptr) {
        return D3DERR_INVALIDCALL;
    }
    *pValue = samplers_[index].states[Type];
    return D3D_OK;
}

// Translates one slot's raw states into what the shader interpreter samples with. BuildPipeline
// calls it per draw and only for declared samplers, so state changes between draws are picked up
// without any tracking.
sm3::SamplerBinding Device::SamplerForDraw(UINT index) {
    const SamplerSlot& slot = samplers_[index];
    sm3::SamplerBinding binding;
    sm3::SamplerState& state = binding.state;
    const auto& s = slot.states;
    state.mag = FilterOf(s[D3DSAMP_MAGFILTER]);
    state.min = FilterOf(s[D3DSAMP_MINFILTER]);
    state.mip = s[D3DSAMP_MIPFILTER] == D3DTEXF_POINT    ? sm3::Filter::Point
                : s[D3DSAMP_MIPFILTER] == D3DTEXF_LINEAR ? sm3::Filter::Linear
                                                         : sm3::Filter::None;
    state.u = AddressOf(s[D3DSAMP_ADDRESSU]);
    state.v = AddressOf(s[D3DSAMP_ADDRESSV]);
    state.w = AddressOf(s[D3DSAMP_ADDRESSW]);
    // A D3DCOLOR is packed as alpha, red, green, blue from the top byte down, while the border is
    // stored red first. 0xFF804000 becomes about 0.502, 0.251, 0 and 1.
    const D3DCOLOR border = s[D3DSAMP_BORDERCOLOR];
    state.border[0] = float((border >> 16) & 0xFF) / 255.0f;
    state.border[1] = float((border >> 8) & 0xFF) / 255.0f;
    state.border[2] = float(border & 0xFF) / 255.0f;
    state.border[3] = float(border >> 24) / 255.0f;
    const float bias = BitsToFloat(s[D3DSAMP_MIPMAPLODBIAS]);
    // The application may store any bit pattern, so an infinity or NaN is replaced by no bias
    // before it can enter the choice of level.
    state.lodBias = std::isfinite(bias) ? bias : 0.0f;
    // Brought into 1 to 16: a stored 0 acts as 1, and 64 as 16.
    state.maxAnisotropy = int(std::clamp<DWORD>(s[D3DSAMP_MAXANISOTROPY], 1, 16));
    state.srgb = s[D3DSAMP_SRGBTEXTURE] != 0;
    // With no texture set, the states are still filled in and the binding keeps its initial
    // texture value.
    if (slot.texture != nullptr) {
        binding.texture = &slot.texture->Sampled();
        const DWORD last = DWORD(binding.texture->levelCount - 1);
        // The more restrictive of the sampler's largest level and the texture's own LOD applies,
        // and never beyond the last level. With nine levels, a sampler value of 2 and an LOD of 3
        // give level 3; a sampler value of 20 gives level 8.
        state.firstLevel = int(std::min(last, std::max(s[D3DSAMP_MAXMIPLEVEL], DWORD(slot.texture->lod()))));
    }
    return binding;
}

}  // namespace d3d9
