/*
 * Gives the graphics tests a window, a temporary working directory, the text written to standard
 * error, and a way to put the global graphics objects back to their starting state. The window,
 * directory and capture take hold in their constructors and let go in their destructors, so the
 * scope of the object is the span of its effect. The directory and the capture change state of the
 * whole process, the current path and descriptor 2, so nested ones must end in reverse order. A
 * window or directory that cannot be made aborts the process.
 */
#include "tests/graphics/Support.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include <unistd.h>

#include "graphics/Material.hpp"
#include "graphics/Mesh.hpp"
#include "graphics/RenderDevice.hpp"
#include "graphics/SceneState.hpp"
#include "platform/windows/TestControls.hpp"
#include "time/FrameTimer.hpp"

namespace korv::test {

namespace {

const char* const kTestClassName = "Korv Test Window";

LRESULT CALLBACK TestWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

}  // namespace

TestWindow::TestWindow()
{
    win32::test::UseOffscreenDisplay();
    HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSEXA windowClass = {};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = TestWindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = kTestClassName;
    RegisterClassExA(&windowClass);
    handle_ = CreateWindowExA(0, kTestClassName, "test", WS_OVERLAPPED | WS_CAPTION, 0, 0, 816, 639, nullptr,
                              nullptr, instance, nullptr);
    if (handle_ == nullptr) {
        std::fprintf(stderr, "the test window could not be made (error %lu)\n",
                     static_cast<unsigned long>(GetLastError()));
        std::abort();
    }
    ShowWindow(handle_, SW_SHOW);
}

TestWindow::~TestWindow()
{
    // The window goes first, because a class cannot be unregistered while a window of it exists.
    DestroyWindow(handle_);
    UnregisterClassA(kTestClassName, GetModuleHandleA(nullptr));
}

ScratchDirectory::ScratchDirectory() : previous_(std::filesystem::current_path())
{
    std::string pattern = (std::filesystem::temp_directory_path() / "korv-test-XXXXXX").string();
    // mkdtemp overwrites the six X in place, so the buffer must be writable and afterwards holds
    // the real name.
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = pattern;
    std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory()
{
    // Step out before removing, so that the process is not left in a deleted directory. The error
    // code keeps remove_all from throwing out of a destructor.
    std::filesystem::current_path(previous_);
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::Write(const std::filesystem::path& relative, const std::string& contents) const
{
    const std::filesystem::path target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << contents;
}

void ScratchDirectory::Copy(const std::filesystem::path& from, const std::filesystem::path& relative) const
{
    Write(relative, ReadFile(from));
}

StandardErrorCapture::StandardErrorCapture()
{
    std::fflush(stderr);
    saved_ = dup(2);
    file_ = std::tmpfile();
    dup2(fileno(file_), 2);
}

StandardErrorCapture::~StandardErrorCapture()
{
    Finish();
}

std::string StandardErrorCapture::Finish()
{
    // A second call gives an empty string, which lets the destructor run after an explicit Finish.
    if (file_ == nullptr) {
        return {};
    }
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::string text;
    // The duplicated descriptor shares its offset with file_, which now stands behind the last
    // byte written.
    std::rewind(file_);
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), file_)) > 0) {
        text.append(buffer, count);
    }
    std::fclose(file_);
    file_ = nullptr;
    return text;
}

void ResetGraphics()
{
    // In the order of a process exit that took the failure path of the shut-down: the Meshes still find
    // the device alive and unbind their declaration, then the Material goes, then the device.
    std::destroy_at(&g_planeMesh);
    std::destroy_at(&g_cubeMesh);
    std::destroy_at(&g_material);
    StopGraphics();
    std::construct_at(&g_material);
    std::construct_at(&g_cubeMesh);
    std::construct_at(&g_planeMesh);
    g_sceneState = {};
    g_frameTimer = {};
}

std::string ReadFile(const std::filesystem::path& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream contents;
    // A file that cannot be opened reads as an empty string, just like an empty file.
    contents << stream.rdbuf();
    return contents.str();
}

std::filesystem::path SourceDirectory()
{
    return KORV_SOURCE_DIR;
}

}  // namespace korv::test
