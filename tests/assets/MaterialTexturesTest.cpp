// The material file's "textures" table: what each entry asks for, and the line each mistake writes.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "assets/MaterialFile.hpp"
#include "graphics/Material.hpp"
#include "testing/Support.hpp"

namespace {

using korv::test::ScratchDirectory;
using korv::test::StandardErrorCapture;

// The rest of a material that loads without complaint, so whatever a test finds on standard error
// comes from its "textures" text. It ends without a comma, so text appended to it must bring its
// own.
const char* const kShaders =
    "shaders = { vertexShader = 'v.hlsl', fragmentShader = 'f.hlsl' }, constants = { g_colorModifier = { 1, 1, 1 } }";

// What one load left behind, copied out of the global g_material so that a test can look at it
// after the helper has emptied the global again.
struct Loaded {
    bool result;
    std::string standardError;
    std::vector<TextureRequest> requests;
};

// Writes a material whose table ends with the given text, loads it and returns the outcome. The
// text is pasted in as it stands and so starts with a comma, as in ", textures = { ... }". The
// requests are emptied before the load, so those returned come from this load alone, and again
// afterwards, so none reach the next test.
Loaded LoadWithTextures(const std::string& textures) {
    ScratchDirectory directory;
    directory.Write("data/material.material", std::string("return { ") + kShaders + textures + " }\n");
    g_material.textureRequests.clear();
    StandardErrorCapture capture;
    const bool result = LoadMaterialFile();
    // Braced initializers run left to right: the capture is finished first, then the requests are
    // copied, which has to happen before the next line clears them.
    Loaded loaded{result, capture.Finish(), g_material.textureRequests};
    g_material.textureRequests.clear();
    return loaded;
}

TEST(MaterialTextures, AFileWithoutTheKeyAsksForNoTexture) {
    // A leftover request is planted so that an empty list at the end proves the load removed it.
    // LoadWithTextures would clear it before loading, so this test writes and loads its file
    // itself.
    g_material.textureRequests.push_back(TextureRequest{"left", "over.png"});
    ScratchDirectory directory;
    directory.Write("data/material.material", std::string("return { ") + kShaders + " }\n");
    StandardErrorCapture capture;
    EXPECT_TRUE(LoadMaterialFile());
    EXPECT_EQ(capture.Finish(), "");
    EXPECT_TRUE(g_material.textureRequests.empty());  // a reload without the key drops the textures
}

TEST(MaterialTextures, AFileNameAloneIsTrilinearAndWrapping) {
    const Loaded loaded = LoadWithTextures(", textures = { g_texture = 'data/pattern.png' }");
    EXPECT_TRUE(loaded.result);
    EXPECT_EQ(loaded.standardError, "");
    ASSERT_EQ(loaded.requests.size(), 1u);
    const TextureRequest& r = loaded.requests[0];
    EXPECT_EQ(r.samplerName, "g_texture");
    EXPECT_EQ(r.path, "data/pattern.png");
    EXPECT_EQ(r.magFilter, DWORD(D3DTEXF_LINEAR));
    EXPECT_EQ(r.minFilter, DWORD(D3DTEXF_LINEAR));
    EXPECT_EQ(r.mipFilter, DWORD(D3DTEXF_LINEAR));
    EXPECT_EQ(r.address, DWORD(D3DTADDRESS_WRAP));
    EXPECT_EQ(r.srgb, FALSE);
}

TEST(MaterialTextures, ATableSetsTheSamplerStates) {
    const Loaded loaded = LoadWithTextures(
        ", textures = { g_detail = { file = 'd.dds', filter = 'anisotropic', mipFilter = 'point', address = 'border',"
        " border = { 1, 0.5, 0, 0.25 }, srgb = true }, g_lut = { file = 'l.png', filter = 'point', mipFilter = 'none',"
        " address = 'mirroronce' } }");
    EXPECT_EQ(loaded.standardError, "");
    ASSERT_EQ(loaded.requests.size(), 2u);
    const TextureRequest* detail = nullptr;
    const TextureRequest* lut = nullptr;
    // Lua walks a table's string keys in no fixed order, so the two requests are told apart by
    // name. Any name other than g_detail lands in lut; if both entries had the same kind of name,
    // one pointer would stay null and the assertion below would stop the test before it is used.
    for (const TextureRequest& r : loaded.requests) {
        (r.samplerName == "g_detail" ? detail : lut) = &r;
    }
    ASSERT_TRUE(detail != nullptr && lut != nullptr);
    EXPECT_EQ(detail->path, "d.dds");
    EXPECT_EQ(detail->minFilter, DWORD(D3DTEXF_ANISOTROPIC));
    EXPECT_EQ(detail->magFilter, DWORD(D3DTEXF_ANISOTROPIC));
    EXPECT_GT(detail->maxAnisotropy, 1u);
    EXPECT_EQ(detail->mipFilter, DWORD(D3DTEXF_POINT));
    EXPECT_EQ(detail->address, DWORD(D3DTADDRESS_BORDER));
    // The file lists red, green, blue, alpha, while D3DCOLOR keeps alpha in the top byte. Scaled
    // by 255 and rounded, alpha 0.25 gives 63.75, so 64 or 0x40; red 1 gives 0xFF; green 0.5 gives
    // 127.5, so 128 or 0x80; blue stays 0x00.
    EXPECT_EQ(detail->borderColor, D3DCOLOR(0x40FF8000));
    EXPECT_EQ(detail->srgb, TRUE);
    EXPECT_EQ(lut->magFilter, DWORD(D3DTEXF_POINT));
    EXPECT_EQ(lut->mipFilter, DWORD(D3DTEXF_NONE));
    EXPECT_EQ(lut->address, DWORD(D3DTADDRESS_MIRRORONCE));
}

TEST(MaterialTextures, AMistakeIsReportedAndLeavesOnlyThatEntryOut) {
    struct Case {
        const char* entry;
        const char* message;
    };
    const Case cases[] = {
        {"g_bad = 5", "The value at \"textures.g_bad\" must be a file name or a table (instead of a number)\n"},
        {"g_bad = { filter = 'point' }", "The value at \"textures.g_bad.file\" must be a string (instead of a nil)\n"},
        {"g_bad = { file = 'b.png', filter = 'cubic' }",
         "The value at \"textures.g_bad.filter\" must be one of \"point\", \"linear\" or \"anisotropic\" (instead of "
         "\"cubic\")\n"},
        {"g_bad = { file = 'b.png', mipFilter = 2 }",
         "The value at \"textures.g_bad.mipFilter\" must be one of \"none\", \"point\" or \"linear\" (instead of a "
         "number)\n"},
        {"g_bad = { file = 'b.png', address = 'repeat' }",
         "The value at \"textures.g_bad.address\" must be one of \"wrap\", \"mirror\", \"clamp\", \"border\" or "
         "\"mirroronce\" (instead of \"repeat\")\n"},
        {"g_bad = { file = 'b.png', border = { 1, 1, 1 } }",
         "The value at \"textures.g_bad.border\" must be a table of four numbers (entry 4 is a nil)\n"},
        {"g_bad = { file = 'b.png', srgb = 'yes' }",
         "The value at \"textures.g_bad.srgb\" must be a boolean (instead of a string)\n"},
        {"[1] = 'b.png'", "The keys of \"textures\" must be sampler names (instead of a number)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // The good entry shares the table with the faulty one, whichever of them the loader visits
        // first, so its request shows that a mistake does not end the reading.
        const Loaded loaded = LoadWithTextures(std::string(", textures = { g_good = 'g.png', ") + c.entry + " }");
        EXPECT_TRUE(loaded.result);  // the textures do not decide whether the material loaded
        // The whole output is compared, so a second line about the same entry, or one about
        // g_good, would fail too.
        EXPECT_EQ(loaded.standardError, c.message);
        ASSERT_EQ(loaded.requests.size(), 1u);
        EXPECT_EQ(loaded.requests[0].samplerName, "g_good");
    }
    // With a string in place of the whole table there is no entry to keep, so one message and no
    // requests are expected.
    const Loaded notTable = LoadWithTextures(", textures = 'pattern.png'");
    EXPECT_EQ(notTable.standardError, "The value at \"textures\" must be a table (instead of a string)\n");
    EXPECT_TRUE(notTable.requests.empty());
}

}  // namespace
