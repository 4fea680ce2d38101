#include "engine/compute/kernels/Subsample.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace cmp {
namespace {

constexpr unsigned char kMarker = 0xAB;

using Kernel = void (*)(unsigned char*, unsigned char*, int, int);

struct KernelInfo {
    std::string name;
    Kernel kernel;
    int blockIn;
    int blockOut;
};

const KernelInfo kKernels[] = {
    {"1_2", subsample_1_2, 2, 1}, {"1_4", subsample_1_4, 4, 1}, {"2_3", subsample_2_3, 3, 2},
    {"3_4", subsample_3_4, 4, 3}, {"3_8", subsample_3_8, 8, 3},
};

// Runs `kernel` into a marker-filled buffer one block of output rows larger than the output.
std::vector<unsigned char> run(const KernelInfo& info, std::vector<unsigned char> src, int width, int height) {
    const int outWidth = width / info.blockIn * info.blockOut;
    const int outHeight = height / info.blockIn * info.blockOut;
    std::vector<unsigned char> dst(static_cast<std::size_t>(outWidth) * outHeight + 64, kMarker);
    info.kernel(src.data(), dst.data(), width, height);
    return dst;
}

TEST(Subsample, UniformImagesStayUniform) {
    for (const KernelInfo& info : kKernels) {
        for (int value : {0, 1, 128, 254, 255}) {
            SCOPED_TRACE(info.name + " of " + std::to_string(value));
            const int size = 24;  // whole blocks of every kernel
            const auto out = run(info, std::vector<unsigned char>(size * size, value), size, size);
            const int outSize = size / info.blockIn * info.blockOut;
            for (int i = 0; i < outSize * outSize; ++i) {
                ASSERT_EQ(out[i], value) << "at " << i;
            }
            EXPECT_EQ(out[outSize * outSize], kMarker);
        }
    }
}

TEST(Subsample, HandCheckedBlocks) {
    struct Case {
        std::string name;
        Kernel kernel;
        int width;
        int height;
        std::vector<unsigned char> src;
        std::vector<unsigned char> expected;  // followed by untouched markers
    };
    auto only = [](int width, int height, std::vector<std::pair<int, int>> bright, unsigned char value = 255) {
        std::vector<unsigned char> pixels(static_cast<std::size_t>(width) * height, 0);
        for (auto [x, y] : bright) {
            pixels[y * width + x] = value;
        }
        return pixels;
    };
    const Case cases[] = {
        // avg(avg(0, 1), avg(1, 1)) = avg(1, 1)
        {"1_2 pairs first", subsample_1_2, 2, 2, {0, 1, 1, 1}, {1}},
        // The fifth row and column are ignored.
        {"1_2 5x5", subsample_1_2, 5, 5, only(5, 5, {{4, 0}, {4, 4}, {0, 4}, {2, 4}}), {0, 0, 0, 0}},
        {"1_2 rounding", subsample_1_2, 4, 2, {255, 0, 1, 2, 0, 0, 2, 2}, {64, 2}},
        // Columns 3 and 4 are ignored; R(0) = 765 gives t = 573 and (573 + 2) >> 2 = 143.
        {"2_3 5x3", subsample_2_3, 5, 3, only(5, 3, {{2, 0}, {3, 0}, {4, 1}, {3, 2}}), {0, 143, 0, 0}},
        // A bright middle pixel feeds all four outputs: q(255) = 63 and (63 + 2) >> 2 = 16.
        {"2_3 middle", subsample_2_3, 3, 3, only(3, 3, {{1, 1}}), {16, 16, 16, 16}},
        // 1707 * 255 = 435285; ((435285 >> 4) * 1707) >> 16 = 708; (708 + 2) >> 2 = 177.
        {"3_4 near corner", subsample_3_4, 4, 4, only(4, 4, {{0, 0}}), {177, 0, 0, 0, 0, 0, 0, 0, 0}},
        // A bright 2x2 centre: A(1) = 341 * 255 = 86955 and M(1) = 510. Corners take the far row
        // ((86955 >> 4) * 341) >> 16 = 28, (28 + 2) >> 2 = 7; edges (510 * 21824) >> 16 = 169,
        // (169 + 2) >> 2 = 42, or two halves 86955 >> 10 = 84, (84 + 84 + 2) >> 2 = 42.
        {"3_4 bright centre", subsample_3_4, 4, 4, only(4, 4, {{1, 1}, {2, 1}, {1, 2}, {2, 2}}),
         {7, 42, 7, 42, 255, 42, 7, 42, 7}},
        {"3_8 near corner", subsample_3_8, 8, 8, only(8, 8, {{1, 1}}), {177, 0, 0, 0, 0, 0, 0, 0, 0}},
        // Block rows and columns 2 and 5 are never read.
        {"3_8 skipped lines", subsample_3_8, 8, 8,
         only(8, 8, {{2, 0}, {2, 3}, {2, 7}, {5, 1}, {5, 4}, {5, 6}, {0, 2}, {4, 2}, {7, 2}, {1, 5}, {3, 5}, {6, 5}}),
         {0, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> src = c.src;
        std::vector<unsigned char> dst(c.expected.size() + 8, kMarker);
        c.kernel(src.data(), dst.data(), c.width, c.height);
        std::vector<unsigned char> expected = c.expected;
        expected.resize(dst.size(), kMarker);
        EXPECT_EQ(dst, expected);
    }
}

TEST(Subsample, QuarterIsHalfOfHalf) {
    std::mt19937 random(1234);
    std::uniform_int_distribution<int> pixel(0, 255);
    const int width = 36;
    const int height = 20;
    std::vector<unsigned char> src(width * height);
    for (auto& p : src) {
        p = static_cast<unsigned char>(pixel(random));
    }
    std::vector<unsigned char> half(18 * 10), halfOfHalf(9 * 5), quarter(9 * 5);
    subsample_1_2(src.data(), half.data(), width, height);
    subsample_1_2(half.data(), halfOfHalf.data(), 18, 10);
    subsample_1_4(src.data(), quarter.data(), width, height);
    EXPECT_EQ(quarter, halfOfHalf);
}

TEST(Subsample, TooFewRowsWriteNothing) {
    struct Case {
        std::string name;
        Kernel kernel;
        int width;
        int height;
    };
    const Case cases[] = {
        {"1_2", subsample_1_2, 8, 1}, {"1_4 rows", subsample_1_4, 8, 3}, {"1_4 columns", subsample_1_4, 3, 8},
        {"2_3", subsample_2_3, 9, 2}, {"3_4", subsample_3_4, 8, 3},      {"3_8", subsample_3_8, 16, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<unsigned char> src(static_cast<std::size_t>(c.width) * c.height, 77);
        std::vector<unsigned char> dst(64, kMarker);
        c.kernel(src.data(), dst.data(), c.width, c.height);
        EXPECT_EQ(dst, std::vector<unsigned char>(64, kMarker));
    }
}

}  // namespace
}  // namespace cmp
