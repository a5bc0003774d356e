// Whole files under a cap, against what a user can put where a file is expected: a sparse file that
// claims far more than it holds, a pipe nobody writes, a socket, a device, a directory, nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/files/WholeFile.hpp"

namespace files {
namespace {

namespace fs = std::filesystem;

// Gives each test a directory to fill and removes it with its contents afterwards. The process id
// in the name keeps test processes running at once apart; tests within one process reuse the name
// one after another.
class WholeFile : public testing::Test {
protected:
    void SetUp() override {
        root_ = fs::temp_directory_path() / ("korv-whole-file-" + std::to_string(::getpid()));
        fs::create_directories(root_);
    }
    void TearDown() override { fs::remove_all(root_); }
    std::string Path(const char* name) const { return (root_ / name).string(); }
    void Write(const char* name, const std::string& contents) const {
        // The temporary stream is destroyed at the end of the statement, which flushes and closes
        // the file before a test reads it.
        std::ofstream(Path(name), std::ios::binary) << contents;
    }

    fs::path root_;
};

TEST_F(WholeFile, ReadsARegularFileUpToTheCapAndRefusesTheRestUnread) {
    Write("ten", "0123456789");
    Write("empty", "");
    // Claims a terabyte and holds none of it: refused from the claim, without a byte read or reserved.
    Write("sparse", "");
    fs::resize_file(Path("sparse"), std::uintmax_t(1) << 40);
    struct Case {
        const char* name;
        std::size_t limit;
        ReadProblem problem;
        const char* contents;  // what `contents` holds afterwards
    };
    // The limit is inclusive: ten bytes pass under 10 and are refused under 9, and an empty file
    // passes under 0. Finding "before" again shows that a refusal leaves the string alone, while
    // the empty file must clear it.
    const Case cases[] = {
        {"ten", 10, ReadProblem::None, "0123456789"},
        {"ten", 9, ReadProblem::TooLarge, "before"},
        {"empty", 0, ReadProblem::None, ""},
        {"sparse", std::size_t(1) << 30, ReadProblem::TooLarge, "before"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " under " + std::to_string(c.limit));
        std::string contents = "before";
        const ReadResult result = ReadWholeFile(Path(c.name), c.limit, contents);
        EXPECT_EQ(result.problem, c.problem);
        EXPECT_EQ(contents, c.contents);
    }
    EXPECT_EQ(Describe(ReadResult{ReadProblem::TooLarge}, 9), "holds more than 9 bytes");
}

TEST_F(WholeFile, WhatIsNotARegularFileIsNamedForWhatItIsAndNeverWaitedOn) {
    // Nobody opens the write end, so an ordinary blocking open for reading would hang the test
    // here.
    ASSERT_EQ(::mkfifo(Path("pipe").c_str(), 0600), 0);
    const std::string socketPath = Path("socket");
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The path must be strictly shorter than sun_path: copy adds no terminator, and the zero after
    // the path comes from the address{} initialization. A long temporary directory stops the test
    // here.
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    // bind is what creates the socket's file; nothing needs to listen on it.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    fs::create_directories(root_ / "folder");
    Write("file", "x");

    struct Case {
        std::string path;
        ReadProblem problem;
        const char* description;
    };
    // A path below a regular file counts as NotFound too, yet its description keeps the system's
    // wording, "Not a directory".
    const Case cases[] = {
        {Path("pipe"), ReadProblem::NotRegular, "is not a regular file"},
        {socketPath, ReadProblem::NotRegular, "is not a regular file"},
        {"/dev/zero", ReadProblem::NotRegular, "is not a regular file"},
        {Path("folder"), ReadProblem::Directory, "is a directory"},
        {Path("missing"), ReadProblem::NotFound, "No such file or directory"},
        {Path("file") + "/below", ReadProblem::NotFound, "Not a directory"},
        {"", ReadProblem::NotFound, "No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string contents = "before";
        const ReadResult result = ReadWholeFile(c.path, 1 << 20, contents);
        EXPECT_EQ(result.problem, c.problem);
        // A result that carries a problem converts to false, so callers can test it directly.
        EXPECT_FALSE(result);
        EXPECT_EQ(Describe(result, 1 << 20), c.description);
        EXPECT_EQ(contents, "before");
    }
    ::close(sock);
}

}  // namespace
}  // namespace files
