// Runs the whole program in a child process and reports how it ended.
#include "tests/app/ProgramRun.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>

#include "app/AppMain.hpp"
#include "app/MainWindow.hpp"
#include "graphics/RenderDevice.hpp"
#include "platform/direct3d/TestControls.hpp"
#include "platform/windows/TestControls.hpp"
#include "time/FrameTimer.hpp"

namespace app_test {
namespace {

// The test clock moves only at presents, by this much, so the timer's last reading tells whether a
// frame was begun after the last present that succeeded.
constexpr LONGLONG kTicksPerPresent = 1'000;

// A run that does not end within this is stuck; the alarm ends it so that the test fails instead.
constexpr unsigned kStuckRunSeconds = 120;

constexpr char kSeparator = '\x1f';

int g_reportPipe = -1;
int g_presents = 0;

void Send(const std::string& event) {
    const std::uint32_t length = static_cast<std::uint32_t>(event.size());
    if (write(g_reportPipe, &length, sizeof length) != sizeof length) std::_Exit(120);
    if (write(g_reportPipe, event.data(), length) != static_cast<ssize_t>(length)) std::_Exit(120);
}

std::string Fields(std::initializer_list<std::string> fields) {
    std::string line;
    for (const std::string& field : fields) {
        if (!line.empty()) line += kSeparator;
        line += field;
    }
    return line;
}

std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, kSeparator)) fields.push_back(field);
    return fields;
}

// A window of the class that is still there keeps the class from being unregistered; the process is
// ending, so trying changes nothing that matters. This sees also a half-made window, whose handle the
// system never kept.
void ReportWindowAtExit() {
    const bool unregistered = UnregisterClassA("Korv's Main Window Class", GetModuleHandleA(nullptr)) != 0;
    const bool windowLeft = !unregistered && GetLastError() == ERROR_CLASS_HAS_WINDOWS;
    Send(Fields({"exit", windowLeft ? "1" : "0"}));
}

[[noreturn]] void RunChild(const Scenario& scenario) {
    alarm(kStuckRunSeconds);
    win32::test::UseOffscreenDisplay();
    win32::test::Reset();
    d3d9::test::Reset();
    for (const PlannedFailure& failure : scenario.windowsFailures) {
        win32::test::FailCall(failure.service, failure.lastError, failure.nth);
    }
    if (scenario.failDirect3DCreate) d3d9::test::FailCall("Direct3DCreate9", E_FAIL);

    std::deque<int> answers(scenario.answers.begin(), scenario.answers.end());
    bool exitWatched = false;
    win32::test::OnMessageBox([&](const win32::test::MessageBoxRecord& box) {
        const char* owner = box.owner == nullptr ? "none" : box.owner == g_mainWindow ? "main" : "other";
        const bool ownerEnabled = box.owner != nullptr && IsWindowEnabled(box.owner);
        Send(Fields({"box", box.text, box.caption, box.captionWasNull ? "1" : "0", std::to_string(box.style), owner,
                     ownerEnabled ? "1" : "0", std::to_string(g_presents)}));
        // Registered once the layer is fully up, so it runs at exit before the layer is torn down.
        if (!exitWatched) {
            exitWatched = true;
            std::atexit(ReportWindowAtExit);
        }
        if ((box.style & MB_TYPEMASK) != MB_YESNO) return IDOK;
        if (answers.empty()) return IDNO;
        const int answer = answers.front();
        answers.pop_front();
        if (answer == kQuitRequestWhileAsked) {
            win32::test::RequestQuit();
            return IDYES;
        }
        return answer;
    });
    d3d9::test::OnPresent([&](IDirect3DDevice9*) {
        ++g_presents;
        win32::test::AdvanceCounter(kTicksPerPresent);
        Send("present");
        if (scenario.atFrame) scenario.atFrame(g_presents);
    });

    char noOptions[] = "";
    const int status = AppMain(GetModuleHandleA(nullptr), nullptr, noOptions, SW_SHOWDEFAULT);

    const bool stopped = g_device == nullptr && g_direct3D == nullptr && g_graphicsWindow == nullptr;
    const bool kept = g_device != nullptr && g_direct3D != nullptr && g_graphicsWindow != nullptr;
    const bool windowLeft = g_mainWindow != nullptr && IsWindow(g_mainWindow);
    const LONGLONG lastReading = g_frameTimer.startTicks + g_frameTimer.currentTicks;
    const bool frameAfterLastPresent = lastReading == g_presents * kTicksPerPresent;
    Send(Fields({"returned", stopped ? "1" : "0", kept ? "1" : "0", windowLeft ? "1" : "0",
                 frameAfterLastPresent ? "1" : "0"}));
    // As the layer's main() returns AppMain's status: the end-of-process destructors run.
    std::exit(status);
}

}  // namespace

HWND MainWindowOfRun() { return g_mainWindow; }

Outcome RunProgram(const Scenario& scenario) {
    Outcome outcome;
    int fds[2];
    if (pipe(fds) != 0) {
        ADD_FAILURE() << "no pipe to the child: " << std::strerror(errno);
        return outcome;
    }
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        g_reportPipe = fds[1];
        RunChild(scenario);
    }
    close(fds[1]);

    std::vector<std::string> events;
    for (;;) {
        std::uint32_t length = 0;
        if (read(fds[0], &length, sizeof length) != sizeof length) break;
        std::string event(length, '\0');
        std::size_t got = 0;
        while (got < length) {
            const ssize_t n = read(fds[0], event.data() + got, length - got);
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        events.push_back(event);
    }
    close(fds[0]);
    int waitStatus = 0;
    waitpid(child, &waitStatus, 0);
    outcome.exited = WIFEXITED(waitStatus);
    outcome.status = outcome.exited ? WEXITSTATUS(waitStatus) : -1;
    outcome.signal = WIFSIGNALED(waitStatus) ? WTERMSIG(waitStatus) : 0;

    for (const std::string& event : events) {
        const std::vector<std::string> f = Split(event);
        if (f.empty()) continue;
        if (f[0] == "present") {
            ++outcome.presents;
        } else if (f[0] == "box" && f.size() == 8) {
            outcome.boxes.push_back(
                Box{f[1], f[2], f[3] == "1", static_cast<UINT>(std::stoul(f[4])), f[5], f[6] == "1", std::stoi(f[7])});
        } else if (f[0] == "returned" && f.size() == 5) {
            outcome.appMainReturned = true;
            outcome.graphicsStopped = f[1] == "1";
            outcome.graphicsKept = f[2] == "1";
            outcome.windowLeft = f[3] == "1";
            outcome.frameAfterLastPresent = f[4] == "1";
        } else if (f[0] == "exit" && f.size() == 2) {
            outcome.windowLeftAtExit = f[1] == "1";
        }
    }
    return outcome;
}

}  // namespace app_test
