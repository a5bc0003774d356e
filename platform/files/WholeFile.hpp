// Reading a whole file into memory, for the layer and the tools: shader sources and their includes,
// texture files, files a tool is handed. Every such file is a user's to edit and may be anything the
// file system allows: a pipe that never ends, a device, a directory, a sparse file claiming terabytes.
// One rule for all of them: only a regular file is read, and only up to a cap the caller sets for
// what it can use; past the cap nothing is kept and the caller is told so.
#pragma once

#include <cstddef>
#include <string>

namespace files {

enum class ReadProblem {
    None,
    NotFound,    // no such file, or a path through something that is not a directory
    Directory,   // a directory
    NotRegular,  // a pipe, socket or device: no end to its bytes can be counted on
    TooLarge,    // holds more than the cap, as the file system claims it or as read
    Unreadable,  // refused (permissions) or failed while read
};

struct ReadResult {
    ReadProblem problem = ReadProblem::None;
    int error = 0;  // the errno behind NotFound and Unreadable

    explicit operator bool() const { return problem == ReadProblem::None; }
};

// Reads the regular file at `path` into `contents` when it holds at most `limit` bytes; on any problem
// `contents` is left as it was. The file is opened without blocking (opening a pipe that nobody writes
// would wait for a writer) and its claimed size is checked before a byte is read; memory then grows only
// with the bytes actually read, never sized from the claim, and reading stops one byte past the cap for
// a file that grows meanwhile.
ReadResult ReadWholeFile(const std::string& path, std::size_t limit, std::string& contents);

// What went wrong, in a few words for a message ("is a directory", "holds more than 16777216 bytes",
// the C library's words for an errno): empty for None.
std::string Describe(const ReadResult& result, std::size_t limit);

}  // namespace files
