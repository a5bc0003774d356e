// Lines of [input layout] as the file format writes them, read into the element they name or refused
// with the reason the runner reports.
#include "tools/shader-test/ShaderTestFile.hpp"

#include <gtest/gtest.h>

namespace shader_test {
namespace {

// Checks the two parsers beneath the runner without a device: one reads a line of [input layout]
// into a slot, format, semantic and index, the other reads the integers of directives. Both return
// whether the text was read, and a refused layout line also yields the reason as text.
TEST(InputLayoutLine, ReadsEveryFormOfTheFormat) {
    struct Case {
        const char* line;
        unsigned slot;
        const char* format;
        const char* semantic;
        unsigned index;
    };
    // Spellings are brought to one form: lower case, dashes for underscores, no DXGI_FORMAT_
    // prefix, commas as spacing. Digits ending the semantic become its index, so TEXCOORD1 is
    // texcoord with 1, and a missing slot or index is 0.
    const Case cases[] = {
        {"0 r32g32-float position", 0, "r32g32-float", "position", 0},
        {"r32g32b32a32-float texcoord 2", 0, "r32g32b32a32-float", "texcoord", 2},  // no slot
        {"3 DXGI_FORMAT_R8G8B8A8_UNORM TEXCOORD1", 3, "r8g8b8a8-unorm", "texcoord", 1},
        {"15, R16G16_SINT, Color, 15", 15, "r16g16-sint", "color", 15},
        {"1 r32-float sv_position", 1, "r32-float", "sv_position", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        InputElement element;
        std::string problem;
        ASSERT_TRUE(ParseInputElement(c.line, element, problem)) << problem;
        EXPECT_EQ(element.slot, c.slot);
        EXPECT_EQ(element.format, c.format);
        EXPECT_EQ(element.semantic, c.semantic);
        EXPECT_EQ(element.index, c.index);
    }
}

TEST(InputLayoutLine, RefusesWhatItCannotReadAndNamesWhy) {
    struct Case {
        const char* line;
        const char* problem;
    };
    // Slots and indices run from 0 to 15, so 16 is refused for either. A word left over after a
    // complete element gets its own message, which names that word.
    const Case cases[] = {
        {"16 r32g32-float position", "cannot read the input layout line '16 r32g32-float position'"},
        {"-1 r32g32-float position", "cannot read the input layout line"},
        {"0 r32g32-float", "cannot read the input layout line"},
        {"", "cannot read the input layout line"},
        {"0 r32g32-float texcoord 16", "cannot read the input layout line"},
        {"0 r32g32-float texcoord16", "cannot read the input layout line"},
        {"0 r32g32-float position 0 per-instance", "needs vertex elements with 'per-instance'"},
        {"0 r32g32-float position first", "needs vertex elements with 'first'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        InputElement element;
        std::string problem;
        EXPECT_FALSE(ParseInputElement(c.line, element, problem));
        EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
    }
}

TEST(DirectiveInteger, ReadsSignedHexAndLargeUnsignedWholly) {
    struct Case {
        const char* text;
        bool reads;
        long long value;
    };
    // Values above the signed range wrap to the same 64 bits: 18446744073709551615 reads as -1.
    // One more no longer fits in 64 bits and is refused, as is text with anything left after the
    // digits.
    const Case cases[] = {
        {"12", true, 12},
        {"-3", true, -3},
        {"0x10", true, 16},
        {"0xffffffff", true, 4294967295LL},
        {"18446744073709551615", true, -1},
        {"0x8000000000000000", true, -9223372036854775807LL - 1},
        {"18446744073709551616", false, 0},
        {"-9223372036854775809", false, 0},
        {"12a", false, 0},
        {"", false, 0},
        {"1.5", false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        long long value = 0;
        EXPECT_EQ(ParseInteger(c.text, value), c.reads);
        // After a refusal the value is not compared, so callers should not rely on it.
        if (c.reads) {
            EXPECT_EQ(value, c.value);
        }
    }
}

}  // namespace
}  // namespace shader_test
