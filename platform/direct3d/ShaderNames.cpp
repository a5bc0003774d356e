// The latest streams compiled from files, found again by their tokens.
#include "platform/direct3d/ShaderNames.hpp"

#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

namespace d3d9 {
namespace {

// Keeps one process-wide list of token streams and their sources, oldest first, which both entry
// points read or change only while holding the one mutex.
constexpr std::size_t kRemembered = 64;

struct Named {
    std::vector<std::uint32_t> tokens;
    std::string source;
};

// Allocated once and not destroyed, so a call made during static destruction still finds a live
// mutex; Names() does likewise.
std::mutex& Lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::deque<Named>& Names() {
    static auto* names = new std::deque<Named>;
    return *names;
}

// The sizes are compared first, so std::equal reads no further than `count` tokens.
bool Same(const Named& named, const std::uint32_t* tokens, std::size_t count) {
    return named.tokens.size() == count && std::equal(named.tokens.begin(), named.tokens.end(), tokens);
}

}  // namespace

void RememberShaderSource(const std::uint32_t* tokens, std::size_t count, const std::string& source) {
    std::lock_guard<std::mutex> hold(Lock());
    std::deque<Named>& names = Names();
    // Dropping an equal stream first keeps each stream listed once, under its latest source and as
    // the newest.
    names.erase(std::remove_if(names.begin(), names.end(), [&](const Named& n) { return Same(n, tokens, count); }),
                names.end());
    names.push_back(Named{std::vector<std::uint32_t>(tokens, tokens + count), source});
    // Each call adds one entry, so one pop is enough: a 65th pushes out the oldest.
    if (names.size() > kRemembered) names.pop_front();
}

std::string ShaderSourceOf(const std::uint32_t* tokens, std::size_t count) {
    std::lock_guard<std::mutex> hold(Lock());
    for (auto it = Names().rbegin(); it != Names().rend(); ++it) {
        // The string is copied before the lock is released, so later evictions can't touch the
        // caller's result.
        if (Same(*it, tokens, count)) return it->source;
    }
    return {};
}

}  // namespace d3d9
