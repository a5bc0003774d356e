// shader-test [--known-failures LIST] [--optional] [--verbose] FILE-OR-FOLDER...
//
// Runs shader test files (a folder stands for the *.shader_test files in it) and prints a line for each,
// then "N passed, N failed, N skipped". --verbose adds every failure and skipped block under its file. The exit status
// is 0 when every failure is one the list of known failures names, 1 otherwise; 2 for a usage error. With --optional,
// paths that do not exist are passed over, and a run that finds nothing at all exits with 77 (a skipped test to CTest).
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/files/WholeFile.hpp"
#include "tools/shader-test/Runner.hpp"

namespace {

namespace fs = std::filesystem;

// "name.shader_test: reason", one a line; '#' starts a comment line.
bool ReadKnownFailures(const std::string& path, std::map<std::string, std::string>& known) {
    std::string contents;
    if (!files::ReadWholeFile(path, std::size_t(16) << 20, contents)) {
        return false;
    }
    std::istringstream file(contents);
    std::string line;
    while (std::getline(file, line)) {
        if (line.empty() || line[0] == '#') {
            continue;
        }
        const std::size_t colon = line.find(':');
        const std::string name = line.substr(0, colon);
        known[name] = colon == std::string::npos ? "" : line.substr(colon + 1);
    }
    return true;
}

std::string Summary(const shader_test::FileResult& result) {
    const std::vector<std::string>& reasons =
        result.status == shader_test::Status::Failed ? result.failures : result.skipped;
    if (reasons.empty()) {
        return "";
    }
    std::string text = ": " + reasons.front();
    if (reasons.size() > 1) {
        text += " (and " + std::to_string(reasons.size() - 1) + " more)";
    }
    return text;
}

const char* const kUsage =
    "usage: shader-test [--known-failures LIST] [--optional] [--verbose] FILE-OR-FOLDER...\n"
    "  Runs shader test files (a folder: the *.shader_test files in it) over our device and D3DX and prints\n"
    "  a line for each, then \"N passed, N failed, N skipped\".\n"
    "  --known-failures LIST  failures of the files LIST names (\"name.shader_test: reason\" lines) do not fail\n"
    "                         the run\n"
    "  --optional             paths that do not exist are passed over; finding nothing at all exits with 77\n"
    "  --verbose              every failure and skipped block under its file\n"
    "  Exit status: 0 when every failure is a known one, 1 otherwise, 2 for a usage error.\n";

}  // namespace

int main(int argc, char** argv) {
    std::vector<fs::path> files;
    std::map<std::string, std::string> known;
    bool optional = false;
    bool verbose = false;
    bool anyMissing = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help" || argument == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (argument == "--known-failures" && i + 1 < argc) {
            if (!ReadKnownFailures(argv[++i], known)) {
                std::fprintf(stderr, "shader-test: cannot read %s\n", argv[i]);
                return 2;
            }
        } else if (argument == "--optional") {
            optional = true;
        } else if (argument == "--verbose") {
            verbose = true;
        } else if (fs::is_directory(argument)) {
            std::vector<fs::path> inFolder;
            for (const fs::directory_entry& entry : fs::directory_iterator(argument)) {
                if (entry.path().extension() == ".shader_test") {
                    inFolder.push_back(entry.path());
                }
            }
            std::sort(inFolder.begin(), inFolder.end());
            files.insert(files.end(), inFolder.begin(), inFolder.end());
        } else if (fs::exists(argument)) {
            files.emplace_back(argument);
        } else {
            anyMissing = true;
            std::fprintf(stderr, "shader-test: %s does not exist\n", argument.c_str());
        }
    }
    if (anyMissing && !optional) {
        return 2;
    }
    if (files.empty()) {
        std::fputs(optional ? "shader-test: none of the paths given exists, nothing to run: skipped\n" : kUsage,
                   stderr);
        return optional ? 77 : 2;
    }

    shader_test::Runner runner;
    std::string error;
    if (!runner.Open(error)) {
        std::fprintf(stderr, "shader-test: %s\n", error.c_str());
        return 1;
    }
    int passed = 0, failed = 0, skipped = 0, unexpected = 0;
    for (const fs::path& path : files) {
        const std::string name = path.filename().string();
        const bool listed = known.count(name) != 0;
        // A test file is text of a few kilobytes; a pipe or a huge file in a folder of them is no test.
        constexpr std::size_t kTestFileBytesLimit = std::size_t(16) << 20;
        std::string text;
        const files::ReadResult read = files::ReadWholeFile(path.string(), kTestFileBytesLimit, text);
        if (!read) {
            ++failed;
            unexpected += listed ? 0 : 1;
            std::printf("FAIL %s: cannot read it: %s\n", name.c_str(),
                        files::Describe(read, kTestFileBytesLimit).c_str());
            continue;
        }
        const shader_test::FileResult result = runner.Run(text);
        switch (result.status) {
            case shader_test::Status::Passed:
                ++passed;
                std::printf("PASS %s%s\n", name.c_str(), listed ? " (listed as a known failure)" : "");
                break;
            case shader_test::Status::Failed:
                ++failed;
                unexpected += listed ? 0 : 1;
                std::printf("FAIL %s%s%s\n", name.c_str(), listed ? " (known)" : "", Summary(result).c_str());
                break;
            case shader_test::Status::Skipped:
                ++skipped;
                std::printf("SKIP %s%s\n", name.c_str(), Summary(result).c_str());
                break;
        }
        if (verbose) {
            for (const std::string& failure : result.failures) {
                std::printf("    failed: %s\n", failure.c_str());
            }
            for (const std::string& skip : result.skipped) {
                std::printf("    skipped: %s\n", skip.c_str());
            }
        }
        std::fflush(stdout);
    }
    std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
    return unexpected == 0 ? 0 : 1;
}
