// GetAsyncKeyState: bit 15 while the key is held, bit 0 when it was pressed since the previous call.
#include "tests/platform/windows/LayerTest.hpp"

namespace win32_tests {
namespace {

using KeyboardTest = LayerTest;

// Drives the layer's keyboard with simulated presses and releases and checks what GetAsyncKeyState
// answers. The first test replays scripted steps and compares the whole series of reads, while the
// others check single answers. A read uses up the pressed-since bit, so the order of presses,
// releases and reads decides the expected values.
TEST_F(KeyboardTest, TheStateTellsHeldKeysAndPressesSinceTheLastCall) {
    enum Step { Press, Release, Read };
    struct Case {
        const char* name;
        std::vector<Step> steps;
        std::vector<WORD> reads;
    };
    const Case cases[] = {
        {"never pressed", {Read}, {0x0000}},
        {"held across calls", {Press, Read, Read, Release, Read}, {0x8001, 0x8000, 0x0000}},
        {"pressed and released between calls", {Press, Release, Read, Read}, {0x0001, 0x0000}},
        {"pressed twice between calls", {Press, Release, Press, Read}, {0x8001}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fixture resets the layer once per test, not once per case, so a case clears the key
        // state left by the one before it.
        win32::test::Reset();
        ASSERT_NE(OpenDemoWindow(), nullptr);
        std::vector<WORD> reads;
        for (Step step : c.steps) {
            if (step == Press) win32::test::PressKey(VK_RIGHT);
            if (step == Release) win32::test::ReleaseKey(VK_RIGHT);
            // Held across two reads gives 0x8001, then 0x8000: the first read uses up bit 0, while
            // bit 15 stays until the release.
            if (step == Read) reads.push_back(static_cast<WORD>(GetAsyncKeyState(VK_RIGHT)));
        }
        EXPECT_EQ(reads, c.reads);
    }
}

TEST_F(KeyboardTest, ModifierKeysAnswerForEitherSideAndForTheirOwnSide) {
    ASSERT_NE(OpenDemoWindow(), nullptr);
    // Looks at bit 15 alone, so a press that is already over cannot pass for a held key.
    auto held = [](int key) { return (GetAsyncKeyState(key) & 0x8000) != 0; };
    win32::test::PressKey(VK_LSHIFT);
    EXPECT_TRUE(held(VK_SHIFT));
    EXPECT_TRUE(held(VK_LSHIFT));
    EXPECT_FALSE(held(VK_RSHIFT));
    win32::test::PressKey(VK_RSHIFT);
    win32::test::ReleaseKey(VK_LSHIFT);
    EXPECT_TRUE(held(VK_SHIFT));
    EXPECT_FALSE(held(VK_LSHIFT));
    win32::test::ReleaseKey(VK_RSHIFT);
    EXPECT_FALSE(held(VK_SHIFT));
    win32::test::PressKey(VK_CONTROL);  // a generic code stands for the left key
    EXPECT_TRUE(held(VK_LCONTROL));
    EXPECT_FALSE(held(VK_RCONTROL));
}

TEST_F(KeyboardTest, LettersAreTheirUppercaseCodes) {
    ASSERT_NE(OpenDemoWindow(), nullptr);
    win32::test::PressKey('A');
    EXPECT_TRUE(GetAsyncKeyState('A') & 0x8000);
    EXPECT_FALSE(GetAsyncKeyState('a') & 0x8000);  // 'a' is VK_NUMPAD1
}

TEST_F(KeyboardTest, CodesOutsideTheKeyRangeAreNeverHeld) {
    for (int code : {-1, 256, 0x10000}) EXPECT_EQ(GetAsyncKeyState(code), 0) << code;
}

}  // namespace
}  // namespace win32_tests
