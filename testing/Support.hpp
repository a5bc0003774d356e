// What the graphics and material tests share: a scratch directory to run in (the system reads "data/..."
// relative to the current directory) and standard error read back, besides the headless window and reset
// that the capture tool and the start-up benchmark use too.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "testing/Headless.hpp"

namespace korv::test {

// A fresh directory made the current one for the life of the object; the previous one comes back after.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::filesystem::path& path() const { return path_; }
    // Writes `contents` to `relative` inside the directory, making folders on the way.
    void Write(const std::filesystem::path& relative, const std::string& contents) const;
    void Copy(const std::filesystem::path& from, const std::filesystem::path& relative) const;
    // The repository's data/ folder, copied as it ships: the material file and the two shaders it names.
    void CopyShippedData() const;

private:
    std::filesystem::path path_;
    std::filesystem::path previous_;
};

// Everything written to file descriptor 2 while the object lives, C stdio included.
class StandardErrorCapture {
public:
    StandardErrorCapture();
    ~StandardErrorCapture();
    StandardErrorCapture(const StandardErrorCapture&) = delete;
    StandardErrorCapture& operator=(const StandardErrorCapture&) = delete;
    // Stops capturing and gives what was written.
    std::string Finish();

private:
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

std::string ReadFile(const std::filesystem::path& path);

// As most editors save: the whole new text in a file beside the old one, renamed over it, so that a
// reader never finds the file half-written.
void SaveAsEditorsDo(const std::filesystem::path& path, const std::string& contents);

// The repository's own folders, wherever the test runs.
std::filesystem::path SourceDirectory();

}  // namespace korv::test
