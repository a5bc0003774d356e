// Edit and see: the stamps of the material file and its two shader sources, checked a few times a second
// of frame time, and the reload or rebuild of whichever has settled on a new version.
#include "graphics/Reload.hpp"

#include <string>

#include "assets/MaterialFile.hpp"
#include "graphics/Material.hpp"
#include "time/FrameTimer.hpp"

MaterialWatch g_materialWatch;

namespace {

// A few times a second: an edit shows well within a second, and the file system is not asked every frame.
constexpr double kSecondsBetweenChecks = 0.25;

FileStamp StampOf(const std::string& path) {
    FileStamp stamp = {};
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data) != 0) {
        stamp.found = true;
        stamp.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        stamp.lastWrite = data.ftLastWriteTime;
        stamp.sizeHigh = data.nFileSizeHigh;
        stamp.sizeLow = data.nFileSizeLow;
    }
    return stamp;
}

bool operator==(const FileStamp& a, const FileStamp& b) {
    if (a.found != b.found || a.directory != b.directory) {
        return false;
    }
    return !a.found || (a.lastWrite.dwLowDateTime == b.lastWrite.dwLowDateTime &&
                        a.lastWrite.dwHighDateTime == b.lastWrite.dwHighDateTime && a.sizeHigh == b.sizeHigh &&
                        a.sizeLow == b.sizeLow);
}

void Watch(WatchedFile& file, const std::string& path) {
    file = {};
    file.taken = StampOf(path);
}

// True when the file holds a version that is to be taken now; it then counts as taken.
bool HasNewVersion(WatchedFile& file, const std::string& path) {
    const FileStamp now = StampOf(path);
    if (now == file.taken) {
        // Back as it was read: nothing to take.
        file.settling = false;
        return false;
    }
    // A file gone, or turned into a directory, settles like any other change: an editor between moving
    // the old file away and writing the new one is back well within a check, and one that stays gone is
    // taken, so that reading it reports the problem as for any other bad version.
    if (file.settling && now == file.seen) {
        file.taken = now;
        file.settling = false;
        return true;
    }
    file.seen = now;
    file.settling = true;
    return false;
}

bool CheckIsDue() {
    if (!g_materialWatch.watching || !g_frameTimer.started) {
        return false;
    }
    const LONGLONG elapsed = g_frameTimer.currentTicks - g_materialWatch.lastCheckTicks;
    if (static_cast<double>(elapsed) * g_frameTimer.secondsPerTick < kSecondsBetweenChecks) {
        return false;
    }
    g_materialWatch.lastCheckTicks = g_frameTimer.currentTicks;
    return true;
}

}  // namespace

void WatchMaterialFile() {
    Watch(g_materialWatch.material, kMaterialFilePath);
    // The start-up has just started the frame timer, whose ticks count from its start: the first check
    // falls a quarter second into the run, not at once.
    g_materialWatch.lastCheckTicks = 0;
    g_materialWatch.watching = true;
}

void WatchShaderSources() {
    Watch(g_materialWatch.fragmentSource, g_material.fragmentSourcePath);
    Watch(g_materialWatch.vertexSource, g_material.vertexSourcePath);
}

void WatchTextureFiles() {
    std::vector<WatchedTexture> files;
    // The textures are made in the order of the requests, so the stamps line up with them.
    for (const TextureRequest& request : g_material.textureRequests) {
        WatchedTexture watched{request.path, {}};
        // A file watched already keeps its stamp, so that a change it is settling on is still taken.
        bool known = false;
        for (const WatchedTexture& old : g_materialWatch.textureFiles) {
            if (old.path == watched.path) {
                watched.file = old.file;
                known = true;
                break;
            }
        }
        if (!known) {
            Watch(watched.file, watched.path);
        }
        files.push_back(watched);
    }
    g_materialWatch.textureFiles = files;
}

void TakeChangedFiles() {
    if (!CheckIsDue()) {
        return;
    }
    bool paused = false;
    const auto pause = [&paused] {
        if (!paused) {
            PauseFrameTimer();
            paused = true;
        }
    };
    bool fragmentMoved = false;
    bool vertexMoved = false;
    bool materialRead = false;
    if (HasNewVersion(g_materialWatch.material, kMaterialFilePath)) {
        pause();
        const std::string fragmentPath = g_material.fragmentSourcePath;
        const std::string vertexPath = g_material.vertexSourcePath;
        LoadMaterialFile();
        WatchTextureFiles();
        materialRead = true;
        // A source the material names anew is built from its new path whatever its stamp says.
        fragmentMoved = g_material.fragmentSourcePath != fragmentPath;
        vertexMoved = g_material.vertexSourcePath != vertexPath;
        if (fragmentMoved) {
            Watch(g_materialWatch.fragmentSource, g_material.fragmentSourcePath);
        }
        if (vertexMoved) {
            Watch(g_materialWatch.vertexSource, g_material.vertexSourcePath);
        }
    }
    bool rebuilt = false;
    // The fragment shader first, as at start-up.
    if (fragmentMoved || HasNewVersion(g_materialWatch.fragmentSource, g_material.fragmentSourcePath)) {
        pause();
        RebuildFragmentShader();
        rebuilt = true;
    }
    if (vertexMoved || HasNewVersion(g_materialWatch.vertexSource, g_material.vertexSourcePath)) {
        pause();
        RebuildVertexShader();
        rebuilt = true;
    }
    // The textures are set on the samplers of the shaders the material now names, once those are built:
    // set before, a sampler only the new shaders have would be reported missing. A new shader may place
    // the samplers elsewhere, or have other ones.
    if (materialRead) {
        LoadMaterialTextures();
    } else if (rebuilt) {
        BindMaterialTextures();
    }
    for (std::size_t i = 0; i < g_materialWatch.textureFiles.size(); ++i) {
        WatchedTexture& watched = g_materialWatch.textureFiles[i];
        if (HasNewVersion(watched.file, watched.path)) {
            pause();
            ReloadMaterialTexture(i);
        }
    }
    if (paused) {
        ResumeFrameTimer();
    }
}
