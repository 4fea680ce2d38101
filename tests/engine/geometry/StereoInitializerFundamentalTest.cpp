#include "engine/foundation/OXRandGen.h"
#include "engine/geometry/SmallSvd.h"
#include "engine/geometry/StereoInitializer.h"
#include "tests/engine/geometry/support/TwoViewScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace keldra {
namespace {

using Matrix3 = StereoInitializer::Matrix3;
using Points = StereoInitializer::Points;
using Weights = std::vector<std::pair<float, float>>;

Weights unitWeights(std::size_t count) {
    return Weights(count, {1.0f, 1.0f});
}

PoseConfig withIterations(int iterations) {
    PoseConfig config;
    config.iterations = iterations;
    return config;
}

Points firstEntries(const Points& points, std::size_t count) {
    return Points(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(count));
}

TEST(StereoInitializerFundamental, EightExactPairsDetermineTheEpipolarGeometryWithRankTwo) {
    const test::EpipolarScene scene = test::makeEpipolarScene(40, 1);
    // The linear solve on isotropically normalised points, as the robust search runs it.
    const Points first = firstEntries(scene.first, 8);
    const Points second = firstEntries(scene.second, 8);
    Points normalized1;
    Points normalized2;
    const Matrix3 T1 = StereoInitializer::normalizePointsIsotropic(first, normalized1);
    const Matrix3 T2 = StereoInitializer::normalizePointsIsotropic(second, normalized2);
    for (const bool rank2 : {false, true}) {
        Matrix3 F;
        ASSERT_TRUE(StereoInitializer::calculateFundamentalInternal(normalized1, normalized2, F, rank2));
        const Matrix3 pixelF = T2.T() * F * T1;
        // Every correspondence of the scene, not only the eight, lies on its epipolar line.
        for (std::size_t i = 0; i < scene.first.size(); ++i) {
            EXPECT_LT(test::epipolarDistance(pixelF, scene.first[i], scene.second[i]), 0.02)
                << "rank 2 " << rank2 << ", pair " << i;
        }
        if (rank2) {
            float values[9];
            for (int k = 0; k < 9; ++k) {
                values[k] = F(k / 3, k % 3);
            }
            const SmallSvd svd(values, 3, SmallSvd::kBoth);
            EXPECT_LT(svd.singularValue(2), 1e-6f * svd.singularValue(0));
        }
    }
}

TEST(StereoInitializerFundamental, TooFewOrUnequalCorrespondencesOrNoBudgetLeaveTheOutputsAlone) {
    const test::EpipolarScene scene = test::makeEpipolarScene(40, 2);
    const Matrix3 sentinel = TooN::Data(1, 2, 3, 4, 5, 6, 7, 8, 9);
    struct Case {
        const char* name;
        std::size_t firstCount;
        std::size_t secondCount;
        std::size_t weightCount;
        int iterations;
    };
    const Case cases[] = {
        {"seven pairs", 7, 7, 7, 20},
        {"8 and 9 points", 8, 9, 9, 20},
        {"9 and 8 points", 9, 8, 9, 20},
        {"weights of another count", 20, 20, 19, 20},
        {"no budget", 20, 20, 20, 0},
        {"negative budget", 20, 20, 20, -3},
    };
    for (const Case& c : cases) {
        Matrix3 internalF = sentinel;
        EXPECT_EQ(StereoInitializer::calculateFundamentalInternal(firstEntries(scene.first, c.firstCount),
                                                                  firstEntries(scene.second, c.secondCount),
                                                                  internalF, true),
                  c.firstCount >= 8 && c.firstCount == c.secondCount)
            << c.name;

        StereoInitializer initializer;
        Matrix3 F = sentinel;
        std::vector<bool> inliers = {true, false, true};
        EXPECT_FALSE(initializer.calculateFundamentalMatrixWithNormedPoints(
            firstEntries(scene.first, c.firstCount), firstEntries(scene.second, c.secondCount),
            unitWeights(c.weightCount), F, withIterations(c.iterations), inliers))
            << c.name;
        for (int k = 0; k < 9; ++k) {
            EXPECT_EQ(F(k / 3, k % 3), sentinel(k / 3, k % 3)) << c.name;
        }
        EXPECT_EQ(inliers, std::vector<bool>({true, false, true})) << c.name;
    }
}

TEST(StereoInitializerFundamental, ScoreGrowsByTheChiSquareMarginOfTheFartherLineUpToTheThreshold) {
    // F of a sideways motion: both epipolar lines of a pair are horizontal, so a pair whose rows
    // differ by dy is at squared distance dy^2 from both.
    const Matrix3 F = TooN::Data(0, 0, 0, 0, 0, -1, 0, 1, 0);
    StereoInitializer initializer;
    initializer.thresholdSquared = 16.0;  // the squared distances are compared with 4
    struct Case {
        float dy;
        bool inlier;
        float adds;
    };
    const Case cases[] = {
        {0.0f, true, 5.991f},
        {1.0f, true, 5.991f - 1.0f},
        {2.0f, true, 5.991f - 4.0f},  // exactly at the threshold
        {-2.0f, true, 5.991f - 4.0f},
        {2.0025f, false, 0.0f},
        {30.0f, false, 0.0f},
    };
    for (const Case& c : cases) {
        std::vector<bool> flags;
        const float score = initializer.checkFundamental({{10.0f, 5.0f}}, {{40.0f, 5.0f + c.dy}}, F, flags);
        ASSERT_EQ(flags.size(), 1u);
        EXPECT_EQ(flags[0], c.inlier) << "dy " << c.dy;
        EXPECT_FLOAT_EQ(score, c.adds) << "dy " << c.dy;
    }

    // A degenerate F gives no line: 0 / 0 is no distance, and the pair an outlier.
    std::vector<bool> flags;
    EXPECT_EQ(initializer.checkFundamental({{1.0f, 2.0f}, {3.0f, 4.0f}}, {{1.0f, 2.0f}, {5.0f, 6.0f}},
                                           Matrix3(TooN::Zeros), flags),
              0.0f);
    EXPECT_EQ(flags, std::vector<bool>({false, false}));
    EXPECT_EQ(initializer.checkFundamental({}, {}, F, flags), 0.0f);
    EXPECT_TRUE(flags.empty());
    // Lists of unequal length: every entry of the first an outlier, nothing read past the second.
    EXPECT_EQ(initializer.checkFundamental({{10.0f, 5.0f}, {10.0f, 5.0f}}, {{40.0f, 5.0f}}, F, flags), 0.0f);
    EXPECT_EQ(flags, std::vector<bool>({false, false}));
}

// The next value of the random source after `samples` samples of eight distinct indices below n
// drawn from `seed` on.
int nextDrawAfterSamples(unsigned seed, int n, int samples) {
    OXRandGen::seed(seed);
    for (int sample = 0; sample < samples; ++sample) {
        std::vector<int> indices;
        while (indices.size() < 8) {
            const int index = OXRandGen::draw() % n;
            if (std::find(indices.begin(), indices.end(), index) == indices.end()) {
                indices.push_back(index);
            }
        }
    }
    return OXRandGen::draw();
}

TEST(StereoInitializerFundamental, LightSamplesAreDrawnAgainUntilTheBudgetIsSpentOnThem) {
    // Eight level-0 features weigh 16 and are always used; eight of level 1 weigh 8, below 11.2:
    // such samples are drawn again without counting, budget - 1 times in all, and used after.
    const test::EpipolarScene scene = test::makeEpipolarScene(30, 7);
    for (const int budget : {1, 5}) {
        for (const float weight : {1.0f, 0.5f}) {
            OXRandGen::seed(17);
            StereoInitializer initializer;
            Matrix3 F;
            std::vector<bool> inliers;
            EXPECT_TRUE(initializer.calculateFundamentalMatrixWithNormedPoints(
                scene.first, scene.second, Weights(30, {weight, weight}), F, withIterations(budget), inliers));
            const int next = OXRandGen::draw();
            const int samples = weight == 1.0f ? budget : 2 * budget - 1;
            EXPECT_EQ(next, nextDrawAfterSamples(17, 30, samples)) << "budget " << budget << ", weight " << weight;
        }
    }
}

TEST(StereoInitializerFundamental, AHypothesisNeedsTenInliers) {
    // With n exact correspondences every hypothesis has n inliers.
    for (const std::size_t count : {std::size_t{9}, std::size_t{10}}) {
        const test::EpipolarScene scene = test::makeEpipolarScene(static_cast<int>(count), 3);
        OXRandGen::seed(31);
        StereoInitializer initializer;
        Matrix3 F = TooN::Zeros;
        std::vector<bool> inliers;
        EXPECT_EQ(initializer.calculateFundamentalMatrixWithNormedPoints(scene.first, scene.second,
                                                                         unitWeights(count), F, withIterations(20),
                                                                         inliers),
                  count == 10)
            << count << " pairs";
        if (count == 10) {
            EXPECT_EQ(inliers, std::vector<bool>(10, true));
        }
    }
}

TEST(StereoInitializerFundamental, OutliersAcrossTheirLinesAreFlaggedAndTheRestFit) {
    for (const unsigned seed : {4u, 5u, 6u}) {
        test::EpipolarScene scene = test::makeEpipolarScene(72, seed);
        std::vector<bool> expected(72, true);
        for (int i = 0; i < 72; i += 6) {
            test::moveAcrossEpipolarLine(scene, i, i % 12 == 0 ? 30.0 : -30.0);
            expected[static_cast<std::size_t>(i)] = false;
        }
        // Coarse-level features among them: their samples are drawn again while the budget allows.
        Weights weights = unitWeights(72);
        for (std::size_t i = 0; i < 72; i += 4) {
            weights[i] = {0.25f, 0.25f};
        }
        OXRandGen::seed(seed);
        StereoInitializer initializer;
        Matrix3 F;
        std::vector<bool> inliers;
        ASSERT_TRUE(initializer.calculateFundamentalMatrixWithNormedPoints(scene.first, scene.second, weights, F,
                                                                           withIterations(100), inliers))
            << "seed " << seed;
        EXPECT_EQ(initializer.thresholdSquared, 25.0);
        EXPECT_EQ(initializer.config.iterations, 100);
        EXPECT_EQ(inliers, expected) << "seed " << seed;
        double worst = 0.0;
        for (std::size_t i = 0; i < 72; ++i) {
            if (expected[i]) {
                worst = std::max(worst, test::epipolarDistance(F, scene.first[i], scene.second[i]));
            }
        }
        EXPECT_LT(worst, 0.5) << "seed " << seed;
    }
}

}  // namespace
}  // namespace keldra
