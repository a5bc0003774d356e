// Reading shader sources and included files, regular files only.
#include "platform/hlsl/SourceFile.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hlsl {

bool ReadSourceFile(const std::string& path, std::string& contents) {
    if (path.empty()) return false;
    // Without O_NONBLOCK, opening a pipe that nobody writes would wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status {};
    bool ok = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    std::string text;
    if (ok) {
        text.reserve(static_cast<std::size_t>(status.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                text.append(buffer, static_cast<std::size_t>(got));
            } else if (got == 0) {
                break;
            } else if (errno != EINTR) {
                ok = false;
                break;
            }
        }
    }
    ::close(fd);
    if (ok) contents = std::move(text);
    return ok;
}

}  // namespace hlsl
