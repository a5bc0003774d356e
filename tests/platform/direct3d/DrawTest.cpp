// The device state around drawing: the checks of both draws, Clear, render states, viewport, render
// targets and the automatic depth buffer.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "platform/direct3d/shader/NativeControl.hpp"
#include "testing/Assemble.hpp"
#include "tests/platform/direct3d/DeviceTest.hpp"

namespace d3d9_tests {
namespace {

// Drives a device through draws, clears and state changes and judges the outcome both by the
// returned HRESULT and by the pixels that end up in the render target. SetUpDrawableState builds a
// pipeline in which a single triangle paints the whole target red; a test then spoils or varies
// one part of it, draws between BeginScene and EndScene, and asks Drawn whether red arrived. A
// test that repeats draws has to clear to another colour first, or Drawn would report the red of
// an earlier case. The tests of Clear, render states, viewport and surfaces skip that pipeline and
// work on the bare device.
class DrawTest : public DeviceTest {
protected:
    // A complete pipeline for one full-target triangle: declaration, shaders, stream and indices.
    void SetUpDrawableState() {
        // The target has to be at least 5x5, since Drawn samples pixel (4,4). It is also larger
        // than the 4x4 depth buffer that one of the tests sets against it.
        UseTarget(8, 8);
        UseColorPipeline();
        struct ClipVertex {
            float x, y, z, w;
            D3DCOLOR color;
        };
        // Clip coordinates with w = 1. The edge from (3,1) to (-1,-3) passes through (1,-1), the
        // bottom right corner of the viewport, so this one triangle covers the full target. Its
        // corners run clockwise on screen, which the default cull mode D3DCULL_CCW keeps. At depth
        // 0.5, a repeated draw passes the default LESSEQUAL test against the depth it wrote
        // before, so clearing the colour alone is enough between draws.
        const ClipVertex vertices[] = {
            {-1, 1, 0.5f, 1, 0xFFFF0000}, {3, 1, 0.5f, 1, 0xFFFF0000}, {-1, -3, 0.5f, 1, 0xFFFF0000}};
        vertices_ = MakeVertexBuffer(vertices, sizeof vertices);
        ASSERT_EQ(device_->SetStreamSource(0, vertices_, 0, sizeof(ClipVertex)), D3D_OK);
        // Six bytes hold exactly three 16-bit indices, one triangle. A draw of more than one
        // indexed primitive would need a larger buffer.
        ASSERT_EQ(device_->CreateIndexBuffer(6, 0, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &indices_, nullptr), D3D_OK);
        Keep(indices_);
        std::uint16_t* data = nullptr;
        // Offset 0 with size 0 locks the whole buffer. The Unlock below has to follow before
        // drawing, because a draw with a locked index buffer is refused.
        ASSERT_EQ(indices_->Lock(0, 0, reinterpret_cast<void**>(&data), 0), D3D_OK);
        data[0] = 0, data[1] = 1, data[2] = 2;
        ASSERT_EQ(indices_->Unlock(), D3D_OK);
        ASSERT_EQ(device_->SetIndices(indices_), D3D_OK);
    }

    // Compares the whole 32-bit value, alpha included, so a blended or differently coloured
    // triangle counts as not drawn.
    bool Drawn() { return PixelAt(4, 4) == 0xFFFF0000u; }

    // Borrowed pointers for the tests, which lock, unlock and rebind these buffers between cases.
    IDirect3DVertexBuffer9* vertices_ = nullptr;
    IDirect3DIndexBuffer9* indices_ = nullptr;
};

// Starts from a state that draws and takes away one precondition per case. The "complete" case
// proves that the starting state works, so a refusal in the others can be put down to what was
// spoiled.
TEST_F(DrawTest, DrawsRefuseIncompleteStateAndDrawNothing) {
    SetUpDrawableState();
    struct Case {
        const char* name;
        // Runs after the clear and before BeginScene. It may unset state on the device or lock a
        // buffer; the end of the loop body undoes either.
        std::function<void(IDirect3DDevice9*)> spoil;
        bool inScene;
        HRESULT expected;
    };
    IDirect3DVertexBuffer9* vertices = vertices_;
    IDirect3DIndexBuffer9* indices = indices_;
    // Receives the pointer of whichever buffer a case locks. The memory is never touched; being
    // locked is what matters.
    void* locked = nullptr;
    const Case cases[] = {
        {"complete", [](IDirect3DDevice9*) {}, true, D3D_OK},
        {"outside a scene", [](IDirect3DDevice9*) {}, false, D3DERR_INVALIDCALL},
        {"no declaration", [](IDirect3DDevice9* d) { d->SetVertexDeclaration(nullptr); }, true, D3DERR_INVALIDCALL},
        {"no vertex shader", [](IDirect3DDevice9* d) { d->SetVertexShader(nullptr); }, true, D3DERR_INVALIDCALL},
        {"no pixel shader", [](IDirect3DDevice9* d) { d->SetPixelShader(nullptr); }, true, D3DERR_INVALIDCALL},
        {"no vertex buffer in the declared stream", [](IDirect3DDevice9* d) { d->SetStreamSource(0, nullptr, 0, 0); },
         true, D3DERR_INVALIDCALL},
        {"vertex buffer locked", [&](IDirect3DDevice9*) { vertices->Lock(0, 0, &locked, 0); }, true,
         D3DERR_INVALIDCALL},
        {"index buffer locked", [&](IDirect3DDevice9*) { indices->Lock(0, 0, &locked, 0); }, true, D3DERR_INVALIDCALL},
        {"no index buffer", [](IDirect3DDevice9* d) { d->SetIndices(nullptr); }, true, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IDirect3DVertexDeclaration9* declaration = nullptr;
        IDirect3DVertexShader9* vs = nullptr;
        IDirect3DPixelShader9* ps = nullptr;
        // The getters add a reference to what they return. These keep the declaration and shaders
        // alive while a case has them unset, and serve to put them back afterwards.
        device_->GetVertexDeclaration(&declaration);
        device_->GetVertexShader(&vs);
        device_->GetPixelShader(&ps);
        // Black is the background that Drawn tells from red. Without it, the red of the "complete"
        // case would still be there when the refused draws are checked.
        ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
        c.spoil(device_);
        if (c.inScene) {
            ASSERT_EQ(device_->BeginScene(), D3D_OK);
        }
        // Base vertex 0, lowest index 0, three vertices, first index 0, one triangle.
        EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), c.expected);
        if (c.inScene) {
            ASSERT_EQ(device_->EndScene(), D3D_OK);
        }
        // A refusal has to leave the target untouched as well as return the error, so result and
        // pixel are checked together.
        EXPECT_EQ(Drawn(), c.expected == D3D_OK);
        // Put everything back for the next case.
        vertices_->Unlock();
        // Both buffers are unlocked after each case, whether or not it locked one, and the result
        // is ignored for that reason.
        indices_->Unlock();
        device_->SetVertexDeclaration(declaration);
        device_->SetVertexShader(vs);
        device_->SetPixelShader(ps);
        // The stride is 20 bytes: four floats of position (16) and one D3DCOLOR (4). It repeats
        // sizeof(ClipVertex) from SetUpDrawableState, where that type is local, so the two have to
        // change together.
        device_->SetStreamSource(0, vertices_, 0, 20);
        device_->SetIndices(indices_);
        // Gives back the references the getters added, after the objects are bound to the device
        // again.
        for (IUnknown* object : std::initializer_list<IUnknown*>{declaration, vs, ps}) object->Release();
    }
}

TEST_F(DrawTest, PrimitiveTypesAndCountsOfBothDraws) {
    SetUpDrawableState();
    struct Case {
        const char* name;
        std::function<HRESULT(IDirect3DDevice9*)> draw;
        HRESULT expected;
        // Kept apart from the result because success does not imply pixels: a draw of zero
        // primitives returns D3D_OK and paints nothing.
        bool drawn;
    };
    // The last argument is the number of primitives. Three vertices make one triangle as a list, a
    // strip or a fan, so those three types share the same picture. The value 9 lies beyond the
    // D3DPRIMITIVETYPE enumeration, whose types run from 1 to 6.
    const Case cases[] = {
        {"indexed list", [](IDirect3DDevice9* d) { return d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1); },
         D3D_OK, true},
        {"indexed points", [](IDirect3DDevice9* d) { return d->DrawIndexedPrimitive(D3DPT_POINTLIST, 0, 0, 3, 0, 1); },
         D3DERR_INVALIDCALL, false},
        {"indexed lines", [](IDirect3DDevice9* d) { return d->DrawIndexedPrimitive(D3DPT_LINELIST, 0, 0, 3, 0, 1); },
         D3DERR_INVALIDCALL, false},
        {"indexed, no primitives",
         [](IDirect3DDevice9* d) { return d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 0); }, D3D_OK, false},
        {"list", [](IDirect3DDevice9* d) { return d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1); }, D3D_OK, true},
        {"strip", [](IDirect3DDevice9* d) { return d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 1); }, D3D_OK, true},
        {"fan", [](IDirect3DDevice9* d) { return d->DrawPrimitive(D3DPT_TRIANGLEFAN, 0, 1); }, D3D_OK, true},
        {"points", [](IDirect3DDevice9* d) { return d->DrawPrimitive(D3DPT_POINTLIST, 0, 3); }, D3DERR_INVALIDCALL,
         false},
        {"unknown type", [](IDirect3DDevice9* d) { return d->DrawPrimitive(D3DPRIMITIVETYPE(9), 0, 1); },
         D3DERR_INVALIDCALL, false},
        {"no primitives", [](IDirect3DDevice9* d) { return d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 0); }, D3D_OK,
         false},
    };
    // A tool that skips draws (capture, after its frame) gets the same answers, and nothing drawn; turned
    // off, the next case draws again.
    for (const bool skipped : {false, true, false}) {
        // The switch sits outside the device and outlasts a pass of this loop. The last pass sets
        // it back to false, so the test ends with draws turned on.
        d3d9::test::SkipDraws(skipped);
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (skipped ? ", draws skipped" : ""));
            ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
            ASSERT_EQ(device_->BeginScene(), D3D_OK);
            EXPECT_EQ(c.draw(device_), c.expected);
            ASSERT_EQ(device_->EndScene(), D3D_OK);
            // The expected HRESULT above does not depend on skipping, while the pixel does: with
            // draws skipped, even the valid triangle has to leave black.
            EXPECT_EQ(Drawn(), c.drawn && !skipped);
        }
    }
}

// With a complete state, zero primitives succeed, as the table of both draws shows. Here the same
// counts fail, which fixes the order of the checks: the declaration is looked at before an empty
// draw may return early.
TEST_F(DrawTest, ADrawFailsWithoutADeclarationEvenForZeroPrimitives) {
    SetUpDrawableState();
    ASSERT_EQ(device_->SetVertexDeclaration(nullptr), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    EXPECT_EQ(device_->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 0), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 0), D3DERR_INVALIDCALL);
    ASSERT_EQ(device_->EndScene(), D3D_OK);
}

TEST_F(DrawTest, ObjectsReleasedWhileSetStayUsableUntilReplaced) {
    SetUpDrawableState();
    IDirect3DVertexShader9* kept = nullptr;
    // The getter's reference is returned at once, leaving a plain pointer that serves below to
    // bind the first shader again and to compare with what the device reports.
    ASSERT_EQ(device_->GetVertexShader(&kept), D3D_OK);
    kept->Release();
    const std::vector<DWORD> code = PassThroughVertexShader();
    IDirect3DVertexShader9* shader = nullptr;
    // A second shader of this test's own, so that its sole application reference is the one from
    // CreateVertexShader and the Release below has to reach 0.
    ASSERT_EQ(device_->CreateVertexShader(code.data(), &shader), D3D_OK);
    ASSERT_EQ(device_->SetVertexShader(shader), D3D_OK);
    // Read after SetVertexShader, so that the release is the one event between the two counts.
    const long live = d3d9::test::LiveObjects();
    // Being bound does not show in the reference count: Release returns 0 although the device
    // still uses the shader. LiveObjects falls along with it, so it follows the application's
    // references and not the device's own hold.
    EXPECT_EQ(shader->Release(), 0u);
    EXPECT_EQ(d3d9::test::LiveObjects(), live - 1) << "released by the application";
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK) << "and still there for the device";
    ASSERT_EQ(device_->EndScene(), D3D_OK);
    EXPECT_TRUE(Drawn());
    // Binding another shader ends the device's hold on the released one. From here on the pointer
    // in shader must not be used.
    ASSERT_EQ(device_->SetVertexShader(kept), D3D_OK);
    IDirect3DVertexShader9* current = nullptr;
    ASSERT_EQ(device_->GetVertexShader(&current), D3D_OK);
    EXPECT_EQ(current, kept);
    current->Release();
}

// ---- Clear ------------------------------------------------------------------------------------------

TEST_F(DrawTest, ClearChecksItsArguments) {
    // The fixture's automatic D16 depth buffer stays attached when the target changes, which is
    // what the depth and stencil cases below rely on.
    UseTarget(8, 8);
    const D3DRECT rect{0, 0, 4, 4};
    struct Case {
        const char* name;
        DWORD count;
        const D3DRECT* rects;
        DWORD flags;
        float z;
        HRESULT expected;
    };
    // A count and a rectangle pointer have to come together or both be absent. The depth value
    // matters when D3DCLEAR_ZBUFFER is given: 1.5 is refused with that flag, while 7.0 passes with
    // D3DCLEAR_TARGET alone. D16 has no stencil bits, hence the refused stencil clear.
    const Case cases[] = {
        {"target and depth", 0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 1.0f, D3D_OK},
        {"one rectangle", 1, &rect, D3DCLEAR_TARGET, 1.0f, D3D_OK},
        {"rectangles without a count", 0, &rect, D3DCLEAR_TARGET, 1.0f, D3DERR_INVALIDCALL},
        {"a count without rectangles", 2, nullptr, D3DCLEAR_TARGET, 1.0f, D3DERR_INVALIDCALL},
        {"no flags", 0, nullptr, 0, 1.0f, D3DERR_INVALIDCALL},
        {"stencil of a D16 buffer", 0, nullptr, D3DCLEAR_STENCIL, 1.0f, D3DERR_INVALIDCALL},
        {"depth above 1", 0, nullptr, D3DCLEAR_ZBUFFER, 1.5f, D3DERR_INVALIDCALL},
        {"depth below 0", 0, nullptr, D3DCLEAR_ZBUFFER, -0.1f, D3DERR_INVALIDCALL},
        {"a colour may go with any depth", 0, nullptr, D3DCLEAR_TARGET, 7.0f, D3D_OK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(device_->Clear(c.count, c.rects, c.flags, 0xFF112233, c.z, 0), c.expected);
    }
    // With the depth surface gone, the same kind of depth clear that succeeded in the table is
    // refused, while the colour can still be cleared. The flags are thus checked against the
    // surfaces set at the time of the call.
    ASSERT_EQ(device_->SetDepthStencilSurface(nullptr), D3D_OK);
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_ZBUFFER, 0, 1.0f, 0), D3DERR_INVALIDCALL) << "no depth buffer set";
    EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0), D3D_OK);
}

TEST_F(DrawTest, ClearFillsRectanglesClippedToTheViewport) {
    UseTarget(8, 8);
    const D3DVIEWPORT9 viewport{2, 2, 4, 4, 0.0f, 1.0f};
    ASSERT_EQ(device_->SetViewport(&viewport), D3D_OK);
    // The viewport covers 2 to 5 in both directions. Clipped to it, the first rectangle keeps just
    // pixel (2,2) and the second just (5,5), although the second reaches far beyond the 8x8
    // target. Two of the 64 pixels turn white.
    const D3DRECT rects[] = {{0, 0, 3, 3}, {5, 5, 100, 100}};
    ASSERT_EQ(device_->Clear(2, rects, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), D3D_OK);
    const std::vector<std::uint32_t> pixels = ReadPixels();
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            const bool inViewport = x >= 2 && x < 6 && y >= 2 && y < 6;
            // Right and bottom edges are exclusive, so a rectangle that ends at 3 includes column
            // 2 and not column 3.
            const bool inRect = (x < 3 && y < 3) || (x >= 5 && y >= 5);
            EXPECT_EQ(pixels[y * 8 + x], inViewport && inRect ? 0xFFFFFFFFu : 0xFF000000u) << x << "," << y;
        }
    }
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0x00ABCDEF, 1.0f, 0), D3D_OK);
    EXPECT_EQ(PixelAt(3, 3), 0x00ABCDEFu) << "alpha is kept in A8R8G8B8";
    EXPECT_EQ(PixelAt(0, 0), 0xFF000000u) << "a clear without rectangles clears the viewport only";
}

TEST_F(DrawTest, AClearWhileTheTargetIsLockedShowsThroughTheLock) {
    // The device keeps a whole clear as its value until the pixels are needed; a lock already handed out
    // the memory, so there the clear is written at once.
    IDirect3DSurface9* target = UseTarget(70, 5);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(target->LockRect(&locked, nullptr, 0), D3D_OK);
    // Comes after the lock, and the check below reads through the pointer obtained before it. A
    // clear that was merely remembered would leave the old pixels visible there.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF123456, 1.0f, 0), D3D_OK);
    for (int y = 0; y < 5; ++y) {
        // Rows are found by Pitch and not by 70 * 4 bytes, since a lock may report rows longer
        // than their visible pixels.
        const auto* row =
            reinterpret_cast<const std::uint32_t*>(static_cast<const std::uint8_t*>(locked.pBits) + y * locked.Pitch);
        for (int x = 0; x < 70; ++x) ASSERT_EQ(row[x], 0xFF123456u) << x << "," << y;
    }
    ASSERT_EQ(target->UnlockRect(), D3D_OK);
}

// ---- States and viewport ----------------------------------------------------------------------------

TEST_F(DrawTest, RenderStatesStartAtTheirDocumentedDefaults) {
    struct Case {
        D3DRENDERSTATETYPE state;
        DWORD value;
    };
    // The depth bias states hold the bits of a float in a DWORD; 0 is therefore 0.0f.
    // D3DRS_ZENABLE is the entry that depends on how the device was created: without an automatic
    // depth buffer it starts at D3DZB_FALSE.
    const Case cases[] = {
        {D3DRS_ZENABLE, D3DZB_TRUE},  // the device has an automatic depth buffer
        {D3DRS_FILLMODE, D3DFILL_SOLID},
        {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
        {D3DRS_ZWRITEENABLE, TRUE},
        {D3DRS_ALPHATESTENABLE, FALSE},
        {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
        {D3DRS_ALPHAREF, 0},
        {D3DRS_SRCBLEND, D3DBLEND_ONE},
        {D3DRS_DESTBLEND, D3DBLEND_ZERO},
        {D3DRS_CULLMODE, D3DCULL_CCW},
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
        {D3DRS_ALPHABLENDENABLE, FALSE},
        {D3DRS_FOGENABLE, FALSE},
        {D3DRS_STENCILENABLE, FALSE},
        {D3DRS_CLIPPING, TRUE},
        {D3DRS_LIGHTING, TRUE},
        {D3DRS_COLORWRITEENABLE, 0xF},
        {D3DRS_SCISSORTESTENABLE, FALSE},
        {D3DRS_BLENDOP, D3DBLENDOP_ADD},
        {D3DRS_DEPTHBIAS, 0},
        {D3DRS_SLOPESCALEDEPTHBIAS, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        // A value that no case expects, so a getter that returned D3D_OK without writing anything
        // would be noticed.
        DWORD value = 0xBAD;
        EXPECT_EQ(device_->GetRenderState(c.state, &value), D3D_OK);
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(DrawTest, RenderStatesAreCheckedAndKept) {
    struct Case {
        D3DRENDERSTATETYPE state;
        DWORD value;
        HRESULT expected;
    };
    // The refused values sit next to the valid ranges: cull modes run from 1 to 3, comparison
    // functions from 1 to 8, and D3DRS_ZENABLE from 0 to 2.
    const Case cases[] = {
        {D3DRS_CULLMODE, D3DCULL_NONE, D3D_OK},
        {D3DRS_CULLMODE, 0, D3DERR_INVALIDCALL},
        {D3DRS_CULLMODE, 4, D3DERR_INVALIDCALL},
        {D3DRS_ZFUNC, D3DCMP_ALWAYS, D3D_OK},
        {D3DRS_ZFUNC, 9, D3DERR_INVALIDCALL},
        {D3DRS_ZENABLE, 3, D3DERR_INVALIDCALL},
        {D3DRS_ALPHAREF, 0x7F, D3D_OK},
        {D3DRS_ALPHAFUNC, 0, D3DERR_INVALIDCALL},
        {D3DRENDERSTATETYPE(1), 0, D3DERR_INVALIDCALL},  // not a render state
        {D3DRENDERSTATETYPE(300), 0, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.state << " = " << c.value);
        // Both reads start from 0 and their results go unchecked, so for a number that is not a
        // render state the comparison holds even if the getter writes nothing.
        DWORD before = 0;
        device_->GetRenderState(c.state, &before);
        EXPECT_EQ(device_->SetRenderState(c.state, c.value), c.expected);
        DWORD after = 0;
        device_->GetRenderState(c.state, &after);
        // An accepted value has to be read back as given; a refused one has to leave the earlier
        // value in place. For cull mode 0 that is the D3DCULL_NONE set by the case before it.
        EXPECT_EQ(after, c.expected == D3D_OK ? c.value : before);
    }
    EXPECT_EQ(device_->GetRenderState(D3DRS_ZFUNC, nullptr), D3DERR_INVALIDCALL);
}

TEST_F(DrawTest, TheViewportCoversTheTargetUntilSetAndIsResetBySetRenderTarget) {
    D3DVIEWPORT9 viewport{};
    ASSERT_EQ(device_->GetViewport(&viewport), D3D_OK);
    EXPECT_EQ(viewport.X, 0u);
    EXPECT_EQ(viewport.Y, 0u);
    EXPECT_EQ(viewport.Width, 800u);
    EXPECT_EQ(viewport.Height, 600u);
    EXPECT_EQ(viewport.MinZ, 0.0f);
    EXPECT_EQ(viewport.MaxZ, 1.0f);

    struct Case {
        D3DVIEWPORT9 viewport;
        HRESULT expected;
    };
    // The edges are tested against the 800x600 target: 10 + 790 = 800 just fits, 10 + 791 = 801
    // does not. In the wrapping case 0xFFFFFFFF + 2 gives 1 in 32 bits, which a plain comparison
    // of the sum with 800 would let through.
    const Case cases[] = {
        {{10, 20, 790, 580, 0.0f, 1.0f}, D3D_OK},
        {{10, 20, 791, 580, 0.0f, 1.0f}, D3DERR_INVALIDCALL},
        {{0, 0, 0, 600, 0.0f, 1.0f}, D3DERR_INVALIDCALL},
        {{0xFFFFFFFFu, 0, 2, 600, 0.0f, 1.0f}, D3DERR_INVALIDCALL},  // X + Width wraps around
        {{0, 0, 800, 600, -0.5f, 1.0f}, D3DERR_INVALIDCALL},
        {{0, 0, 800, 600, 0.0f, 2.0f}, D3DERR_INVALIDCALL},
        {{0, 0, 800, 600, 0.25f, 0.75f}, D3D_OK},
    };
    // The cases share one device and their order counts: the last one is accepted, and its MinZ of
    // 0.25 is what the check after the loop expects to find.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.viewport.X << " " << c.viewport.Width << " " << c.viewport.MinZ);
        EXPECT_EQ(device_->SetViewport(&c.viewport), c.expected);
    }
    ASSERT_EQ(device_->GetViewport(&viewport), D3D_OK);
    EXPECT_EQ(viewport.MinZ, 0.25f);

    // Switching targets discards the viewport set above, its depth range included, and replaces it
    // with the full area of the new target.
    UseTarget(64, 32);
    ASSERT_EQ(device_->GetViewport(&viewport), D3D_OK);
    EXPECT_EQ(viewport.Width, 64u);
    EXPECT_EQ(viewport.Height, 32u);
    EXPECT_EQ(viewport.MinZ, 0.0f);
}

TEST_F(DrawTest, RenderTargetsAreSetOneAtATime) {
    IDirect3DSurface9* target = UseTarget(16, 16);
    IDirect3DSurface9* current = nullptr;
    ASSERT_EQ(device_->GetRenderTarget(0, &current), D3D_OK);
    EXPECT_EQ(current, target);
    current->Release();
    EXPECT_EQ(device_->SetRenderTarget(1, target), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->GetRenderTarget(1, &current), D3DERR_INVALIDCALL);
    IDirect3DSurface9* plain = nullptr;
    // Same size and format as the target that was accepted, so what is left to refuse is the kind
    // of surface.
    ASSERT_EQ(device_->CreateOffscreenPlainSurface(16, 16, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM, &plain, nullptr),
              D3D_OK);
    Keep(plain);
    EXPECT_EQ(device_->SetRenderTarget(0, plain), D3DERR_INVALIDCALL) << "not a render target";
    IDirect3DSurface9* depth = nullptr;
    ASSERT_EQ(device_->GetDepthStencilSurface(&depth), D3D_OK);
    D3DSURFACE_DESC description{};
    ASSERT_EQ(depth->GetDesc(&description), D3D_OK);
    EXPECT_EQ(description.Format, D3DFMT_D16);
    // Still the automatic 800x600 depth buffer, although the target is now 16x16: setting a render
    // target leaves the depth surface as it was.
    EXPECT_EQ(description.Width, 800u);
    EXPECT_EQ(description.Usage, DWORD(D3DUSAGE_DEPTHSTENCIL));
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(depth->LockRect(&locked, nullptr, 0), D3DERR_INVALIDCALL) << "D16 is not lockable";
    EXPECT_EQ(device_->SetDepthStencilSurface(target), D3DERR_INVALIDCALL) << "not a depth surface";
    depth->Release();
}

TEST_F(DrawTest, ADepthBufferSmallerThanTheTargetCannotServeIt) {
    SetUpDrawableState();
    IDirect3DSurface9* small = nullptr;
    ASSERT_EQ(device_->CreateDepthStencilSurface(4, 4, D3DFMT_D16, D3DMULTISAMPLE_NONE, 0, FALSE, &small, nullptr),
              D3D_OK);
    Keep(small);
    // Setting a 4x4 depth buffer beside an 8x8 target succeeds. The sizes are compared when a draw
    // needs both, so an application may change the two surfaces one after the other.
    ASSERT_EQ(device_->SetDepthStencilSurface(small), D3D_OK);
    ASSERT_EQ(device_->BeginScene(), D3D_OK);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3DERR_INVALIDCALL);
    ASSERT_EQ(device_->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE), D3D_OK);
    EXPECT_EQ(device_->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), D3D_OK) << "without the depth test it is not used";
    ASSERT_EQ(device_->EndScene(), D3D_OK);
}

// As the shipped program does: a shader is compiled on the compiling thread (held here until the test lets
// it go) and draws through the interpreter until its code is ready, then through the code.
TEST_F(DrawTest, ANewShaderDrawsThroughTheInterpreterUntilItsCodeIsReadyWithTheSamePixels) {
    // Has to exist before the shader is made, so that its compile is held. The destructor also
    // runs when an ASSERT leaves the test early; it finishes the compiles first and then returns
    // to compiling without the background thread, so later tests do not inherit the held state.
    struct Background {
        Background() {
            sm3::control::CompileInBackground(true);
            sm3::control::HoldCompiles(true);
        }
        ~Background() {
            sm3::control::FinishCompiles();
            sm3::control::CompileInBackground(false);
        }
    } background;
    const char* engine = std::getenv("KORV_SHADERS");
    // With this setting no code is expected at all, so CodeReady has to stay false even after the
    // compiles are finished.
    const bool interpreterOnly = engine != nullptr && std::strcmp(engine, "interpreter") == 0;
    UseTarget(16, 16);
    UseColorPipeline();
    // Chains fractions, swizzles and a dot product, so a small arithmetic difference between the
    // two ways of running it is likely to reach the pixels. For a red input of 0.5, mul gives 3.75
    // and frc leaves 0.75. The output alpha is c1.w, which is 1. The tokens are kept, as CodeReady
    // looks the shader up by them.
    const std::vector<std::uint32_t> tokens = sm3::test::Assemble(
        "ps_3_0\n dcl_color v0\n def c1, 7.5, 0.5, 3, 1\n mul r0, v0, c1.x\n frc r1, r0\n"
        "mad r2, r1, c1.y, v0.yzxw\n max r3, r2, r1.wzyx\n dp3 r4.x, r3, c1\n frc r4.y, r4.x\n"
        "mul r5.xyz, r3, r4.y\n mov r5.w, c1.w\n mov oC0, r5");
    ASSERT_EQ(device_->SetPixelShader(MakePixelShader(std::vector<DWORD>(tokens.begin(), tokens.end()))), D3D_OK);
    // Returns a value, so it has to use EXPECT: a failing ASSERT returns without one and would not
    // compile here.
    const auto frame = [&] {
        EXPECT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0), D3D_OK);
        // Two clockwise triangles form a quad from -1 to 17, one pixel beyond the 16x16 target on
        // each side. The corners on the shared diagonal have the same colours in both, so the
        // gradient runs on across it.
        EXPECT_EQ(DrawScreenTriangles({{-1, -1, 0.5f, 0xFFFF2000u},
                                       {17, -1, 0.5f, 0xFF20FF80u},
                                       {-1, 17, 0.5f, 0xFF4080FFu},
                                       {17, -1, 0.5f, 0xFF20FF80u},
                                       {17, 17, 0.5f, 0xFFFFFFFFu},
                                       {-1, 17, 0.5f, 0xFF4080FFu}}),
                  D3D_OK);
        return ReadPixels();
    };
    const std::vector<std::uint32_t> early = frame();
    // Asked after the frame was drawn and read back, which shows that those pixels came from the
    // interpreter.
    EXPECT_FALSE(sm3::control::CodeReady(tokens)) << "the draw waited for the code";

    sm3::control::FinishCompiles();
    EXPECT_EQ(sm3::control::CodeReady(tokens), !interpreterOnly);
    // Same shader object and same vertices as before; the clear inside frame wipes the first
    // picture, so equal pixels have to come from the second draw.
    const std::vector<std::uint32_t> late = frame();
    EXPECT_EQ(early, late);
    // Not one colour everywhere, so that the pixels say something.
    EXPECT_NE(std::count(early.begin(), early.end(), early.front()), std::ptrdiff_t(early.size()));
}

}  // namespace
}  // namespace d3d9_tests
