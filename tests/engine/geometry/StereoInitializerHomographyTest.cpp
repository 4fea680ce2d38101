/*
 * Checks the homography side of StereoInitializer: the linear solve from four or more pairs, the
 * robust searches with random or score-ranked (PROSAC) samples, the MLESAC search, iterative
 * refinement, and the free function getPointSubset that draws sample pairs. Most scenes come from
 * normalizedPlane, which passes a synthetic plane through normalizePoints so the estimator sees
 * its own coordinates. worstPixelError judges every result against the points by their transfer
 * error in pixels. Tests seed OXRandGen just before a run, and drewSinceSeed reseeds with that
 * same seed to tell whether the run consumed any random values.
 */
#include "engine/camera/CameraModel.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/geometry/StereoInitializer.h"
#include "tests/engine/geometry/support/TwoViewScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Matrix3 = StereoInitializer::Matrix3;
using Points = StereoInitializer::Points;
using WeightingMatrices = StereoInitializer::WeightingMatrices;

// A plane scene in the estimator's coordinates: reference coordinates, unprojected camera
// points, and the camera's diag(fx, fy) as every correspondence's weighting matrix.
struct NormalizedPlane {
    Points first;
    Points second;
    WeightingMatrices weights;
    Matrix3 H;  // the true homography, R + t e3^T
};

// Always uses the first pose of fourPlanePoses on a 640 by 480 camera; the seed only changes where
// the count points fall on the plane.
NormalizedPlane normalizedPlane(int count, unsigned seed) {
    const test::PlaneScene scene = test::makePlaneScene(test::fourPlanePoses()[0], count, seed);
    CameraModel_<float> camera;
    camera.setupCameraWithMetadata(640, 480, scene.config.metadata);
    NormalizedPlane plane;
    StereoInitializer::normalizePoints(camera, scene.reference, scene.camera, plane.first, plane.second,
                                       plane.weights, scene.config);
    // The true H is kept so tests can perturb it or compare against it.
    StereoInitializer::calculateHomographyFromSE3(scene.pose, plane.H);
    return plane;
}

// Largest transfer error in pixels of the given correspondences (all when none are given).
double worstPixelError(const NormalizedPlane& plane, const Matrix3& H, const std::vector<int>& indices = {}) {
    // Each first point is mapped through H with the projective division by w, and the normalized
    // distance to its partner is scaled by kTwoViewFocal to pixels. Indices are looked up with a
    // linear find, so the cost is points times indices.
    double worst = 0.0;
    for (std::size_t i = 0; i < plane.first.size(); ++i) {
        if (!indices.empty() && std::find(indices.begin(), indices.end(), static_cast<int>(i)) == indices.end()) {
            continue;
        }
        const auto& p = plane.first[i];
        const double w = H(2, 0) * p.x + H(2, 1) * p.y + H(2, 2);
        const double dx = plane.second[i].x - (H(0, 0) * p.x + H(0, 1) * p.y + H(0, 2)) / w;
        const double dy = plane.second[i].y - (H(1, 0) * p.x + H(1, 1) * p.y + H(1, 2)) / w;
        worst = std::max(worst, test::kTwoViewFocal * std::hypot(dx, dy));
    }
    return worst;
}

Points entries(const Points& points, std::size_t count) {
    // count must not exceed points.size(); only the leading pairs are kept, in order.
    return Points(points.begin(), points.begin() + static_cast<std::ptrdiff_t>(count));
}

// Whether the last run drew from the random source: the next value differs from the one a fresh
// seed gives first.
bool drewSinceSeed(unsigned seed) {
    // Only meaningful right after the run when the caller seeded with this same seed: a run that
    // drew nothing leaves the next value equal to the first draw of a fresh seed. It reseeds as a
    // side effect.
    const int next = OXRandGen::draw();
    OXRandGen::seed(seed);
    return next != OXRandGen::draw();
}

TEST(StereoInitializerHomographyLinear, FourOrMoreExactPairsGiveTheHomography) {
    const NormalizedPlane plane = normalizedPlane(30, 1);
    // Four is the least a homography needs; thirty are all the points.
    for (const std::size_t count : {std::size_t{4}, std::size_t{5}, std::size_t{9}, std::size_t{30}}) {
        Matrix3 H;
        ASSERT_TRUE(StereoInitializer::calculatePoseSVD(entries(plane.first, count), entries(plane.second, count), H));
        // All thirty lie on it, not only those it was solved from.
        EXPECT_LT(worstPixelError(plane, H), 0.01) << count << " pairs";
    }
}

TEST(StereoInitializerHomographyLinear, TooFewUnequalOrNotANumberFail) {
    const NormalizedPlane plane = normalizedPlane(6, 2);
    // Distinct entries, so any write to H during a failed call shows up.
    const Matrix3 sentinel = TooN::Data(1, 2, 3, 4, 5, 6, 7, 8, 9);
    Matrix3 H = sentinel;
    EXPECT_FALSE(StereoInitializer::calculatePoseSVD(entries(plane.first, 3), entries(plane.second, 3), H));
    EXPECT_FALSE(StereoInitializer::calculatePoseSVD(entries(plane.first, 5), entries(plane.second, 4), H));
    for (int k = 0; k < 9; ++k) {
        // Only the two size failures are checked for leaving H untouched; the NaN case below
        // checks just the result.
        EXPECT_EQ(H(k / 3, k % 3), sentinel(k / 3, k % 3));
    }
    Points broken = plane.first;
    broken[2].x = std::numeric_limits<float>::quiet_NaN();
    EXPECT_FALSE(StereoInitializer::calculatePoseSVD(broken, plane.second, H));
}

TEST(StereoInitializerHomographyEstimation, NinePairsAreSolvedLinearlyWithoutDrawingTenAreSampled) {
    const NormalizedPlane plane = normalizedPlane(10, 3);
    // Both runs use the same first weighting matrix for every pair, so only the pair count differs
    // between them.
    for (const std::size_t count : {std::size_t{9}, std::size_t{10}}) {
        StereoInitializer initializer;
        initializer.thresholdSquared = 25.0;
        OXRandGen::seed(77);
        std::vector<int> inliers;
        Matrix3 H;
        ASSERT_TRUE(initializer.calcHomographyIntern(entries(plane.first, count), entries(plane.second, count), {},
                                                     WeightingMatrices(count, plane.weights[0]), inliers, H));
        // Expected to draw only for ten pairs, so nine pairs must take the linear path without
        // sampling.
        EXPECT_EQ(drewSinceSeed(77), count == 10) << count << " pairs";
        EXPECT_EQ(inliers.size(), count);
        EXPECT_LT(worstPixelError(plane, H), 0.01) << count << " pairs";
    }
}

TEST(StereoInitializerHomographyEstimation, TheTransferErrorIsTheWeightedResidualsLength) {
    // Residuals of (20, -20) px cancel in a sum of components but make 28.3 px; (12, 12) px is
    // 17 px, below the 25 of a threshold of 5.
    for (const bool prosac : {false, true}) {
        NormalizedPlane plane = normalizedPlane(20, 4);
        // Offsets are divided by the focal length so that they are the stated pixel amounts in the
        // normalized coordinates.
        plane.second[5].x += 20.0f / test::kTwoViewFocal;
        plane.second[5].y -= 20.0f / test::kTwoViewFocal;
        plane.second[11].x += 12.0f / test::kTwoViewFocal;
        plane.second[11].y += 12.0f / test::kTwoViewFocal;
        StereoInitializer initializer;
        initializer.config.useProsac = prosac;
        initializer.config.iterations = 100;
        initializer.thresholdSquared = 25.0;
        std::vector<float> scores(20);
        for (std::size_t i = 0; i < 20; ++i) {
            // Since 7 and 20 share no factor, (i * 7) % 20 is a permutation of 0 to 19 (i = 3
            // gives 1), so no two scores tie.
            scores[i] = static_cast<float>((i * 7) % 20);
        }
        // Separate seeds per mode, so each branch has its own reproducible draw sequence.
        OXRandGen::seed(prosac ? 5 : 6);
        std::vector<int> inliers;
        Matrix3 H;
        ASSERT_TRUE(initializer.calcHomographyIntern(plane.first, plane.second, scores, plane.weights, inliers, H))
            << "PROSAC " << prosac;
        // Inliers come back in ascending index order, and 19 means only pair 5 is left out.
        EXPECT_TRUE(std::is_sorted(inliers.begin(), inliers.end()));
        EXPECT_EQ(std::count(inliers.begin(), inliers.end(), 5), 0) << "PROSAC " << prosac;
        EXPECT_EQ(std::count(inliers.begin(), inliers.end(), 11), 1) << "PROSAC " << prosac;
        EXPECT_EQ(inliers.size(), 19u) << "PROSAC " << prosac;
    }
}

TEST(StereoInitializerHomographyEstimation, ProsacCountsOnlyTheFiftyBestScored) {
    // 80 correspondences ranked by their index: 30 of the 50 best fit one plane's homography,
    // 20 of them and all 30 others a second plane's. Counted over all 80 the second would win
    // (50 to 30); PROSAC counts and refits over the 50 best, where the first has the most.
    Matrix3 H1;
    // H1 and H2 are two different planes' homographies, from the first and third poses.
    Matrix3 H2;
    StereoInitializer::calculateHomographyFromSE3(test::fourPlanePoses()[0], H1);
    StereoInitializer::calculateHomographyFromSE3(test::fourPlanePoses()[2], H2);
    std::mt19937 random(12);
    std::uniform_real_distribution<float> x(-0.5f, 0.5f);
    std::uniform_real_distribution<float> y(-0.375f, 0.375f);
    NormalizedPlane plane;
    std::vector<float> scores;
    for (int i = 0; i < 80; ++i) {
        // For i below 50, i % 5 of 0, 2 or 4 picks H1 (30 pairs) and 1 or 3 picks H2 (20 pairs);
        // every i from 50 on uses H2.
        const Matrix3& H = i >= 50 || i % 5 == 1 || i % 5 == 3 ? H2 : H1;
        const Point2d_<float> p{x(random), y(random)};
        const TooN::Vector<3, float> q = H * TooN::makeVector(p.x, p.y, 1.0f);
        plane.first.push_back(p);
        plane.second.emplace_back(q[0] / q[2], q[1] / q[2]);
        // A 2 by 2 diag(focal, focal) weight for every pair, as normalizePoints would give.
        plane.weights.push_back(TooN::Data(test::kTwoViewFocal, 0.0f, 0.0f, test::kTwoViewFocal));
        scores.push_back(static_cast<float>(i));
    }
    // Ranked by score, not by position in the lists.
    std::reverse(plane.first.begin(), plane.first.end());
    std::reverse(plane.second.begin(), plane.second.end());
    // After the reversal, position j holds score 79 - j, so the best scores sit at the end of the
    // lists.
    std::reverse(scores.begin(), scores.end());
    plane.H = H1;
    std::vector<int> firstPlane;
    for (int i = 0; i < 50; ++i) {
        if (i % 5 != 1 && i % 5 != 3) {
            // Score i lives at position 79 - i; for example score 0 is at position 79.
            firstPlane.push_back(79 - i);
        }
    }
    StereoInitializer initializer;
    initializer.config.iterations = 200;
    initializer.thresholdSquared = 25.0;
    OXRandGen::seed(13);
    Matrix3 H;
    ASSERT_TRUE(initializer.calculatePosePROSAC(plane.first, plane.second, scores, plane.weights, H));
    // Only the first plane's pairs are measured, so any fit to the second plane fails the check.
    EXPECT_LT(worstPixelError(plane, H, firstPlane), 0.01);
}

TEST(StereoInitializerHomographyEstimation, SamplersWithoutAHypothesisFail) {
    const NormalizedPlane plane = normalizedPlane(20, 5);
    const std::vector<float> scores(20, 1.0f);
    const Matrix3 sentinel = TooN::Data(1, 2, 3, 4, 5, 6, 7, 8, 9);
    struct Case {
        const char* name;
        std::size_t firstCount;
        std::size_t secondCount;
        std::size_t weightCount;
        std::size_t scoreCount;
        int iterations;
        bool prosacFails;
        bool searchFails;
    };
    const Case cases[] = {
        {"working", 20, 20, 20, 20, 20, false, false},
        {"budget 1", 20, 20, 20, 20, 1, true, false},
        {"no budget", 20, 20, 20, 20, 0, true, true},
        {"three pairs", 3, 3, 3, 3, 20, true, true},
        {"unequal lists", 20, 19, 20, 20, 20, true, true},
        {"weights of another count", 20, 20, 19, 20, 20, true, true},
        {"scores of another count", 20, 20, 20, 19, 20, true, false},
    };
    for (const Case& c : cases) {
        StereoInitializer initializer;
        initializer.config.iterations = c.iterations;
        initializer.thresholdSquared = 25.0;
        const Points first = entries(plane.first, c.firstCount);
        const Points second = entries(plane.second, c.secondCount);
        const WeightingMatrices weights(c.weightCount, plane.weights[0]);
        const std::vector<float> someScores(scores.begin(), scores.begin() + static_cast<std::ptrdiff_t>(c.scoreCount));
        Matrix3 H = sentinel;
        EXPECT_EQ(initializer.calculatePosePROSAC(first, second, someScores, weights, H), !c.prosacFails) << c.name;
        H = sentinel;
        EXPECT_EQ(initializer.calculatePoseMLESAC(first, second, weights, H), !c.searchFails) << c.name;
        // H is checked for being untouched only after MLESAC failures.
        if (c.searchFails) {
            for (int k = 0; k < 9; ++k) {
                EXPECT_EQ(H(k / 3, k % 3), sentinel(k / 3, k % 3)) << c.name;
            }
        }
    }
}

TEST(StereoInitializerHomographyEstimation, NoInlierFailsAndKeepsWhatWasAppended) {
    const NormalizedPlane plane = normalizedPlane(12, 6);
    StereoInitializer initializer;
    // 0.0 makes every pair fail the inlier test.
    initializer.thresholdSquared = 0.0;  // no error lies below 0
    OXRandGen::seed(8);
    // The 42 is already in the list; the call appends to the list rather than clearing it, so
    // after a failure it must still hold exactly the 42.
    std::vector<int> inliers = {42};
    Matrix3 H;
    EXPECT_FALSE(initializer.calcHomographyIntern(plane.first, plane.second, {}, plane.weights, inliers, H));
    EXPECT_EQ(inliers, std::vector<int>({42}));
}

TEST(StereoInitializerHomographyRefinement, StepsConvergeOnTheInliersAndIgnoreAFarOne) {
    NormalizedPlane plane = normalizedPlane(40, 7);
    // Correspondence 3 is 15 px off: the robust weights leave it out.
    plane.second[3].x += 15.0f / test::kTwoViewFocal;
    std::vector<int> all(40);
    for (int i = 0; i < 40; ++i) {
        all[static_cast<std::size_t>(i)] = i;
    }
    std::vector<int> exact = all;
    // Removes index 3, the moved pair, leaving the 39 exact ones.
    exact.erase(exact.begin() + 3);

    Matrix3 H = plane.H;
    H(0, 1) += 0.03f;
    H(1, 2) -= 0.04f;
    H(2, 0) += 0.05f;
    // Makes sure the perturbation really starts more than 5 px off, so the convergence check below
    // means something.
    ASSERT_GT(worstPixelError(plane, H, exact), 5.0);
    for (int step = 0; step < 5; ++step) {
        // All 40 indices are passed, including the outlier, and every one of the five steps must
        // succeed.
        ASSERT_TRUE(StereoInitializer::refineHomography(plane.first, plane.second, plane.weights, H, all));
    }
    EXPECT_LT(worstPixelError(plane, H, exact), 0.01);
}

TEST(StereoInitializerHomographyRefinement, ZeroResidualsOrIndicesOutsideTheListsChangeNothing) {
    const NormalizedPlane plane = normalizedPlane(8, 8);
    const Matrix3 identity = TooN::Identity;
    Matrix3 H = identity;
    // Every correspondence maps onto itself under the identity: no residual, no step.
    ASSERT_TRUE(StereoInitializer::refineHomography(plane.first, plane.first, plane.weights, H, {0, 1, 2, 3, 4}));
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(H(k / 3, k % 3), identity(k / 3, k % 3));
    }
    // Index 8 is one past the end of eight pairs, and -1 is negative; both must be rejected.
    for (const std::vector<int>& indices : {std::vector<int>{0, 8}, std::vector<int>{-1, 2}}) {
        EXPECT_FALSE(StereoInitializer::refineHomography(plane.first, plane.second, plane.weights, H, indices));
    }
    // Seven second points against eight first points is rejected, even for index 0.
    EXPECT_FALSE(StereoInitializer::refineHomography(plane.first, entries(plane.second, 7), plane.weights, H, {0}));
    for (int k = 0; k < 9; ++k) {
        EXPECT_EQ(H(k / 3, k % 3), identity(k / 3, k % 3));
    }
}

TEST(StereoInitializerHomographySubset, DrawsDistinctMatchesFromThePool) {
    std::vector<MatchPoint> matches(10);
    for (int i = 0; i < 10; ++i) {
        // Match i stores i in firstPoint.x and in secondPoint.y, so both outputs reveal which
        // match was drawn and whether the pair stayed together.
        matches[static_cast<std::size_t>(i)].firstPoint = Point2d_<float>(static_cast<float>(i), 0.0f);
        matches[static_cast<std::size_t>(i)].secondPoint = Point2d_<float>(0.0f, static_cast<float>(i));
    }
    OXRandGen::seed(9);
    for (int round = 0; round < 50; ++round) {
        for (const int k : {3, 4, 6, 10}) {
            // second starts non-empty but must end with exactly k entries, so the function
            // replaces its output rather than appending.
            Points second = {{-1.0f, -1.0f}};
            Points first;
            // Draws only from the first pool matches; for k = 10 the pool is all ten, so every
            // draw is a permutation.
            const int pool = std::max(k, 6);
            ASSERT_TRUE(getPointSubset(second, first, matches, pool, k));
            ASSERT_EQ(second.size(), static_cast<std::size_t>(k));
            ASSERT_EQ(first.size(), static_cast<std::size_t>(k));
            std::set<int> drawn;
            for (int j = 0; j < k; ++j) {
                const int index = static_cast<int>(first[static_cast<std::size_t>(j)].x);
                EXPECT_LT(index, pool);
                EXPECT_EQ(second[static_cast<std::size_t>(j)].y, first[static_cast<std::size_t>(j)].x);
                drawn.insert(index);
            }
            // k distinct indices means no match was drawn twice.
            EXPECT_EQ(drawn.size(), static_cast<std::size_t>(k));
        }
    }

    struct Case {
        int pool;
        int k;
        bool result;
    };
    for (const Case& c : {Case{5, 0, true}, Case{0, 0, true}, Case{5, -1, false}, Case{3, 4, false},
                          Case{11, 4, false}}) {
        OXRandGen::seed(10);
        Points second = {{1.0f, 1.0f}};
        Points first = {{1.0f, 1.0f}};
        EXPECT_EQ(getPointSubset(second, first, matches, c.pool, c.k), c.result) << c.pool << ", " << c.k;
        // None of these cases may consume a random value.
        EXPECT_FALSE(drewSinceSeed(10)) << c.pool << ", " << c.k;
        // On success the outputs are emptied; on failure they keep their single prior entry.
        EXPECT_EQ(first.size(), c.result ? 0u : 1u) << c.pool << ", " << c.k;
    }
}

}  // namespace
}  // namespace keldra
