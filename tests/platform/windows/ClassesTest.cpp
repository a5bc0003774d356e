// Window classes: registered per instance, names compared without regard to case, and the real error
// codes in the last error.
#include "tests/platform/windows/LayerTest.hpp"

namespace win32_tests {
namespace {

using ClassesTest = LayerTest;

// Checks how window classes are registered, looked up and removed, through the Win32 calls and the
// helpers of LayerTest. A class is found by its name, in any case, or its atom, together with its
// instance, so the tests vary one of these and then read the last error. The handle made here is
// only compared, never dereferenced; it just has to differ from Instance().
HINSTANCE OtherInstance() { return reinterpret_cast<HINSTANCE>(0x7000000); }

TEST_F(ClassesTest, RegisteringGivesADistinctAtomPerClass) {
    const ATOM first = RegisterTestClass("First Class");
    const ATOM second = RegisterTestClass("Second Class");
    EXPECT_NE(first, 0);
    EXPECT_NE(second, 0);
    EXPECT_NE(first, second);
}

TEST_F(ClassesTest, RegisteringANameTwiceFailsOnlyForTheSameInstance) {
    struct Case {
        const char* name;
        const char* secondName;
        HINSTANCE secondInstance;
        bool secondSucceeds;
    };
    const Case cases[] = {
        {"same name, same instance", kClassName, Instance(), false},
        {"name in other case, same instance", "LAYER test CLASS", Instance(), false},
        {"same name, other instance", kClassName, OtherInstance(), true},
        {"other name, same instance", "Another Class", Instance(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the class the previous case registered. Without it the first registration of the
        // next case would itself be a duplicate and the assertion below would fail.
        win32::test::Reset();
        ASSERT_NE(RegisterTestClass(), 0);
        // Starts from 0 so that the cases that succeed can show that a working registration leaves
        // the error untouched.
        SetLastError(0);
        const ATOM second = RegisterTestClass(c.secondName, c.secondInstance);
        EXPECT_EQ(second != 0, c.secondSucceeds);
        EXPECT_EQ(GetLastError(), c.secondSucceeds ? 0u : static_cast<DWORD>(ERROR_CLASS_ALREADY_EXISTS));
    }
}

TEST_F(ClassesTest, MalformedClassRecordsAreRefused) {
    struct Case {
        const char* name;
        std::function<void(WNDCLASSEXA&)> spoil;
    };
    // Each case spoils one field of an otherwise valid record, so a refusal can be traced to that
    // field.
    const Case cases[] = {
        {"size of another record", [](WNDCLASSEXA& c) { c.cbSize = 48; }},
        {"no window procedure", [](WNDCLASSEXA& c) { c.lpfnWndProc = nullptr; }},
        {"no class name", [](WNDCLASSEXA& c) { c.lpszClassName = nullptr; }},
        {"an empty class name", [](WNDCLASSEXA& c) { c.lpszClassName = ""; }},
        {"a class name that is an atom", [](WNDCLASSEXA& c) { c.lpszClassName = MAKEINTRESOURCEA(0xC001); }},
        {"too many extra class bytes", [](WNDCLASSEXA& c) { c.cbClsExtra = 41; }},
        {"too many extra window bytes", [](WNDCLASSEXA& c) { c.cbWndExtra = 41; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WNDCLASSEXA windowClass{};
        windowClass.cbSize = sizeof windowClass;
        windowClass.lpfnWndProc = Recorder::Procedure;
        windowClass.hInstance = Instance();
        windowClass.lpszClassName = kClassName;
        // Has to come after the valid values are filled in, or they would overwrite the spoiled
        // field.
        c.spoil(windowClass);
        EXPECT_EQ(RegisterClassExA(&windowClass), 0);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
    EXPECT_EQ(RegisterClassExA(nullptr), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(ClassesTest, UnregisteringNeedsARegisteredClassWithoutWindows) {
    ASSERT_NE(RegisterTestClass(), 0);

    EXPECT_FALSE(UnregisterClassA("No Such Class", Instance()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
    // The class exists, but under Instance(). Asking through another instance counts as a missing
    // class and leaves the registration in place, which CreateTestWindow below relies on.
    EXPECT_FALSE(UnregisterClassA(kClassName, OtherInstance()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));

    const HWND window = CreateTestWindow();
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(UnregisterClassA(kClassName, Instance()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));

    // Once its window is gone the class can be removed, here by its name in other case. The next
    // attempt finds nothing, which shows that the removal took effect.
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_TRUE(UnregisterClassA("layer test class", Instance()));
    EXPECT_FALSE(UnregisterClassA(kClassName, Instance()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_DOES_NOT_EXIST));
}

TEST_F(ClassesTest, AClassCanBeNamedByItsAtom) {
    const ATOM atom = RegisterTestClass();
    ASSERT_NE(atom, 0);
    // The atom is carried as a small integer in the pointer argument, and the same value then
    // replaces the name for both creating the window and removing the class.
    const LPCSTR byAtom = MAKEINTRESOURCEA(atom);
    const HWND window =
        CreateWindowExA(0, byAtom, "By Atom", kDemoStyle, 0, 0, 100, 100, nullptr, nullptr, Instance(), nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(DestroyWindow(window));
    EXPECT_TRUE(UnregisterClassA(byAtom, Instance()));
}

TEST_F(ClassesTest, WindowsOfAnUnknownClassCannotBeCreated) {
    // This one registration serves both refusals: the first name is registered nowhere, the second
    // only for an instance the window is not created with.
    ASSERT_NE(RegisterTestClass(kClassName, OtherInstance()), 0);
    EXPECT_EQ(CreateWindowExA(0, "No Such Class", "", kDemoStyle, 0, 0, 10, 10, nullptr, nullptr, Instance(), nullptr),
              nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
    // Registered, but for another instance.
    EXPECT_EQ(CreateTestWindow(), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CANNOT_FIND_WND_CLASS));
}

TEST_F(ClassesTest, InjectedFailuresHitTheNamedCallOnly) {
    // The last argument picks the call that fails. The first registration works, the second fails,
    // and the third works with the same name, so the failed one left no class behind.
    win32::test::FailCall("RegisterClassExA", ERROR_NOT_ENOUGH_MEMORY, 2);
    EXPECT_NE(RegisterTestClass("First"), 0);
    EXPECT_EQ(RegisterTestClass("Second"), 0);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_NE(RegisterTestClass("Second"), 0);

    // Without a count the very next call fails. The class survives it, so the same removal then
    // succeeds.
    win32::test::FailCall("UnregisterClassA", ERROR_ACCESS_DENIED);
    EXPECT_FALSE(UnregisterClassA("First", Instance()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(UnregisterClassA("First", Instance()));
}

}  // namespace
}  // namespace win32_tests
