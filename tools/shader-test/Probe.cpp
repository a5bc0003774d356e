// Probes: what was drawn against what a file expects, in units in the last place.
#include "tools/shader-test/Probe.hpp"

#include <cmath>
#include <cstring>
#include <limits>

namespace shader_test {
namespace {

std::int64_t OrderedBits(float value) {
    std::int32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    // Sign and magnitude to a plain signed line: +x stays, -x goes to -(magnitude).
    return bits < 0 ? -static_cast<std::int64_t>(bits & 0x7FFFFFFF) : static_cast<std::int64_t>(bits);
}

}  // namespace

std::uint64_t UlpDistance(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b) ? 0 : std::numeric_limits<std::uint64_t>::max();
    }
    const std::int64_t difference = OrderedBits(a) - OrderedBits(b);
    return static_cast<std::uint64_t>(difference < 0 ? -difference : difference);
}

bool WithinUlps(float actual, float expected, std::uint64_t ulps) { return UlpDistance(actual, expected) <= ulps; }

}  // namespace shader_test
