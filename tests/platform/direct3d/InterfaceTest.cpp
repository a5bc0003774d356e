// The interface and the device as objects: creation and its checks, reference counts, scenes, Present
// and the test controls.
#include <SDL.h>

#include <functional>

#include "platform/windows/DeviceWindowServices.hpp"
#include "tests/platform/direct3d/DeviceTest.hpp"

namespace d3d9_tests {
namespace {

// ---- Direct3DCreate9 --------------------------------------------------------------------------------

TEST(Direct3DCreate9Test, AcceptsTheSdkVersionWithOrWithoutTheDebugBit) {
    // Runs without the DeviceTest fixture, whose interface and device would count as live objects.
    // That is why the counts below can be exact: 1 while an interface exists and 0 after its
    // release.
    d3d9::test::Reset();
    struct Case {
        UINT version;
        bool made;
    };
    // The top bit asks for the debug runtime and is set aside before the version is compared:
    // 0x80000020 leaves 32 and is accepted, while 0x80000000 alone leaves 0 and is refused.
    const Case cases[] = {{32, true}, {32 | 0x80000000u, true}, {31, false}, {33, false},
                          {0, false}, {0x80000000u, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.version);
        IDirect3D9* direct3D = Direct3DCreate9(c.version);
        EXPECT_EQ(direct3D != nullptr, c.made);
        if (direct3D != nullptr) {
            EXPECT_EQ(d3d9::test::LiveObjects(), 1);
            EXPECT_EQ(direct3D->Release(), 0u);
        }
        // Checked for refused versions too, so a failed call may not leave a half-made interface
        // behind.
        EXPECT_EQ(d3d9::test::LiveObjects(), 0);
    }
}

TEST(Direct3DCreate9Test, APlannedFailureGivesNullOnceOnTheNthCall) {
    d3d9::test::Reset();
    // The last argument picks the call that fails, counted from here: the first call succeeds, the
    // second gives null, and the third succeeds again because the plan is used up.
    d3d9::test::FailCall("Direct3DCreate9", E_FAIL, 2);
    IDirect3D9* first = Direct3DCreate9(D3D_SDK_VERSION);
    IDirect3D9* second = Direct3DCreate9(D3D_SDK_VERSION);
    IDirect3D9* third = Direct3DCreate9(D3D_SDK_VERSION);
    EXPECT_NE(first, nullptr);
    EXPECT_EQ(second, nullptr);
    EXPECT_NE(third, nullptr);
    // The null check lets the test go on to the final count even when one of the expectations
    // above has failed.
    for (IDirect3D9* made : {first, third}) {
        if (made != nullptr) made->Release();
    }
    EXPECT_EQ(d3d9::test::LiveObjects(), 0);
}

// ---- CreateDevice -----------------------------------------------------------------------------------

class CreateDeviceTest : public DeviceTest {};

// Each case takes a set of arguments that would make a device and spoils it in one respect. Two
// results are told apart: D3DERR_INVALIDCALL for requests that break the rules, and
// D3DERR_NOTAVAILABLE for well-formed ones that this device does not offer, such as full screen or
// a D24S8 depth buffer.
TEST_F(CreateDeviceTest, RefusesWhatTheDocumentationRefuses) {
    struct Case {
        const char* name;
        // Gets the arguments by reference, so a case can change whichever of them it needs and
        // leave the others valid.
        std::function<void(UINT& adapter, D3DDEVTYPE& type, HWND& focus, DWORD& flags, D3DPRESENT_PARAMETERS& p)> spoil;
        HRESULT expected;
    };
    HWND window = window_;
    const Case cases[] = {
        {"no focus and no device window",
         [](UINT&, D3DDEVTYPE&, HWND& f, DWORD&, D3DPRESENT_PARAMETERS& p) {
             // Both handles have to go, since either can stand in for the other; a device with a
             // focus window and no device window is accepted in a later test.
             f = nullptr;
             p.hDeviceWindow = nullptr;
         },
         D3DERR_INVALIDCALL},
        {"no vertex processing flag",
         [](UINT&, D3DDEVTYPE&, HWND&, DWORD& flags, D3DPRESENT_PARAMETERS&) { flags = D3DCREATE_FPU_PRESERVE; },
         D3DERR_INVALIDCALL},
        {"software and hardware",
         [](UINT&, D3DDEVTYPE&, HWND&, DWORD& flags, D3DPRESENT_PARAMETERS&) {
             // The vertex processing flags exclude one another. The next case sets all three: 0xE0
             // is 0x20 (software), 0x40 (hardware) and 0x80 (mixed).
             flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING | D3DCREATE_HARDWARE_VERTEXPROCESSING;
         },
         D3DERR_INVALIDCALL},
        {"all three", [](UINT&, D3DDEVTYPE&, HWND&, DWORD& flags, D3DPRESENT_PARAMETERS&) { flags = 0xE0; },
         D3DERR_INVALIDCALL},
        {"second adapter", [](UINT& adapter, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS&) { adapter = 1; },
         D3DERR_INVALIDCALL},
        {"unknown device type",
         [](UINT&, D3DDEVTYPE& type, HWND&, DWORD&, D3DPRESENT_PARAMETERS&) { type = D3DDEVTYPE(9); },
         D3DERR_INVALIDCALL},
        {"software device type",
         [](UINT&, D3DDEVTYPE& type, HWND&, DWORD&, D3DPRESENT_PARAMETERS&) { type = D3DDEVTYPE_SW; },
         D3DERR_NOTAVAILABLE},
        {"full screen", [](UINT&, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS& p) { p.Windowed = FALSE; },
         D3DERR_NOTAVAILABLE},
        {"refresh rate when windowed",
         [](UINT&, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS& p) { p.FullScreen_RefreshRateInHz = 60; },
         D3DERR_INVALIDCALL},
        {"multisampling with the flip swap effect",
         [](UINT&, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS& p) {
             // Multisampling goes together with D3DSWAPEFFECT_DISCARD, so choosing the flip effect
             // is what makes this combination invalid.
             p.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES;
             p.SwapEffect = D3DSWAPEFFECT_FLIP;
         },
         D3DERR_INVALIDCALL},
        {"multisample quality without multisampling",
         [](UINT&, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS& p) { p.MultiSampleQuality = 1; },
         D3DERR_INVALIDCALL},
        {"copy swap effect with two back buffers",
         [](UINT&, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS& p) {
             // The copy effect works with a single back buffer, so the count of 2 conflicts with
             // it. The next case passes the general limit of three.
             p.SwapEffect = D3DSWAPEFFECT_COPY;
             p.BackBufferCount = 2;
         },
         D3DERR_INVALIDCALL},
        {"four back buffers",
         [](UINT&, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS& p) { p.BackBufferCount = 4; },
         D3DERR_INVALIDCALL},
        {"unknown swap effect",
         [](UINT&, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS& p) { p.SwapEffect = D3DSWAPEFFECT(0); },
         D3DERR_INVALIDCALL},
        {"depth buffer of a colour format",
         [](UINT&, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS& p) {
             p.AutoDepthStencilFormat = D3DFMT_X8R8G8B8;
         },
         D3DERR_INVALIDCALL},
        {"depth format the device does not keep",
         [](UINT&, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS& p) { p.AutoDepthStencilFormat = D3DFMT_D24S8; },
         D3DERR_NOTAVAILABLE},
        {"back buffer of a depth format",
         [](UINT&, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS& p) { p.BackBufferFormat = D3DFMT_D16; },
         D3DERR_INVALIDCALL},
        {"two refreshes per frame",
         [](UINT&, D3DDEVTYPE&, HWND&, DWORD&, D3DPRESENT_PARAMETERS& p) {
             p.PresentationInterval = D3DPRESENT_INTERVAL_TWO;
         },
         D3DERR_INVALIDCALL},
        {"a window handle that is no window",
         [](UINT&, D3DDEVTYPE&, HWND& f, DWORD&, D3DPRESENT_PARAMETERS& p) {
             // Both handles get the made-up value, so that no real window is left to fall back on.
             f = reinterpret_cast<HWND>(0x1234);
             p.hDeviceWindow = f;
         },
         D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UINT adapter = D3DADAPTER_DEFAULT;
        D3DDEVTYPE type = D3DDEVTYPE_HAL;
        HWND focus = window;
        DWORD flags = D3DCREATE_HARDWARE_VERTEXPROCESSING;
        // Built anew for each case: CreateDevice may write into the parameters, and the changes of
        // one case must not reach the next.
        D3DPRESENT_PARAMETERS parameters = DemoParameters(window);
        c.spoil(adapter, type, focus, flags, parameters);
        // A marker that is compared and never followed. If CreateDevice stored even a null on
        // failure, the check below would notice.
        IDirect3DDevice9* device = reinterpret_cast<IDirect3DDevice9*>(0x1);
        EXPECT_EQ(direct3D_->CreateDevice(adapter, type, focus, flags, &parameters, &device), c.expected);
        EXPECT_EQ(device, reinterpret_cast<IDirect3DDevice9*>(0x1)) << "nothing written on failure";
    }
    D3DPRESENT_PARAMETERS parameters = DemoParameters(window);
    // The fixture's own device_ serves as the output here. It keeps its value because a refused
    // call writes nothing; otherwise the fixture would lose its device.
    EXPECT_EQ(
        direct3D_->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, nullptr, &device_),
        D3DERR_INVALIDCALL);
    EXPECT_EQ(
        direct3D_->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, nullptr),
        D3DERR_INVALIDCALL);
}

TEST_F(CreateDeviceTest, EachVertexProcessingFlagAloneIsAcceptedAndReportedBack) {
    // The third entry adds D3DCREATE_FPU_PRESERVE to the mixed flag, to show that flags unrelated
    // to vertex processing are accepted beside it and reported back unchanged.
    for (DWORD flag : {D3DCREATE_SOFTWARE_VERTEXPROCESSING, D3DCREATE_HARDWARE_VERTEXPROCESSING,
                       D3DCREATE_MIXED_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE}) {
        SCOPED_TRACE(flag);
        D3DPRESENT_PARAMETERS parameters = DemoParameters(nullptr);  // the focus window serves
        IDirect3DDevice9* device = nullptr;
        ASSERT_EQ(direct3D_->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window_, flag, &parameters, &device),
                  D3D_OK);
        D3DDEVICE_CREATION_PARAMETERS creation{};
        EXPECT_EQ(device->GetCreationParameters(&creation), D3D_OK);
        EXPECT_EQ(creation.AdapterOrdinal, 0u);
        EXPECT_EQ(creation.DeviceType, D3DDEVTYPE_HAL);
        EXPECT_EQ(creation.hFocusWindow, window_);
        EXPECT_EQ(creation.BehaviorFlags, flag);
        EXPECT_EQ(device->GetCreationParameters(nullptr), D3DERR_INVALIDCALL);
        // Reaching 0 shows that neither CreateDevice nor GetCreationParameters left an extra
        // reference on the device, and it removes the device before the next flag is tried.
        EXPECT_EQ(device->Release(), 0u);
    }
}

TEST_F(CreateDeviceTest, FillsInTheParametersLeftZero) {
    // All fields start at zero; the three set below are enough for a windowed device. Size, buffer
    // count and format stay 0 for CreateDevice to fill in, and no automatic depth buffer is
    // requested.
    D3DPRESENT_PARAMETERS parameters{};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.hDeviceWindow = window_;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(
        direct3D_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device),
        D3D_OK);
    // A client rectangle starts at (0,0), so right and bottom are its width and height. These
    // become the back buffer size when the parameters give none.
    RECT client{};
    ASSERT_TRUE(GetClientRect(window_, &client));
    EXPECT_EQ(parameters.BackBufferWidth, UINT(client.right));
    EXPECT_EQ(parameters.BackBufferHeight, UINT(client.bottom));
    EXPECT_EQ(parameters.BackBufferCount, 1u);
    EXPECT_EQ(parameters.BackBufferFormat, D3DFMT_X8R8G8B8);
    // The 99 is no valid value of this state, so it cannot be mistaken for an answer of the
    // getter.
    DWORD zEnable = 99;
    EXPECT_EQ(device->GetRenderState(D3DRS_ZENABLE, &zEnable), D3D_OK);
    EXPECT_EQ(zEnable, DWORD(D3DZB_FALSE)) << "no automatic depth buffer was asked for";
    // Starts as a non-null marker because this getter, unlike a refused CreateDevice, does write
    // on failure: it sets the pointer to null along with D3DERR_NOTFOUND.
    IDirect3DSurface9* depth = reinterpret_cast<IDirect3DSurface9*>(0x1);
    EXPECT_EQ(device->GetDepthStencilSurface(&depth), D3DERR_NOTFOUND);
    EXPECT_EQ(depth, nullptr);
    device->Release();
}

TEST_F(CreateDeviceTest, APlannedFailureReturnsItsResultAndMakesNothing) {
    // Without a count, the plan applies to the next call of that name. The fixture has made its
    // own device by then, so the call below is the one that fails.
    d3d9::test::FailCall("CreateDevice", D3DERR_NOTAVAILABLE);
    const long before = d3d9::test::LiveObjects();
    D3DPRESENT_PARAMETERS parameters = DemoParameters(window_);
    IDirect3DDevice9* device = nullptr;
    EXPECT_EQ(
        direct3D_->CreateDevice(0, D3DDEVTYPE_HAL, window_, D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device),
        D3DERR_NOTAVAILABLE);
    EXPECT_EQ(device, nullptr);
    // The count is compared with the one before the call, because the fixture's interface and
    // device are already part of it.
    EXPECT_EQ(d3d9::test::LiveObjects(), before);
}

// ---- Reference counts -------------------------------------------------------------------------------

class ReferenceCountTest : public DeviceTest {};

TEST_F(ReferenceCountTest, AddRefAndReleaseReturnTheNewCount) {
    // The fixture holds the one reference from CreateDevice, hence 2 after the first AddRef.
    EXPECT_EQ(device_->AddRef(), 2u);
    EXPECT_EQ(device_->AddRef(), 3u);
    EXPECT_EQ(device_->Release(), 2u);
    EXPECT_EQ(device_->Release(), 1u);
    IDirect3DVertexBuffer9* buffer = nullptr;
    ASSERT_EQ(device_->CreateVertexBuffer(64, 0, 0, D3DPOOL_DEFAULT, &buffer, nullptr), D3D_OK);
    EXPECT_EQ(buffer->AddRef(), 2u);
    EXPECT_EQ(buffer->Release(), 1u);
    // The device and the interface each, and the buffer.
    EXPECT_EQ(d3d9::test::LiveObjects(), 3);
    EXPECT_EQ(buffer->Release(), 0u);
    EXPECT_EQ(d3d9::test::LiveObjects(), 2);
}

// Created objects keep their device alive, and the device keeps the interface alive, so the last
// of them to go takes the rest along. The declaration and both buffers are bound as well as
// created, which shows that binding adds no reference that would make the chain circular.
TEST_F(ReferenceCountTest, ObjectsOutliveTheReleaseOfTheirDeviceAndInterface) {
    // The order a process meets at exit: device and interface released first, meshes' objects after.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    IDirect3DVertexBuffer9* vertices = nullptr;
    IDirect3DIndexBuffer9* indices = nullptr;
    ASSERT_EQ(device_->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    ASSERT_EQ(device_->SetVertexDeclaration(declaration), D3D_OK);
    ASSERT_EQ(device_->CreateVertexBuffer(128, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vertices, nullptr), D3D_OK);
    ASSERT_EQ(device_->CreateIndexBuffer(144, D3DUSAGE_WRITEONLY, D3DFMT_INDEX32, D3DPOOL_DEFAULT, &indices, nullptr),
              D3D_OK);
    ASSERT_EQ(device_->SetStreamSource(0, vertices, 0, 16), D3D_OK);
    ASSERT_EQ(device_->SetIndices(indices), D3D_OK);

    EXPECT_GT(device_->Release(), 0u) << "its objects still hold the device";
    // The fixture's reference is gone although the device lives on. Clearing the member, as with
    // direct3D_ below, keeps that reference from being given back twice.
    device_ = nullptr;
    EXPECT_EQ(direct3D_->Release(), 1u) << "the device holds the interface";
    direct3D_ = nullptr;
    // The interface, the device, the declaration and the two buffers.
    EXPECT_EQ(d3d9::test::LiveObjects(), 5);

    D3DVERTEXBUFFER_DESC description{};
    // A call on the buffer has to work while its creator is held by nothing but its own objects.
    EXPECT_EQ(vertices->GetDesc(&description), D3D_OK);
    EXPECT_EQ(description.Size, 128u);
    // Returns 0 although the buffer is still the device's stream source, because the binding is
    // not part of the count the application sees.
    EXPECT_EQ(vertices->Release(), 0u);
    EXPECT_EQ(indices->Release(), 0u);
    EXPECT_EQ(d3d9::test::LiveObjects(), 3) << "the declaration, and the device and interface it holds";
    // The last object standing: its release lets go of the device, which in turn lets go of the
    // interface, and the count drops from 3 to 0 in one step.
    EXPECT_EQ(declaration->Release(), 0u);
    EXPECT_EQ(d3d9::test::LiveObjects(), 0);
}

TEST_F(ReferenceCountTest, GettersHandOutAReferenceEach) {
    IDirect3DSurface9* backBuffer = nullptr;
    ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), D3D_OK);
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(device_->GetRenderTarget(0, &target), D3D_OK);
    // The back buffer is the initial render target, so two different getters hand out the same
    // object. This is why the first Release below returns 1 and the second 0.
    EXPECT_EQ(target, backBuffer);
    IDirect3DDevice9* owner = nullptr;
    ASSERT_EQ(backBuffer->GetDevice(&owner), D3D_OK);
    EXPECT_EQ(owner, device_);
    IDirect3D9* direct3D = nullptr;
    ASSERT_EQ(device_->GetDirect3D(&direct3D), D3D_OK);
    EXPECT_EQ(direct3D, direct3D_);
    EXPECT_EQ(backBuffer->Release(), 1u);
    EXPECT_EQ(target->Release(), 0u);
    // Released after the surfaces, when the fixture's reference is the one that remains on the
    // device.
    EXPECT_EQ(owner->Release(), 1u);
    EXPECT_EQ(direct3D->Release(), 2u) << "the fixture's reference and the device's remain";
}

// ---- Scenes and Present -----------------------------------------------------------------------------

class PresentTest : public DeviceTest {};

TEST_F(PresentTest, ScenesDoNotNest) {
    // No scene has been opened yet, and EndScene does not treat that as harmless.
    EXPECT_EQ(device_->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->BeginScene(), D3D_OK);
    // A refused BeginScene leaves the open scene as it is: Present still finds itself inside one,
    // and a single EndScene closes it. The second EndScene then fails, so the refused call was not
    // counted as a nested scene.
    EXPECT_EQ(device_->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL) << "inside a scene";
    EXPECT_EQ(device_->EndScene(), D3D_OK);
    EXPECT_EQ(device_->EndScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // Several scenes per frame are fine.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(device_->BeginScene(), D3D_OK);
        EXPECT_EQ(device_->EndScene(), D3D_OK);
    }
}

TEST_F(PresentTest, TheHookSeesEachPresentedFrameThroughTheBackBuffer) {
    std::vector<std::uint32_t> seen;
    // The hook runs inside Present, while the finished frame can still be read from the back
    // buffer. The results are gathered in seen and compared once both frames are through.
    d3d9::test::OnPresent([&](IDirect3DDevice9* device) {
        EXPECT_EQ(device, device_);
        IDirect3DSurface9* backBuffer = nullptr;
        ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), D3D_OK);
        D3DSURFACE_DESC description{};
        EXPECT_EQ(backBuffer->GetDesc(&description), D3D_OK);
        EXPECT_EQ(description.Width, 800u);
        EXPECT_EQ(description.Height, 600u);
        EXPECT_EQ(description.Format, D3DFMT_X8R8G8B8);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(backBuffer->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
        // The last pixel of the frame, row 599 and column 799. Finding the colour there shows that
        // the clear reached the far end of the buffer and that the rows were stepped by the right
        // pitch.
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(locked.pBits) + 599 * locked.Pitch);
        seen.push_back(row[799]);
        EXPECT_EQ(backBuffer->UnlockRect(), D3D_OK);
        // Returns the reference from GetBackBuffer, which the hook takes anew for each frame.
        backBuffer->Release();
    });
    // Two different colours, so that a hook shown the previous frame again, or called twice for
    // one Present, would give a different list.
    for (D3DCOLOR color : {0xFF102030u, 0xFF405060u}) {
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, color, 1.0f, 0), D3D_OK);
        ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    }
    EXPECT_EQ(seen, (std::vector<std::uint32_t>{0xFF102030u, 0xFF405060u}));
}

// Follows a frame past the device: Present copies it to the SDL surface of the window, and the
// test reads that surface. It covers both a plain clear and a picture with a left and a right
// half.
TEST_F(PresentTest, TheFrameReachesTheWindowsSurfaceStretchedToItsClientArea) {
    // A client area of another size than the 800x600 back buffer: Present stretches.
    ASSERT_TRUE(MoveWindow(window_, 0, 0, 300, 200, FALSE));
    // The colours (0xRRGGBB) at the corners and at a quarter and three quarters across, half way down.
    const auto presented = [&]() {
        std::vector<std::uint32_t> colors;
        EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
        SDL_Window* sdlWindow = win32::SdlWindowOf(window_);
        SDL_Surface* surface = sdlWindow != nullptr ? SDL_GetWindowSurface(sdlWindow) : nullptr;
        EXPECT_NE(surface, nullptr);
        // The empty list returned here differs from the expected colours, so the comparison in the
        // caller fails too, without a null surface being touched.
        if (surface == nullptr) return colors;
        RECT client{};
        EXPECT_TRUE(GetClientRect(window_, &client));
        EXPECT_EQ(surface->w, client.right);
        EXPECT_EQ(surface->h, client.bottom);
        // Guards the point of the test: if the window had kept the width of the back buffer,
        // nothing would have been stretched.
        EXPECT_LT(surface->w, 800);
        EXPECT_EQ(SDL_LockSurface(surface), 0);
        const int w = surface->w, h = surface->h;
        // For a client area 300 wide, the middle two samples sit at x = 75 and x = 225, which
        // correspond to 200 and 600 in the back buffer. Both are far from the colour change at
        // 400, where stretching could mix the halves.
        for (const auto& [x, y] : {std::pair{0, 0}, {w / 4, h / 2}, {3 * w / 4, h / 2}, {w - 1, h - 1}}) {
            Uint32 pixel = 0;
            // Copies as many bytes as the surface's format uses per pixel, so formats of less than
            // 32 bits work too; the remaining bytes of pixel stay 0.
            std::memcpy(
                &pixel,
                static_cast<const Uint8*>(surface->pixels) + y * surface->pitch + x * surface->format->BytesPerPixel,
                surface->format->BytesPerPixel);
            Uint8 r, g, b;
            // Converts from the surface's own channel layout to 8 bits per channel, so the
            // expected colours do not depend on that layout. Alpha is left out.
            SDL_GetRGB(pixel, surface->format, &r, &g, &b);
            colors.push_back((std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b);
        }
        SDL_UnlockSurface(surface);
        return colors;
    };
    // A whole clear, which the device keeps as its value until the pixels are needed.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0), D3D_OK);
    EXPECT_EQ(presented(), (std::vector<std::uint32_t>{0x00FF00u, 0x00FF00u, 0x00FF00u, 0x00FF00u}));
    // Left half red, right half blue.
    const D3DRECT left{0, 0, 400, 600};
    const D3DRECT right{400, 0, 800, 600};
    ASSERT_EQ(device_->Clear(1, &left, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(device_->Clear(1, &right, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0), D3D_OK);
    EXPECT_EQ(presented(), (std::vector<std::uint32_t>{0xFF0000u, 0xFF0000u, 0x0000FFu, 0x0000FFu}));
}

TEST_F(PresentTest, AFrameOverAWholeClearReachesAWindowOfItsOwnSizePixelForPixel) {
    // A client area of the back buffer's size takes the frame without stretching: the clear that the
    // device still keeps as its value where the triangle did not reach is written straight into it.
    RECT outer{0, 0, 800, 600};
    // MoveWindow takes the outer size of a window, so the borders and caption are added to 800x600
    // first. The styles have to match those of the fixture's window; the checks of the client area
    // below stop the test if they do not.
    ASSERT_TRUE(AdjustWindowRectEx(&outer, WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU, FALSE, 0));
    ASSERT_TRUE(MoveWindow(window_, 0, 0, outer.right - outer.left, outer.bottom - outer.top, FALSE));
    RECT client{};
    ASSERT_TRUE(GetClientRect(window_, &client));
    ASSERT_EQ(client.right, 800);
    ASSERT_EQ(client.bottom, 600);
    IDirect3DSurface9* backBuffer = nullptr;
    ASSERT_EQ(device_->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), D3D_OK);
    Keep(backBuffer);
    // Points the fixture's helpers at the back buffer by hand. UseTarget would switch the device
    // to another surface, and Present would then not show what was drawn.
    target_ = backBuffer;
    targetWidth_ = 800;
    targetHeight_ = 600;
    UseColorPipeline();
    // The depth buffer is cleared to 1.0 as well, so the triangle at depth 0.5 passes the depth
    // test.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF2040C0, 1.0f, 0), D3D_OK);
    ASSERT_EQ(
        DrawScreenTriangles({{100, 50, 0.5f, 0xFFFF0000}, {700, 300, 0.5f, 0xFF00FF00}, {200, 550, 0.5f, 0xFF0000FF}}),
        D3D_OK);
    // Has to come before ReadPixels. The lock in there writes the kept clear into the back buffer,
    // and a Present after it would no longer have to fill in the clear itself.
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    SDL_Surface* surface = SDL_GetWindowSurface(win32::SdlWindowOf(window_));
    ASSERT_NE(surface, nullptr);
    ASSERT_EQ(surface->w, 800);
    ASSERT_EQ(surface->h, 600);
    // The back buffer, read through a lock (which writes the clear into it), is what the window shows.
    const std::vector<std::uint32_t> frame = ReadPixels();
    ASSERT_EQ(frame.size(), 800u * 600u);
    // One pixel outside the triangle and one inside it, (300,300), confirm that the frame contains
    // both the kept clear and drawn pixels before the whole of it is compared.
    EXPECT_EQ(frame[0], 0xFF2040C0u);
    EXPECT_NE(frame[300 * 800 + 300], 0xFF2040C0u) << "the triangle is in the frame";
    ASSERT_EQ(SDL_LockSurface(surface), 0);
    for (int y = 0; y < 600; ++y) {
        for (int x = 0; x < 800; ++x) {
            Uint32 pixel = 0;
            std::memcpy(
                &pixel,
                static_cast<const Uint8*>(surface->pixels) + y * surface->pitch + x * surface->format->BytesPerPixel,
                surface->format->BytesPerPixel);
            Uint8 r, g, b;
            SDL_GetRGB(pixel, surface->format, &r, &g, &b);
            const std::uint32_t shown = (std::uint32_t(r) << 16) | (std::uint32_t(g) << 8) | b;
            // The mask drops alpha, which the window's colours do not carry: 0xFF2040C0 is
            // compared as 0x2040C0. A plain if in place of an EXPECT stops at the first wrong
            // pixel, where a broken frame could otherwise report up to 480,000 of them.
            if (shown != (frame[y * 800 + x] & 0xFFFFFFu)) {
                // FAIL returns from the test, so the surface has to be unlocked before it.
                SDL_UnlockSurface(surface);
                FAIL() << "pixel " << x << "," << y << " shows " << std::hex << shown << " for " << frame[y * 800 + x];
            }
        }
    }
    SDL_UnlockSurface(surface);
}

TEST_F(PresentTest, PresentAfterTheWindowIsDestroyedFailsCleanlyEveryTime) {
    int presented = 0;
    d3d9::test::OnPresent([&](IDirect3DDevice9*) { ++presented; });
    ASSERT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // Destroys the window under a device that still refers to it, after one good Present has shown
    // that the setup works.
    ASSERT_TRUE(DestroyWindow(window_));
    for (int frame = 0; frame < 3; ++frame) {
        // Clearing needs the device's own surfaces and no window, so it goes on succeeding.
        // Present is refused on each of the three tries, and the final count of 1 shows that the
        // hook is not called for a refused frame.
        EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0), D3D_OK);
        EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    }
    EXPECT_EQ(presented, 1);
}

TEST_F(PresentTest, RectanglesRegionsAndOverridesAreChecked) {
    const RECT rect{0, 0, 10, 10};
    // A source and a destination rectangle are tried one at a time, so each is shown to be refused
    // by itself.
    EXPECT_EQ(device_->Present(&rect, nullptr, nullptr, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->Present(nullptr, &rect, nullptr, nullptr), D3DERR_INVALIDCALL);
    // An override window has to be a real one. This made-up handle is refused, while the second
    // window opened below is accepted although the device was not created for it.
    EXPECT_EQ(device_->Present(nullptr, nullptr, reinterpret_cast<HWND>(0x4321), nullptr), D3DERR_INVALIDCALL);
    HWND other = OpenWindow();
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(device_->Present(nullptr, nullptr, other, nullptr), D3D_OK) << "into another live window";
}

TEST_F(PresentTest, PlannedFailuresOfNamedCallsComeBackInTurn) {
    d3d9::test::FailCall("Present", D3DERR_DEVICELOST);
    // The 2 counts from the moment of planning and includes the call that the first plan makes
    // fail: the first Present is lost to D3DERR_DEVICELOST, and the second returns this error. The
    // BeginScene in between does not advance the count, which is kept per name.
    d3d9::test::FailCall("Present", D3DERR_DRIVERINTERNALERROR, 2);
    d3d9::test::FailCall("BeginScene", E_OUTOFMEMORY);
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    EXPECT_EQ(device_->BeginScene(), E_OUTOFMEMORY);
    EXPECT_EQ(device_->EndScene(), D3DERR_INVALIDCALL) << "the failed BeginScene began no scene";
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DRIVERINTERNALERROR);
    // Both plans are used up by now, so the third call goes through as usual.
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    d3d9::test::FailCall("Present", D3DERR_DEVICELOST);
    // Drops the plan made just above before a call could use it up.
    d3d9::test::Reset();
    EXPECT_EQ(device_->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK) << "Reset forgets planned failures";
}

}  // namespace
}  // namespace d3d9_tests
