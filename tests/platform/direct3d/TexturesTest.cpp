// Textures of the device: creation and its checks, levels, locks, reference counts, sampler states, the
// float copy the shader engines read, and a draw that samples through each kind of sampler.
#include <cmath>
#include <functional>

#include "platform/direct3d/Device.hpp"
#include "platform/direct3d/Formats.hpp"
#include "testing/Assemble.hpp"
#include "tests/platform/direct3d/DeviceTest.hpp"

namespace d3d9_tests {
namespace {

// Fixture for tests that write texels through the Direct3D interfaces and then read back what a
// draw would sample. Fill goes through LockRect and UnlockRect, while SampledTexel goes round the
// interfaces to the float levels behind SamplerForDraw, so the two ends meet in the device's own
// conversion. A texture must be bound with SetTexture before SampledTexel can see it.
class TexturesTest : public DeviceTest {
protected:
    // Creates through the device and hands the result to Keep, so tests using this helper do not
    // release the texture themselves. A failed creation is recorded and comes back as null.
    IDirect3DTexture9* MakeTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format,
                                   D3DPOOL pool = D3DPOOL_MANAGED) {
        IDirect3DTexture9* texture = nullptr;
        // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so
        // fit void functions only.
        EXPECT_EQ(device_->CreateTexture(width, height, levels, usage, format, pool, &texture, nullptr), D3D_OK);
        return texture != nullptr ? Keep(texture) : nullptr;
    }

    // Writes `bytes` to a level row by row, `rowBytes` of them per row of texels (or of blocks).
    static void Fill(IDirect3DTexture9* texture, UINT level, const std::vector<std::uint8_t>& bytes, UINT rowBytes) {
        // A failed ASSERT leaves Fill alone, not the test that called it; the test goes on with a
        // level that was not written.
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(texture->LockRect(level, &locked, nullptr, 0), D3D_OK);
        // The row count follows from the data: 16 bytes at 8 per row write rows 0 and 1. The size
        // of `bytes` must be a multiple of `rowBytes`, since the last row is copied in full.
        for (UINT row = 0; row * rowBytes < bytes.size(); ++row) {
            // The source rows are tightly packed, but the destination must advance by the pitch
            // the lock reported, which is the device's choice.
            std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + row * locked.Pitch, bytes.data() + row * rowBytes,
                        rowBytes);
        }
        ASSERT_EQ(texture->UnlockRect(level), D3D_OK);
    }

    // Unchecked downcast to reach SamplerForDraw, which the public interface does not offer. It
    // holds as long as the fixture's device is a d3d9::Device.
    d3d9::Device& Ours() { return *static_cast<d3d9::Device*>(device_); }

    // The float copy of sampler 0's texture at one texel.
    std::vector<float> SampledTexel(UINT sampler, int image, int x, int y = 0, int z = 0) {
        // Asks for the binding anew on each call, so a test can write to a texture between two
        // calls and compare the results without binding it again.
        const sm3::SamplerBinding binding = Ours().SamplerForDraw(sampler);
        EXPECT_NE(binding.texture, nullptr);
        // The function returns a value, so it cannot ASSERT. The empty vector makes ExpectColor
        // stop at its size check instead of a null texture being read here.
        if (binding.texture == nullptr) {
            return {};
        }
        // `image` is the level number for flat and volume textures. For cubes it also counts
        // through the faces, as face * levels + level.
        const sm3::TextureLevel& level = binding.texture->levels[image];
        // Four floats per texel, rows and slices packed without padding. In an 8x4 level, texel
        // (5, 2, 3) starts at float ((3 * 4 + 2) * 8 + 5) * 4 = 468.
        const float* texel = level.texels + ((std::size_t(z) * level.height + y) * level.width + x) * 4;
        return {texel[0], texel[1], texel[2], texel[3]};
    }
};

void ExpectColor(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance = 1e-6f) {
    // Must stop here on a wrong size: the loop indexes four channels, and SampledTexel returns an
    // empty vector when nothing is bound.
    ASSERT_EQ(actual.size(), 4u);
    for (int c = 0; c < 4; ++c) {
        EXPECT_NEAR(actual[c], expected[c], tolerance) << "channel " << c;
    }
}

// ---- Creation ---------------------------------------------------------------------------------------

TEST_F(TexturesTest, LevelsHalveDownToOneAndDescribeThemselves) {
    // `levelsAsked` 0 asks for the full chain. 64x16 gives 64, 32, 16, 8, 4, 2, 1, seven levels;
    // asking for three ends at 16x4. With generated levels the count stays 1, because just the top
    // one is shown to the application.
    struct Case {
        UINT width, height, levelsAsked;
        DWORD usage;
        UINT levelsMade;
        UINT lastWidth, lastHeight;
    };
    const Case cases[] = {
        {64, 16, 0, 0, 7, 1, 1},  // the full chain follows the larger side; the smaller stays at 1
        {64, 16, 3, 0, 3, 16, 4},
        {5, 3, 0, 0, 3, 1, 1},  // 5x3, 2x1, 1x1: sizes are truncated halves
        {256, 256, 0, D3DUSAGE_AUTOGENMIPMAP, 1, 256, 256},
        {8, 8, 1, D3DUSAGE_AUTOGENMIPMAP, 1, 8, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " levels " << c.levelsAsked);
        IDirect3DTexture9* texture = MakeTexture(c.width, c.height, c.levelsAsked, c.usage, D3DFMT_A8R8G8B8);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->GetLevelCount(), c.levelsMade);
        EXPECT_EQ(texture->GetType(), D3DRTYPE_TEXTURE);
        D3DSURFACE_DESC desc{};
        // The last level is the telling one: its size is right only if the halvings before it
        // were, and its index is the highest one allowed.
        ASSERT_EQ(texture->GetLevelDesc(c.levelsMade - 1, &desc), D3D_OK);
        EXPECT_EQ(desc.Width, c.lastWidth);
        EXPECT_EQ(desc.Height, c.lastHeight);
        EXPECT_EQ(desc.Format, D3DFMT_A8R8G8B8);
        EXPECT_EQ(desc.Type, D3DRTYPE_SURFACE);
        EXPECT_EQ(desc.Usage, c.usage);
        EXPECT_EQ(desc.Pool, D3DPOOL_MANAGED);
        // One past the last level is refused. For generated mipmaps this means level 1 cannot be
        // described even though the texture has smaller levels inside.
        EXPECT_EQ(texture->GetLevelDesc(c.levelsMade, &desc), D3DERR_INVALIDCALL);
    }

    IDirect3DCubeTexture9* cube = nullptr;
    // An edge of 16 halves through 16, 8, 4, 2, 1, hence five levels for each face.
    ASSERT_EQ(device_->CreateCubeTexture(16, 0, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    Keep(cube);
    EXPECT_EQ(cube->GetLevelCount(), 5u);
    EXPECT_EQ(cube->GetType(), D3DRTYPE_CUBETEXTURE);

    IDirect3DVolumeTexture9* volume = nullptr;
    ASSERT_EQ(device_->CreateVolumeTexture(8, 4, 16, 0, 0, D3DFMT_L8, D3DPOOL_MANAGED, &volume, nullptr), D3D_OK);
    Keep(volume);
    EXPECT_EQ(volume->GetLevelCount(), 5u);  // the deepest side decides
    D3DVOLUME_DESC volumeDesc{};
    // Level 2 is each side shifted right twice: 8 gives 2, 4 gives 1, 16 gives 4. Depth shrinks
    // along with width and height.
    ASSERT_EQ(volume->GetLevelDesc(2, &volumeDesc), D3D_OK);
    EXPECT_EQ(volumeDesc.Width, 2u);
    EXPECT_EQ(volumeDesc.Height, 1u);
    EXPECT_EQ(volumeDesc.Depth, 4u);
    EXPECT_EQ(volumeDesc.Type, D3DRTYPE_VOLUME);
}

TEST_F(TexturesTest, CreationChecksItsArguments) {
    IDirect3DTexture9* texture = nullptr;
    IDirect3DCubeTexture9* cube = nullptr;
    IDirect3DVolumeTexture9* volume = nullptr;
    HANDLE shared = nullptr;
    // Builds a creation call to be run later from the table. The arguments are copied into the
    // inner lambda because they are gone once `flat` returns; `texture` is taken by reference so
    // that the call writes to the test's own variable.
    const auto flat = [&](UINT w, UINT h, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool) {
        return [=, this, &texture] {
            return device_->CreateTexture(w, h, levels, usage, format, pool, &texture, nullptr);
        };
    };
    // Wrapping each call in a function lets flat, cube and volume creation share one table. Each
    // row breaks one rule: an 8x8 chain has four levels, so five are refused, and a cube of edge 4
    // has three, so four are.
    struct Case {
        const char* name;
        std::function<HRESULT()> create;
    };
    const Case cases[] = {
        {"no width", flat(0, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED)},
        {"wider than the device takes", flat(16385, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED)},
        {"more levels than the chain has", flat(8, 8, 5, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED)},
        {"a depth format", flat(8, 8, 1, 0, D3DFMT_D16, D3DPOOL_MANAGED)},
        {"an unknown format", flat(8, 8, 1, 0, D3DFORMAT(12345), D3DPOOL_MANAGED)},
        {"render-target usage", flat(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT)},
        {"dynamic and managed", flat(8, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED)},
        {"generated levels, two asked", flat(8, 8, 2, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED)},
        {"generated levels in system memory",
         flat(8, 8, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM)},
        {"an unknown pool", flat(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL(7))},
        {"no out pointer",
         [&] { return device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, nullptr, nullptr); }},
        {"a shared handle",
         [&] { return device_->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, &shared); }},
        {"cube without an edge",
         [&] { return device_->CreateCubeTexture(0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr); }},
        {"cube with too many levels",
         [&] { return device_->CreateCubeTexture(4, 4, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr); }},
        {"volume deeper than the device takes",
         [&] {
             // Width, height, level count and format are all acceptable here, so the depth alone
             // can cause the refusal.
             return device_->CreateVolumeTexture(4, 4, 2049, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr);
         }},
        {"volume without depth",
         [&] {
             // A zero depth is refused just as a zero width or a zero cube edge is.
             return device_->CreateVolumeTexture(4, 4, 0, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr);
         }},
    };
    // Taken before any of the calls, so that an object left behind by a refused creation shows in
    // the count at the end.
    const long before = d3d9::test::LiveObjects();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.create(), D3DERR_INVALIDCALL);
    }
    // The three pointers are shared by the cases and start as null, so a non-null value here means
    // some refused call handed out an object.
    EXPECT_EQ(texture, nullptr);
    EXPECT_EQ(cube, nullptr);
    EXPECT_EQ(volume, nullptr);
    EXPECT_EQ(d3d9::test::LiveObjects(), before);
}

TEST_F(TexturesTest, PlannedFailuresOfCreationMakeNothing) {
    // `create` takes an IUnknown** so the three kinds of texture fit one signature; each lambda
    // casts it to the type its call expects.
    struct Case {
        const char* call;
        HRESULT result;
        std::function<HRESULT(IUnknown**)> create;
    };
    const Case cases[] = {
        {"CreateTexture", E_OUTOFMEMORY,
         [&](IUnknown** out) {
             // Zero levels asks for the whole chain, so the planned failure is tried on a texture
             // with several levels and must leave none of them behind.
             return device_->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                           reinterpret_cast<IDirect3DTexture9**>(out), nullptr);
         }},
        {"CreateCubeTexture", D3DERR_OUTOFVIDEOMEMORY,
         [&](IUnknown** out) {
             // In the default pool and with the video memory code, so that the result handed back
             // is seen to be the planned one and not a fixed E_OUTOFMEMORY.
             return device_->CreateCubeTexture(8, 0, 0, D3DFMT_DXT1, D3DPOOL_DEFAULT,
                                               reinterpret_cast<IDirect3DCubeTexture9**>(out), nullptr);
         }},
        {"CreateVolumeTexture", E_OUTOFMEMORY,
         [&](IUnknown** out) {
             return device_->CreateVolumeTexture(8, 8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                 reinterpret_cast<IDirect3DVolumeTexture9**>(out), nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        // Counted inside the loop, since the textures kept from earlier cases are still alive when
        // the next case starts.
        const long before = d3d9::test::LiveObjects();
        // The 2 makes the second call of that name the one to fail, which shows that the plan
        // counts calls and that creation worked just before it.
        d3d9::test::FailCall(c.call, c.result, 2);
        IUnknown* first = nullptr;
        ASSERT_EQ(c.create(&first), D3D_OK);  // the plan lets the first call through
        Keep(first);
        IUnknown* second = nullptr;
        EXPECT_EQ(c.create(&second), c.result);
        EXPECT_EQ(second, nullptr);
        // One more object than before: the first texture. Anything above that was left behind by
        // the failing call.
        EXPECT_EQ(d3d9::test::LiveObjects(), before + 1);
    }
}

TEST_F(TexturesTest, HugeTexturesReportMemoryRatherThanTakingIt) {
    // 16384 x 16384 of four floats is 4 GiB, far beyond what one resource may hold.
    IDirect3DTexture9* texture = nullptr;
    // 16384 passes the size check, while 16385 is refused in CreationChecksItsArguments. The
    // failure here therefore concerns memory, and its code depends on the pool: E_OUTOFMEMORY for
    // managed, D3DERR_OUTOFVIDEOMEMORY for default.
    EXPECT_EQ(device_->CreateTexture(16384, 16384, 1, 0, D3DFMT_A32B32G32R32F, D3DPOOL_MANAGED, &texture, nullptr),
              E_OUTOFMEMORY);
    EXPECT_EQ(device_->CreateTexture(16384, 16384, 1, 0, D3DFMT_A32B32G32R32F, D3DPOOL_DEFAULT, &texture, nullptr),
              D3DERR_OUTOFVIDEOMEMORY);
    EXPECT_EQ(texture, nullptr);
}

// ---- Locks ------------------------------------------------------------------------------------------

TEST_F(TexturesTest, LocksFollowPoolUsageAndRectangleRules) {
    // 16x8 with a full chain has levels 0 to 4 (16, 8, 4, 2, 1 wide), so in the table level 4 can
    // be locked and level 5 does not exist.
    IDirect3DTexture9* managed = MakeTexture(16, 8, 0, 0, D3DFMT_A8R8G8B8);
    // Differs from `dynamic` in the usage flag alone, so the refused lock comes from the missing
    // D3DUSAGE_DYNAMIC and not from the pool by itself.
    IDirect3DTexture9* fixed = MakeTexture(16, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
    IDirect3DTexture9* dynamic = MakeTexture(16, 8, 1, D3DUSAGE_DYNAMIC, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
    IDirect3DTexture9* dxt = MakeTexture(16, 8, 0, 0, D3DFMT_DXT1);
    ASSERT_TRUE(managed && fixed && dynamic && dxt);
    D3DLOCKED_RECT locked{};
    // Given as left, top, right, bottom. `outside` ends at 17 on a level 16 wide, `empty` has
    // equal left and right, and `unaligned` starts at 2, inside a 4x4 block. `blockEdge` covers
    // exactly the block in column 3, row 1.
    const RECT outside{8, 0, 17, 4}, empty{4, 4, 4, 8}, inner{4, 2, 8, 6}, unaligned{2, 0, 8, 4},
        blockEdge{12, 4, 16, 8};
    struct Case {
        const char* name;
        IDirect3DTexture9* texture;
        UINT level;
        const RECT* rect;
        DWORD flags;
        HRESULT expected;
    };
    const Case cases[] = {
        {"managed, whole", managed, 0, nullptr, 0, D3D_OK},
        {"managed, last level", managed, 4, nullptr, D3DLOCK_READONLY, D3D_OK},
        {"managed, no such level", managed, 5, nullptr, 0, D3DERR_INVALIDCALL},
        {"managed, discard", managed, 0, nullptr, D3DLOCK_DISCARD, D3DERR_INVALIDCALL},
        {"managed, no-overwrite", managed, 0, nullptr, D3DLOCK_NOOVERWRITE, D3DERR_INVALIDCALL},
        {"managed, beyond the edge", managed, 0, &outside, 0, D3DERR_INVALIDCALL},
        {"managed, empty", managed, 0, &empty, 0, D3DERR_INVALIDCALL},
        {"default pool, not dynamic", fixed, 0, nullptr, 0, D3DERR_INVALIDCALL},
        {"dynamic, discard", dynamic, 0, nullptr, D3DLOCK_DISCARD, D3D_OK},
        {"compressed, whole blocks", dxt, 0, &blockEdge, 0, D3D_OK},
        {"compressed, half a block", dxt, 0, &unaligned, 0, D3DERR_INVALIDCALL},
    };
    // A successful lock is undone at once, because several cases lock the same level and a second
    // lock on it would be refused for the wrong reason.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.texture->LockRect(c.level, &locked, c.rect, c.flags), c.expected);
        if (c.expected == D3D_OK) {
            EXPECT_EQ(c.texture->UnlockRect(c.level), D3D_OK);
        }
    }

    // The pointer is at the rectangle's first texel (block) and the pitch is the level's row.
    D3DLOCKED_RECT whole{};
    // `whole.pBits` is kept after the unlock as the base address for the next check. The
    // comparison relies on the level's memory staying in place between locks.
    ASSERT_EQ(managed->LockRect(0, &whole, nullptr, 0), D3D_OK);
    EXPECT_EQ(whole.Pitch, 16 * 4);
    EXPECT_EQ(managed->LockRect(0, &locked, nullptr, 0), D3DERR_INVALIDCALL);  // one lock at a time
    ASSERT_EQ(managed->UnlockRect(0), D3D_OK);
    ASSERT_EQ(managed->LockRect(0, &locked, &inner, 0), D3D_OK);
    // `inner` starts at column 4, row 2: two rows of 64 bytes plus four texels of 4 bytes, 144
    // bytes into the level.
    EXPECT_EQ(static_cast<std::uint8_t*>(locked.pBits) - static_cast<std::uint8_t*>(whole.pBits), 2 * 64 + 4 * 4);
    ASSERT_EQ(managed->UnlockRect(0), D3D_OK);
    // Unlocking a level that holds no lock is an error, so locks and unlocks must pair up.
    EXPECT_EQ(managed->UnlockRect(0), D3DERR_INVALIDCALL);

    ASSERT_EQ(dxt->LockRect(0, &whole, nullptr, 0), D3D_OK);
    EXPECT_EQ(whole.Pitch, 4 * 8);  // four blocks of eight bytes
    ASSERT_EQ(dxt->UnlockRect(0), D3D_OK);
    ASSERT_EQ(dxt->LockRect(0, &locked, &blockEdge, 0), D3D_OK);
    // Offsets of compressed levels count in blocks: row 4 is block row 1, column 12 is block
    // column 3, so 32 + 24 = 56 bytes.
    EXPECT_EQ(static_cast<std::uint8_t*>(locked.pBits) - static_cast<std::uint8_t*>(whole.pBits), 1 * 32 + 3 * 8);
    ASSERT_EQ(dxt->UnlockRect(0), D3D_OK);
    D3DLOCKED_RECT smallest{};
    ASSERT_EQ(dxt->LockRect(4, &smallest, nullptr, 0), D3D_OK);  // 1x1: still one whole block
    EXPECT_EQ(smallest.Pitch, 8);
    ASSERT_EQ(dxt->UnlockRect(4), D3D_OK);

    // Without a count the plan applies to the next LockRect. The level is unlocked at this point,
    // so E_FAIL can come from the plan alone.
    d3d9::test::FailCall("LockRect", E_FAIL);
    EXPECT_EQ(managed->LockRect(0, &locked, nullptr, 0), E_FAIL);
    EXPECT_EQ(managed->UnlockRect(0), D3DERR_INVALIDCALL);  // the planned failure locked nothing
}

// Follows one volume through its box locks, the float copy and its level object. The strides, the
// start of a partial box and the sampled texel are all checked against the same written pattern.
TEST_F(TexturesTest, VolumesLockBoxesSliceBySlice) {
    IDirect3DVolumeTexture9* volume = nullptr;
    ASSERT_EQ(device_->CreateVolumeTexture(8, 4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &volume, nullptr), D3D_OK);
    Keep(volume);
    D3DLOCKED_BOX whole{};
    ASSERT_EQ(volume->LockBox(0, &whole, nullptr, 0), D3D_OK);
    // Eight texels of 4 bytes make a row of 32 bytes, and four such rows make a slice of 128.
    EXPECT_EQ(whole.RowPitch, 32);
    EXPECT_EQ(whole.SlicePitch, 128);
    D3DLOCKED_BOX again{};
    EXPECT_EQ(volume->LockBox(0, &again, nullptr, 0), D3DERR_INVALIDCALL);
    // Texel (x, y, z) holds x + 10y + 100z in its blue byte, so each place in the copy names itself.
    for (int z = 0; z < 4; ++z) {
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 8; ++x) {
                // The step of 60 per slice keeps values distinct, as x + 10 * y reaches at most
                // 37, and keeps them in a byte: the largest is 7 + 30 + 180 = 217.
                static_cast<std::uint8_t*>(whole.pBits)[z * 128 + y * 32 + x * 4] = std::uint8_t(x + 10 * y + 60 * z);
            }
        }
    }
    ASSERT_EQ(volume->UnlockBox(0), D3D_OK);
    EXPECT_EQ(volume->UnlockBox(0), D3DERR_INVALIDCALL);

    // The order is left, top, right, bottom, front, back, so the box starts at texel (2, 1, 1),
    // whose blue byte holds 2 + 10 + 60 = 72.
    const D3DBOX box{2, 1, 6, 3, 1, 3};
    D3DLOCKED_BOX part{};
    ASSERT_EQ(volume->LockBox(0, &part, &box, D3DLOCK_READONLY), D3D_OK);
    EXPECT_EQ(*static_cast<std::uint8_t*>(part.pBits), 2 + 10 + 60);
    ASSERT_EQ(volume->UnlockBox(0), D3D_OK);
    // Front 3 is a valid slice but back 5 lies beyond the depth of 4. The box is refused as a
    // whole, not cut down to fit.
    const D3DBOX tooDeep{0, 0, 1, 1, 3, 5};
    EXPECT_EQ(volume->LockBox(0, &part, &tooDeep, 0), D3DERR_INVALIDCALL);

    ASSERT_EQ(device_->SetTexture(0, volume), D3D_OK);
    // Texel (5, 2, 3) was written as 205. The other channels, alpha included, are expected to be 0
    // because just the blue bytes were written, so this also relies on a new texture starting out
    // zeroed.
    ExpectColor(SampledTexel(0, 0, 5, 2, 3), {0, 0, float(5 + 20 + 180) / 255.0f, 0});
    ASSERT_EQ(device_->SetTexture(0, nullptr), D3D_OK);

    IDirect3DVolume9* level = nullptr;
    // GetVolumeLevel hands out a reference that the test has to release itself.
    ASSERT_EQ(volume->GetVolumeLevel(0, &level), D3D_OK);
    D3DVOLUME_DESC desc{};
    ASSERT_EQ(level->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Depth, 4u);
    level->Release();
    EXPECT_EQ(volume->GetVolumeLevel(1, &level), D3DERR_INVALIDCALL);
}

// ---- Lifetimes --------------------------------------------------------------------------------------

TEST_F(TexturesTest, LevelsAndSamplersKeepTheirTextureAlive) {
    // The count is compared twice, once after the level's last release and once after the last
    // sampler is cleared, so each half has to free what it made.
    const long before = d3d9::test::LiveObjects();
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device_->CreateTexture(4, 4, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    IDirect3DSurface9* level = nullptr;
    // Level 1 rather than 0, so the width of 2 checked below also shows that the surface describes
    // its own level and not the texture's top.
    ASSERT_EQ(texture->GetSurfaceLevel(1, &level), D3D_OK);
    EXPECT_EQ(texture->Release(), 1u);  // the level holds the texture
    D3DSURFACE_DESC desc{};
    ASSERT_EQ(level->GetDesc(&desc), D3D_OK);
    EXPECT_EQ(desc.Width, 2u);
    D3DLOCKED_RECT locked{};
    // The application's own reference to the texture is gone by now. Locking through the surface
    // works because the surface keeps the texture and its memory alive.
    ASSERT_EQ(level->LockRect(&locked, nullptr, 0), D3D_OK);
    ASSERT_EQ(level->UnlockRect(), D3D_OK);
    // The last release of the level ends the texture as well, which the count on the next line
    // confirms.
    EXPECT_EQ(level->Release(), 0u);
    EXPECT_EQ(d3d9::test::LiveObjects(), before);

    // A sampler holds the texture past the application's last release, as the device's other bindings do.
    ASSERT_EQ(device_->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    ASSERT_EQ(device_->SetTexture(3, texture), D3D_OK);
    // The same texture sits on a pixel sampler and on a vertex sampler. They are cleared one after
    // the other below, to show that each holds it independently.
    ASSERT_EQ(device_->SetTexture(D3DVERTEXTEXTURESAMPLER1, texture), D3D_OK);
    // The returned count covers the application's references. It reaches 0 although two samplers
    // still hold the texture, so 0 does not mean destroyed here.
    EXPECT_EQ(texture->Release(), 0u);
    IDirect3DBaseTexture9* bound = nullptr;
    // GetTexture adds a reference for the caller, raising the count from 0 to 1; the release below
    // takes it back to 0 and the samplers still keep the texture.
    ASSERT_EQ(device_->GetTexture(3, &bound), D3D_OK);
    EXPECT_EQ(bound, static_cast<IDirect3DBaseTexture9*>(texture));
    EXPECT_EQ(bound->GetLevelCount(), 1u);  // alive: under AddressSanitizer a freed texture would show here
    EXPECT_EQ(bound->Release(), 0u);
    ASSERT_EQ(device_->SetTexture(3, nullptr), D3D_OK);
    // Sampler 3 has been cleared, so the vertex sampler is now the sole holder. A non-null result
    // shows that clearing one sampler did not free the texture for the other.
    ASSERT_EQ(device_->GetTexture(D3DVERTEXTEXTURESAMPLER1, &bound), D3D_OK);
    EXPECT_NE(bound, nullptr);
    bound->Release();
    ASSERT_EQ(device_->SetTexture(D3DVERTEXTEXTURESAMPLER1, nullptr), D3D_OK);
    // Reading an empty sampler succeeds and writes null; `bound` still held the old pointer, so
    // the call has to overwrite it.
    ASSERT_EQ(device_->GetTexture(3, &bound), D3D_OK);
    EXPECT_EQ(bound, nullptr);
    EXPECT_EQ(d3d9::test::LiveObjects(), before);
}

TEST_F(TexturesTest, SetTextureTakesOnlySampleableTexturesOnRealSamplers) {
    IDirect3DTexture9* managed = MakeTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8);
    IDirect3DTexture9* system = MakeTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SYSTEMMEM);
    IDirect3DTexture9* scratch = MakeTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_SCRATCH);
    // A valid device resource of the wrong kind, passed below under a texture pointer type.
    // SetTexture has to recognise that it is no texture rather than rely on the static type.
    IDirect3DVertexBuffer9* notTexture = MakeVertexBuffer("0123456789abcdef", 16);
    struct Case {
        DWORD stage;
        IDirect3DBaseTexture9* texture;
        HRESULT expected;
    };
    // Stages 0 to 15 and the four vertex samplers are accepted; 16, the displacement map sampler
    // and the stage after the last vertex sampler are not. The first row binds `managed` to stage
    // 0, and the refused calls on that stage must leave it there.
    const Case cases[] = {
        {0, managed, D3D_OK},
        {15, managed, D3D_OK},
        {16, managed, D3DERR_INVALIDCALL},
        {D3DDMAPSAMPLER, managed, D3DERR_INVALIDCALL},
        {D3DVERTEXTEXTURESAMPLER0, managed, D3D_OK},
        {D3DVERTEXTEXTURESAMPLER3, managed, D3D_OK},
        {D3DVERTEXTEXTURESAMPLER3 + 1, managed, D3DERR_INVALIDCALL},
        {0, system, D3DERR_INVALIDCALL},
        {0, scratch, D3DERR_INVALIDCALL},
        {0, reinterpret_cast<IDirect3DBaseTexture9*>(notTexture), D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "stage " << c.stage);
        EXPECT_EQ(device_->SetTexture(c.stage, c.texture), c.expected);
    }
    IDirect3DBaseTexture9* bound = nullptr;
    EXPECT_EQ(device_->GetTexture(16, &bound), D3DERR_INVALIDCALL);
    EXPECT_EQ(device_->GetTexture(0, nullptr), D3DERR_INVALIDCALL);

    // The planned failure is tried on a call that would clear stage 0, so that a partly applied
    // call would show as an empty sampler.
    d3d9::test::FailCall("SetTexture", D3DERR_DRIVERINTERNALERROR);
    EXPECT_EQ(device_->SetTexture(0, nullptr), D3DERR_DRIVERINTERNALERROR);
    ASSERT_EQ(device_->GetTexture(0, &bound), D3D_OK);
    EXPECT_EQ(bound, static_cast<IDirect3DBaseTexture9*>(managed));  // the failed call changed nothing
    bound->Release();
    // Exactly the stages that the accepted rows bound; clearing them drops the references those
    // samplers hold.
    for (DWORD stage : {0u, 15u, DWORD(D3DVERTEXTEXTURESAMPLER0), DWORD(D3DVERTEXTEXTURESAMPLER3)}) {
        ASSERT_EQ(device_->SetTexture(stage, nullptr), D3D_OK);
    }
}

// ---- Sampler states ---------------------------------------------------------------------------------

TEST_F(TexturesTest, SamplerStatesStartAsDocumentedAndKeepWhatIsSet) {
    struct Default {
        D3DSAMPLERSTATETYPE type;
        DWORD value;
    };
    // The same table applies to pixel and vertex samplers, so the loop tries the first and the
    // last sampler of both ranges.
    const Default defaults[] = {
        {D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP},
        {D3DSAMP_ADDRESSV, D3DTADDRESS_WRAP},
        {D3DSAMP_ADDRESSW, D3DTADDRESS_WRAP},
        {D3DSAMP_BORDERCOLOR, 0},
        {D3DSAMP_MAGFILTER, D3DTEXF_POINT},
        {D3DSAMP_MINFILTER, D3DTEXF_POINT},
        {D3DSAMP_MIPFILTER, D3DTEXF_NONE},
        {D3DSAMP_MIPMAPLODBIAS, 0},
        {D3DSAMP_MAXMIPLEVEL, 0},
        {D3DSAMP_MAXANISOTROPY, 1},
        {D3DSAMP_SRGBTEXTURE, 0},
        {D3DSAMP_ELEMENTINDEX, 0},
        {D3DSAMP_DMAPOFFSET, 0},
    };
    for (DWORD sampler : {0u, 15u, DWORD(D3DVERTEXTEXTURESAMPLER0), DWORD(D3DVERTEXTEXTURESAMPLER3)}) {
        for (const Default& d : defaults) {
            SCOPED_TRACE(testing::Message() << "sampler " << sampler << " state " << d.type);
            // Starts from a value that is no default in the table. Several defaults are 0, and
            // with a zero start a call that wrote nothing would pass.
            DWORD value = 0xDEAD;
            ASSERT_EQ(device_->GetSamplerState(sampler, d.type, &value), D3D_OK);
            EXPECT_EQ(value, d.value);
        }
    }
    // Two settings of different kinds on two samplers, both read back after both were made, so one
    // overwriting the other would show.
    ASSERT_EQ(device_->SetSamplerState(D3DVERTEXTEXTURESAMPLER2, D3DSAMP_BORDERCOLOR, 0x80FF0040), D3D_OK);
    ASSERT_EQ(device_->SetSamplerState(7, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRRORONCE), D3D_OK);
    DWORD value = 0;
    ASSERT_EQ(device_->GetSamplerState(D3DVERTEXTEXTURESAMPLER2, D3DSAMP_BORDERCOLOR, &value), D3D_OK);
    EXPECT_EQ(value, 0x80FF0040u);
    ASSERT_EQ(device_->GetSamplerState(7, D3DSAMP_ADDRESSV, &value), D3D_OK);
    EXPECT_EQ(value, DWORD(D3DTADDRESS_MIRRORONCE));
    ASSERT_EQ(device_->GetSamplerState(6, D3DSAMP_ADDRESSV, &value), D3D_OK);
    EXPECT_EQ(value, DWORD(D3DTADDRESS_WRAP));  // samplers are separate

    struct Bad {
        DWORD sampler;
        D3DSAMPLERSTATETYPE type;
        DWORD value;
    };
    // The bad values sit just outside the valid ones: state types run from 1 to 13 and address
    // modes from 1 to 5, and 4 is no filter type. Anisotropic is a real filter, but not one
    // between mip levels.
    const Bad bad[] = {
        {16, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP},
        {0, D3DSAMPLERSTATETYPE(0), 0},
        {0, D3DSAMPLERSTATETYPE(14), 0},
        {0, D3DSAMP_ADDRESSU, 0},
        {0, D3DSAMP_ADDRESSW, 6},
        {0, D3DSAMP_MAGFILTER, 4},
        {0, D3DSAMP_MIPFILTER, D3DTEXF_ANISOTROPIC},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(testing::Message() << "sampler " << b.sampler << " state " << b.type << " value " << b.value);
        EXPECT_EQ(device_->SetSamplerState(b.sampler, b.type, b.value), D3DERR_INVALIDCALL);
    }
    EXPECT_EQ(device_->GetSamplerState(0, D3DSAMP_ADDRESSU, nullptr), D3DERR_INVALIDCALL);
    // The refused value differs from the default, so the state still reading POINT afterwards
    // shows that the failed call stored nothing.
    d3d9::test::FailCall("SetSamplerState", E_FAIL);
    EXPECT_EQ(device_->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR), E_FAIL);
    ASSERT_EQ(device_->GetSamplerState(0, D3DSAMP_MAGFILTER, &value), D3D_OK);
    EXPECT_EQ(value, DWORD(D3DTEXF_POINT));
}

TEST_F(TexturesTest, SamplerStatesReachTheEnginesTranslated) {
    // 16x16 with a full chain has levels 0 to 4. The level clamps checked further down depend on
    // that last index.
    IDirect3DTexture9* texture = MakeTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8);
    ASSERT_EQ(device_->SetTexture(2, texture), D3D_OK);
    const float bias = -1.5f;
    DWORD biasBits;
    // Sampler states are DWORDs, so a float such as the LOD bias travels as its bit pattern.
    // Converting it by value would lose the sign and the fraction; memcpy keeps the bits.
    std::memcpy(&biasBits, &bias, sizeof biasBits);
    // Neighbouring states get different values, such as clamp, border and mirror for the three
    // axes, so a mix-up between them would be caught.
    const std::pair<D3DSAMPLERSTATETYPE, DWORD> states[] = {
        {D3DSAMP_MAGFILTER, D3DTEXF_LINEAR},
        {D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC},
        {D3DSAMP_MIPFILTER, D3DTEXF_LINEAR},
        {D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP},
        {D3DSAMP_ADDRESSV, D3DTADDRESS_BORDER},
        {D3DSAMP_ADDRESSW, D3DTADDRESS_MIRROR},
        {D3DSAMP_BORDERCOLOR, 0x40FF8000},
        {D3DSAMP_MIPMAPLODBIAS, biasBits},
        {D3DSAMP_MAXMIPLEVEL, 2},
        {D3DSAMP_MAXANISOTROPY, 8},
        {D3DSAMP_SRGBTEXTURE, TRUE},
    };
    for (const auto& [type, value] : states) {
        ASSERT_EQ(device_->SetSamplerState(2, type, value), D3D_OK);
    }
    // A copy of the binding as it stands after the states are set. Later changes do not show in
    // it, so the checks after SetLOD ask for a new one.
    sm3::SamplerBinding binding = Ours().SamplerForDraw(2);
    ASSERT_NE(binding.texture, nullptr);
    EXPECT_EQ(binding.texture->levelCount, 5);
    EXPECT_EQ(binding.state.mag, sm3::Filter::Linear);
    EXPECT_EQ(binding.state.min, sm3::Filter::Anisotropic);
    EXPECT_EQ(binding.state.mip, sm3::Filter::Linear);
    EXPECT_EQ(binding.state.u, sm3::Address::Clamp);
    EXPECT_EQ(binding.state.v, sm3::Address::Border);
    EXPECT_EQ(binding.state.w, sm3::Address::Mirror);
    // The colour is packed as alpha, red, green, blue and the engine wants red first: 0x40FF8000
    // becomes 255, 128, 0 and 64, each divided by 255.
    EXPECT_FLOAT_EQ(binding.state.border[0], 1.0f);
    EXPECT_FLOAT_EQ(binding.state.border[1], 128.0f / 255.0f);
    EXPECT_FLOAT_EQ(binding.state.border[2], 0.0f);
    EXPECT_FLOAT_EQ(binding.state.border[3], 64.0f / 255.0f);
    EXPECT_FLOAT_EQ(binding.state.lodBias, -1.5f);
    EXPECT_EQ(binding.state.firstLevel, 2);
    EXPECT_EQ(binding.state.maxAnisotropy, 8);
    EXPECT_TRUE(binding.state.srgb);

    // The first level is the larger of MAXMIPLEVEL and the texture's own LOD, within the chain.
    EXPECT_EQ(texture->SetLOD(3), 0u);
    EXPECT_EQ(texture->GetLOD(), 3u);
    // MAXMIPLEVEL is still 2 and the texture's own level of detail is 3, so the larger one wins.
    EXPECT_EQ(Ours().SamplerForDraw(2).state.firstLevel, 3);
    EXPECT_EQ(texture->SetLOD(99), 3u);
    // 99 was cut to the last level of the chain, 4. The texture stores the clamped value.
    EXPECT_EQ(texture->GetLOD(), 4u);
    // The sampler state accepts any number, as it does not know which texture it will meet. The
    // limit to the chain is applied when the binding is made, giving 4.
    ASSERT_EQ(device_->SetSamplerState(2, D3DSAMP_MAXMIPLEVEL, 1000), D3D_OK);
    EXPECT_EQ(Ours().SamplerForDraw(2).state.firstLevel, 4);
    IDirect3DTexture9* fixed = MakeTexture(16, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT);
    // The call returns 0 and changes nothing for the default pool; it has no error code to report
    // the refusal with.
    EXPECT_EQ(fixed->SetLOD(2), 0u);  // only managed textures have a level of detail
    EXPECT_EQ(fixed->GetLOD(), 0u);

    EXPECT_EQ(Ours().SamplerForDraw(5).texture, nullptr);  // nothing set: reads (0, 0, 0, 1)
    ASSERT_EQ(device_->SetTexture(2, nullptr), D3D_OK);
}

// ---- The float copy ---------------------------------------------------------------------------------

TEST_F(TexturesTest, TheCopyFollowsEveryWriteOfALevel) {
    IDirect3DTexture9* texture = MakeTexture(2, 2, 0, 0, D3DFMT_A8R8G8B8);
    // Bound once for the whole test. Later writes must reach the copy without SetTexture being
    // called again.
    ASSERT_EQ(device_->SetTexture(0, texture), D3D_OK);
    ExpectColor(SampledTexel(0, 0, 1, 1), {0, 0, 0, 0});
    // Bytes are blue, green, red, alpha from the lowest address. The first texel is therefore red
    // 0x30, green 0x20, blue 0x10, and the lone 0xFF at the end is the alpha of texel (1, 1).
    Fill(texture, 0, {0x10, 0x20, 0x30, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF}, 8);
    ExpectColor(SampledTexel(0, 0, 0, 0), {0x30 / 255.0f, 0x20 / 255.0f, 0x10 / 255.0f, 0x40 / 255.0f});
    ExpectColor(SampledTexel(0, 0, 1, 1), {0, 0, 0, 1});
    // Through the level's own surface, and for the smaller level.
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(1, &level), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(level->LockRect(&locked, nullptr, 0), D3D_OK);
    // The length is given outright because the data begins with zero bytes. In memory order this
    // is blue 0, green 0, red 255, alpha 128.
    std::memcpy(locked.pBits, "\x00\x00\xFF\x80", 4);
    ASSERT_EQ(level->UnlockRect(), D3D_OK);
    level->Release();
    // Image 1 is the smaller level. The write was made through its surface, so that path has to
    // refresh the copy just as a lock on the texture does.
    ExpectColor(SampledTexel(0, 1, 0, 0), {1, 0, 0, 128 / 255.0f});
    EXPECT_EQ(texture->AddDirtyRect(nullptr), D3D_OK);
    // The right edge 3 lies beyond the texture's width of 2; dirty rectangles are held to the
    // bounds of the top level.
    const RECT outside{0, 0, 3, 1};
    EXPECT_EQ(texture->AddDirtyRect(&outside), D3DERR_INVALIDCALL);
    ASSERT_EQ(device_->SetTexture(0, nullptr), D3D_OK);
}

TEST_F(TexturesTest, GeneratedLevelsAverageOrPickFromTheTop) {
    IDirect3DTexture9* texture = MakeTexture(4, 2, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_L8);
    // Linear is the filter a new texture starts with, so the averages below need no call to set
    // it.
    ASSERT_EQ(texture->GetAutoGenFilterType(), D3DTEXF_LINEAR);
    // Rows: 0 40 80 120 / 200 240 160 0.
    Fill(texture, 0, {0, 40, 80, 120, 200, 240, 160, 0}, 4);
    ASSERT_EQ(device_->SetTexture(0, texture), D3D_OK);
    // Level 1 is 2x1, and each of its texels averages a 2x2 square of the top: (0 + 40 + 200 +
    // 240) / 4 = 120 and (80 + 120 + 160 + 0) / 4 = 90.
    const float l10 = (0 + 40 + 200 + 240) / 4.0f / 255.0f;
    const float l11 = (80 + 120 + 160 + 0) / 4.0f / 255.0f;
    ExpectColor(SampledTexel(0, 1, 0), {l10, l10, l10, 1}, 1e-6f);
    ExpectColor(SampledTexel(0, 1, 1), {l11, l11, l11, 1}, 1e-6f);
    // Level 2 averages the two texels of level 1: (120 + 90) / 2 = 105, before the division by
    // 255.
    const float l2 = (l10 + l11) / 2;
    ExpectColor(SampledTexel(0, 2, 0), {l2, l2, l2, 1}, 1e-6f);

    ASSERT_EQ(texture->SetAutoGenFilterType(D3DTEXF_POINT), D3D_OK);
    // The top level has not been written since the filter changed, so the levels are rebuilt by an
    // explicit call here.
    texture->GenerateMipSubLevels();
    // Point picks the top left texel of the square: 80, where linear gave 90.
    ExpectColor(SampledTexel(0, 1, 1), {80 / 255.0f, 80 / 255.0f, 80 / 255.0f, 1});
    // Refused filters leave the earlier choice in place, as the POINT read back below shows.
    EXPECT_EQ(texture->SetAutoGenFilterType(D3DTEXF_NONE), D3DERR_INVALIDCALL);
    EXPECT_EQ(texture->SetAutoGenFilterType(D3DTEXF_ANISOTROPIC), D3DERR_INVALIDCALL);
    EXPECT_EQ(texture->GetAutoGenFilterType(), D3DTEXF_POINT);
    IDirect3DSurface9* level = nullptr;
    EXPECT_EQ(texture->GetSurfaceLevel(1, &level), D3DERR_INVALIDCALL);  // generated levels are not shown
    ASSERT_EQ(device_->SetTexture(0, nullptr), D3D_OK);
}

TEST_F(TexturesTest, CubeFacesComeInTheirDocumentedOrder) {
    IDirect3DCubeTexture9* cube = nullptr;
    // Edge 2 gives each face two levels. The test writes the smaller one, so the face number and
    // the level both matter in finding the image.
    ASSERT_EQ(device_->CreateCubeTexture(2, 2, 0, D3DFMT_A8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
    Keep(cube);
    for (int face = 0; face < 6; ++face) {
        D3DLOCKED_RECT locked{};
        // Values 5, 15, 25 up to 55, one per face, so a face found in the wrong place names the
        // one it was taken from.
        ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(face), 1, &locked, nullptr, 0), D3D_OK);
        *static_cast<std::uint8_t*>(locked.pBits) = std::uint8_t(10 * face + 5);
        ASSERT_EQ(cube->UnlockRect(D3DCUBEMAP_FACES(face), 1), D3D_OK);
    }
    D3DLOCKED_RECT locked{};
    EXPECT_EQ(cube->LockRect(D3DCUBEMAP_FACES(6), 0, &locked, nullptr, 0), D3DERR_INVALIDCALL);
    // Level 0 of this face was never locked; the earlier locks were on level 1, so lock state is
    // kept per level.
    EXPECT_EQ(cube->UnlockRect(D3DCUBEMAP_FACE_POSITIVE_X, 0), D3DERR_INVALIDCALL);
    IDirect3DSurface9* surface = nullptr;
    ASSERT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Z, 1, &surface), D3D_OK);
    surface->Release();
    EXPECT_EQ(cube->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Z, 2, &surface), D3DERR_INVALIDCALL);

    ASSERT_EQ(device_->SetTexture(0, cube), D3D_OK);
    const sm3::SamplerBinding binding = Ours().SamplerForDraw(0);
    ASSERT_NE(binding.texture, nullptr);
    EXPECT_EQ(binding.texture->shape, sm3::TextureShape::Cube);
    // The images go face by face, with the levels of a face together: face 4, level 1 is image 4 *
    // 2 + 1 = 9 and holds 45.
    for (int face = 0; face < 6; ++face) {
        SCOPED_TRACE(face);
        // A8: the colour channels read 0.
        ExpectColor(SampledTexel(0, face * 2 + 1, 0), {0, 0, 0, (10 * face + 5) / 255.0f});
    }
    ASSERT_EQ(device_->SetTexture(0, nullptr), D3D_OK);
}

TEST_F(TexturesTest, UpdateTextureCopiesSystemMemoryIntoTheDefaultPool) {
    // The source chain has three levels (4x2, 2x1, 1x1) while `fixed` has two. The copy is still
    // accepted, so the level counts need not match.
    IDirect3DTexture9* staging = MakeTexture(4, 2, 0, 0, D3DFMT_L8, D3DPOOL_SYSTEMMEM);
    IDirect3DTexture9* fixed = MakeTexture(4, 2, 2, 0, D3DFMT_L8, D3DPOOL_DEFAULT);
    IDirect3DTexture9* generated = MakeTexture(4, 2, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_L8, D3DPOOL_DEFAULT);
    IDirect3DTexture9* otherFormat = MakeTexture(4, 2, 0, 0, D3DFMT_A8, D3DPOOL_DEFAULT);
    IDirect3DTexture9* otherSize = MakeTexture(8, 2, 0, 0, D3DFMT_L8, D3DPOOL_DEFAULT);
    IDirect3DTexture9* managed = MakeTexture(4, 2, 0, 0, D3DFMT_L8);
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(device_->CreateCubeTexture(4, 1, 0, D3DFMT_L8, D3DPOOL_DEFAULT, &cube, nullptr), D3D_OK);
    Keep(cube);
    Fill(staging, 0, {10, 20, 30, 40, 50, 60, 70, 80}, 4);
    // Level 1 holds values that no average of the top level gives, so the checks can tell a copied
    // level from a generated one.
    Fill(staging, 1, {90, 100}, 2);

    // The default pool texture cannot be locked without dynamic usage, so UpdateTexture is how its
    // texels get written here.
    ASSERT_EQ(device_->UpdateTexture(staging, fixed), D3D_OK);
    ASSERT_EQ(device_->SetTexture(0, fixed), D3D_OK);
    ExpectColor(SampledTexel(0, 0, 3, 1), {80 / 255.0f, 80 / 255.0f, 80 / 255.0f, 1});
    ExpectColor(SampledTexel(0, 1, 1, 0), {100 / 255.0f, 100 / 255.0f, 100 / 255.0f, 1});
    // Generated levels: the top level is copied and the rest made from it.
    ASSERT_EQ(device_->UpdateTexture(staging, generated), D3D_OK);
    ASSERT_EQ(device_->SetTexture(0, generated), D3D_OK);
    // (10 + 20 + 50 + 60) / 4 = 35. The staging texture's own level 1 holds 90 at this place, so
    // 35 shows that the level was generated and not copied.
    ExpectColor(SampledTexel(0, 1, 0, 0), {35 / 255.0f, 35 / 255.0f, 35 / 255.0f, 1}, 1e-6f);
    ASSERT_EQ(device_->SetTexture(0, nullptr), D3D_OK);

    struct Case {
        const char* name;
        IDirect3DBaseTexture9* source;
        IDirect3DBaseTexture9* destination;
    };
    // The source must be in system memory and the destination in the default pool, with the same
    // format, size and kind. Each row breaks that rule in some way; `managed` fails as a source
    // although its size and format match.
    const Case cases[] = {
        {"into system memory", fixed, staging},      {"from the managed pool", managed, fixed},
        {"of another format", staging, otherFormat}, {"of another size", staging, otherSize},
        {"of another kind", staging, cube},          {"no source", nullptr, fixed},
        {"onto itself", staging, staging},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(device_->UpdateTexture(c.source, c.destination), D3DERR_INVALIDCALL);
    }
    D3DLOCKED_RECT locked{};
    // This pair was copied without error earlier in the test, so the open lock is what makes the
    // call fail.
    ASSERT_EQ(staging->LockRect(0, &locked, nullptr, 0), D3D_OK);
    EXPECT_EQ(device_->UpdateTexture(staging, fixed), D3DERR_INVALIDCALL);  // a level is locked
    ASSERT_EQ(staging->UnlockRect(0), D3D_OK);
    // The lock is released first; otherwise the call would fail with D3DERR_INVALIDCALL and the
    // planned code would not be seen.
    d3d9::test::FailCall("UpdateTexture", D3DERR_DRIVERINTERNALERROR);
    EXPECT_EQ(device_->UpdateTexture(staging, fixed), D3DERR_DRIVERINTERNALERROR);
}

// ---- Drawing ----------------------------------------------------------------------------------------

TEST_F(TexturesTest, PixelAndVertexSamplersReachTheirShaders) {
    // A 2x2 texture of four colours, read with point filters at (0.75, 0.25): the texel at (1, 0).
    IDirect3DTexture9* texture = MakeTexture(2, 2, 1, 0, D3DFMT_X8R8G8B8);
    // Texel (1, 0) holds 0x40, 0x80, 0xC0 in the order blue, green, red, which reads as 0xFFC08040
    // with the opaque alpha of an X8 format. The other texels have quite different colours.
    Fill(texture, 0, {1, 2, 3, 0, 0x40, 0x80, 0xC0, 0, 7, 8, 9, 0, 10, 11, 12, 0}, 8);
    UseTarget(8, 8);
    // The colour follows the four floats of the position, at byte 16. The declaration has to match
    // the layout of ScreenVertex.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT4, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
                                          {0, 16, D3DDECLTYPE_D3DCOLOR, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_COLOR, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9* declaration = nullptr;
    ASSERT_EQ(device_->CreateVertexDeclaration(elements, &declaration), D3D_OK);
    Keep(declaration);
    ASSERT_EQ(device_->SetVertexDeclaration(declaration), D3D_OK);
    // One triangle larger than the 8x8 target, so the pixel read is well inside. The colour
    // carries the texture coordinates: red 0xBF is about 0.749 and green 0x40 about 0.251, which
    // land in texel (1, 0) of a 2x2 texture.
    const std::vector<ScreenVertex> cover = {
        {-1, -1, 0.5f, 0x00BF4000}, {17, -1, 0.5f, 0x00BF4000}, {-1, 17, 0.5f, 0x00BF4000}};
    const std::uint32_t expected = 0xFFC08040;

    ASSERT_EQ(device_->SetVertexShader(MakeVertexShader(PassThroughVertexShader())), D3D_OK);
    // Uses the interpolated colour as coordinates and outputs the sampled texel. The three
    // vertices have the same colour, so any covered pixel would give the same result.
    ASSERT_EQ(device_->SetPixelShader(MakePixelShader(
                  sm3::test::Assemble("ps_3_0\n dcl_color v0\n dcl_2d s0\n texld r0, v0, s0\n mov oC0, r0"))),
              D3D_OK);
    ASSERT_EQ(device_->SetTexture(0, texture), D3D_OK);
    ASSERT_EQ(DrawScreenTriangles(cover), D3D_OK);
    EXPECT_EQ(PixelAt(3, 3), expected);
    ASSERT_EQ(device_->SetTexture(0, nullptr), D3D_OK);
    ASSERT_EQ(DrawScreenTriangles(cover), D3D_OK);
    EXPECT_EQ(PixelAt(3, 3), 0xFF000000u);  // an empty sampler reads (0, 0, 0, 1)

    // The coordinates now come from constant c0 and the texel is read per vertex; texldl takes its
    // level from the fourth component, here 0. The vertex colour in `cover` is not read by this
    // shader.
    ASSERT_EQ(device_->SetVertexShader(MakeVertexShader(sm3::test::Assemble(
                  "vs_3_0\n dcl_position v0\n dcl_2d s1\n dcl_position o0\n dcl_color o1\n def c0, 0.75, 0.25, 0, 0\n"
                  " mov o0, v0\n texldl r0, c0, s1\n mov o1, r0"))),
              D3D_OK);
    // The pixel shader now passes the colour on, so the expected value can come from the vertex
    // sampler alone.
    ASSERT_EQ(device_->SetPixelShader(MakePixelShader(PassThroughPixelShader())), D3D_OK);
    // D3DVERTEXTEXTURESAMPLER1 feeds register s1 of the vertex shader, apart from pixel sampler 1.
    ASSERT_EQ(device_->SetTexture(D3DVERTEXTEXTURESAMPLER1, texture), D3D_OK);
    // Clears to black, so that the expected colour must come from the draw that follows and not
    // from the first one.
    ASSERT_EQ(device_->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0), D3D_OK);
    ASSERT_EQ(DrawScreenTriangles(cover), D3D_OK);
    EXPECT_EQ(PixelAt(3, 3), expected);
    ASSERT_EQ(device_->SetTexture(D3DVERTEXTEXTURESAMPLER1, nullptr), D3D_OK);
}

// ---- Formats ----------------------------------------------------------------------------------------

TEST(TextureFormats, EachFormatReadsItsChannelsAndFillsTheMissingOnes) {
    // `bytes` is one texel as it lies in memory, lowest byte first, so 0xF81F is written as 0x1F,
    // 0xF8. `rgba` is what a shader should read: in the table missing colours are 1 next to a red
    // channel and 0 for A8, and missing alpha is 1.
    struct Case {
        D3DFORMAT format;
        std::vector<std::uint8_t> bytes;
        std::vector<float> rgba;
    };
    // 0x5555 is 21845, exactly a third of 65535, so the 16-bit case has a value that is neither 0
    // nor 1 and still exact.
    const float third = 1.0f / 3.0f;
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, {0x33, 0x66, 0x99, 0xCC}, {0.6f, 0.4f, 0.2f, 0.8f}},
        {D3DFMT_X8R8G8B8, {0x33, 0x66, 0x99, 0x00}, {0.6f, 0.4f, 0.2f, 1}},
        {D3DFMT_A8B8G8R8, {0x33, 0x66, 0x99, 0xCC}, {0.2f, 0.4f, 0.6f, 0.8f}},
        // 0xF81F: red 31, green 0, blue 31 (5-6-5); 0x07E0: green alone.
        {D3DFMT_R5G6B5, {0x1F, 0xF8}, {1, 0, 1, 1}},
        {D3DFMT_R5G6B5, {0xE0, 0x07}, {0, 1, 0, 1}},
        // 0x8000 | (10 << 10) | (20 << 5) | 31
        {D3DFMT_A1R5G5B5, {0x9F, 0xAA}, {10 / 31.0f, 20 / 31.0f, 1, 1}},
        {D3DFMT_X1R5G5B5, {0x9F, 0x2A}, {10 / 31.0f, 20 / 31.0f, 1, 1}},
        {D3DFMT_A1R5G5B5, {0x9F, 0x2A}, {10 / 31.0f, 20 / 31.0f, 1, 0}},
        {D3DFMT_A4R4G4B4, {0x21, 0x43}, {3 / 15.0f, 2 / 15.0f, 1 / 15.0f, 4 / 15.0f}},
        {D3DFMT_A8, {0x80}, {0, 0, 0, 128 / 255.0f}},
        {D3DFMT_L8, {0x80}, {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 1}},
        {D3DFMT_A8L8, {0x80, 0x40}, {128 / 255.0f, 128 / 255.0f, 128 / 255.0f, 64 / 255.0f}},
        {D3DFMT_L16, {0xFF, 0x7F}, {32767 / 65535.0f, 32767 / 65535.0f, 32767 / 65535.0f, 1}},
        {D3DFMT_G16R16, {0xFF, 0xFF, 0x00, 0x80}, {1, 32768 / 65535.0f, 1, 1}},
        {D3DFMT_A16B16G16R16, {0, 0, 0xFF, 0xFF, 0x55, 0x55, 0, 0x80}, {0, 1, third, 32768 / 65535.0f}},
        // Halves: 0x3C00 = 1, 0xC000 = -2, 0x3555 ~ 0.33325, 0x0001 = 2^-24 (the smallest subnormal).
        {D3DFMT_R16F, {0x00, 0xC0}, {-2, 1, 1, 1}},
        {D3DFMT_G16R16F, {0x00, 0x3C, 0x01, 0x00}, {1, 5.9604645e-8f, 1, 1}},
        {D3DFMT_A16B16G16R16F, {0x00, 0x3C, 0x55, 0x35, 0x00, 0x38, 0x00, 0xC0}, {1, 0.33325195f, 0.5f, -2}},
        {D3DFMT_R32F, {0x00, 0x00, 0x80, 0x3F}, {1, 1, 1, 1}},
        {D3DFMT_G32R32F, {0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x3F}, {-2, 0.5f, 1, 1}},
        {D3DFMT_A32B32G32R32F, {0, 0, 0x80, 0x3F, 0, 0, 0, 0x3F, 0, 0, 0x80, 0x3E, 0, 0, 0, 0}, {1, 0.5f, 0.25f, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "format " << c.format << " first byte " << int(c.bytes[0]));
        // Ties the table to the layout: for these formats a block is a single texel, so its size
        // must equal the number of bytes listed.
        ASSERT_EQ(std::size_t(d3d9::LayoutOf(c.format).blockBytes), c.bytes.size());
        float rgba[4] = {};
        d3d9::DecodeImage(c.format, c.bytes.data(), c.bytes.size(), 1, 1, rgba);
        ExpectColor({rgba[0], rgba[1], rgba[2], rgba[3]}, c.rgba, 1e-6f);
        // And back: encoding what was read gives the same bytes.
        std::vector<std::uint8_t> again(c.bytes.size(), 0xEE);
        // The buffer is prefilled with 0xEE, so a byte the encoder fails to write shows up in the
        // comparison.
        d3d9::EncodeImage(c.format, rgba, 1, 1, again.data(), again.size());
        if (c.format == D3DFMT_X8R8G8B8) {
            again[3] = 0;  // the unused byte is written as opaque
        }
        // The top bit of X1R5G5B5 carries no data. It is taken from the case, so the comparison
        // covers the 15 colour bits alone.
        if (c.format == D3DFMT_X1R5G5B5) {
            again[1] &= 0x7F;
            again[1] |= c.bytes[1] & 0x80;
        }
        EXPECT_EQ(again, c.bytes);
    }
}

TEST(TextureFormats, HalvesRoundToNearestEven) {
    struct Case {
        float value;
        std::uint16_t half;
    };
    // The edges of the format: 65504 is the largest finite half, 65520 lies midway to the next
    // step and becomes infinity, 1e-8 is under half the smallest subnormal and becomes 0, and
    // 0x0400 is the smallest normal value.
    const Case cases[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {65504.0f, 0x7BFF},
        {65520.0f, 0x7C00},
        {1e-8f, 0x0000},
        {5.9604645e-8f, 1},
        {1.0f + 1.0f / 2048, 0x3C00},  // a tie: stays even
        {1.0f + 3.0f / 2048, 0x3C02},  // a tie: rounds up to even
        {6.1035156e-5f, 0x0400},
        {INFINITY, 0x7C00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(d3d9::FloatToHalf(c.value), c.half);
    }
    // NaN has many bit patterns and compares unequal to itself, so it is checked by a round trip
    // and isnan instead of a row in the table.
    EXPECT_TRUE(std::isnan(d3d9::HalfToFloat(d3d9::FloatToHalf(NAN))));
}

TEST(TextureFormats, CompressedBlocksDecodeAsDocumented) {
    // DXT1: colour 0 = pure red (0xF800), colour 1 = pure blue (0x001F); the indices of the first row are
    // 0, 1, 2, 3 (2: two thirds of colour 0, 3: two thirds of colour 1); the other rows use index 0.
    const std::vector<std::uint8_t> opaque = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x00, 0x00, 0x00};
    // The same colours swapped (colour 0 <= colour 1): index 2 is the midpoint and 3 is transparent black.
    const std::vector<std::uint8_t> punched = {0x1F, 0x00, 0x00, 0xF8, 0xE4, 0x00, 0x00, 0x00};
    float rgba[16 * 4];
    // Index byte 0xE4 is 11 10 01 00 in binary and is read from the low end, two bits per texel,
    // which gives indices 0, 1, 2, 3 from left to right.
    d3d9::DecodeImage(D3DFMT_DXT1, opaque.data(), 8, 4, 4, rgba);
    // Allows one and a half steps of an 8-bit channel, room for a decoder that rounds the
    // interpolated colours.
    const float tolerance = 1.5f / 255.0f;
    ExpectColor({rgba[0], rgba[1], rgba[2], rgba[3]}, {1, 0, 0, 1}, tolerance);
    ExpectColor({rgba[4], rgba[5], rgba[6], rgba[7]}, {0, 0, 1, 1}, tolerance);
    ExpectColor({rgba[8], rgba[9], rgba[10], rgba[11]}, {2 / 3.0f, 0, 1 / 3.0f, 1}, tolerance);
    ExpectColor({rgba[12], rgba[13], rgba[14], rgba[15]}, {1 / 3.0f, 0, 2 / 3.0f, 1}, tolerance);
    // The order of the two colours selects the mode, so the same index byte must now give a
    // midpoint and a transparent texel.
    d3d9::DecodeImage(D3DFMT_DXT1, punched.data(), 8, 4, 4, rgba);
    ExpectColor({rgba[8], rgba[9], rgba[10], rgba[11]}, {0.5f, 0, 0.5f, 1}, tolerance);
    ExpectColor({rgba[12], rgba[13], rgba[14], rgba[15]}, {0, 0, 0, 0}, tolerance);

    // DXT3: explicit 4-bit alpha (the first texel 0xF, the second 0x8) before a DXT1 colour block.
    std::vector<std::uint8_t> explicitAlpha = {0x8F, 0, 0, 0, 0, 0, 0, 0};
    // A DXT3 block is 16 bytes, alpha first. In 0x8F the low half belongs to the first texel and
    // the high half to the second.
    explicitAlpha.insert(explicitAlpha.end(), opaque.begin(), opaque.end());
    d3d9::DecodeImage(D3DFMT_DXT3, explicitAlpha.data(), 16, 4, 4, rgba);
    EXPECT_NEAR(rgba[3], 1.0f, tolerance);
    EXPECT_NEAR(rgba[7], 8 / 15.0f, tolerance);
    // DXT5: alpha 0 = 255, alpha 1 = 0 (eight-value mode); the first texel takes index 2: (6*255 + 0) / 7.
    std::vector<std::uint8_t> interpolated = {0xFF, 0x00, 0x02, 0, 0, 0, 0, 0};
    // Alpha indices take three bits each from the low end, so 0x02 gives index 2 to the first
    // texel and 0 to the second, which therefore reads alpha 0, the full 255.
    interpolated.insert(interpolated.end(), opaque.begin(), opaque.end());
    d3d9::DecodeImage(D3DFMT_DXT5, interpolated.data(), 16, 4, 4, rgba);
    // 6 * 255 / 7 is about 218.6, or 0.857 once divided by 255.
    EXPECT_NEAR(rgba[3], 6 * 255 / 7.0f / 255.0f, tolerance);
    EXPECT_NEAR(rgba[7], 1.0f, tolerance);  // index 0

    // A 6x2 image (two blocks, partly outside the image) keeps its texels through encode and decode.
    std::vector<float> image(6 * 2 * 4);
    for (int i = 0; i < 12; ++i) {
        // The first row is red and the second blue. Each block then holds just two colours, both
        // of which DXT1 can store exactly as its end points, so the small tolerance is enough.
        const float level = i < 6 ? 1.0f : 0.0f;
        image[i * 4 + 0] = level, image[i * 4 + 1] = 0, image[i * 4 + 2] = 1 - level, image[i * 4 + 3] = 1;
    }
    // Six texels need two blocks across and two rows need one block down, 16 bytes in all. The
    // second block has just columns 4 and 5 inside the image.
    std::uint8_t blocks[2 * 8];
    d3d9::EncodeImage(D3DFMT_DXT1, image.data(), 6, 2, blocks, sizeof blocks);
    std::vector<float> back(image.size());
    d3d9::DecodeImage(D3DFMT_DXT1, blocks, sizeof blocks, 6, 2, back.data());
    for (std::size_t i = 0; i < image.size(); ++i) {
        EXPECT_NEAR(back[i], image[i], tolerance) << "float " << i;
    }
}

// Checks the answers of CheckDeviceFormat and holds them against what CreateTexture does, so the
// two cannot drift apart for the texture rows of the table.
TEST_F(TexturesTest, CheckDeviceFormatAnswersForWhatTheDeviceTakes) {
    struct Case {
        DWORD usage;
        D3DRESOURCETYPE type;
        D3DFORMAT format;
        HRESULT expected;
    };
    const Case cases[] = {
        {0, D3DRTYPE_TEXTURE, D3DFMT_DXT5, D3D_OK},
        {D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_QUERY_FILTER, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16F, D3D_OK},
        {D3DUSAGE_QUERY_VERTEXTEXTURE, D3DRTYPE_TEXTURE, D3DFMT_R32F, D3D_OK},
        {D3DUSAGE_QUERY_SRGBREAD, D3DRTYPE_CUBETEXTURE, D3DFMT_A8R8G8B8, D3D_OK},
        {D3DUSAGE_DYNAMIC, D3DRTYPE_VOLUMETEXTURE, D3DFMT_L8, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_QUERY_SRGBWRITE, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, D3DFMT_R8G8B8, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_TEXTURE, D3DFMT_D16, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_A32B32G32R32F, D3D_OK},
        {D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, D3DFMT_R5G6B5, D3DERR_NOTAVAILABLE},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D16, D3D_OK},
        {D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D24S8, D3DERR_NOTAVAILABLE},
        {0, D3DRTYPE_VERTEXBUFFER, D3DFMT_VERTEXDATA, D3DERR_NOTAVAILABLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "usage " << c.usage << " type " << c.type << " format " << c.format);
        EXPECT_EQ(direct3D_->CheckDeviceFormat(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, c.usage, c.type,
                                               c.format),
                  c.expected);
        // What CheckDeviceFormat accepts for a texture, CreateTexture makes.
        if (c.type == D3DRTYPE_TEXTURE) {
            IDirect3DTexture9* texture = nullptr;
            // Render targets belong to the default pool. Asking for one in the managed pool would
            // be refused for the pool and say nothing about the usage.
            const D3DPOOL pool = (c.usage & D3DUSAGE_RENDERTARGET) ? D3DPOOL_DEFAULT : D3DPOOL_MANAGED;
            // The QUERY flags are questions for CheckDeviceFormat and not usages a texture can be
            // created with, so they are removed before the call.
            const DWORD usage = c.usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_AUTOGENMIPMAP);
            const HRESULT made = device_->CreateTexture(8, 8, 0, usage, c.format, pool, &texture, nullptr);
            // With its query flag removed, the sRGB write row is a plain A8R8G8B8 texture, which
            // can be created although the query was refused. The two answers are not comparable
            // there.
            if ((c.usage & D3DUSAGE_QUERY_SRGBWRITE) == 0) {
                EXPECT_EQ(made == D3D_OK, c.expected == D3D_OK);
            }
            // Some creations are expected to fail, so this releases by hand whatever was made.
            if (texture != nullptr) {
                texture->Release();
            }
        }
    }
    // An adapter that does not exist is a bad argument, D3DERR_INVALIDCALL; a display format the
    // device does not offer is a valid question with the answer D3DERR_NOTAVAILABLE.
    EXPECT_EQ(direct3D_->CheckDeviceFormat(1, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_L8),
              D3DERR_INVALIDCALL);
    EXPECT_EQ(direct3D_->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_R5G6B5, 0, D3DRTYPE_TEXTURE, D3DFMT_L8),
              D3DERR_NOTAVAILABLE);
}

}  // namespace
}  // namespace d3d9_tests
