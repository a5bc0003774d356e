// Whole files with a size cap, over POSIX: open without blocking, look at what the file is, then read.
#include "platform/files/WholeFile.hpp"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace files {
namespace {

// Problems found by looking at the file, not by a failed call, keep error 0, since no errno stands
// behind them.
ReadResult Problem(ReadProblem problem, int error = 0) { return ReadResult{problem, error}; }

ReadResult FromOpenError(int error) {
    switch (error) {
        case ENOENT:
        // ENOTDIR is a path such as "a.txt/b" where a.txt is a plain file.
        case ENOTDIR: return Problem(ReadProblem::NotFound, error);
        // Opening a FIFO for reading without blocking succeeds; a device without a driver may not.
        case ENXIO:
        case ENODEV: return Problem(ReadProblem::NotRegular, error);
        default: return Problem(ReadProblem::Unreadable, error);
    }
}

}  // namespace

ReadResult ReadWholeFile(const std::string& path, std::size_t limit, std::string& contents) {
    if (path.empty()) return Problem(ReadProblem::NotFound, ENOENT);
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return FromOpenError(errno);
    ReadResult result;
    struct stat status {};
    std::string text;
    // Asking the open descriptor, not the path, means the file checked is the file read, even if
    // the path is replaced in between.
    if (::fstat(fd, &status) != 0) {
        result = Problem(ReadProblem::Unreadable, errno);
    } else if (S_ISDIR(status.st_mode)) {
        result = Problem(ReadProblem::Directory);
    } else if (!S_ISREG(status.st_mode)) {
        result = Problem(ReadProblem::NotRegular);
    } else if (static_cast<unsigned long long>(status.st_size) > limit) {
        result = Problem(ReadProblem::TooLarge);
    } else {
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                // text never exceeds limit, so the subtraction cannot wrap. With a limit of
                // 100000, a first read of 65536 leaves room for 34464; a second of 40000 is
                // refused before it is appended.
                if (static_cast<std::size_t>(got) > limit - text.size()) {
                    result = Problem(ReadProblem::TooLarge);
                    break;
                }
                text.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0) {
                // End of file is the only exit that leaves the result at None, so an empty file
                // succeeds with empty contents.
                break;
            } else if (errno != EINTR) {
                // EINTR matches no branch, so an interrupted read is simply tried again.
                result = Problem(ReadProblem::Unreadable, errno);
                break;
            }
        }
    }
    ::close(fd);
    if (result) contents = std::move(text);
    return result;
}

// The result does not carry the cap: pass the same limit that ReadWholeFile was given.
std::string Describe(const ReadResult& result, std::size_t limit) {
    switch (result.problem) {
        case ReadProblem::None: return {};
        case ReadProblem::Directory: return "is a directory";
        case ReadProblem::NotRegular: return "is not a regular file";
        case ReadProblem::TooLarge: return "holds more than " + std::to_string(limit) + " bytes";
        case ReadProblem::NotFound:
        case ReadProblem::Unreadable: break;
    }
    return std::strerror(result.error != 0 ? result.error : EIO);
}

}  // namespace files
