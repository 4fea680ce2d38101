/*
 * Tests the three corner stages, orb_fast detection, orb_response scoring and orb_nonmax
 * suppression, on small synthetic grey planes. The helpers fast and nonmax turn the kernels' flat
 * arrays of interleaved (x, y) unsigned shorts into vectors of Corner. They fill the output with
 * 0xFFFF beforehand, so every call also checks that the entry just past the reported count stays
 * unwritten. Nonmax inputs come from scored, which puts each corner's response into a 60 x 60 map
 * at the corner's own pixel. orb_nonmax reorders the input corner array in place, so each case
 * rebuilds its input before the call.
 */
#include "engine/compute/orb/OrbCorners.h"

#include "engine/foundation/Layer.h"
#include "engine/foundation/ScaledSubImage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace cmp {
namespace {

using Corner = std::pair<int, int>;

// Row-major grey image whose stride equals its width; at checks no bounds, so callers keep every
// touched pixel inside the plane.
struct Plane {
    Plane(int w, int h, unsigned char value) : width(w), height(h), pixels(static_cast<std::size_t>(w) * h, value) {}
    unsigned char& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }

    int width;
    int height;
    std::vector<unsigned char> pixels;
};

// Defaults: threshold 20, no margins, no mask and a capacity far above the 6400 pixels of the 80 x
// 80 planes, so only the capacity test can hit the limit.
struct FastOptions {
    int threshold = 20;
    int left = 0;
    int right = 0;
    int top = 0;
    int bottom = 0;
    const keldra::ScaledSubImage<unsigned char>* mask = nullptr;
    bool nonZeroMask = false;
    std::size_t capacity = 100000;
};

// The buffer holds two entries per pixel, so the sentinel read at 2 * count stays in range
// whenever fewer corners than pixels are found.
std::vector<Corner> fast(const Plane& plane, const FastOptions& options = {}) {
    std::vector<unsigned short> corners(2 * static_cast<std::size_t>(plane.width) * plane.height, 0xFFFF);
    const int count = orb_fast(plane.pixels.data(), corners.data(), options.threshold, plane.width, plane.height,
                               options.left, options.right, options.top, options.bottom, options.mask,
                               options.nonZeroMask, options.capacity);
    std::vector<Corner> result;
    for (int i = 0; i < count; ++i) {
        // Even entries hold x and odd entries y.
        result.emplace_back(corners[2 * i], corners[2 * i + 1]);
    }
    // Nothing is written past the corners reported.
    EXPECT_EQ(corners[2 * static_cast<std::size_t>(count)], 0xFFFF);
    return result;
}

// Sets circle pixels `indices` around (x, y) to `value`.
void paintCircle(Plane& plane, int x, int y, const std::vector<int>& indices, unsigned char value) {
    for (int i : indices) {
        // kFastCircleX and kFastCircleY give the offset of circle position i from the centre; the
        // centre must lie far enough from the edges that every painted pixel falls inside the
        // plane.
        plane.at(x + kFastCircleX[i], y + kFastCircleY[i]) = value;
    }
}

// Bright single pixels at every even column of row 30: each is a corner (its whole circle is
// dark), no other pixel is.
Plane brightDotsOnRow30(int width) {
    // Dots of 200 on a background of 10 differ by 190, well above the default threshold of 20; row
    // 30 lies inside the scanned rows of an 80-row plane, which start 20 rows in.
    Plane plane(width, 80, 10);
    for (int x = 0; x < width; x += 2) {
        plane.at(x, 30) = 200;
    }
    return plane;
}

// No circle pixel differs from the centre, so not even threshold 0 finds an arc.
TEST(OrbFast, FlatImageHasNoCornerAtAnyThreshold) {
    const Plane plane(80, 80, 117);
    for (int threshold : {0, 1, 20, 255}) {
        FastOptions options;
        options.threshold = threshold;
        EXPECT_TRUE(fast(plane, options).empty()) << "threshold " << threshold;
    }
}

TEST(OrbFast, SingleBrightPixelIsTheOnlyCorner) {
    Plane plane(80, 80, 10);
    plane.at(41, 37) = 200;
    // 200 - 10 = 190 > 20, and every circle pixel of (41, 37) is background.
    EXPECT_EQ(fast(plane), (std::vector<Corner>{{41, 37}}));
    // Not when the difference does not exceed the threshold.
    FastOptions high;
    // A difference of 190 equals this threshold, so the strict comparison rejects it.
    high.threshold = 190;
    EXPECT_TRUE(fast(plane, high).empty());
}

// A corner needs nine or more contiguous circle positions, all darker or all brighter than the
// centre by more than the threshold; positions 15 and 0 are adjacent, so an arc may wrap around.
TEST(OrbFast, ArcsOfNineOnTheCircleMakeCorners) {
    const Corner centre{40, 40};
    struct Case {
        std::string name;
        std::vector<int> indices;
        bool corner;
    };
    const Case cases[] = {
        {"nine wrapping past the circle start", {12, 13, 14, 15, 0, 1, 2, 3, 4}, true},
        {"nine in the middle", {3, 4, 5, 6, 7, 8, 9, 10, 11}, true},
        {"eight wrapping", {12, 13, 14, 15, 0, 1, 2, 3}, false},
        {"nine with a gap", {12, 13, 14, 0, 1, 2, 3, 4, 5}, false},
    };
    for (const Case& c : cases) {
        // 50 and 150 each differ from the background of 100 by 50, so both a dark arc and a bright
        // arc are tried.
        for (unsigned char arc : {50, 150}) {
            Plane plane(80, 80, 100);
            paintCircle(plane, centre.first, centre.second, c.indices, arc);
            const auto corners = fast(plane);
            const bool found = std::find(corners.begin(), corners.end(), centre) != corners.end();
            EXPECT_EQ(found, c.corner) << c.name << (arc < 100 ? ", dark" : ", bright");
        }
    }
}

TEST(OrbFast, ThresholdZeroCountsDifferingPixelsOnly) {
    Plane differing(80, 80, 100);
    // With threshold 0, a difference of one (99 against 100) already counts as darker.
    paintCircle(differing, 40, 40, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 99);
    FastOptions zero;
    zero.threshold = 0;
    const auto corners = fast(differing, zero);
    EXPECT_NE(std::find(corners.begin(), corners.end(), Corner{40, 40}), corners.end());

    // Nine equal pixels and seven darker ones: the equal ones count as neither.
    Plane equal(80, 80, 99);
    equal.at(40, 40) = 100;
    // Centre 100 with nine circle pixels equal to it and seven at 99: only seven count as darker,
    // which is short of nine.
    paintCircle(equal, 40, 40, {0, 1, 2, 3, 4, 5, 6, 7, 8}, 100);
    const auto none = fast(equal, zero);
    EXPECT_EQ(std::find(none.begin(), none.end(), Corner{40, 40}), none.end());
}

TEST(OrbFast, ScanStartsTwentyPixelsInsideTheMarginRoundedToEight) {
    const Plane plane = brightDotsOnRow30(120);
    struct Case {
        int left;
        int right;
        int firstColumn;
        int lastColumn;
    };
    // Blocks of eight while left8 + 17 + 8m < width - right8 - 30.
    const Case cases[] = {
        {0, 0, 20, 98},    // blocks m = 0 ... 9: columns 20 ... 99
        {10, 0, 28, 98},   // left8 = 8: blocks m = 0 ... 8, columns 28 ... 99
        {7, 0, 20, 98},    // left8 = 0
        {-30, 0, 20, 98},  // a negative margin counts as 0
        {0, 15, 20, 90},   // right8 = 8: blocks m = 0 ... 8, columns 20 ... 91
    };
    // Trace for right 15: right8 = 8, and 0 + 17 + 8m < 120 - 8 - 30 = 82 holds up to m = 8 (81 <
    // 82), so the last block covers columns 84 ... 91 and the last dot is at 90.
    for (const Case& c : cases) {
        FastOptions options;
        options.left = c.left;
        options.right = c.right;
        const auto corners = fast(plane, options);
        ASSERT_FALSE(corners.empty()) << "left " << c.left;
        EXPECT_EQ(corners.front(), (Corner{c.firstColumn, 30})) << "left " << c.left << " right " << c.right;
        EXPECT_EQ(corners.back(), (Corner{c.lastColumn, 30})) << "left " << c.left << " right " << c.right;
        // Dots sit every two columns, so the count is (last - first) / 2 + 1; for the first case
        // that is (98 - 20) / 2 + 1 = 40.
        EXPECT_EQ(corners.size(), static_cast<std::size_t>((c.lastColumn - c.firstColumn) / 2 + 1));
    }
}

TEST(OrbFast, RowsKeepTwentyPixelsInsideTopAndBottom) {
    Plane plane(80, 80, 10);
    for (int y = 0; y < 80; y += 4) {
        plane.at(40, y) = 200;
    }
    FastOptions options;
    options.top = 4;
    options.bottom = 8;
    std::vector<Corner> expected;
    // Rows run from 4 + 20 = 24 while y < 80 - 8 - 20 = 52, which gives 24, 28 ... 48. Top 4
    // yields a first row of 24 rather than 20, so no rounding to eight appears on this side.
    for (int y = 24; y < 80 - 8 - 20; y += 4) {
        expected.emplace_back(40, y);
    }
    EXPECT_EQ(fast(plane, options), expected);
}

// In band mode these cases keep bytes 0, 31 and 224 and drop 32, 128 and 223; in non-zero mode 128
// is kept and 0 dropped.
TEST(OrbFast, MaskBytesDecideByMode) {
    Plane plane(80, 80, 10);
    plane.at(41, 37) = 200;
    struct Case {
        unsigned char maskValue;
        bool nonZeroMask;
        bool kept;
    };
    const Case cases[] = {
        {128, false, false}, {128, true, true},  {0, false, true},    {0, true, false},
        {31, false, true},   {32, false, false}, {223, false, false}, {224, false, true},
    };
    for (const Case& c : cases) {
        keldra::Layer<unsigned char> maskLayer(20, 20, nullptr, keldra::FrameColorSpace::Grey);
        // 20 x 20 = 400 mask bytes, all set to one value, so the corner's mask pixel holds it
        // wherever the view maps it.
        std::fill(maskLayer.data, maskLayer.data + 400, c.maskValue);
        // The view maps image pixels into a mask of a quarter of the size.
        const keldra::ScaledSubImage<unsigned char> view(maskLayer, 0.25f, 0, 0, 80, 80);
        FastOptions options;
        options.mask = &view;
        options.nonZeroMask = c.nonZeroMask;
        EXPECT_EQ(fast(plane, options).size(), c.kept ? 1u : 0u)
            << "mask " << int(c.maskValue) << (c.nonZeroMask ? " non-zero mode" : " band mode");
    }
}

TEST(OrbFast, NeverWritesMoreCornersThanTheArrayHolds) {
    const Plane plane = brightDotsOnRow30(120);
    FastOptions options;
    options.capacity = 5;
    // The scan meets the dots of row 30 from column 20 upward, so a capacity of five keeps the
    // first five: 20 ... 28.
    EXPECT_EQ(fast(plane, options), (std::vector<Corner>{{20, 30}, {22, 30}, {24, 30}, {26, 30}, {28, 30}}));
    options.capacity = 0;
    // Capacity 0 writes no corner, and the sentinel at index 0 stays untouched.
    EXPECT_TRUE(fast(plane, options).empty());
}

// Only the corner's own entry may change; every other entry must keep the marker -7 (unwritten).
TEST(OrbResponse, SmallerEigenvalueOfTheStructureTensor) {
    const float unwritten = -7.0f;
    struct Case {
        std::string name;
        Plane plane;
        float expected;
    };
    Plane dot(40, 40, 0);
    dot.at(20, 20) = 255;
    Plane edge(40, 40, 0);
    for (int y = 0; y < 40; ++y) {
        for (int x = 20; x < 40; ++x) {
            edge.at(x, y) = 255;
        }
    }
    // Around a single dot the eight neighbours give sum Ix^2 = sum Iy^2 = 4 * 255^2 + 2 * 510^2
    // and sum Ix Iy = 0; along a straight edge Iy vanishes.
    const Case cases[] = {
        {"flat", Plane(40, 40, 90), 0.0f},
        {"dot", dot, 780300.0f * 1.9615689e-8f},
        {"vertical edge", edge, 0.0f},
    };
    for (const Case& c : cases) {
        const unsigned short corner[2] = {20, 20};
        std::vector<float> responses(40 * 40, unwritten);
        // One corner at (20, 20), count 1, row stride 40.
        orb_response(c.plane.pixels.data(), corner, responses.data(), 1, 40);
        EXPECT_FLOAT_EQ(responses[20 * 40 + 20], c.expected) << c.name;
        for (std::size_t i = 0; i < responses.size(); ++i) {
            if (i != 20 * 40 + 20) {
                ASSERT_EQ(responses[i], unwritten) << c.name << ": entry " << i;
            }
        }
    }
}

// Corners are interleaved x, y; responses form a 60 x 60 map indexed y * 60 + x.
struct NonmaxInput {
    std::vector<unsigned short> corners;
    std::vector<float> responses;
};

// Corners with the given responses on a 60 x 60 level.
NonmaxInput scored(const std::vector<std::pair<Corner, float>>& list) {
    // All map entries other than the listed corners' pixels are zero.
    NonmaxInput input{{}, std::vector<float>(60 * 60, 0.0f)};
    for (const auto& [corner, response] : list) {
        input.corners.push_back(static_cast<unsigned short>(corner.first));
        input.corners.push_back(static_cast<unsigned short>(corner.second));
        input.responses[corner.second * 60 + corner.first] = response;
    }
    return input;
}

std::vector<Corner> nonmax(NonmaxInput& input, int radius, int maxKept) {
    const int count = static_cast<int>(input.corners.size() / 2);
    // Two spare entries keep the sentinel at 2 * keptCount in range even when every corner
    // survives, or when there are none.
    std::vector<unsigned short> kept(input.corners.size() + 2, 0xFFFF);
    const int keptCount =
        orb_nonmax(input.corners.data(), input.responses.data(), kept.data(), count, radius, 60, 60, maxKept);
    EXPECT_EQ(kept[2 * static_cast<std::size_t>(keptCount)], 0xFFFF);
    std::vector<Corner> result;
    for (int i = 0; i < keptCount; ++i) {
        result.emplace_back(kept[2 * i], kept[2 * i + 1]);
    }
    return result;
}

TEST(OrbNonmax, RadiusTwoKeepsOneOfTwoCornersTwoPixelsApartRadiusOneKeepsBoth) {
    const std::vector<std::pair<Corner, float>> pair = {{{30, 30}, 0.5f}, {{32, 30}, 1.0f}};
    NonmaxInput input = scored(pair);
    // The stronger (32, 30) comes first; radius 2 reaches (30, 30), two columns away, and
    // suppresses it.
    EXPECT_EQ(nonmax(input, 2, 0), (std::vector<Corner>{{32, 30}}));
    input = scored(pair);
    // Radius 1 stops one column short of (30, 30), so both corners are kept, strongest first.
    EXPECT_EQ(nonmax(input, 1, 0), (std::vector<Corner>{{32, 30}, {30, 30}}));
    // Radius 0 suppresses the corner's own pixel only.
    input = scored(pair);
    EXPECT_EQ(nonmax(input, 0, 0).size(), 2u);
}

TEST(OrbNonmax, SortsInPlaceAndKeepsTheStrongestUpToTheLimit) {
    const std::vector<std::pair<Corner, float>> list = {
        {{25, 25}, 0.1f}, {{26, 25}, 0.4f}, {{40, 40}, 0.3f}, {{27, 25}, 0.2f}};
    struct Case {
        int radius;
        int maxKept;
        std::vector<Corner> expected;
    };
    // Radius -1 suppresses nothing, and a maxKept of 0 imposes no limit in these cases.
    const Case cases[] = {
        {-1, 0, {{26, 25}, {40, 40}, {27, 25}, {25, 25}}},  // everything, by response
        {-1, 2, {{26, 25}, {40, 40}}},                      // touching corners are kept too
        {1, 0, {{26, 25}, {40, 40}}},                       // both neighbours of 26 suppressed
        {1, 1, {{26, 25}}},
        {5, 10, {{26, 25}, {40, 40}}},
    };
    for (const Case& c : cases) {
        NonmaxInput input = scored(list);
        EXPECT_EQ(nonmax(input, c.radius, c.maxKept), c.expected) << "radius " << c.radius << " max " << c.maxKept;
        // Whatever the radius and limit, the input array ends up sorted by falling response: 0.4,
        // 0.3, 0.2, 0.1.
        EXPECT_EQ(input.corners, (std::vector<unsigned short>{26, 25, 40, 40, 27, 25, 25, 25}));
    }
}

TEST(OrbNonmax, SuppressionSquareStaysInsideTheLevel) {
    NonmaxInput input = scored({{{2, 3}, 1.0f}, {{57, 58}, 0.9f}, {{30, 30}, 0.8f}});
    // Radius 100 from (2, 3) spans the whole level once clipped, so only the strongest corner
    // survives.
    EXPECT_EQ(nonmax(input, 100, 0), (std::vector<Corner>{{2, 3}}));
    input = scored({{{2, 3}, 1.0f}, {{57, 58}, 0.9f}});
    // Radius 4 around (2, 3) ends far from (57, 58); the clipped square near the far corner must
    // still leave it kept.
    EXPECT_EQ(nonmax(input, 4, 0), (std::vector<Corner>{{2, 3}, {57, 58}}));
}

TEST(OrbNonmax, NoCornersKeepsNone) {
    NonmaxInput input = scored({});
    // Count 0 writes nothing and returns 0.
    EXPECT_TRUE(nonmax(input, 3, 0).empty());
}

}  // namespace
}  // namespace cmp
