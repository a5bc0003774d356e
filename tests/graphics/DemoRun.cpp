// Runs the whole demo in a child process with a script of keys and box answers.
#include "tests/graphics/DemoRun.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "graphics/RenderDevice.hpp"
#include "platform/windows/TestControls.hpp"
#include "testing/Headless.hpp"
#include "testing/Support.hpp"

namespace korv::test {

namespace {

// Forks a child that runs the demo with scripted hooks and rebuilds from files what happened
// there, since nothing the child sets in memory reaches the parent. The child sends standard error
// to one file, appends a line per event to a report and saves chosen frames as PNGs. The parent
// waits for the child to end, then parses the report into a DemoResult. All paths are relative, so
// both processes depend on the same current directory, and a second run there overwrites the first
// one's report.
const char* const kReportPath = "demo-report.txt";
const char* const kStandardErrorPath = "demo-stderr.txt";

// The child's record of the run, written as it goes so that a run ended through exit still leaves it.
std::FILE* g_report = nullptr;

std::string FramePath(int number) { return "demo-frame-" + std::to_string(number) + ".png"; }

// One line per fact; texts of boxes go last on their line with their line ends escaped.
std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') {
            // A backslash is doubled as well, so a text that already holds \n as two characters is
            // not read back as a line end.
            out += "\\n";
        } else if (c == '\\') {
            out += "\\\\";
        } else {
            out += c;
        }
    }
    return out;
}

std::string Unescaped(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) {
            // The index moves onto the escaped character before either branch reads it; a lone
            // backslash at the end is kept as it is.
            out += text[++i] == 'n' ? '\n' : text[i];
        } else {
            out += text[i];
        }
    }
    return out;
}

// Lives in the child; it dates each box by the last frame presented, 0 before the first.
int g_presented = 0;

[[noreturn]] void RunChild(const DemoScript& script) {
    alarm(120);  // a run that hangs ends the child by a signal, which the parent reports
    const int standardError = open(kStandardErrorPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(standardError, 2);
    close(standardError);
    g_report = std::fopen(kReportPath, "w");
    // Unbuffered, because death by a signal such as the alarm's would lose lines still held in a
    // buffer.
    std::setvbuf(g_report, nullptr, _IONBF, 0);

    headless::DemoHooks hooks;
    hooks.answerBox = [&script, next = std::size_t{0}](const win32::test::MessageBoxRecord& box) mutable {
        std::fprintf(g_report, "box %d %s\t%s\n", g_presented, Escaped(box.caption).c_str(), Escaped(box.text).c_str());
        if (script.boxTicks > 0) {
            win32::test::AdvanceCounter(script.boxTicks);
        }
        if (next < script.boxAnswers.size()) {
            return script.boxAnswers[next++];
        }
        return headless::FirstButtonOf(box.style);
    };
    hooks.afterFrame = [&script](int presented, IDirect3DDevice9* device) {
        g_presented = presented;
        std::fprintf(g_report, "presented %d\n", presented);
        if (script.afterFrame) {
            script.afterFrame(DemoFrame{presented, device});
        }
        // The script has already seen this frame, so one that closes at exactly frameLimit is
        // still reported as overrun.
        if (presented == script.frameLimit) {
            std::fputs("overran\n", g_report);
            win32::test::CloseWindowAsUser(g_graphicsWindow);
        }
    };
    hooks.beforeStart = script.beforeStart;
    const int status = headless::RunDemo(hooks);
    std::fflush(stderr);
    std::exit(status);
}

}  // namespace

void DemoFrame::Keep() const {
    capture::Frame frame;
    std::string error;
    if (capture::ReadBackBuffer(device, frame, error) && capture::WritePng(FramePath(number), frame, error)) {
        std::fprintf(g_report, "kept %d\n", number);
    } else {
        std::fprintf(g_report, "keep-failed %d %s\n", number, error.c_str());
    }
}

void DemoFrame::Close() const { win32::test::CloseWindowAsUser(g_graphicsWindow); }

// The pointer is into this result and lasts no longer than it; null means the frame was not kept
// or could not be read back.
const capture::Frame* DemoResult::Kept(int number) const {
    for (const auto& [kept, frame] : kept) {
        if (kept == number) {
            return &frame;
        }
    }
    return nullptr;
}

DemoResult RunDemo(const DemoScript& script) {
    // Text still buffered at the fork would be copied into the child and written a second time
    // when it exits.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        RunChild(script);
    }
    DemoResult result;
    int status = 0;
    waitpid(child, &status, 0);
    result.exited = WIFEXITED(status);
    // A signal is stored negated, so it can't be mistaken for an exit status: SIGALRM, 14 on
    // Linux, gives -14.
    result.status = result.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
    result.standardError = ReadFile(kStandardErrorPath);

    std::istringstream report(ReadFile(kReportPath));
    std::string line;
    while (std::getline(report, line)) {
        std::istringstream fields(line);
        std::string kind;
        fields >> kind;
        if (kind == "presented") {
            fields >> result.presented;
        } else if (kind == "overran") {
            result.overran = true;
        } else if (kind == "box") {
            DemoBox box;
            fields >> box.presentedBefore;
            std::string rest;
            std::getline(fields, rest);
            // Drops the space left after the number: "box 3 Title\tText" leaves " Title\tText"
            // here, which splits at the first tab.
            rest.erase(0, 1);
            const std::size_t tab = rest.find('\t');
            box.caption = Unescaped(rest.substr(0, tab));
            box.text = tab == std::string::npos ? "" : Unescaped(rest.substr(tab + 1));
            result.boxes.push_back(box);
        } else if (kind == "kept") {
            int number = 0;
            fields >> number;
            capture::Frame frame;
            std::string error;
            // Only frames this run's report names are loaded, so PNGs left by an earlier run are
            // ignored.
            if (capture::ReadPng(FramePath(number), frame, error)) {
                result.kept.emplace_back(number, std::move(frame));
            }
        }
    }
    return result;
}

}  // namespace korv::test
