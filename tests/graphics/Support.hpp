// What the graphics and material tests share: a real window to own the boxes, a scratch directory to run
// in (the system reads "data/..." relative to the current directory), and standard error read back.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/Windows.hpp"

namespace korv::test {

// A plain window of the layer (offscreen display), registered and created for one test, destroyed after.
class TestWindow {
public:
    TestWindow();
    ~TestWindow();
    TestWindow(const TestWindow&) = delete;
    TestWindow& operator=(const TestWindow&) = delete;
    HWND handle() const { return handle_; }

private:
    HWND handle_ = nullptr;
};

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

// Back to the state of a process that has just started: the Meshes and the Material destroyed (releasing
// what they hold) and made anew, the device and interface released, the scene and timer records zeroed.
void ResetGraphics();

std::string ReadFile(const std::filesystem::path& path);

// The repository's own folders, wherever the test runs.
std::filesystem::path SourceDirectory();

}  // namespace korv::test
