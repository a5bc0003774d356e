// Comparing what was drawn with what a file expects.
#pragma once

#include <cstdint>

namespace shader_test {

// The distance in units in the last place between two floats: their bit patterns, with negative floats
// mapped onto the integer line below zero so that the order of the floats is kept (-0 and +0 are one
// point). NaN matches NaN and is as far from every number as can be.
std::uint64_t UlpDistance(float a, float b);

// Whether `actual` is within `ulps` of `expected`.
bool WithinUlps(float actual, float expected, std::uint64_t ulps);

}  // namespace shader_test
