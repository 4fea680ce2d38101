/*
 * Tests the ORB descriptor kernels orb_descriptors and orb_descriptors_wrong_rounding, along with
 * orb_angle and the pattern and umax tables, on 64 x 64 patches with a single corner at (32, 32).
 * describeCentre runs a kernel on that one corner and gathers its angle, its response read from
 * the map, its 8 words (256 bits) and its scaled position into a Description. The expected bits
 * are rebuilt from pattern directly: each test k compares two points, and its bit goes into word k
 * / 32 at a place set by the group layout.
 */
#include "engine/compute/orb/OrbDescriptors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace cmp {
namespace {

constexpr int kSize = 64;
constexpr int kCentre = 32;

// A 64 x 64 image whose pixel (x, y) is value(x - 32, y - 32).
std::vector<unsigned char> patchImage(const std::function<int(int, int)>& value) {
    std::vector<unsigned char> pixels(kSize * kSize);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            // Clamping keeps ramps that run past the byte range saturated at 0 or 255 instead of
            // wrapping.
            pixels[y * kSize + x] = static_cast<unsigned char>(std::clamp(value(x - kCentre, y - kCentre), 0, 255));
        }
    }
    return pixels;
}

struct Description {
    // The defaults of -1 expose an angle or response that was never written.
    float angle = -1.0f;
    float response = -1.0f;
    std::array<unsigned int, 8> words{};
    unsigned short scaled[2] = {0, 0};
};

using DescriptorKernel = void (*)(unsigned char const*, float*, float*, unsigned short*, unsigned short*,
                                  unsigned int*, float, float, float*, int, int);

Description describeCentre(DescriptorKernel kernel, const std::vector<unsigned char>& pixels, float scaleX = 1.0f,
                           float scaleY = 1.0f) {
    // The map is zero except 0.25 at the corner, so a returned response of 0.25 can only come from
    // the corner's own entry.
    std::vector<float> responseMap(kSize * kSize, 0.0f);
    responseMap[kCentre * kSize + kCentre] = 0.25f;
    unsigned short corner[2] = {kCentre, kCentre};
    Description d;
    kernel(pixels.data(), responseMap.data(), &d.response, corner, d.scaled, d.words.data(), scaleX, scaleY, &d.angle,
           1, kSize);
    return d;
}

TEST(OrbDescriptors, UniformPatchHasAngleZeroAndNoBitSet) {
    const auto pixels = patchImage([](int, int) { return 140; });
    // On a flat patch both moments are zero, so the angle is 0, and no pair compares less-than, so
    // no bit is set.
    for (DescriptorKernel kernel : {orb_descriptors, orb_descriptors_wrong_rounding}) {
        const Description d = describeCentre(kernel, pixels);
        EXPECT_EQ(d.angle, 0.0f);
        EXPECT_EQ(d.words, (std::array<unsigned int, 8>{}));
        EXPECT_EQ(d.response, 0.25f);
        EXPECT_EQ(d.scaled[0], kCentre);
        EXPECT_EQ(d.scaled[1], kCentre);
    }
}

TEST(OrbDescriptors, AngleFollowsTheIntensityCentroid) {
    struct Case {
        std::string name;
        std::function<int(int, int)> value;
        float angle;
    };
    // y points down, so brightness growing downward puts the centroid at 90 degrees.
    const Case cases[] = {
        {"brighter right", [](int u, int) { return 128 + 4 * u; }, 0.0f},
        {"brighter down", [](int, int v) { return 128 + 4 * v; }, 90.0f},
        {"brighter left", [](int u, int) { return 128 - 4 * u; }, 180.0f},
        {"brighter up", [](int, int v) { return 128 - 4 * v; }, 270.0f},
    };
    for (const Case& c : cases) {
        // Each ramp has moments along one axis only, so exact equality with the axis angle holds.
        EXPECT_EQ(describeCentre(orb_descriptors, patchImage(c.value)).angle, c.angle) << c.name;
    }
}

TEST(OrbAngle, QuadrantsOfTheFastArctangent) {
    struct Case {
        int m10;
        int m01;
        float angle;
        float tolerance;
    };
    const Case cases[] = {
        {0, 0, 0.0f, 0.0f},      {500, 0, 0.0f, 0.0f},     {-500, 0, 180.0f, 0.0f}, {0, 500, 90.0f, 0.0f},
        {0, -500, 270.0f, 0.0f}, {100, 100, 45.0f, 0.01f}, {-100, 100, 135.0f, 0.01f},
        {-100, -100, 225.0f, 0.01f}, {100, -100, 315.0f, 0.01f},
        {1000, 577, 29.983f, 0.01f},  // atan(0.577)
    };
    for (const Case& c : cases) {
        // The cases expect degrees in [0, 360), with (0, 0) giving 0 and exact values on the axes.
        EXPECT_NEAR(orb_angle(c.m10, c.m01), c.angle, c.tolerance) << c.m10 << ", " << c.m01;
    }
}

TEST(OrbPattern, PublishedPairsInOrder) {
    const int first[16] = {8, -3, 9, 5, 4, 2, 7, -12, -11, 9, -8, 2, 7, -12, 12, -13};
    // pattern holds 256 tests of four ints each (x1, y1, x2, y2), 1024 in all, with the last test
    // starting at 1020.
    EXPECT_TRUE(std::equal(first, first + 16, pattern));
    const int last[4] = {-1, -6, 0, -11};
    EXPECT_TRUE(std::equal(last, last + 4, pattern + 1020));
    EXPECT_EQ(*std::min_element(pattern, pattern + 1024), -13);
    EXPECT_EQ(*std::max_element(pattern, pattern + 1024), 12);
    EXPECT_EQ(umax[0], 15);
    EXPECT_EQ(umax[15], 3);
}

// At angle 0 the rotated points are the pattern's integer points. The image is a steep ramp in x
// plus a small term in |y|, symmetric in y (m01 = 0) and rising with x (m10 > 0), so the angle is
// exactly 0 and every test compares known pixels.
TEST(OrbDescriptors, RoundingVariantsDifferExactlyAtCoordinatesOfMinusOneHalfAndBelow) {
    // The x ramp steps by 9 per column while the |v| term adds at most 8. Comparisons between
    // columns inside the ramp are therefore decided by x alone, and equal columns compare |v|; the
    // top value is 243 + 8 = 251, so nothing clamps.
    const auto value = [](int u, int v) { return std::clamp(9 * (u + 14), 0, 243) + std::min(std::abs(v), 8); };
    const auto pixels = patchImage(value);
    // Nearest rounding keeps an integer coordinate; adding one half and truncating moves every
    // coordinate of -0.5 or below one up.
    const auto nearest = [](int c) { return c; };
    // For an integer c, adding 0.5 and truncating toward zero gives c + 1 when c <= -1 (-3 + 0.5 =
    // -2.5 becomes -2) and leaves c >= 0 unchanged.
    const auto halfUp = [](int c) { return c <= -1 ? c + 1 : c; };
    const auto expectedWords = [&](const std::function<int(int)>& round) {
        std::array<unsigned int, 8> words{};
        for (int k = 0; k < 256; ++k) {
            const int* pair = pattern + 4 * k;
            if (value(round(pair[0]), round(pair[1])) < value(round(pair[2]), round(pair[3]))) {
                const int group = (k % 32) / 8;
                // The bit is set when the first point is darker. Group g sits at shift 24 - 8g:
                // test 0 lands on bit 24 of word 0, and test 24 on bit 0.
                words[k / 32] |= 1u << (24 - 8 * group + k % 8);
            }
        }
        return words;
    };

    const Description normal = describeCentre(orb_descriptors, pixels);
    const Description wrong = describeCentre(orb_descriptors_wrong_rounding, pixels);
    ASSERT_EQ(normal.angle, 0.0f);
    ASSERT_EQ(wrong.angle, 0.0f);
    EXPECT_EQ(normal.words, expectedWords(nearest));
    EXPECT_EQ(wrong.words, expectedWords(halfUp));
    EXPECT_NE(normal.words, wrong.words);

    // In memory each word holds groups 3, 2, 1, 0: the first byte of the row is tests 24 ... 31.
    unsigned char bytes[32];
    // On a little-endian machine the first byte is bits 0 ... 7 of word 0, which hold tests 24 ...
    // 31.
    std::memcpy(bytes, normal.words.data(), sizeof bytes);
    unsigned char group3 = 0;
    for (int b = 0; b < 8; ++b) {
        const int* pair = pattern + 4 * (24 + b);
        if (value(pair[0], pair[1]) < value(pair[2], pair[3])) {
            group3 |= static_cast<unsigned char>(1u << b);
        }
    }
    EXPECT_EQ(bytes[0], group3);
}

TEST(OrbDescriptors, ScaledCornersTruncateTheScaledPosition) {
    const auto pixels = patchImage([](int u, int) { return 100 + u; });
    const Description unit = describeCentre(orb_descriptors, pixels);
    EXPECT_EQ(unit.scaled[0], 32);
    EXPECT_EQ(unit.scaled[1], 32);
    // The scaled position is the corner times the scale, truncated: 32 * 3.3333333 = 106.67 gives
    // 106, not 107.
    const Description scaled = describeCentre(orb_descriptors, pixels, 1.51f, 3.3333333f);
    EXPECT_EQ(scaled.scaled[0], 48);   // 48.32
    EXPECT_EQ(scaled.scaled[1], 106);  // 106.67
}

}  // namespace
}  // namespace cmp
