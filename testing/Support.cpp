// Scratch directories, captured standard error and the source folder for the system's tests.
#include "testing/Support.hpp"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace korv::test {

// Gives tests a private current directory, a stretch of standard error as a string, and whole-file
// reads and writes. A ScratchDirectory moves the process into a new temporary folder and back
// again, so relative paths resolve inside it meanwhile. The current directory and descriptor 2
// belong to the whole process, so nested objects must be destroyed in the reverse order of their
// making.
ScratchDirectory::ScratchDirectory() : previous_(std::filesystem::current_path()) {
    // mkdtemp overwrites the X's in place, so it needs a writable string, which afterwards holds
    // the name of the folder made.
    std::string pattern = (std::filesystem::temp_directory_path() / "korv-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        std::abort();
    }
    path_ = pattern;
    std::filesystem::current_path(path_);
}

ScratchDirectory::~ScratchDirectory() {
    std::filesystem::current_path(previous_);
    // With an error code passed, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void ScratchDirectory::Write(const std::filesystem::path& relative, const std::string& contents) const {
    const std::filesystem::path target = path_ / relative;
    std::filesystem::create_directories(target.parent_path());
    std::ofstream(target, std::ios::binary) << contents;
}

void ScratchDirectory::Copy(const std::filesystem::path& from, const std::filesystem::path& relative) const {
    Write(relative, ReadFile(from));
}

void ScratchDirectory::CopyShippedData() const {
    for (const char* file : {"data/material.material", "data/vertex.hlsl", "data/fragment.hlsl"}) {
        Copy(SourceDirectory() / file, file);
    }
}

StandardErrorCapture::StandardErrorCapture() {
    // Text buffered before the capture goes to the old destination first.
    std::fflush(stderr);
    saved_ = dup(2);
    file_ = std::tmpfile();
    dup2(fileno(file_), 2);
}

StandardErrorCapture::~StandardErrorCapture() { Finish(); }

std::string StandardErrorCapture::Finish() {
    // A second call, such as the destructor's after an explicit Finish, gives an empty string and
    // touches no descriptor.
    if (file_ == nullptr) {
        return {};
    }
    // Buffered text must reach the temporary file before descriptor 2 is pointed back.
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    std::string text;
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

void SaveAsEditorsDo(const std::filesystem::path& path, const std::string& contents) {
    std::filesystem::path temporary = path;
    temporary += ".saving";
    std::ofstream(temporary, std::ios::binary) << contents;
    std::filesystem::rename(temporary, path);
}

std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

std::filesystem::path SourceDirectory() { return KORV_SOURCE_DIR; }

}  // namespace korv::test
