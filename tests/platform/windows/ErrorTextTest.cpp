// The thread's last error and the system's texts: one table, each text ending in CR LF; an unknown code
// gives 0 and error 317.
#include <cstring>
#include <thread>

#include "tests/platform/windows/LayerTest.hpp"

namespace win32_tests {
namespace {

using ErrorTextTest = LayerTest;

// Checks FormatMessageA, LocalFree and the last error together. With these flags FormatMessageA
// allocates the buffer itself and stores its address in the caller's pointer, so the tests pass
// the address of a char* cast to LPSTR and give the result to LocalFree. A failing call returns 0,
// leaves its reason in the last error and sets that pointer to null. The flags also keep inserts
// such as %1 as they stand.
constexpr DWORD kDemoFlags =
    FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

TEST_F(ErrorTextTest, SystemTextsEndInALineBreak) {
    struct Case {
        DWORD code;
        const char* text;
    };
    const Case cases[] = {
        {0, "The operation completed successfully.\r\n"},
        {2, "The system cannot find the file specified.\r\n"},
        {8, "Not enough memory resources are available to process this command.\r\n"},
        {14, "Not enough memory resources are available to complete this operation.\r\n"},
        {50, "The request is not supported.\r\n"},
        {87, "The parameter is incorrect.\r\n"},
        {1400, "Invalid window handle.\r\n"},
        {1407, "Cannot find window class.\r\n"},
        {1410, "Class already exists.\r\n"},
        {1411, "Class does not exist.\r\n"},
        {1412, "Class still has open windows.\r\n"},
        {317, "The system cannot find message text for message number 0x%1 in the message file for %2.\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        char* text = nullptr;
        // With an allocated buffer the size is only a minimum, so 1 does not cut the text short.
        // The returned length leaves out the terminating null, as strlen does.
        const DWORD length = FormatMessageA(kDemoFlags, nullptr, c.code, 0, reinterpret_cast<LPSTR>(&text), 1, nullptr);
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.text);
        EXPECT_EQ(length, std::strlen(c.text));
        EXPECT_EQ(LocalFree(text), nullptr);
    }
}

TEST_F(ErrorTextTest, AnUnknownCodeHasNoText) {
    // Starting from a non-null value shows that the failing call itself clears the pointer. That
    // matters to callers that pass it to LocalFree without checking; freeing null returns null.
    char* text = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(FormatMessageA(kDemoFlags, nullptr, 0x2A2A2A, 0, reinterpret_cast<LPSTR>(&text), 1, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MR_MID_NOT_FOUND));
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(LocalFree(text), nullptr);
}

TEST_F(ErrorTextTest, TheCallersBufferMustHoldTheTextAndItsEnd) {
    const char* expected = "Invalid window handle.\r\n";
    // strlen leaves out the terminating null. The text has 24 characters, so a buffer of 24 bytes
    // is one too small and 25 is just enough.
    const DWORD length = static_cast<DWORD>(std::strlen(expected));
    char buffer[64] = {};
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 1400, 0, buffer, length, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 1400, 0, buffer, length + 1, nullptr), length);
    EXPECT_STREQ(buffer, expected);
}

TEST_F(ErrorTextTest, OnlyEnglishTextsExist) {
    char* text = nullptr;
    // Code 5 has an English text, so the failure of the second request comes from its language
    // alone.
    EXPECT_NE(FormatMessageA(kDemoFlags, nullptr, 5, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                             reinterpret_cast<LPSTR>(&text), 0, nullptr),
              0u);
    LocalFree(text);
    EXPECT_EQ(
        FormatMessageA(kDemoFlags, nullptr, 5, MAKELANGID(0x07, 0x01), reinterpret_cast<LPSTR>(&text), 0, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_LANG_NOT_FOUND));
}

TEST_F(ErrorTextTest, AFailingFormatLeavesItsErrorAndNoBuffer) {
    // Code 0 has a text, as SystemTextsEndInALineBreak shows, so only the injected failure can
    // make this call return 0.
    win32::test::FailCall("FormatMessageA", ERROR_NOT_ENOUGH_MEMORY);
    char* text = reinterpret_cast<char*>(0x1);
    EXPECT_EQ(FormatMessageA(kDemoFlags, nullptr, 0, 0, reinterpret_cast<LPSTR>(&text), 1, nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(text, nullptr);
}

TEST_F(ErrorTextTest, LocalFreeTakesOnlyWhatTheLayerAllocated) {
    int notAllocated = 0;
    // LocalFree returns null on success and its argument on failure, so getting the address back
    // means that it was refused.
    EXPECT_EQ(LocalFree(&notAllocated), &notAllocated);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    char* text = nullptr;
    ASSERT_NE(FormatMessageA(kDemoFlags, nullptr, 0, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr), 0u);
    EXPECT_EQ(LocalFree(text), nullptr);
    // The address is only passed and compared here, not read. Refusing it requires the layer to
    // forget an allocation as soon as it is freed.
    EXPECT_EQ(LocalFree(text), text);  // not twice
}

TEST_F(ErrorTextTest, TheLastErrorBelongsToTheThread) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    // Both start values differ from what is expected later, so the checks pass only if the thread
    // has written them.
    DWORD seenByOther = 1, keptByOther = 0;
    std::thread other([&] {
        seenByOther = GetLastError();
        SetLastError(ERROR_ACCESS_DENIED);
        keptByOther = GetLastError();
    });
    // Joining first makes the thread's writes visible to the checks below and ensures that its
    // SetLastError has already run.
    other.join();
    EXPECT_EQ(seenByOther, 0u);
    EXPECT_EQ(keptByOther, static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CLASS_HAS_WINDOWS));
}

}  // namespace
}  // namespace win32_tests
