// Every vectorised kernel against its scalar reference, for each instruction set this machine
// runs, over random images whose sizes leave tails of every length.
#include "engine/compute/kernels/Gaussian.h"
#include "engine/compute/kernels/Laplacian.h"
#include "engine/compute/kernels/Scharr.h"
#include "engine/compute/kernels/Subsample.h"
#include "engine/compute/kernels/YuvToRgb.h"
#include "tests/engine/compute/support/VectorTestSupport.h"

#include <gtest/gtest.h>

#include <string>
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

// The subsampling kernels make a vector of output blocks per step: the table's sizes plus a few
// wide ones give every kernel whole steps and tails (3/8 takes 8 input columns per block).
std::vector<ImageSize> subsampleSizes() {
    std::vector<ImageSize> sizes = vectorTestSizes();
    sizes.insert(sizes.end(), {{257, 16}, {520, 9}, {640, 24}, {1031, 11}});
    return sizes;
}

TEST_P(VectorKernels, SubsamplingMatchesTheReference) {
    using Kernel = void (*)(unsigned char*, unsigned char*, int, int);
    using Reference = void (*)(unsigned char*, unsigned char*, int, int, int);
    struct Case {
        const char* name;
        Kernel kernel;
        Reference reference;
    };
    const Case cases[] = {{"1_2", subsample_1_2, reference::subsample_1_2},
                          {"1_4", subsample_1_4, reference::subsample_1_4},
                          {"2_3", subsample_2_3, reference::subsample_2_3},
                          {"3_4", subsample_3_4, reference::subsample_3_4},
                          {"3_8", subsample_3_8, reference::subsample_3_8}};
    uint32_t seed = 100;
    for (const ImageSize& size : subsampleSizes()) {
        auto src = randomBytes(static_cast<std::size_t>(size.width) * size.height, seed++);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " of " << size.width << " x " << size.height);
            // Every output fits the input's size; the rest of the buffer must stay untouched.
            std::vector<unsigned char> vector(src.size() + 64, 0xA5);
            std::vector<unsigned char> scalar(src.size() + 64, 0xA5);
            c.kernel(src.data(), vector.data(), size.width, size.height);
            c.reference(src.data(), scalar.data(), size.width, size.height, 0);
            EXPECT_EQ(vector, scalar);
        }
    }
}

// Extreme pixels drive the fixed-point terms to their ends (sums of 255s, products near 2^15).
TEST_P(VectorKernels, SubsamplingMatchesTheReferenceOnSaturatedImages) {
    constexpr int kWidth = 392;
    constexpr int kHeight = 24;
    for (int pattern = 0; pattern < 3; ++pattern) {
        std::vector<unsigned char> src(static_cast<std::size_t>(kWidth) * kHeight);
        for (std::size_t i = 0; i < src.size(); ++i) {
            src[i] = pattern == 0 ? 255 : static_cast<unsigned char>(((i * 7 + i / kWidth) % 3 == 0) ? 255 : 0);
        }
        if (pattern == 2) {
            for (unsigned char& p : src) {
                p = static_cast<unsigned char>(255 - p);
            }
        }
        for (auto [kernel, ref] : {std::pair{&subsample_3_4, &reference::subsample_3_4},
                                   std::pair{&subsample_3_8, &reference::subsample_3_8},
                                   std::pair{&subsample_2_3, &reference::subsample_2_3}}) {
            std::vector<unsigned char> vector(src.size(), 0);
            std::vector<unsigned char> scalar(src.size(), 0);
            kernel(src.data(), vector.data(), kWidth, kHeight);
            ref(src.data(), scalar.data(), kWidth, kHeight, 0);
            EXPECT_EQ(vector, scalar) << "pattern " << pattern;
        }
    }
}

// Laplacian and Scharr write a window that ends four columns and rows before the image's end;
// everything outside it keeps the marker in both results.
TEST_P(VectorKernels, GradientsMatchTheReference) {
    uint32_t seed = 200;
    std::vector<ImageSize> sizes = vectorTestSizes();
    sizes.push_back({640, 12});
    for (const ImageSize& size : sizes) {
        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
        const std::size_t pixels = static_cast<std::size_t>(size.width) * size.height;
        const auto src = randomBytes(pixels, seed++);
        std::vector<short> vector(pixels, -7777);
        std::vector<short> scalar(pixels, -7777);
        laplacian(src.data(), vector.data(), size.width, size.height);
        reference::laplacian(src.data(), scalar.data(), size.width, size.height);
        EXPECT_EQ(vector, scalar) << "Laplacian";

        std::vector<short> vectorX(pixels, -7777), vectorY(pixels, -7777);
        std::vector<short> scalarX(pixels, -7777), scalarY(pixels, -7777);
        scharr(src.data(), vectorX.data(), vectorY.data(), size.width, size.height);
        reference::scharr(src.data(), scalarX.data(), scalarY.data(), size.width, size.height);
        EXPECT_EQ(vectorX, scalarX) << "Scharr x";
        EXPECT_EQ(vectorY, scalarY) << "Scharr y";
    }
}

// The smoothing writes rows and columns 2 to size-3; its strips of 512 columns end inside the
// wider images, and white images drive the 16-bit sums to their largest.
TEST_P(VectorKernels, GaussianMatchesTheReference) {
    uint32_t seed = 300;
    std::vector<ImageSize> sizes = vectorTestSizes();
    sizes.insert(sizes.end(), {{515, 7}, {530, 6}, {1031, 9}, {640, 24}});
    for (const ImageSize& size : sizes) {
        const std::size_t pixels = static_cast<std::size_t>(size.width) * size.height;
        for (bool white : {false, true}) {
            SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << (white ? ", white" : ""));
            const auto src = white ? std::vector<unsigned char>(pixels, 255) : randomBytes(pixels, seed++);
            auto input = src;
            std::vector<unsigned char> vector(pixels, 0x5A);
            std::vector<unsigned char> scalar(pixels, 0x5A);
            gaussian_reference(input.data(), vector.data(), size.width, size.height);
            reference::gaussian_reference(input.data(), scalar.data(), size.width, size.height);
            EXPECT_EQ(vector, scalar);
            EXPECT_EQ(input, src) << "the source is only read";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, VectorKernels, testing::ValuesIn(VectorTargets::available()), test::targetName);

}  // namespace
}  // namespace cmp
