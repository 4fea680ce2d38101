// The Lucas-Kanade window kernels against their scalar definitions, for each instruction set this
// machine runs: every window side up to 17 (vector and scalar ones), random fractional offsets,
// rows wider than the window, bit for bit.
#include "engine/compute/kernels/KltWindow.h"
#include "tests/engine/compute/support/VectorTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace cmp {
namespace {

using test::randomBytes;

bool sameBits(float a, float b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

class KltWindowKernels : public test::PerVectorTarget {};

TEST_P(KltWindowKernels, MatchTheReference) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> fraction(0.0f, 1.0f);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int n = 1; n <= 17; ++n) {
        for (int trial = 0; trial < 4; ++trial) {
            SCOPED_TRACE(testing::Message() << "side " << n << ", trial " << trial);
            const int stride = n + 1 + trial * 5;
            const std::size_t elements = static_cast<std::size_t>(stride) * (n + 1);
            const std::vector<unsigned char> image = randomBytes(elements, static_cast<uint32_t>(n * 10 + trial));
            std::vector<short> gradient(elements);
            for (short& g : gradient) {
                g = static_cast<short>(random() % 8161) - 4080;
            }
            // Whole-pixel offsets (weight 1 on one pixel) as well as fractional ones.
            const float ax = trial == 0 ? 0.0f : fraction(random);
            const float ay = trial == 0 ? 0.0f : fraction(random);
            const BilinearWeights weights = BilinearWeights::at(ax, ay);
            const std::size_t pixels = static_cast<std::size_t>(n) * n;

            std::vector<float> vector(pixels), scalar(pixels);
            klt_sample_window(image.data(), stride, n, weights, 1.0f / 255.0f, vector.data());
            reference::klt_sample_window(image.data(), stride, n, weights, 1.0f / 255.0f, scalar.data());
            for (std::size_t k = 0; k < pixels; ++k) {
                EXPECT_TRUE(sameBits(vector[k], scalar[k])) << "8-bit sample " << k;
            }
            klt_sample_window(gradient.data(), stride, n, weights, 1.0f / 8160.0f, vector.data());
            reference::klt_sample_window(gradient.data(), stride, n, weights, 1.0f / 8160.0f, scalar.data());
            for (std::size_t k = 0; k < pixels; ++k) {
                EXPECT_TRUE(sameBits(vector[k], scalar[k])) << "16-bit sample " << k;
            }

            std::vector<float> templ(pixels), gx(pixels), gy(pixels);
            for (std::size_t k = 0; k < pixels; ++k) {
                templ[k] = fraction(random);
                gx[k] = unit(random) * 0.5f;
                gy[k] = unit(random) * 0.5f;
            }
            const KltMismatch fast =
                klt_window_mismatch(templ.data(), gx.data(), gy.data(), image.data(), stride, n, weights, 1.0f / 255.0f);
            const KltMismatch slow = reference::klt_window_mismatch(templ.data(), gx.data(), gy.data(), image.data(),
                                                                    stride, n, weights, 1.0f / 255.0f);
            EXPECT_TRUE(sameBits(fast.x, slow.x)) << fast.x << " " << slow.x;
            EXPECT_TRUE(sameBits(fast.y, slow.y)) << fast.y << " " << slow.y;

            const KltGradientMatrix matrix = klt_gradient_matrix(gx.data(), gy.data(), n);
            const KltGradientMatrix definition = reference::klt_gradient_matrix(gx.data(), gy.data(), n);
            EXPECT_TRUE(sameBits(matrix.xx, definition.xx)) << matrix.xx << " " << definition.xx;
            EXPECT_TRUE(sameBits(matrix.yy, definition.yy)) << matrix.yy << " " << definition.yy;
            EXPECT_TRUE(sameBits(matrix.xy, definition.xy)) << matrix.xy << " " << definition.xy;
        }
    }
}

// The definition itself on a window whose samples, mismatch and gradient matrix are known: the target is the template's
// image moved by half a pixel to the right, sampled at offset 0.5, so every sample is the mean
// of two neighbours, and one gradient is 1 on a single pixel.
TEST(KltWindowReference, SamplesMismatchAndGradientMatrixOfASmallWindow) {
    const std::vector<unsigned char> image = {10, 20, 30, 40, 50, 60, 70, 80, 90};  // 3 x 3
    const BilinearWeights half = BilinearWeights::at(0.5f, 0.0f);
    std::vector<float> samples(4);
    reference::klt_sample_window(image.data(), 3, 2, half, 1.0f, samples.data());
    EXPECT_EQ(samples, (std::vector<float>{15.0f, 25.0f, 45.0f, 55.0f}));

    const std::vector<float> templ = {0.0f, 0.0f, 0.0f, 100.0f};
    const std::vector<float> gx = {0.0f, 0.0f, 0.0f, 1.0f};
    const std::vector<float> gy = {1.0f, 1.0f, 1.0f, 1.0f};
    const KltMismatch mismatch =
        reference::klt_window_mismatch(templ.data(), gx.data(), gy.data(), image.data(), 3, 2, half, 1.0f);
    EXPECT_EQ(mismatch.x, 100.0f - 55.0f);
    EXPECT_EQ(mismatch.y, -15.0f - 25.0f - 45.0f + 45.0f);

    const KltGradientMatrix matrix = reference::klt_gradient_matrix(gx.data(), gy.data(), 2);
    EXPECT_EQ(matrix.xx, 1.0f);
    EXPECT_EQ(matrix.yy, 4.0f);
    EXPECT_EQ(matrix.xy, 1.0f);
}

INSTANTIATE_TEST_SUITE_P(EachTarget, KltWindowKernels, testing::ValuesIn(VectorTargets::available()),
                         test::targetName);

}  // namespace
}  // namespace cmp
