// Comparing a rendered frame with a stored reference image, within a stated tolerance.
#pragma once

#include <string>

#include "testing/Frame.hpp"

namespace korv::test {

// The tolerance of the reference-image tests: the same rasterizer should give the same pixels, but the
// float arithmetic of another compiler or optimisation level may move an edge pixel or round a colour
// differently. So: no channel of any pixel more than 2 away from the reference, except for at most 0.2% of
// the pixels (edges), and the mean channel difference below 0.25.
struct ImageDifference {
    bool sameSize = false;
    double meanChannelDifference = 0.0;
    double fractionOfPixelsOff = 0.0;  // pixels with some channel more than 2 away

    bool WithinTolerance() const { return sameSize && fractionOfPixelsOff <= 0.002 && meanChannelDifference < 0.25; }
    std::string Describe() const;
};

ImageDifference Compare(const capture::Frame& frame, const capture::Frame& reference);

// The stored reference image of the demo's first frame with the shipped data.
std::string FirstFrameReferencePath();

}  // namespace korv::test
