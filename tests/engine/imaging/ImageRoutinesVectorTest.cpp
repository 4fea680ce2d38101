// The vectorised pixel conversions against their scalar definitions, for each instruction set
// this machine runs.
#include "engine/imaging/ImageRoutines.h"
#include "tests/engine/compute/support/VectorTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace keldra {
namespace {

using cmp::test::randomBytes;

class ImageRoutinesVector : public cmp::test::PerVectorTarget {};

// Counts below one vector step, around the steps of 16 and 32 pixels, and long odd runs.
const int kCounts[] = {0, 1, 2, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 97, 640 * 3 + 7, 10007};

// Each count gets fresh random sources from its own seeds. Both outputs start as the same 0x5A
// filler reaching 8 bytes past the output, so a write beyond count by either side shows up as a
// difference.
TEST_P(ImageRoutinesVector, ConversionsMatchTheReference) {
    uint32_t seed = 1;
    for (int count : kCounts) {
        SCOPED_TRACE(testing::Message() << count << " pixels");
        const std::size_t n = static_cast<std::size_t>(count);
        const auto rgba = randomBytes(4 * n, seed++);
        const auto rgb = randomBytes(3 * n, seed++);
        const auto grey = randomBytes(n, seed++);
        auto vectorRgba = rgba, vectorRgb = rgb, vectorGrey = grey;  // the routines take non-const sources

        std::vector<unsigned char> vector(n + 8, 0x5A), scalar(n + 8, 0x5A);
        ir_rgba2grayscale(vector.data(), vectorRgba.data(), count);
        reference::ir_rgba2grayscale(scalar.data(), vectorRgba.data(), count);
        EXPECT_EQ(vector, scalar) << "RGBA to grey";

        // Refilled so bytes left from the RGBA comparison cannot hide a routine that writes too
        // little.
        std::fill(vector.begin(), vector.end(), 0x5A);
        std::fill(scalar.begin(), scalar.end(), 0x5A);
        ir_rgb2grayscale(vector.data(), vectorRgb.data(), count);
        reference::ir_rgb2grayscale(scalar.data(), vectorRgb.data(), count);
        EXPECT_EQ(vector, scalar) << "RGB to grey";

        std::vector<unsigned char> vectorColour(3 * n + 8, 0x5A), scalarColour(3 * n + 8, 0x5A);
        ir_grayscale2rgb(vectorColour.data(), vectorGrey.data(), count);
        reference::ir_grayscale2rgb(scalarColour.data(), vectorGrey.data(), count);
        EXPECT_EQ(vectorColour, scalarColour) << "grey to RGB";
    }
}

// The vector path splits the grey weights into 16-bit parts; every colour must still give the
// formula's value.
TEST_P(ImageRoutinesVector, GreyMatchesTheReferenceForEveryColour) {
    // 2^24 = 16,777,216 pixels, one per 24-bit colour. Byte k of c is channel k, so c = 0x010203
    // gives red 3, green 2, blue 1. The two sources take 48 MiB and 64 MiB.
    constexpr int kCount = 1 << 24;
    std::vector<unsigned char> rgb(3 * static_cast<std::size_t>(kCount));
    std::vector<unsigned char> rgba(4 * static_cast<std::size_t>(kCount));
    for (int c = 0; c < kCount; ++c) {
        for (int k = 0; k < 3; ++k) {
            const auto value = static_cast<unsigned char>(c >> (8 * k));
            rgb[3 * static_cast<std::size_t>(c) + k] = value;
            rgba[4 * static_cast<std::size_t>(c) + k] = value;
        }
        // Alpha takes the low byte of c, so it varies across the run as well.
        rgba[4 * static_cast<std::size_t>(c) + 3] = static_cast<unsigned char>(c);
    }
    std::vector<unsigned char> vector(kCount), scalar(kCount);
    ir_rgb2grayscale(vector.data(), rgb.data(), kCount);
    reference::ir_rgb2grayscale(scalar.data(), rgb.data(), kCount);
    EXPECT_EQ(vector, scalar) << "RGB";
    ir_rgba2grayscale(vector.data(), rgba.data(), kCount);
    reference::ir_rgba2grayscale(scalar.data(), rgba.data(), kCount);
    EXPECT_EQ(vector, scalar) << "RGBA";
}

// Runs each test once for every target VectorTargets::available() lists, naming each instance with
// targetName.
INSTANTIATE_TEST_SUITE_P(Targets, ImageRoutinesVector, testing::ValuesIn(cmp::VectorTargets::available()),
                         cmp::test::targetName);

}  // namespace
}  // namespace keldra
