// Edit and see: while the demo runs, a changed material file or shader source is taken from the next
// frame on, exactly as start-up takes it, with the same reports.
#pragma once

#include <string>
#include <vector>

#include "platform/Windows.hpp"

// What the file system says of a file, without opening it: a change to either the time of its last write
// or its size is a new version.
struct FileStamp {
    bool found;
    bool directory;
    FILETIME lastWrite;
    DWORD sizeHigh;
    DWORD sizeLow;
};

// One file the demo reads. `taken` is stamped before the file is read, so a change made while it is read
// is seen as a version of its own. A new stamp is taken only once a later check finds it unchanged:
// editors write in several steps (truncate, then write; or a temporary file, then rename), and a file
// still being written seldom stands still for a whole check.
struct WatchedFile {
    FileStamp taken;
    FileStamp seen;  // what the latest check found, while it differs from `taken`
    bool settling;   // `seen` is a new version waiting for the next check
};

struct WatchedTexture {
    std::string path;
    WatchedFile file;
};

// One process-wide record, zero at program start: nothing is watched until the start-up has stamped
// the files it reads.
struct MaterialWatch {
    bool watching;
    LONGLONG lastCheckTicks;  // frame-timer ticks of the latest check
    WatchedFile material;
    WatchedFile fragmentSource;
    WatchedFile vertexSource;
    std::vector<WatchedTexture> textureFiles;  // one for each of the material's textures, in its order
};

extern MaterialWatch g_materialWatch;

// Stamps the material file, and then the two sources it names; called by the start-up right before
// each is read. Watching begins with the first.
void WatchMaterialFile();
void WatchShaderSources();
// Stamps the files of the textures the material asks for; a file watched already keeps its stamp. Called
// right before the textures are made, at start-up and after each load of the material file.
void WatchTextureFiles();

// Once per frame, after the frame is marked: at most four times a second of frame time, looks at the
// stamps of the material file and of the two sources the material names now (never opening a file, so a
// frame is not held up by it). A changed material file is loaded again, and a source whose path it
// changed is built from its new path; a changed source is built again, and the textures are set again
// on the samplers of the shaders now in use. A failed build keeps the shader in use. A changed texture
// file is loaded again; an image that does not load keeps the last one that did. A file that is gone or has become a
// directory is a version too, once it has stood so for a check: reading it fails with the usual report (the compiler's
// box, the material's line on standard error) and what was in use stays in use until the file is back. The time the
// loading and building take, boxes included, is left out of the frame time.
void TakeChangedFiles();
