/*
 * Tests for the ORB budget, margin and pipeline helpers, and for the three CPU pipelines
 * (recognition, the high-end seven-level variant and the hybrid keyframe call), all run on a
 * seeded textured image. The budget tests feed per-level weights into distributeBudget and compare
 * the integer shares, which the pipeline tests then find again as per-level keypoint counts. Each
 * pipeline call receives a vector of Level whose subsampling codes pick the pyramid; the pipeline
 * fills in each level's image and scale factors. Thresholds are passed by reference because the
 * recogniser writes adapted values back, so tests that compare two runs give each run its own
 * copy. The refusal tests check that a call with more levels than radii or thresholds returns
 * false and leaves every output as it was.
 */
#include "bench/support/SyntheticImage.h"
#include "engine/compute/kernels/Gaussian.h"
#include "engine/compute/orb/Hybrid.h"
#include "engine/compute/orb/OrbDescriptors.h"
#include "engine/compute/orb/OrbPipelineSteps.h"
#include "engine/compute/orb/OrbRecognition.h"
#include "engine/compute/orb/OrbRecognitionHE.h"
#include "engine/compute/kernels/Scharr.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/ScaledSubImage.h"
#include "engine/foundation/Level.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cmp {
namespace {

using keldra::FrameColorSpace;
using keldra::InterestPoint;
using keldra::Layer;
using keldra::Level;
using keldra::SubSampling;
using Region = ovrix::sdk::Rectangle<int>;

// A seeded texture with structure at several scales: after smoothing and subsampling it still
// has corners everywhere at low thresholds, on every octave.
Layer<unsigned char> noiseImage(int width, int height, uint32_t seed = 11) {
    // The bench texture generator decides the content; the seed makes it repeatable, so the exact
    // per-level counts below hold run after run.
    const std::vector<unsigned char> pixels = ovrix::bench::texturedImage(width, height, seed);
    return Layer<unsigned char>(width, height, pixels.data(), FrameColorSpace::Grey);
}

// Only the subsampling code is set; every other Level field keeps its default until a pipeline
// fills it.
std::vector<Level> levelsWithCodes(const std::vector<SubSampling>& codes) {
    std::vector<Level> levels(codes.size());
    for (std::size_t i = 0; i < codes.size(); ++i) {
        levels[i].subSampling = codes[i];
    }
    return levels;
}

// Level 0 keeps the base size and each later level halves the one before, so on 640 x 480 level 3
// is 80 wide with scale factor 8, as the first recognition test checks.
std::vector<Level> octaves(int count) {
    std::vector<SubSampling> codes(count, SubSampling::Half);
    codes[0] = SubSampling::Base;
    return levelsWithCodes(codes);
}

// A level with no keypoints gets no entry, so count(level) == 0 means that level found nothing.
std::map<int, int> countsByLevel(const std::vector<InterestPoint>& points) {
    std::map<int, int> counts;
    for (const InterestPoint& p : points) {
        ++counts[p.level];
    }
    return counts;
}

// Each index of the expected shares becomes a key, so the result compares directly with
// countsByLevel.
std::map<int, int> asMap(const std::vector<int>& perLevel) {
    std::map<int, int> m;
    for (std::size_t i = 0; i < perLevel.size(); ++i) {
        m[static_cast<int>(i)] = perLevel[i];
    }
    return m;
}

struct Outputs {
    std::vector<InterestPoint> points;
    Layer<unsigned char> descriptors;
};

// Each case turns the level scales into weights and lets distributeBudget split the budget. For
// four octaves the weights fit 1, 0.25, 0.3125 and 0.078125 (sum 1.640625), and 1024 times each
// share gives 624.2, 156.0, 195.0 and 48.8, which round to the expected 624, 156, 195 and 49.
TEST(OrbBudgets, SharesOfTheExamples) {
    struct Case {
        std::string name;
        std::vector<std::pair<float, float>> scales;
        bool he;
        int budget;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"4 octaves, 1024", {{1, 1}, {2, 2}, {4, 4}, {8, 8}}, false, 1024, {624, 156, 195, 49}},
        {"4 octaves, 512", {{1, 1}, {2, 2}, {4, 4}, {8, 8}}, false, 512, {312, 78, 98, 24}},
        {"2 octaves, 1024", {{1, 1}, {2, 2}}, false, 1024, {455, 569}},
        {"HE, 7 levels of 640 x 480, 1024",
         {{1, 1},
          {640.0f / 480, 480.0f / 360},
          {640.0f / 360, 480.0f / 270},
          {640.0f / 270, 480.0f / 201},
          {640.0f / 201, 480.0f / 150},
          {640.0f / 150, 480.0f / 111},
          {640.0f / 111, 480.0f / 81}},
         true,
         1024,
         {297, 223, 167, 125, 93, 69, 51}},
    };
    // In the 512 case the third share is 97.5 and becomes 98, so a half rounds up; in the HE case
    // the seven rounded shares add up to 1025.
    for (const Case& c : cases) {
        std::vector<float> weights;
        for (std::size_t i = 0; i < c.scales.size(); ++i) {
            const auto [sx, sy] = c.scales[i];
            weights.push_back(c.he ? reciprocalScaleWeight(sx, sy) : octaveWeight(sx, sy, i, c.scales.size()));
        }
        std::vector<int> budgets;
        distributeBudget(weights, c.budget, budgets);
        EXPECT_EQ(budgets, c.expected) << c.name;
    }
}

// With scale 1 x 1 the weight is 1 below the upper half and 5 inside it.
TEST(OrbBudgets, UpperHalfOfThePyramidWeighsFiveTimes) {
    // 7 levels: 7 * 0.5 = 3.5, so levels 4, 5 and 6; 4 levels: levels 2 and 3.
    for (std::size_t level = 0; level < 7; ++level) {
        EXPECT_EQ(octaveWeight(1, 1, level, 7), level >= 4 ? 5.0f : 1.0f) << level;
    }
    for (std::size_t level = 0; level < 4; ++level) {
        // The expected values put a 2 x 2 scale at a base weight of 0.25, and five times that,
        // 1.25, in the upper half.
        EXPECT_EQ(octaveWeight(2, 2, level, 4), level >= 2 ? 1.25f : 0.25f) << level;
    }
}

// Margins count the pixels of the level that lie outside the region on each side.
TEST(OrbMargins, RegionMarginsPerLevel) {
    const Region roi{100, 50, 200, 100};
    const OrbMargins base = roiMargins(roi, 640, 480, 640, 480, 1.0f, 1.0f, false);
    EXPECT_EQ(base.left, 100);
    EXPECT_EQ(base.top, 50);
    EXPECT_EQ(base.right, 640 - 300);
    EXPECT_EQ(base.bottom, 480 - 150);
    // At scale 4 the region's left edge 100 becomes 25 and its right edge 300 becomes 75, so 160 -
    // 75 = 85 columns lie to its right; with the last flag set, the 20-pixel border the scan skips
    // anyway is taken off each margin, and a margin that falls inside the border becomes 0.
    const OrbMargins upper = roiMargins(roi, 640, 480, 160, 120, 4.0f, 4.0f, true);
    EXPECT_EQ(upper.left, 5);  // max(25, 20) - 20
    EXPECT_EQ(upper.top, 0);   // max(12, 20) - 20
    EXPECT_EQ(upper.right, 85 - 20);
    EXPECT_EQ(upper.bottom, 82 - 20);
}

TEST(OrbMargins, RegionOutsideTheImageIsClippedToIt) {
    struct Case {
        Region roi;
        int left, right, top, bottom;
    };
    // In the last case a negative size counts as zero: the right margin is 640 - 100 = 540 and the
    // bottom margin 480 - 50 = 430.
    const Case cases[] = {
        {{-50, -40, 2000, 2000}, 0, 0, 0, 0},
        {{600, 470, 100, 100}, 600, 0, 470, 0},
        {{700, 500, 10, 10}, 640, 0, 480, 0},  // nothing of it inside: an empty scan
        {{100, 50, -30, -30}, 100, 540, 50, 430},
    };
    for (const Case& c : cases) {
        const OrbMargins m = roiMargins(c.roi, 640, 480, 640, 480, 1.0f, 1.0f, false);
        EXPECT_EQ(m.left, c.left) << c.roi.x;
        EXPECT_EQ(m.right, c.right) << c.roi.x;
        EXPECT_EQ(m.top, c.top) << c.roi.x;
        EXPECT_EQ(m.bottom, c.bottom) << c.roi.x;
    }
}

// The defaults give a plain call with no region, no mask, nonZeroMask false, normal rounding and
// the narrow threshold range.
class OrbRecognitionTest : public ::testing::Test {
protected:
    bool run(std::vector<Level>& levels, Outputs& out, std::vector<int> radii, std::vector<int>& thresholds, int budget,
             const Region* roi = nullptr, keldra::ScaledSubImage<unsigned char>* mask = nullptr,
             bool nonZeroMask = false, bool wrongRounding = false, bool wide = false) {
        return orb_recognition_CPU(wide, image, levels, out.points, out.descriptors, std::move(radii), thresholds,
                                   budget, roi, mask, nonZeroMask, wrongRounding);
    }

    Layer<unsigned char> image = noiseImage(640, 480);
};

TEST_F(OrbRecognitionTest, FourOctavesShareTheBudgetAndListLevelZeroFirst) {
    std::vector<Level> levels = octaves(4);
    Outputs out;
    std::vector<int> thresholds(4, 6);
    // Radii of -1 everywhere; on this dense texture each level fills exactly the share from the
    // 1024 budget example.
    ASSERT_TRUE(run(levels, out, {-1, -1, -1, -1}, thresholds, 1024));
    EXPECT_EQ(countsByLevel(out.points), asMap({624, 156, 195, 49}));
    for (std::size_t i = 1; i < out.points.size(); ++i) {
        ASSERT_LE(out.points[i - 1].level, out.points[i].level) << i;
    }
    EXPECT_EQ(out.descriptors.width, 32);
    EXPECT_EQ(out.descriptors.height, static_cast<int>(out.points.size()));
    EXPECT_EQ(out.descriptors.colorSpace, FrameColorSpace::Grey);
    EXPECT_EQ(levels[3].image.width, 80);
    EXPECT_EQ(levels[3].scaleFactors[0], 8.0f);
}

// A keypoint's base position is its level corner times the level scale plus half a scale, so on
// level 2 the corner (10, 7) becomes (42, 30); every coordinate must therefore be a whole number.
TEST_F(OrbRecognitionTest, KeypointsSitAtTheCentreOfTheirLevelCellAndCarryTheirDescriptorRow) {
    std::vector<Level> levels = octaves(4);
    Outputs out;
    std::vector<int> thresholds(4, 6);
    ASSERT_TRUE(run(levels, out, {3, 3, 2, 2}, thresholds, 512));

    // Smoothed level images, to describe a keypoint again by hand.
    std::vector<std::vector<unsigned char>> smoothed(4);
    for (int i = 0; i < 4; ++i) {
        const Layer<unsigned char>& level = levels[i].image;
        smoothed[i].assign(static_cast<std::size_t>(level.width) * level.height, 0);
        gaussian_reference(level.data, smoothed[i].data(), level.width, level.height);
    }
    // Sized for level 0 so that a corner on any level fits; only the cell of the keypoint being
    // checked receives its response before the call.
    std::vector<float> responseMap(640 * 480, 0.0f);
    for (std::size_t k = 0; k < out.points.size(); ++k) {
        const InterestPoint& p = out.points[k];
        const int scale = 1 << p.level;
        const int px = static_cast<int>(p.coordsPixel[0]);
        const int py = static_cast<int>(p.coordsPixel[1]);
        ASSERT_EQ(static_cast<float>(px), p.coordsPixel[0]);
        // Scaled corner plus (int)(scale * 0.5): on level 2 (ux, uy) becomes (ux + 2, uy + 2).
        ASSERT_EQ((px - scale / 2) % scale, 0) << "keypoint " << k;
        ASSERT_EQ((py - scale / 2) % scale, 0) << "keypoint " << k;
        EXPECT_EQ(p.coordsNormed[0], 0.0f);
        EXPECT_EQ(p.size, 0.0);
        EXPECT_EQ(p.classId, -1);
        EXPECT_GT(p.response, 0.0);

        // Only every 37th keypoint is described again by hand, which keeps the test fast and still
        // spreads the samples over every level.
        if (k % 37 != 0) {
            continue;
        }
        // Reverses the placement: (42 - 2) / 4 = 10 and (30 - 2) / 4 = 7 on level 2.
        unsigned short corner[2] = {static_cast<unsigned short>((px - scale / 2) / scale),
                                    static_cast<unsigned short>((py - scale / 2) / scale)};
        const int width = levels[p.level].image.width;
        responseMap[corner[1] * width + corner[0]] = static_cast<float>(p.response);
        unsigned short scaled[2];
        unsigned int words[8];
        float response = 0.0f;
        float angle = 0.0f;
        orb_descriptors(smoothed[p.level].data(), responseMap.data(), &response, corner, scaled, words,
                        static_cast<float>(scale), static_cast<float>(scale), &angle, 1, width);
        EXPECT_EQ(static_cast<double>(angle), p.angle) << "keypoint " << k;
        // Descriptor row k is read as the 32 bytes starting at 32 * k, matching the order of the
        // points.
        EXPECT_EQ(std::memcmp(out.descriptors.data + 32 * k, words, 32), 0) << "keypoint " << k;
    }
}

TEST_F(OrbRecognitionTest, ThresholdsStepTowardFifteenCornersPerKeypointWithinTheirRange) {
    struct Case {
        std::string name;
        int start;
        bool wide;
        int budget;
        int expected;
    };
    // The narrow range is 6 to 70 and the wide one reaches 100; a starting value outside its range
    // is clamped, and otherwise one call moves each threshold by a single step, so 20 becomes 21
    // or 19.
    const Case cases[] = {
        {"1 clamps to 6", 1, false, 1024, 6},
        {"150 clamps to 100 in the wide range", 150, true, 1024, 100},
        {"150 clamps to 70", 150, false, 1024, 70},
        // No budget: every level keeps all it finds, and each level that finds corners raises
        // its threshold.
        {"budget 0 raises", 20, false, 0, 21},
        // Far fewer corners than 15 per keypoint of a budget of a million: lower.
        {"short of the target lowers", 20, true, 1000000, 19},
    };
    for (const Case& c : cases) {
        std::vector<Level> levels = octaves(2);
        Outputs out;
        std::vector<int> thresholds(2, c.start);
        ASSERT_TRUE(run(levels, out, {3, 3}, thresholds, c.budget, nullptr, nullptr, false, false, c.wide));
        EXPECT_EQ(thresholds, (std::vector<int>{c.expected, c.expected})) << c.name;
    }
}

TEST_F(OrbRecognitionTest, RegionLimitsTheScanOnEveryLevel) {
    std::vector<Level> levels = octaves(4);
    Outputs out;
    std::vector<int> thresholds(4, 6);
    const Region roi{100, 50, 200, 100};
    // Budget 0 keeps every corner found, so the bounds below are checked on all of them, not only
    // on the strongest.
    ASSERT_TRUE(run(levels, out, {-1, -1, -1, -1}, thresholds, 0, &roi));
    ASSERT_FALSE(out.points.empty());
    for (const InterestPoint& p : out.points) {
        const float x = p.coordsPixel[0];
        const float y = p.coordsPixel[1];
        // On level 1 a level column c lands at base 2c + 1, so the level columns 68 and 131 give
        // the bounds 137 and 263, and the rows 45 and 54 give 91 and 109.
        if (p.level == 0) {
            // Margins 100, 340, 50, 330: columns 116 ... 283 (rounded to blocks of eight), rows
            // 70 ... 129.
            EXPECT_TRUE(x >= 116 && x <= 283 && y >= 70 && y <= 129) << x << ", " << y;
        } else if (p.level == 1) {
            // Level columns 68 ... 131, rows 45 ... 54.
            EXPECT_TRUE(x >= 137 && x <= 263 && y >= 91 && y <= 109) << x << ", " << y;
        } else {
            // From level 2 the scan starts at the region's edge, up to a block of eight.
            const float slack = 8.0f * (1 << p.level);
            // The slack is a block of eight level pixels in base pixels: 32 on level 2 and 64 on
            // level 3.
            EXPECT_TRUE(x >= 100 - slack && x < 300 + slack && y >= 50 - slack && y < 150 + slack)
                << "level " << p.level << ": " << x << ", " << y;
        }
    }
}

// A region covering far more than the image clips to zero margins on every side, so the two runs
// must agree point by point.
TEST_F(OrbRecognitionTest, RegionReachingOutsideTheImageActsAsTheWholeImage) {
    std::vector<Level> levels = octaves(3);
    Outputs whole;
    std::vector<int> thresholds(3, 6);
    ASSERT_TRUE(run(levels, whole, {2, 2, 2}, thresholds, 300));
    Outputs clipped;
    std::vector<int> sameThresholds(3, 6);
    const Region roi{-500, -500, 5000, 5000};
    // A fresh level vector and fresh thresholds, so the second run starts from the same state as
    // the first.
    std::vector<Level> otherLevels = octaves(3);
    ASSERT_TRUE(run(otherLevels, clipped, {2, 2, 2}, sameThresholds, 300, &roi));
    ASSERT_EQ(clipped.points.size(), whole.points.size());
    for (std::size_t i = 0; i < whole.points.size(); ++i) {
        EXPECT_EQ(clipped.points[i].coordsPixel, whole.points[i].coordsPixel);
    }
}

TEST_F(OrbRecognitionTest, MaskDropsCornersOnEveryLevel) {
    // The mask is stored at half the base resolution; its left half reads 0, its right half 128.
    Layer<unsigned char> maskPixels(320, 240, nullptr, FrameColorSpace::Grey);
    for (int y = 0; y < 240; ++y) {
        std::memset(maskPixels.data + y * 320 + 160, 128, 160);
    }
    // The 0.5 scale maps base column 320 to mask column 160, where the 128 half begins.
    keldra::ScaledSubImage<unsigned char> mask(maskPixels, 0.5f, 0, 0, 640, 480);

    std::vector<Level> levels = octaves(4);
    Outputs out;
    std::vector<int> thresholds(4, 6);
    // With nonZeroMask false only corners where the mask reads zero pass, so every keypoint must
    // lie left of base column 320.
    ASSERT_TRUE(run(levels, out, {2, 2, 2, 2}, thresholds, 0, nullptr, &mask, false));
    std::map<int, int> counts = countsByLevel(out.points);
    // Four entries means every level still finds corners in the half that passes.
    EXPECT_EQ(counts.size(), 4u);
    for (const InterestPoint& p : out.points) {
        EXPECT_LT(p.coordsPixel[0], 320.0f) << "level " << p.level;
    }

    // Read the other way, only the right half passes.
    std::vector<Level> otherLevels = octaves(4);
    Outputs nonZero;
    // This run starts from the thresholds the first run left, each raised by one under the
    // budget-0 rule.
    ASSERT_TRUE(run(otherLevels, nonZero, {2, 2, 2, 2}, thresholds, 0, nullptr, &mask, true));
    ASSERT_FALSE(nonZero.points.empty());
    for (const InterestPoint& p : nonZero.points) {
        EXPECT_GE(p.coordsPixel[0], 320.0f) << "level " << p.level;
    }
}

TEST_F(OrbRecognitionTest, MoreLevelsThanRadiiOrThresholdsIsRefused) {
    struct Case {
        std::string name;
        std::size_t radii;
        std::size_t thresholds;
        std::size_t levels;
    };
    const Case cases[] = {
        {"radii short", 3, 4, 4},
        {"thresholds short", 4, 3, 4},
        {"no level", 4, 4, 0},
    };
    for (const Case& c : cases) {
        std::vector<Level> levels = octaves(4);
        levels.resize(c.levels);
        Outputs out;
        out.points.resize(3);
        // The outputs are pre-filled with three points and a 32 x 3 descriptor layer so the test
        // can tell that a refused call neither clears nor reallocates them.
        out.descriptors = Layer<unsigned char>(32, 3, nullptr, FrameColorSpace::Grey);
        const unsigned char* before = out.descriptors.data;
        std::vector<int> thresholds(c.thresholds, 20);
        // The thresholds must also come back unchanged at 20, so refusal happens before any
        // adaptation.
        EXPECT_FALSE(run(levels, out, std::vector<int>(c.radii, 2), thresholds, 100)) << c.name;
        EXPECT_EQ(out.points.size(), 3u) << c.name;
        EXPECT_EQ(out.descriptors.data, before) << c.name;
        EXPECT_EQ(thresholds, std::vector<int>(c.thresholds, 20)) << c.name;
    }
}

TEST_F(OrbRecognitionTest, WrongRoundingChangesDescriptorsOnly) {
    std::vector<Level> levels = octaves(2);
    Outputs normal;
    Outputs wrong;
    std::vector<int> thresholds(2, 6);
    ASSERT_TRUE(run(levels, normal, {3, 3}, thresholds, 200, nullptr, nullptr, false, false));
    std::vector<int> sameThresholds(2, 6);
    // The same level vector is reused, while a separate threshold copy makes both runs start at 6.
    ASSERT_TRUE(run(levels, wrong, {3, 3}, sameThresholds, 200, nullptr, nullptr, false, true));
    ASSERT_EQ(normal.points.size(), wrong.points.size());
    for (std::size_t i = 0; i < normal.points.size(); ++i) {
        ASSERT_EQ(normal.points[i].coordsPixel, wrong.points[i].coordsPixel);
        ASSERT_EQ(normal.points[i].angle, wrong.points[i].angle);
    }
    const std::size_t bytes = 32 * normal.points.size();
    // Positions and angles match one for one, so any difference in the descriptor bytes comes from
    // the rounding flag alone.
    EXPECT_NE(std::memcmp(normal.descriptors.data, wrong.descriptors.data, bytes), 0);
}

// Seven levels each about three quarters the width of the one before; widths and heights round
// separately, so level 4 is 201 x 150 and its scale factors are 640 / 201 and 480 / 150.
TEST(OrbRecognitionHE, SevenLevelsOf640x480GiveTheirShares) {
    Layer<unsigned char> image = noiseImage(640, 480);
    std::vector<Level> levels(7);
    Outputs out;
    ASSERT_TRUE(orb_recognition_HE_CPU(false, image, levels, out.points, out.descriptors, std::vector<int>(7, -1),
                                       1024, nullptr, nullptr));
    EXPECT_EQ(countsByLevel(out.points), asMap({297, 223, 167, 125, 93, 69, 51}));
    const int widths[7] = {640, 480, 360, 270, 201, 150, 111};
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(levels[i].image.width, widths[i]) << i;
        // The pipeline sizes each level itself and leaves the subsampling codes at their default.
        EXPECT_EQ(levels[i].subSampling, SubSampling::Base) << "codes are left alone";
    }
    EXPECT_EQ(levels[1].scaleFactors[0], 1.3333334f);
    EXPECT_EQ(levels[4].scaleFactors[0], 3.1840796f);
    EXPECT_EQ(levels[4].scaleFactors[1], 3.2f);
    // Level 0 holds the input pixels as given.
    EXPECT_EQ(std::memcmp(levels[0].image.data, image.data, 640 * 480), 0);
    // The rounded shares add up to one more than the budget.
    EXPECT_EQ(out.descriptors.height, 1025);
}

// Six strips of 640 / 6 = 106 base pixels each take a sixth of every level's budget.
TEST(OrbRecognitionHE, StripsSearchSixColumnBandsWithASixthOfTheBudgetEach) {
    Layer<unsigned char> image = noiseImage(640, 480);
    std::vector<Level> levels(3);
    Outputs out;
    ASSERT_TRUE(orb_recognition_HE_CPU(true, image, levels, out.points, out.descriptors, std::vector<int>(3, -1), 600,
                                       nullptr, nullptr));
    // Level budgets 600 * (1, 0.75, 0.5625) / 2.3125: 259, 195, 146; per strip 43, 32, 24.
    EXPECT_EQ(countsByLevel(out.points), asMap({6 * 43, 6 * 32, 6 * 24}));
    // Strips of 106 base pixels; after rounding to blocks of eight and the 20-pixel border, level 0
    // is searched in columns 20-91, 124-195, 228-299, 332-403, 444-515 and 548-619.
    const std::pair<int, int> bands[6] = {{20, 91}, {124, 195}, {228, 299}, {332, 403}, {444, 515}, {548, 619}};
    // Only level 0 is binned, since the column bounds are given in level-0 pixels.
    std::map<int, int> perBand;
    for (const InterestPoint& p : out.points) {
        if (p.level != 0) {
            continue;
        }
        const int x = static_cast<int>(p.coordsPixel[0]);
        int band = -1;
        for (int s = 0; s < 6; ++s) {
            if (x >= bands[s].first && x <= bands[s].second) {
                band = s;
            }
        }
        ASSERT_NE(band, -1) << "column " << x;
        ++perBand[band];
    }
    // Each of the six bands holds exactly 43 keypoints, so every strip fills its share.
    EXPECT_EQ(perBand, (std::map<int, int>{{0, 43}, {1, 43}, {2, 43}, {3, 43}, {4, 43}, {5, 43}}));
}

TEST(OrbRecognitionHE, WithoutStripsTheMaskAppliesOnLevelZeroOnly) {
    Layer<unsigned char> image = noiseImage(640, 480);
    Layer<unsigned char> maskPixels(640, 480, nullptr, FrameColorSpace::Grey);
    // A uniform 128 mask with no nonzero flag rejects every corner on level 0, so any keypoints
    // left must come from the upper levels.
    std::memset(maskPixels.data, 128, 640 * 480);
    keldra::ScaledSubImage<unsigned char> mask(maskPixels, 1.0f, 0, 0, 640, 480);
    std::vector<Level> levels(3);
    Outputs out;
    ASSERT_TRUE(orb_recognition_HE_CPU(false, image, levels, out.points, out.descriptors, std::vector<int>(3, 4), 600,
                                       nullptr, &mask));
    const std::map<int, int> counts = countsByLevel(out.points);
    EXPECT_EQ(counts.count(0), 0u);
    EXPECT_GT(counts.at(1), 0);
    EXPECT_GT(counts.at(2), 0);
}

TEST(OrbRecognitionHE, MoreLevelsThanRadiiIsRefused) {
    Layer<unsigned char> image = noiseImage(64, 48);
    std::vector<Level> levels(3);
    Outputs out;
    // Two radii for three levels are refused before any level image is built, so level 0 stays
    // empty.
    EXPECT_FALSE(orb_recognition_HE_CPU(false, image, levels, out.points, out.descriptors, {4, 4}, 100, nullptr,
                                        nullptr));
    EXPECT_TRUE(levels[0].image.data == nullptr);
}

class HybridTest : public ::testing::Test {
protected:
    using Gradients = std::vector<std::pair<Layer<short>, Layer<short>>>;

    // The budget is fixed at 400 and the trailing flags stay as given for every hybrid test.
    bool run(std::vector<Level>& levels, Outputs& out, Gradients& gradients, std::vector<int> radii,
             const Region* roi = nullptr) {
        return hybrid_CPU(image, levels, out.points, out.descriptors, std::move(radii), 400, gradients, roi, nullptr,
                          true, false);
    }

    Layer<unsigned char> image = noiseImage(320, 240, 5);
};

TEST_F(HybridTest, ReturnsOneGradientPairPerLevelOfTheSmoothedLevels) {
    // Seven stale 3 x 3 pairs, so the test can show that the call replaces them with exactly one
    // pair per level.
    Gradients gradients(7, {Layer<short>(3, 3, nullptr, FrameColorSpace::Grey),
                            Layer<short>(3, 3, nullptr, FrameColorSpace::Grey)});
    std::vector<Level> levels = octaves(4);
    Outputs out;
    ASSERT_TRUE(run(levels, out, gradients, {4, 4, 2, 2}));
    ASSERT_EQ(gradients.size(), 4u);
    for (std::size_t j = 0; j < 4; ++j) {
        const Layer<unsigned char>& level = levels[j].image;
        const int w = level.width;
        const int h = level.height;
        ASSERT_EQ(gradients[j].first.width, w);
        ASSERT_EQ(gradients[j].second.height, h);
        // Scharr of the smoothed level, whose unsmoothed two-pixel border is zero.
        std::vector<unsigned char> smoothed(static_cast<std::size_t>(w) * h, 0);
        // The reference Gaussian leaves a two-pixel border at zero, matching the smoothed level
        // the hybrid feeds to Scharr, so the bytes must be equal.
        gaussian_reference(level.data, smoothed.data(), w, h);
        std::vector<short> dx(smoothed.size(), 0);
        std::vector<short> dy(smoothed.size(), 0);
        scharr(smoothed.data(), dx.data(), dy.data(), w, h);
        EXPECT_EQ(std::memcmp(gradients[j].first.data, dx.data(), dx.size() * sizeof(short)), 0) << "level " << j;
        EXPECT_EQ(std::memcmp(gradients[j].second.data, dy.data(), dy.size() * sizeof(short)), 0) << "level " << j;
    }
    // The hybrid also leaves the input pixels unchanged in level 0.
    EXPECT_EQ(std::memcmp(levels[0].image.data, image.data, 320 * 240), 0);
}

TEST_F(HybridTest, RegionBoundsLevelsZeroAndOneOnly) {
    Gradients gradients;
    std::vector<Level> levels = octaves(3);
    Outputs out;
    const Region roi{40, 40, 160, 80};
    // Region 40 to 200 by 40 to 120; levels 0 and 1 are scanned from 20 pixels inside it, giving x
    // from 60 (down to 52 with a block of eight) to 180 and y from 60 to 100.
    ASSERT_TRUE(run(levels, out, gradients, {1, 1, 1}, &roi));
    bool upperOutside = false;
    for (const InterestPoint& p : out.points) {
        const float x = p.coordsPixel[0];
        const float y = p.coordsPixel[1];
        if (p.level <= 1) {
            // Twenty pixels inside the region, to within a block of eight of the left edge.
            EXPECT_TRUE(x >= 40 + 20 - 8 && x < 200 - 20 && y >= 60 && y < 100) << p.level << ": " << x << ", " << y;
        } else if (x < 40 || x >= 200 || y < 40 || y >= 120) {
            upperOutside = true;
        }
    }
    // At least one level-2 keypoint must fall outside the region, which shows that level 2 ignores
    // it.
    EXPECT_TRUE(upperOutside) << "level 2 is searched from its own border";
    EXPECT_EQ(gradients.size(), 3u);
}

TEST_F(HybridTest, MoreLevelsThanRadiiIsRefused) {
    Gradients gradients(2);
    std::vector<Level> levels = octaves(5);
    Outputs out;
    // Five levels with four radii are refused, and the gradient vector keeps its two prepared
    // entries.
    EXPECT_FALSE(run(levels, out, gradients, {4, 4, 2, 2}));
    EXPECT_EQ(gradients.size(), 2u);
}

}  // namespace
}  // namespace cmp
