// The token builders and field readers against tokens worked out by hand from the documented bit layout:
// both the compiler and the decoder go through them, so an error here would agree with itself everywhere.
#include "platform/shaderformat/TokenStream.hpp"

#include <gtest/gtest.h>

namespace {

using namespace shaderformat;

struct OperandCase {
    const char* text;
    std::uint32_t built;
    std::uint32_t expected;
};

TEST(TokenStream, OperandTokensMatchTheLayout) {
    const OperandCase cases[] = {
        {"r0 (all of it)", DestinationToken(kRegTemp, 0, kMaskAll), 0x800F0000u},
        {"oC0", DestinationToken(kRegColorOut, 0, kMaskAll), 0x800F0800u},
        {"o3.xy_sat", DestinationToken(kRegOutput, 3, 0x3, kSaturate), 0xE0130003u},
        {"c0", SourceToken(kRegConst, 0, kSwizzleIdentity), 0xA0E40000u},
        {"-v2.yyyy", SourceToken(kRegInput, 2, 0x55, kModNegate), 0x91550002u},
        {"vFace (a type above 7)", SourceToken(kRegMisc, 1, 0), 0x90001001u},
        {"c[a0.x + 5]", SourceToken(kRegConst, 5, kSwizzleIdentity, kModNone, true), 0xA0E42005u},
        {"p0 (type 19)", SourceToken(kRegPredicate, 0, kSwizzleIdentity), 0xB0E41000u},
        {"dcl texcoord2", UsageToken(5, 2), 0x80020005u},
    };
    for (const OperandCase& c : cases) EXPECT_EQ(c.built, c.expected) << c.text;
}

TEST(TokenStream, FieldsReadBackWhatWasBuilt) {
    struct Case {
        std::uint32_t type, number, swizzle, modifier;
        bool relative;
    };
    const Case cases[] = {
        {kRegTemp, 31, 0x1B, kModAbsNegate, false}, {kRegConst, 255, 0xE4, kModNone, true},
        {kRegMisc, 0, 0x00, kModAbs, false},        {kRegPredicate, 0, 0xFF, kModNot, false},
        {kRegLabel, 2047, 0x39, kModNegate, false},
    };
    for (const Case& c : cases) {
        const std::uint32_t token = SourceToken(c.type, c.number, c.swizzle, c.modifier, c.relative);
        EXPECT_EQ(RegisterType(token), c.type);
        EXPECT_EQ(RegisterNumber(token), c.number);
        EXPECT_EQ(Swizzle(token), c.swizzle);
        EXPECT_EQ(SourceModifier(token), c.modifier);
        EXPECT_EQ(IsRelative(token), c.relative);
    }
}

TEST(TokenStream, VersionInstructionAndCommentTokens) {
    EXPECT_EQ(VersionToken(false, 3, 0), kVertexVersion);
    EXPECT_EQ(VersionToken(true, 3, 0), kPixelVersion);
    EXPECT_EQ(VersionToken(true, 2, 0), 0xFFFF0200u);
    EXPECT_TRUE(IsPixelVersion(0xFFFF0200u));
    EXPECT_FALSE(IsPixelVersion(kVertexVersion));
    EXPECT_EQ(VersionMajor(0xFFFE0201u), 2u);
    EXPECT_EQ(VersionMinor(0xFFFE0201u), 1u);

    // mad with three sources and a destination: four operand tokens.
    EXPECT_EQ(InstructionToken(kMad, 0, 4), 0x04000004u);
    // ifc with the comparison "less than" in the control field.
    EXPECT_EQ(InstructionToken(kIfC, kCmpLt, 2), 0x02040029u);
    EXPECT_EQ(Control(0x02040029u), kCmpLt);
    EXPECT_EQ(Length(0x02040029u), 2u);

    EXPECT_EQ(CommentToken(3), 0x0003FFFEu);
    EXPECT_TRUE(IsComment(0x0003FFFEu));
    EXPECT_EQ(CommentLength(0x0003FFFEu), 3u);
    EXPECT_FALSE(IsComment(0x8003FFFEu)) << "a parameter token is never a comment";
}

}  // namespace
