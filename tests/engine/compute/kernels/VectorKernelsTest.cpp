// Every vectorised kernel against its scalar reference, for each instruction set this machine
// runs, over random images whose sizes leave tails of every length.
#include "engine/compute/kernels/YuvToRgb.h"
#include "tests/engine/compute/support/VectorTestSupport.h"

#include <gtest/gtest.h>

#include <vector>

namespace cmp {
namespace {

using test::ImageSize;
using test::randomBytes;
using test::vectorTestSizes;

class VectorKernels : public test::PerVectorTarget {};

TEST_P(VectorKernels, YuvToRgbMatchesTheReference) {
    uint32_t seed = 1;
    for (const ImageSize& size : vectorTestSizes()) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        const std::size_t pixels = static_cast<std::size_t>(size.width) * size.height;
        const std::size_t chromaRows = static_cast<std::size_t>(size.height + 1) / 2;
        const auto luma = randomBytes(pixels, seed++);
        // Two-plane chroma: rows `width` bytes apart, plus the byte the last odd column's pair
        // reaches into.
        const auto chroma = randomBytes(chromaRows * size.width + 1, seed++);
        const auto cb = randomBytes(chromaRows * (size.width & ~1) + 1, seed++);
        const auto cr = randomBytes(chromaRows * (size.width & ~1) + 1, seed++);

        std::vector<unsigned char> vector(3 * pixels, 0x5A);
        std::vector<unsigned char> scalar(3 * pixels, 0x5A);
        yuv_nv21_to_rgb(vector.data(), luma.data(), chroma.data(), size.width, size.height);
        reference::yuv_nv21_to_rgb(scalar.data(), luma.data(), chroma.data(), size.width, size.height);
        EXPECT_EQ(vector, scalar) << "two planes";

        std::fill(vector.begin(), vector.end(), 0x5A);
        std::fill(scalar.begin(), scalar.end(), 0x5A);
        yuv_420_to_rgb(vector.data(), luma.data(), cb.data(), cr.data(), size.width, size.height);
        reference::yuv_420_to_rgb(scalar.data(), luma.data(), cb.data(), cr.data(), size.width, size.height);
        EXPECT_EQ(vector, scalar) << "three planes";
    }
}

// Every (Cb, Cr) pair with luma running through all values: the vector path computes the
// formula as luma plus per-pair integer offsets, which must agree with the float formula
// everywhere, clamping included.
TEST_P(VectorKernels, YuvToRgbMatchesTheReferenceForEveryChromaPair) {
    constexpr int kWidth = 512;  // 256 pairs per row: Cb runs along a row, Cr down the rows
    constexpr int kHeight = 512;
    std::vector<unsigned char> luma(static_cast<std::size_t>(kWidth) * kHeight);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            luma[static_cast<std::size_t>(y) * kWidth + x] = static_cast<unsigned char>(x * 7 + y * 3);
        }
    }
    std::vector<unsigned char> chroma(static_cast<std::size_t>(kWidth) * kHeight / 2);
    for (int r = 0; r < kHeight / 2; ++r) {
        for (int pair = 0; pair < kWidth / 2; ++pair) {
            chroma[static_cast<std::size_t>(r) * kWidth + 2 * pair] = static_cast<unsigned char>(pair);
            chroma[static_cast<std::size_t>(r) * kWidth + 2 * pair + 1] = static_cast<unsigned char>(r);
        }
    }
    std::vector<unsigned char> vector(3 * luma.size());
    std::vector<unsigned char> scalar(3 * luma.size());
    yuv_nv21_to_rgb(vector.data(), luma.data(), chroma.data(), kWidth, kHeight);
    reference::yuv_nv21_to_rgb(scalar.data(), luma.data(), chroma.data(), kWidth, kHeight);
    EXPECT_EQ(vector, scalar);
}

INSTANTIATE_TEST_SUITE_P(Targets, VectorKernels, testing::ValuesIn(VectorTargets::available()), test::targetName);

}  // namespace
}  // namespace cmp
