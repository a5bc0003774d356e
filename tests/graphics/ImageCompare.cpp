// Comparing a rendered frame with a stored reference image within a tolerance.
#include "tests/graphics/ImageCompare.hpp"

#include <cstdlib>
#include <sstream>

#include "testing/Support.hpp"

namespace korv::test {

// Compare walks two equally sized frames pixel by pixel and returns a mean channel difference and
// a share of pixels off. WithinTolerance judges those numbers and Describe words them for a failed
// test. Only red, green and blue take part.
std::string ImageDifference::Describe() const {
    std::ostringstream text;
    if (!sameSize) {
        return "the sizes differ";
    }
    text << "mean channel difference " << meanChannelDifference << ", " << fractionOfPixelsOff * 100.0
         << "% of the pixels off by more than 2";
    return text.str();
}

ImageDifference Compare(const capture::Frame& frame, const capture::Frame& reference) {
    ImageDifference difference;
    difference.sameSize = frame.width == reference.width && frame.height == reference.height &&
                          frame.pixels.size() == reference.pixels.size();
    // Unequal sizes fail through sameSize, though both numbers stay 0. Two equal empty frames
    // pass, and leaving here avoids dividing by zero below.
    if (!difference.sameSize || frame.pixels.empty()) {
        return difference;
    }
    double total = 0.0;
    std::size_t off = 0;
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
        const std::uint32_t a = frame.pixels[i];
        const std::uint32_t b = reference.pixels[i];
        const int channels[3] = {std::abs(capture::Red(a) - capture::Red(b)),
                                 std::abs(capture::Green(a) - capture::Green(b)),
                                 std::abs(capture::Blue(a) - capture::Blue(b))};
        total += channels[0] + channels[1] + channels[2];
        // A pixel counts once however many channels are off: differences 3, 3, 0 add one, while 2,
        // 2, 2 add none but still raise the total by 6.
        if (channels[0] > 2 || channels[1] > 2 || channels[2] > 2) {
            ++off;
        }
    }
    difference.meanChannelDifference = total / (3.0 * frame.pixels.size());
    // At 800 by 600, 960 pixels off give 0.002, the most WithinTolerance accepts.
    difference.fractionOfPixelsOff = static_cast<double>(off) / frame.pixels.size();
    return difference;
}

std::string FirstFrameReferencePath() {
    return (SourceDirectory() / "tests/graphics/reference/first-frame.png").string();
}

}  // namespace korv::test
