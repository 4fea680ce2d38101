#include "engine/compute/kernels/YuvToRgb.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace cmp {
namespace {

using Rgb = std::array<unsigned char, 3>;

struct Frame {
    int width;
    int height;
    std::vector<unsigned char> luma;
    std::vector<unsigned char> nv21;  // (Cb, Cr) pairs, chroma row r at r * width
    std::vector<unsigned char> cb;    // samples at even offsets, chroma row r at r * (width & ~1)
    std::vector<unsigned char> cr;
};

// A frame of one colour; the odd bytes of the three-plane chroma rows hold other data, which
// must not be read.
Frame uniformFrame(int width, int height, unsigned char y, unsigned char cb, unsigned char cr) {
    Frame frame{width, height, std::vector<unsigned char>(width * height, y), {}, {}, {}};
    const int chromaRows = (height + 1) / 2;
    frame.nv21.resize(static_cast<std::size_t>(chromaRows) * width);
    for (std::size_t i = 0; i < frame.nv21.size(); ++i) {
        frame.nv21[i] = i % 2 ? cr : cb;
    }
    const int planeStride = width & ~1;
    frame.cb.assign(static_cast<std::size_t>(chromaRows) * planeStride, 0xEE);
    frame.cr.assign(static_cast<std::size_t>(chromaRows) * planeStride, 0x11);
    for (std::size_t i = 0; i < frame.cb.size(); i += 2) {
        frame.cb[i] = cb;
        frame.cr[i] = cr;
    }
    return frame;
}

std::vector<unsigned char> convertNv21(const Frame& frame) {
    std::vector<unsigned char> rgb(3 * frame.width * frame.height, 0xAB);
    yuv_nv21_to_rgb(rgb.data(), frame.luma.data(), frame.nv21.data(), frame.width, frame.height);
    return rgb;
}

std::vector<unsigned char> convert420(const Frame& frame) {
    std::vector<unsigned char> rgb(3 * frame.width * frame.height, 0xAB);
    yuv_420_to_rgb(rgb.data(), frame.luma.data(), frame.cb.data(), frame.cr.data(), frame.width, frame.height);
    return rgb;
}

Rgb pixelAt(const std::vector<unsigned char>& rgb, int width, int x, int y) {
    const std::size_t i = 3 * (static_cast<std::size_t>(y) * width + x);
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

TEST(YuvToRgb, ColourTriples) {
    struct Case {
        unsigned char y, cb, cr;
        Rgb rgb;
    };
    const Case cases[] = {
        {0, 128, 128, {0, 0, 0}},
        {255, 128, 128, {255, 255, 255}},
        {128, 128, 255, {255, 39, 128}},  // R clamps from 302.08, G truncates 39.35
        {100, 129, 128, {100, 99, 101}},  // truncation, not rounding: G 99.66, B 101.73
        {16, 0, 0, {0, 148, 0}},          // negative results clamp to 0 after truncation
    };
    // Width 20: the four pixels past the last block of 16 are converted as well.
    constexpr int kWidth = 20;
    constexpr int kHeight = 3;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.y) << ", " << int(c.cb) << ", " << int(c.cr));
        const Frame frame = uniformFrame(kWidth, kHeight, c.y, c.cb, c.cr);
        const auto nv21 = convertNv21(frame);
        const auto planar = convert420(frame);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                ASSERT_EQ(pixelAt(nv21, kWidth, x, y), c.rgb) << "two-plane at " << x << ", " << y;
                ASSERT_EQ(pixelAt(planar, kWidth, x, y), c.rgb) << "three-plane at " << x << ", " << y;
            }
        }
    }
}

// Each 2x2 pixel block has a chroma pair of its own: pixels (x, y) and (x ^ 1, y ^ 1) share it,
// and an odd last row uses chroma row (height - 1) >> 1.
TEST(YuvToRgb, ChromaAddressing) {
    constexpr int kWidth = 18;
    constexpr int kHeight = 5;
    Frame frame = uniformFrame(kWidth, kHeight, 128, 128, 128);
    auto cbOf = [](int blockX, int blockY) { return static_cast<unsigned char>(100 + 10 * blockY + blockX); };
    for (int r = 0; r < (kHeight + 1) / 2; ++r) {
        for (int blockX = 0; blockX < kWidth / 2; ++blockX) {
            frame.nv21[r * kWidth + 2 * blockX] = cbOf(blockX, r);
            frame.cb[r * (kWidth & ~1) + 2 * blockX] = cbOf(blockX, r);
        }
    }
    const auto nv21 = convertNv21(frame);
    const auto planar = convert420(frame);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Y 128, Cr 128: B = 128 + 1.732446 * (Cb - 128), truncated toward zero.
            const float u = static_cast<float>(cbOf(x / 2, y / 2)) - 128.0f;
            const int blue = static_cast<int>(128.0f + 1.732446f * u);
            EXPECT_EQ(pixelAt(nv21, kWidth, x, y)[2], blue) << x << ", " << y;
            EXPECT_EQ(pixelAt(planar, kWidth, x, y)[2], blue) << x << ", " << y;
        }
    }
}

TEST(YuvToRgb, NoRowsNoOutput) {
    const Frame frame = uniformFrame(16, 2, 50, 60, 70);
    std::vector<unsigned char> rgb(3 * 16 * 2, 0xAB);
    yuv_nv21_to_rgb(rgb.data(), frame.luma.data(), frame.nv21.data(), 16, 0);
    yuv_420_to_rgb(rgb.data(), frame.luma.data(), frame.cb.data(), frame.cr.data(), 16, -1);
    EXPECT_EQ(rgb, std::vector<unsigned char>(3 * 16 * 2, 0xAB));
}

}  // namespace
}  // namespace cmp
