// File attributes: what stat records, in the units and with the errors of Windows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tests/platform/windows/LayerTest.hpp"

namespace win32_tests {
namespace {

// Drives the layer's file calls against real files in a temporary directory that each test gets
// for itself. SetUp makes the directory, PathOf and Write turn short names into paths inside it,
// and TearDown removes it with its contents. The first tests ask for attributes by path; the later
// ones go through OpenForReading and follow a handle through type, size, reads and closing. An
// expected failure is judged by its result and then by GetLastError, read straight after. Failures
// that the file system would not produce are planned with FailCall just before the call they are
// meant for.
class FilesTest : public LayerTest {
protected:
    void SetUp() override {
        LayerTest::SetUp();
        // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string, and
        // it holds the real name afterwards. If it fails, directory_ stays empty and the test body
        // is skipped, though TearDown still runs.
        std::string pattern = (std::filesystem::temp_directory_path() / "korv-files-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
    }
    void TearDown() override {
        // With an error_code, remove_all reports a failed removal there instead of throwing out of
        // TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    std::string PathOf(const char* name) const { return (directory_ / name).string(); }
    // The stream is a temporary that dies at the end of its statement, so the contents are flushed
    // and the file is closed before the path is returned. Binary mode keeps the byte count equal
    // to the string's length.
    std::string Write(const char* name, const std::string& contents) const {
        const std::string path = PathOf(name);
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    std::filesystem::path directory_;
};

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
ULONGLONG TicksOf(const FILETIME& time) {
    return (static_cast<ULONGLONG>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

// The last write time in 100 ns units from 1601: the Unix epoch is 11,644,473,600 s after it.
TEST_F(FilesTest, GivesTheSizeAndTheLastWriteTimeCountedFrom1601) {
    const std::string path = Write("five.txt", "12345");
    // utimensat takes the access time first and the write time second. The two differ, so swapped
    // fields would show. 123,456,700 ns is exactly 1,234,567 units of 100 ns, so nothing depends
    // on rounding.
    const timespec times[2] = {{1'000'000'000, 0}, {1'700'000'000, 123'456'700}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(data.nFileSizeHigh, 0u);
    EXPECT_EQ(data.nFileSizeLow, 5u);
    // 13,344,473,600 s make 133,444,736,000,000,000 units, and the fraction brings that to
    // 133,444,736,001,234,567. This needs more than 32 bits, so both halves of the FILETIME are
    // tested.
    EXPECT_EQ(TicksOf(data.ftLastWriteTime), (11'644'473'600ULL + 1'700'000'000ULL) * 10'000'000ULL + 1'234'567ULL);
    EXPECT_EQ(TicksOf(data.ftLastAccessTime), (11'644'473'600ULL + 1'000'000'000ULL) * 10'000'000ULL);
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

TEST_F(FilesTest, ADirectoryIsMarkedAsOne) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ASSERT_TRUE(GetFileAttributesExA(directory_.string().c_str(), GetFileExInfoStandard, &data));
    EXPECT_NE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
}

struct FailureCase {
    const char* name;
    std::string path;  // relative to the test's directory
    GET_FILEEX_INFO_LEVELS level;
    DWORD error;
};

TEST_F(FilesTest, FailsWithTheErrorWindowsGives) {
    Write("plain.txt", "x");
    // The first path fails at its last part, the second earlier, because plain.txt is no
    // directory. The third names a file that exists, so its level is what gets refused.
    const FailureCase cases[] = {
        {"a missing file", "missing.txt", GetFileExInfoStandard, ERROR_FILE_NOT_FOUND},
        {"a path through a file", "plain.txt/inner.txt", GetFileExInfoStandard, ERROR_PATH_NOT_FOUND},
        {"an unknown information level", "plain.txt", GetFileExMaxInfoLevel, ERROR_INVALID_PARAMETER},
    };
    for (const FailureCase& c : cases) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        // A marker that no row could produce by itself, as plain.txt is one byte long. It shows
        // whether a failing call wrote to the record.
        data.nFileSizeLow = 77;
        // Cleared so that the code left by the row before cannot pass for this one's.
        SetLastError(0);
        EXPECT_FALSE(GetFileAttributesExA(PathOf(c.path.c_str()).c_str(), c.level, &data)) << c.name;
        EXPECT_EQ(GetLastError(), c.error) << c.name;
        EXPECT_EQ(data.nFileSizeLow, 77u) << c.name << ": the record is left alone";
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // A null path stands outside the table because FailureCase holds its path as a std::string,
    // which cannot be null.
    EXPECT_FALSE(GetFileAttributesExA(nullptr, GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

// The same call is made twice: the first uses up the plan, and the second succeeds because nothing
// is left of it.
TEST_F(FilesTest, FailsOnDemand) {
    const std::string path = Write("plain.txt", "x");
    win32::test::FailCall("GetFileAttributesExA", ERROR_ACCESS_DENIED);
    WIN32_FILE_ATTRIBUTE_DATA data{};
    EXPECT_FALSE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data));
}

// OPEN_EXISTING makes a missing file an error instead of creating it. Failure is
// INVALID_HANDLE_VALUE, not null, and a handle that was opened is the caller's to close.
HANDLE OpenForReading(const std::string& path) {
    return CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// A file read to its end: the size first, then blocks, then TRUE with nothing read.
TEST_F(FilesTest, AFileOpenedForReadingGivesItsSizeAndItsBytes) {
    const std::string path = Write("five.txt", "12345");
    HANDLE file = OpenForReading(path);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(file), static_cast<DWORD>(FILE_TYPE_DISK));
    LARGE_INTEGER size{};
    ASSERT_TRUE(GetFileSizeEx(file, &size));
    EXPECT_EQ(size.QuadPart, 5);
    // Four bytes against a file of five make the reads return 4, 1 and 0 bytes. The buffer has no
    // terminator, so the strings below are built with the count.
    char buffer[4] = {};
    DWORD got = 99;
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "1234");
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(std::string(buffer, got), "5");
    ASSERT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(CloseHandle(file));
    // Closed is closed: the handle names nothing any more.
    EXPECT_FALSE(CloseHandle(file));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Nothing that is not a file makes the caller wait: a pipe nobody writes opens at once as a pipe and
// reading it gives nothing instead of blocking; a directory does not open, as on Windows.
TEST_F(FilesTest, OpeningForReadingNeverWaits) {
    const std::string pipe = PathOf("pipe");
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    HANDLE file = OpenForReading(pipe);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(file), static_cast<DWORD>(FILE_TYPE_PIPE));
    char buffer[4];
    // Starts at a value the read cannot return, so the zero below must have been written by the
    // call.
    DWORD got = 99;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(CloseHandle(file));

    file = OpenForReading("/dev/null");
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileType(file), static_cast<DWORD>(FILE_TYPE_CHAR));
    EXPECT_TRUE(CloseHandle(file));

    struct Case {
        std::string path;
        DWORD error;
    };
    // Write creates plain.txt while the table is being built. The three codes differ, so one left
    // over from the row before cannot satisfy the next.
    const Case refused[] = {
        {directory_.string(), ERROR_ACCESS_DENIED},
        {PathOf("missing"), ERROR_FILE_NOT_FOUND},
        {Write("plain.txt", "x") + "/below", ERROR_PATH_NOT_FOUND},
    };
    for (const Case& c : refused) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(OpenForReading(c.path), INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Writing is no service of the layer's.
    EXPECT_EQ(CreateFileA(PathOf("new").c_str(), GENERIC_READ, 0, nullptr, 2 /* CREATE_ALWAYS */, 0, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FilesTest, OpeningMeasuringAndReadingFailOnDemand) {
    const std::string path = Write("plain.txt", "x");
    win32::test::FailCall("CreateFileA", ERROR_ACCESS_DENIED);
    EXPECT_EQ(OpenForReading(path), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The plan was used up by the open before, so the same path now opens.
    HANDLE file = OpenForReading(path);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    win32::test::FailCall("GetFileSizeEx", ERROR_NOT_ENOUGH_MEMORY);
    // The 2 puts the failure on the second ReadFile: the first one succeeds, the next fails. This
    // plan and the one for GetFileSizeEx wait side by side, each for its own service.
    win32::test::FailCall("ReadFile", ERROR_READ_FAULT, 2);
    LARGE_INTEGER size{};
    EXPECT_FALSE(GetFileSizeEx(file, &size));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    char buffer[4];
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
    EXPECT_FALSE(ReadFile(file, buffer, sizeof buffer, &got, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_READ_FAULT));
    EXPECT_TRUE(CloseHandle(file));
}

}  // namespace
}  // namespace win32_tests
