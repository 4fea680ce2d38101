/*
 * Tests the Gaussian, Laplacian and Scharr kernels and laplacian_mean_variance on tiny images
 * whose outputs can be worked by hand. Destinations are pre-filled with a marker before runAll
 * calls the three kernels, so expectMarkersOutsideWindows shows which elements each kernel writes:
 * a Gaussian window two pixels in from every edge, and a gradient window from 1 to width - 4 and
 * height - 4. Value tests cover a single bright pixel, constant images, a step edge and sources
 * under five pixels. The last tests check the Laplacian statistics exactly in single precision and
 * the layer entry point's use of the shared buffer pool.
 */
#include "engine/compute/pool/Buffer.h"
#include "engine/compute/kernels/Gaussian.h"
#include "engine/compute/kernels/Laplacian.h"
#include "engine/compute/kernels/LaplacianMeanVariance.h"
#include "engine/compute/kernels/Scharr.h"
#include "engine/foundation/Layer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace cmp {
namespace {

// Markers fill destinations before a kernel runs; every element the kernel skips must still hold
// them afterwards.
constexpr unsigned char kByteMarker = 0xAB;
constexpr short kShortMarker = 0x7777;

// Outputs of the three kernels on one source, every destination pre-filled with a marker.
struct Outputs {
    std::vector<unsigned char> gauss;
    std::vector<short> lap;
    std::vector<short> dx;
    std::vector<short> dy;
};

// Takes the source by value and gives each of the four outputs width * height marker elements
// before the kernels write.
Outputs runAll(std::vector<unsigned char> src, int width, int height) {
    const std::size_t n = static_cast<std::size_t>(width) * height;
    Outputs out{std::vector<unsigned char>(n, kByteMarker), std::vector<short>(n, kShortMarker),
                std::vector<short>(n, kShortMarker), std::vector<short>(n, kShortMarker)};
    gaussian_reference(src.data(), out.gauss.data(), width, height);
    laplacian(src.data(), out.lap.data(), width, height);
    scharr(src.data(), out.dx.data(), out.dy.data(), width, height);
    return out;
}

std::vector<unsigned char> image(int width, int height, unsigned char value) {
    return std::vector<unsigned char>(static_cast<std::size_t>(width) * height, value);
}

// On a 5 by 5 image only (2, 2) is inside; on 7 by 7, columns and rows 2 to 4.
bool inGaussianWindow(int x, int y, int width, int height) {
    return x >= 2 && x <= width - 3 && y >= 2 && y <= height - 3;
}
// Not symmetric: on 5 by 5 only (1, 1) is inside; on 10 by 10, columns and rows 1 to 6, which is
// 36 elements.
bool inGradientWindow(int x, int y, int width, int height) {
    return x >= 1 && x <= width - 4 && y >= 1 && y <= height - 4;
}

// Every element outside each kernel's window still holds the marker.
void expectMarkersOutsideWindows(const Outputs& out, int width, int height) {
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const std::size_t i = static_cast<std::size_t>(y) * width + x;
            SCOPED_TRACE(testing::Message() << "(" << x << ", " << y << ")");
            if (!inGaussianWindow(x, y, width, height)) {
                EXPECT_EQ(out.gauss[i], kByteMarker);
            }
            if (!inGradientWindow(x, y, width, height)) {
                EXPECT_EQ(out.lap[i], kShortMarker);
                EXPECT_EQ(out.dx[i], kShortMarker);
                EXPECT_EQ(out.dy[i], kShortMarker);
            }
        }
    }
}

// On 5 by 5 each window holds one element: the Gaussian's at (2, 2), the gradients' at (1, 1). The
// bright pixel at (2, 2) is the lower right corner of the 3 by 3 neighbourhood of (1, 1), so the
// Laplacian's four direct neighbours see only zeros.
TEST(FilterKernels, FiveByFiveWritesOneValueEach) {
    auto src = image(5, 5, 0);
    src[2 * 5 + 2] = 255;
    const Outputs out = runAll(src, 5, 5);
    expectMarkersOutsideWindows(out, 5, 5);
    EXPECT_EQ(out.gauss[2 * 5 + 2], 35);  // 36 * 255 >> 8
    EXPECT_EQ(out.lap[1 * 5 + 1], 0);     // the bright pixel is diagonal to (1, 1)
    EXPECT_EQ(out.dx[1 * 5 + 1], 765);    // 3 * 255, lower right corner
    EXPECT_EQ(out.dy[1 * 5 + 1], 765);
}

TEST(FilterKernels, GaussianWeightsOfABrightPixel) {
    auto src = image(7, 7, 0);
    src[3 * 7 + 3] = 255;
    const Outputs out = runAll(src, 7, 7);
    expectMarkersOutsideWindows(out, 7, 7);
    // Weights 16, 24 and 36 of 256 around the bright pixel, truncated.
    const unsigned char expected[3][3] = {{15, 23, 15}, {23, 35, 23}, {15, 23, 15}};
    // Truncation worked through: 16 * 255 = 4080, shifted right by 8 gives 15; 24 * 255 = 6120
    // gives 23; 36 * 255 = 9180 gives 35.
    for (int y = 2; y <= 4; ++y) {
        for (int x = 2; x <= 4; ++x) {
            EXPECT_EQ(out.gauss[y * 7 + x], expected[y - 2][x - 2]) << x << ", " << y;
        }
    }
}

// Constant input must pass through the Gaussian unchanged and give zero gradients, including at
// the extremes 0 and 255.
TEST(FilterKernels, ConstantSources) {
    for (unsigned char value : {0, 77, 255}) {
        SCOPED_TRACE(int(value));
        const Outputs out = runAll(image(9, 7, value), 9, 7);
        expectMarkersOutsideWindows(out, 9, 7);
        for (int y = 0; y < 7; ++y) {
            for (int x = 0; x < 9; ++x) {
                const int i = y * 9 + x;
                if (inGaussianWindow(x, y, 9, 7)) {
                    EXPECT_EQ(out.gauss[i], value);  // 255 stays 255: 65280 >> 8
                }
                if (inGradientWindow(x, y, 9, 7)) {
                    EXPECT_EQ(out.lap[i], 0);
                    EXPECT_EQ(out.dx[i], 0);
                    EXPECT_EQ(out.dy[i], 0);
                }
            }
        }
    }
}

TEST(FilterKernels, VerticalStepEdge) {
    constexpr int kWidth = 8;
    constexpr int kHeight = 7;
    auto src = image(kWidth, kHeight, 0);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 4; x < kWidth; ++x) {
            src[y * kWidth + x] = 255;
        }
    }
    const Outputs out = runAll(src, kWidth, kHeight);
    expectMarkersOutsideWindows(out, kWidth, kHeight);
    // Window columns 1 to 4; the step lies between columns 3 and 4.
    const short expectedDx[] = {0, 0, 4080, 4080};
    const short expectedLap[] = {0, 0, 255, -255};
    // At column 3 the Laplacian sees one right neighbour of 255 over a centre of 0, giving 255; at
    // column 4, three neighbours of 255 less four times 255 gives -255. Scharr dx weighs the
    // column difference by 3 + 10 + 3 = 16, so 16 * 255 = 4080 at columns 3 and 4, whose side
    // columns straddle the step; columns 1 and 2 see only zeros on both sides.
    for (int y = 1; y <= kHeight - 4; ++y) {
        for (int x = 1; x <= 4; ++x) {
            const int i = y * kWidth + x;
            EXPECT_EQ(out.dx[i], expectedDx[x - 1]) << x << ", " << y;
            EXPECT_EQ(out.dy[i], 0) << x << ", " << y;
            EXPECT_EQ(out.lap[i], expectedLap[x - 1]) << x << ", " << y;
        }
    }
}

TEST(FilterKernels, SourcesBelowFiveWriteNothing) {
    // Each size is under five in width or height, down to 0 by 0.
    const std::pair<int, int> sizes[] = {{4, 5}, {5, 4}, {4, 4}, {1, 9}, {0, 0}};
    for (const auto& [width, height] : sizes) {
        SCOPED_TRACE(testing::Message() << width << "x" << height);
        const std::size_t n = static_cast<std::size_t>(width) * height;
        // One element more than the image, so even a 0 by 0 call has an element to check and a
        // write just past the image would show.
        std::vector<unsigned char> src(n + 1, 200);
        std::vector<unsigned char> gauss(n + 1, kByteMarker);
        std::vector<short> lap(n + 1, kShortMarker), dx(n + 1, kShortMarker), dy(n + 1, kShortMarker);
        gaussian_reference(src.data(), gauss.data(), width, height);
        laplacian(src.data(), lap.data(), width, height);
        scharr(src.data(), dx.data(), dy.data(), width, height);
        EXPECT_EQ(gauss, std::vector<unsigned char>(n + 1, kByteMarker));
        EXPECT_EQ(lap, std::vector<short>(n + 1, kShortMarker));
        EXPECT_EQ(dx, std::vector<short>(n + 1, kShortMarker));
        EXPECT_EQ(dy, std::vector<short>(n + 1, kShortMarker));
    }
}

// Expected statistics are compared with EXPECT_EQ, so they must be the exact floats the kernel
// produces.
struct StatisticsCase {
    std::string name;
    int width;
    int height;
    std::vector<unsigned char> pixels;
    float mean;
    float variance;
};

std::vector<unsigned char> checkerboard(int width, int height) {
    std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            pixels[y * width + x] = (x + y) % 2 ? 255 : 0;
        }
    }
    return pixels;
}

TEST(LaplacianMeanVariance, Statistics) {
    auto single = image(10, 10, 0);
    single[4 * 10 + 4] = 10;
    // One value of 40 and four of 10 over the 36 of the window, in single precision as the
    // kernel divides: sum times the rounded reciprocal.
    const float inverse = static_cast<float>(1.0 / 36);
    // Over the 36-element window of a 10 by 10 image, the single pixel's Laplacian is 40 in
    // magnitude at the centre and 10 at four neighbours: sum 80, sum of squares 1600 + 4 * 100 =
    // 2000, so the mean is about 2.22 and the variance about 55.56 - 4.94 = 50.6.
    const float singleMean = 80.0f * inverse;
    const float singleVariance = 2000.0f * inverse - singleMean * singleMean;

    // The last two cases are under five pixels in one dimension; the kernel must still set mean
    // and variance to zero rather than leave the -1 they start at.
    const StatisticsCase cases[] = {
        {"uniform", 10, 10, image(10, 10, 90), 0.0f, 0.0f},
        {"checkerboard", 10, 10, checkerboard(10, 10), 255.0f, 0.0f},
        {"single pixel", 10, 10, single, singleMean, singleVariance},
        {"narrower than the window", 4, 10, image(4, 10, 9), 0.0f, 0.0f},
        {"lower than the window", 10, 3, checkerboard(10, 3), 0.0f, 0.0f},
    };
    for (const StatisticsCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<short> lap(static_cast<std::size_t>(c.width) * c.height, kShortMarker);
        float mean = -1.0f;
        float variance = -1.0f;
        laplacian_mean_variance(c.pixels.data(), lap.data(), c.width, c.height, mean, variance);
        EXPECT_EQ(mean, c.mean);
        EXPECT_EQ(variance, c.variance);
    }
    // Ties the single-precision expectations back to the exact fractions, so the expected values
    // themselves are checked against the intended formula.
    EXPECT_NEAR(singleMean, 80.0 / 36, 1e-6);
    EXPECT_NEAR(singleVariance, 2000.0 / 36 - (80.0 / 36) * (80.0 / 36), 1e-4);
}

// The stored Laplacian is signed: -40 at the bright pixel and 10 at each of its four direct
// neighbours.
TEST(LaplacianMeanVariance, WritesTheLaplacianItMeasures) {
    auto src = image(10, 10, 0);
    src[4 * 10 + 4] = 10;
    std::vector<short> lap(100, kShortMarker);
    float mean = 0.0f;
    float variance = 0.0f;
    laplacian_mean_variance(src.data(), lap.data(), 10, 10, mean, variance);
    EXPECT_EQ(lap[4 * 10 + 4], -40);
    for (int i : {3 * 10 + 4, 5 * 10 + 4, 4 * 10 + 3, 4 * 10 + 5}) {
        EXPECT_EQ(lap[i], 10);
    }
    EXPECT_EQ(lap[4 * 10 + 7], kShortMarker);  // column 7 is outside the window
    EXPECT_EQ(lap[0], kShortMarker);
}

// The engine's entry point over layers: with or without a Laplacian layer of the caller's, the
// statistics are the same; without one the Laplacian goes to a pooled block that is put back.
TEST(LaplacianMeanVariance, OverLayers) {
    // Empties the shared pool first so the count checked at the end comes only from this test's
    // calls.
    releaseBufferPool();
    std::vector<unsigned char> pixels(32 * 24);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<unsigned char>((i * 37) % 251);
    }
    const keldra::Layer<unsigned char> input(32, 24, pixels.data(), keldra::FrameColorSpace::Grey);
    keldra::Layer<short> lap(32, 24, nullptr, keldra::FrameColorSpace::Grey);

    float meanGiven = -1.0f, varianceGiven = -1.0f, meanScratch = -2.0f, varianceScratch = -2.0f;
    // One call writes the caller's layer, the other a pooled scratch block; their statistics must
    // be bit-identical.
    EXPECT_TRUE(laplacian_mean_variance_CPU(input, &lap, meanGiven, varianceGiven));
    EXPECT_TRUE(laplacian_mean_variance_CPU(input, nullptr, meanScratch, varianceScratch));
    EXPECT_EQ(meanGiven, meanScratch);
    EXPECT_EQ(varianceGiven, varianceScratch);
    EXPECT_GT(meanGiven, 0.0f);
    EXPECT_GT(varianceGiven, 0.0f);

    // The layer got the kernel's window and kept its zeros elsewhere.
    std::vector<short> expected(32 * 24, 0);
    laplacian(pixels.data(), expected.data(), 32, 24);
    EXPECT_EQ(std::vector<short>(lap.data, lap.data + 32 * 24), expected);

    // 2 * 32 * 24 = 1536 bytes: one block of 2048 went back to the pool.
    std::lock_guard<std::mutex> lock(bufferMutex);
    // bufferMutex guards bufferPool, so it is held while the pool is read; the 2048 entry must
    // hold exactly the one block the scratch call returned.
    ASSERT_EQ(bufferPool.count(2048), 1u);
    EXPECT_EQ(bufferPool[2048]->size(), 1u);
}

}  // namespace
}  // namespace cmp
