// capture OUT.png [--frames N] [--edit FILE=NEWFILE@N]...
//
// Runs the demo as `game` does, from the current directory with its data/material.material, but with no
// display, no key held and every frame lasting 1/60 s by the test clock, and writes the Nth presented frame
// (default 3) as a PNG. Message boxes are echoed to standard error and answered with their first button, so
// a run with a broken material file still gets to its frames. The demo is then closed as a user would close
// its window; the frame it draws before it sees the close is drawn with nothing (no draw touches the target),
// as nobody looks at it.
//
// --edit replaces FILE (relative to the current directory, as the demo names it) with the contents of
// NEWFILE right before frame N is drawn, as an editor saves: a temporary file beside it, renamed over it.
// NEWFILE is read when the tool starts. The frames are counted by the test clock, so a run with edits
// shows the same frames every time. Every FILE edited is put back as it was when the tool started (or
// removed, if it did not exist) when the run ends: by returning, through exit, or on a signal that ends it.

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "graphics/RenderDevice.hpp"
#include "platform/direct3d/TestControls.hpp"
#include "platform/files/WholeFile.hpp"
#include "platform/windows/TestControls.hpp"
#include "testing/Frame.hpp"
#include "testing/Headless.hpp"

namespace {

struct Edit {
    std::string path;
    std::string contents;
    int beforeFrame = 0;
};

struct Options {
    std::string output;
    int frame = 3;
    std::vector<Edit> edits;
};

// Asked for (--help), the usage goes to standard output and the run succeeds.
int Usage(FILE* out = stderr) {
    std::fputs(
        "usage: capture OUT.png [--frames N] [--edit FILE=NEWFILE@N]...\n"
        "  Runs the demo without a display and writes its Nth presented frame (default 3) as PNG.\n"
        "  --edit replaces FILE with the contents of NEWFILE right before frame N is drawn.\n",
        out);
    return out == stdout ? 0 : 2;
}

bool ParseFrameNumber(const char* text, int& number) {
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 1 || value > 1000000) {
        return false;
    }
    number = static_cast<int>(value);
    return true;
}

// What an edit may hold, and what a file it replaces may: the demo reads nothing larger (a shader source
// stops at 16 MiB, the material file at 1 MiB), and the tool keeps both in memory for the whole run.
constexpr std::size_t kEditedFileBytesLimit = std::size_t(64) << 20;

// A regular file only, of at most the cap: a pipe given as NEWFILE would hang the tool before the demo
// starts. Says why on standard error when it cannot.
bool ReadWhole(const std::string& path, std::string& contents, const char* purpose) {
    const files::ReadResult read = files::ReadWholeFile(path, kEditedFileBytesLimit, contents);
    if (!read) {
        std::fprintf(stderr, "capture: cannot read %s%s: %s\n", path.c_str(), purpose,
                     files::Describe(read, kEditedFileBytesLimit).c_str());
    }
    return static_cast<bool>(read);
}

// FILE=NEWFILE@N; NEWFILE is read at once, so that it may be gone by the time the edit is made.
bool ParseEdit(const std::string& argument, Edit& edit) {
    const std::size_t equals = argument.find('=');
    const std::size_t at = argument.rfind('@');
    if (equals == std::string::npos || equals == 0 || at == std::string::npos || at <= equals + 1) {
        return false;
    }
    edit.path = argument.substr(0, equals);
    const std::string source = argument.substr(equals + 1, at - equals - 1);
    if (!ParseFrameNumber(argument.c_str() + at + 1, edit.beforeFrame)) {
        return false;
    }
    if (!ReadWhole(source, edit.contents, "")) {
        return false;
    }
    return true;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            if (!ParseFrameNumber(argv[++i], options.frame)) {
                return false;
            }
        } else if (std::strcmp(argv[i], "--edit") == 0 && i + 1 < argc) {
            Edit edit;
            if (!ParseEdit(argv[++i], edit)) {
                return false;
            }
            options.edits.push_back(std::move(edit));
        } else if (argv[i][0] != '-' && options.output.empty()) {
            options.output = argv[i];
        } else {
            return false;
        }
    }
    if (options.output.empty()) {
        return false;
    }
    // An edit after the frame that ends the run would never be made.
    for (const Edit& edit : options.edits) {
        if (edit.beforeFrame > options.frame) {
            return false;
        }
    }
    return true;
}

// An edited file as it was when the tool started. The list is complete before the first edit and never
// resized after, and putting a file back uses only calls that a signal handler may make, so the handler
// can walk it.
struct Original {
    std::string path;
    std::string temporary;
    bool existed = false;
    mode_t mode = 0;
    std::string contents;
    volatile std::sig_atomic_t replaced = 0;
};

std::vector<Original> g_originals;

void WriteToStandardError(const char* text) {
    for (std::size_t length = std::strlen(text); length > 0;) {
        const ssize_t written = write(STDERR_FILENO, text, length);
        if (written <= 0) {
            return;
        }
        text += written;
        length -= std::size_t(written);
    }
}

// Every path edited, read once, before anything is replaced; a path edited twice is one original.
bool RememberOriginals(const std::vector<Edit>& edits) {
    g_originals.reserve(edits.size());
    for (const Edit& edit : edits) {
        bool known = false;
        for (const Original& original : g_originals) {
            known = known || original.path == edit.path;
        }
        if (known) {
            continue;
        }
        Original& original = g_originals.emplace_back();
        original.path = edit.path;
        original.temporary = edit.path + ".capture-restore";
        struct stat status;
        if (stat(edit.path.c_str(), &status) != 0) {
            continue;
        }
        original.existed = true;
        original.mode = status.st_mode & 07777;
        if (!ReadWhole(edit.path, original.contents, " to put it back after the run")) {
            return false;
        }
    }
    return true;
}

bool WriteAll(int descriptor, const std::string& contents) {
    const char* data = contents.data();
    for (std::size_t left = contents.size(); left > 0;) {
        const ssize_t written = write(descriptor, data, left);
        if (written <= 0) {
            return false;
        }
        data += written;
        left -= std::size_t(written);
    }
    return true;
}

// Async-signal-safe: open, write, fchmod, close, rename and unlink only. Put back the way it was replaced,
// through a file beside it, so that a failure half-way leaves the edited file rather than a truncated one.
bool PutOriginalsBack() {
    bool succeeded = true;
    for (Original& original : g_originals) {
        if (!original.replaced) {
            continue;
        }
        original.replaced = 0;
        bool restored = false;
        if (!original.existed) {
            restored = unlink(original.path.c_str()) == 0 || errno == ENOENT;
        } else {
            const int descriptor = open(original.temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            restored =
                descriptor >= 0 && WriteAll(descriptor, original.contents) && fchmod(descriptor, original.mode) == 0;
            if (descriptor >= 0 && close(descriptor) != 0) {
                restored = false;
            }
            restored = restored && rename(original.temporary.c_str(), original.path.c_str()) == 0;
            if (!restored) {
                unlink(original.temporary.c_str());
            }
        }
        if (!restored) {
            WriteToStandardError("capture: cannot put back ");
            WriteToStandardError(original.path.c_str());
            WriteToStandardError("\n");
            succeeded = false;
        }
    }
    return succeeded;
}

void PutOriginalsBackAndEnd(int signal) {
    PutOriginalsBack();
    // The handler was reset on entry, so the signal raised again ends the process as it would have.
    std::raise(signal);
}

void PutOriginalsBackOnSignals() {
    struct sigaction action = {};
    action.sa_handler = PutOriginalsBackAndEnd;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL}) {
        sigaction(signal, &action, nullptr);
    }
}

void MarkReplaced(const std::string& path) {
    for (Original& original : g_originals) {
        if (original.path == path) {
            original.replaced = 1;
        }
    }
}

// Written beside the file and renamed over it, so the demo never sees a half-written file.
bool MakeEdits(const std::vector<Edit>& edits, int beforeFrame) {
    bool succeeded = true;
    for (const Edit& edit : edits) {
        if (edit.beforeFrame != beforeFrame) {
            continue;
        }
        // Marked before the rename, so that a signal between the two still puts the original back.
        MarkReplaced(edit.path);
        const std::string temporary = edit.path + ".capture-edit";
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << edit.contents;
        out.close();
        if (!out || std::rename(temporary.c_str(), edit.path.c_str()) != 0) {
            std::fprintf(stderr, "capture: cannot replace %s before frame %d\n", edit.path.c_str(), beforeFrame);
            std::remove(temporary.c_str());
            succeeded = false;
        }
    }
    return succeeded;
}

// The demo may end through exit (when it cannot start its graphics) without any frame: put the edited files
// back, say so, and fail.
bool g_frameWritten = false;
int g_wantedFrame = 0;

void AtExit() {
    PutOriginalsBack();
    if (!g_frameWritten) {
        std::fprintf(stderr, "capture: the demo ended before frame %d was presented\n", g_wantedFrame);
        std::fflush(stderr);
        std::_Exit(1);
    }
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            return Usage(stdout);
        }
    }
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        return Usage();
    }
    g_wantedFrame = options.frame;
    if (!RememberOriginals(options.edits)) {
        return 1;
    }
    PutOriginalsBackOnSignals();
    std::atexit(AtExit);

    bool failed = !MakeEdits(options.edits, 1);
    headless::DemoHooks hooks;
    hooks.answerBox = [](const win32::test::MessageBoxRecord& box) {
        std::fprintf(stderr, "[%s] %s\n", box.caption.c_str(), box.text.c_str());
        return headless::FirstButtonOf(box.style);
    };
    hooks.afterFrame = [&](int presented, IDirect3DDevice9* device) {
        if (presented != options.frame) {
            if (!MakeEdits(options.edits, presented + 1)) {
                failed = true;
            }
            return;
        }
        capture::Frame frame;
        std::string error;
        if (!capture::ReadBackBuffer(device, frame, error) || !capture::WritePng(options.output, frame, error)) {
            std::fprintf(stderr, "capture: %s\n", error.c_str());
            failed = true;
        }
        g_frameWritten = true;
        d3d9::test::SkipDraws(true);
        win32::test::CloseWindowAsUser(g_graphicsWindow);
    };
    const int status = headless::RunDemo(hooks);
    if (!PutOriginalsBack()) {
        failed = true;
    }
    if (!g_frameWritten) {
        AtExit();
    }
    if (failed) {
        return 1;
    }
    if (status != 0) {
        std::fprintf(stderr, "capture: the demo ended with status %d\n", status);
        return 1;
    }
    return 0;
}
