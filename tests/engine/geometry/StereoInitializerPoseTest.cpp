/*
 * Checks the plane-homography side of StereoInitializer: splitting a homography into pose
 * candidates, ranking candidates by how many inlier points they place in front of the plane or by
 * their summed reprojection error, and the full calculatePose estimate on synthetic two-view plane
 * scenes. The decomposition tests build homographies from known poses through
 * calculateHomographyFromSE3. The filter tests hand-build candidates with candidateAt, and a
 * candidate's distance doubles as a label that shows which one was sorted first. The pose tests
 * reseed OXRandGen before each estimate so that runs compared bit for bit draw the same samples.
 * After a call they read the estimator's public fields: threshold, decompositions and both
 * homographies.
 */
#include "engine/camera/CameraModel.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/foundation/PlanarGeometry.h"
#include "engine/geometry/StereoInitializer.h"
#include "tests/engine/geometry/support/TwoViewScene.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Matrix3 = StereoInitializer::Matrix3;
using Points = StereoInitializer::Points;
using test::poseDifference;

// Builds a candidate on the plane with normal (0, 0, 1) at the given distance. The visibility
// tests vary only the distance. The reprojection tests vary the pose and read the distance back as
// a label for which candidate ended up first.
HomographyHelper candidateAt(double distance, const TooN::SE3<float>& pose = TooN::SE3<float>()) {
    HomographyHelper candidate;
    candidate.distance = distance;
    candidate.normal = TooN::makeVector(0.0f, 0.0f, 1.0f);
    candidate.pose = pose;
    return candidate;
}

// Any nonzero multiple of the identity, a negative one included, is a homography with no motion.
// The list holds three entries beforehand and must be replaced by one candidate with the identity
// pose, zero distance and a zero z component of the normal.
TEST(StereoInitializerDecomposition, EqualSingularValuesGiveOneCandidateWithoutMotion) {
    for (const float scale : {1.0f, 2.0f, -0.5f}) {
        const Matrix3 H = scale * Matrix3(TooN::Identity);
        std::vector<HomographyHelper> candidates(3);
        StereoInitializer::decomposeHomography(H, candidates);
        ASSERT_EQ(candidates.size(), 1u) << "scale " << scale;
        EXPECT_LT(poseDifference(candidates[0].pose, TooN::SE3<float>()), 1e-6f) << "scale " << scale;
        EXPECT_EQ(candidates[0].distance, 0.0);
        EXPECT_EQ(candidates[0].normal[2], 0.0f);
        EXPECT_GT(candidates[0].rotationPrime(2, 2), 0.0f);
    }
}

// Each of the four plane poses is turned into its homography and scaled by positive and negative
// factors. Decomposition must give eight candidates. Each must rebuild the scaled homography as R
// + t n^T up to a single factor, and one must be the true pose within 1e-4.
TEST(StereoInitializerDecomposition, EightCandidatesHoldTheMotionOfAnyScaleOfTheHomography) {
    for (const TooN::SE3<float>& pose : test::fourPlanePoses()) {
        Matrix3 planeH;
        StereoInitializer::calculateHomographyFromSE3(pose, planeH);
        for (const float scale : {1.0f, 0.52f, -0.52f, 2.0f}) {
            std::vector<HomographyHelper> candidates;
            StereoInitializer::decomposeHomography(scale * planeH, candidates);
            ASSERT_EQ(candidates.size(), 8u) << "scale " << scale;
            float closest = std::numeric_limits<float>::max();
            for (const HomographyHelper& candidate : candidates) {
                closest = std::min(closest, poseDifference(candidate.pose, pose));
                // Every candidate explains H: R + t n^T / d up to H's scale.
                const TooN::Matrix<3, 3, float> rebuilt =
                    candidate.pose.get_rotation().get_matrix() +
                    (candidate.pose.get_translation().as_col() * candidate.normal.as_row());
                // The (1, 1) entry fixes that factor. With scale 2 and a candidate whose R + t n^T
                // equals planeH, ratio is 2, and every entry must then match once multiplied by
                // it.
                const float ratio = (scale * planeH)(1, 1) / rebuilt(1, 1);
                for (int k = 0; k < 9; ++k) {
                    // k walks the nine entries row by row; for example, k = 5 is row 1, column 2.
                    EXPECT_NEAR(rebuilt(k / 3, k % 3) * ratio, (scale * planeH)(k / 3, k % 3), 2e-4f);
                }
            }
            // Only the best of the eight must match the true pose; the other seven need only
            // rebuild the homography.
            EXPECT_LT(closest, 1e-4f) << "scale " << scale;
        }
    }
}

// A single NaN or infinite entry must clear the list, which holds two stale candidates beforehand.
TEST(StereoInitializerDecomposition, EntriesOrAnglesThatAreNotFiniteGiveNoCandidate) {
    for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
        Matrix3 H = TooN::Identity;
        H(1, 2) = bad;
        std::vector<HomographyHelper> candidates(2);
        StereoInitializer::decomposeHomography(H, candidates);
        EXPECT_TRUE(candidates.empty());
    }
    // Rank one: the middle singular value is 0, and no angle has a finite sine.
    std::vector<HomographyHelper> candidates;
    StereoInitializer::decomposeHomography(Matrix3(TooN::Data(1, 0, 0, 0, 0, 0, 0, 0, 0)), candidates);
    EXPECT_TRUE(candidates.empty());
}

TEST(StereoInitializerVisibility, AQuotientCountsFromOneAndOnlyWhenFiniteAndInRange) {
    // Under the identity both tests read 1 at every point of the plane z = 1, so the quotient is
    // 1 / d.
    const Points points = {{0.1f, 0.2f}, {-0.3f, 0.4f}};
    const std::vector<int> inliers = {0, 1};
    struct Case {
        const char* name;
        double distance;
        int visible;
    };
    // Each distance is chosen for its quotient 1 / d. 1 / 0.9 gives 0.9, just below the lower
    // bound of 1, so no point counts. 1 gives exactly 1, which counts. 1e-12 gives 1e12, past
    // 2^31. A distance of 0 gives an infinite quotient.
    const Case cases[] = {
        {"quotient 0.9", 1.0 / 0.9, 0},
        {"quotient 1.0", 1.0, 2},
        {"quotient 2", 0.5, 2},
        {"negative", -1.0, 0},
        {"beyond 2^31", 1e-12, 0},
        {"infinite", 0.0, 0},
    };
    // The same table must hold whichever of the two tests is selected.
    for (const bool normalTest : {false, true}) {
        for (const Case& c : cases) {
            std::vector<HomographyHelper> candidates = {candidateAt(c.distance)};
            ASSERT_TRUE(StereoInitializer::filterHomographies(points, candidates, inliers, TooN::Identity, normalTest));
            // The score is minus the count of visible points, so both points passing gives -2.
            EXPECT_EQ(candidates[0].score, -c.visible) << c.name << ", normal test " << normalTest;
        }
    }
}

TEST(StereoInitializerVisibility, CandidatesSortByTheMostVisiblePointsFirst) {
    const Points points = {{0.0f, 0.0f}, {0.5f, 0.0f}, {-0.5f, 0.0f}};
    // The normal test with n = (1, 0, 1): quotients (1 + x) / d.
    std::vector<HomographyHelper> candidates;
    // With points at x = 0, 0.5 and -0.5, the quotients are 1 / d, 1.5 / d and 0.5 / d. d = 2
    // gives 0.5, 0.75 and 0.25, so none counts. d = 1 gives 1, 1.5 and 0.5, so two count. d = -1
    // gives only negatives. d = 0.6 gives about 1.67, 2.5 and 0.83, so two count.
    for (const double distance : {2.0, 1.0, -1.0, 0.6}) {
        candidates.push_back(candidateAt(distance));
        candidates.back().normal = TooN::makeVector(1.0f, 0.0f, 1.0f);
    }
    ASSERT_TRUE(StereoInitializer::filterHomographies(points, candidates, {0, 1, 2}, TooN::Identity, true));
    std::vector<int> scores;
    for (const HomographyHelper& candidate : candidates) {
        scores.push_back(candidate.score);
    }
    // Sorting puts the two candidates with two visible points ahead of the two with none.
    EXPECT_EQ(scores, std::vector<int>({-2, -2, 0, 0}));
    // The test does not fix the order among equal scores, so either tied candidate may come first.
    EXPECT_TRUE(candidates[0].distance == 1.0 || candidates[0].distance == 0.6);

    std::vector<HomographyHelper> untouched = {candidateAt(1.0)};
    // An inlier index past the three points, or a negative one, makes the call fail before any
    // score is written, so the candidate keeps score 0.
    EXPECT_FALSE(StereoInitializer::filterHomographies(points, untouched, {0, 3}, TooN::Identity, false));
    EXPECT_FALSE(StereoInitializer::filterHomographies(points, untouched, {-1}, TooN::Identity, false));
    EXPECT_EQ(untouched[0].score, 0);
}

TEST(StereoInitializerReprojection, TheLeastSumWinsTheFirstOfEqualSumsAndPointsBehindCostTenThousand) {
    const Points first = {{0.0f, 0.0f}, {0.2f, -0.1f}};
    // The second view is the first moved 1 along z. Each point (x, y, 1) lands at (x, y, 2) and
    // projects to (x / 2, y / 2), so the shift pose reprojects it with zero error.
    const TooN::SE3<float> shift(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 1.0f));
    Points second;
    for (const auto& p : first) {
        const TooN::Vector<3, float> q = shift * TooN::makeVector(p.x, p.y, 1.0f);
        second.emplace_back(q[0] / q[2], q[1] / q[2]);
    }
    // Moving by -1 along z puts each point at depth 0, which the cases expect to cost 10000
    // apiece.
    const TooN::SE3<float> behind(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, -1.0f));
    // 30 units off on x: 2 x 900, still below the 2 x 10000 of the points behind.
    const TooN::SE3<float> far(TooN::SO3<float>(), TooN::makeVector(60.0f, 0.0f, 1.0f));
    struct Case {
        const char* name;
        std::vector<HomographyHelper> candidates;
        std::vector<int> inliers;
        double chosen;
    };
    // The chosen candidate is named by its distance. The least sum wins. Of two equal zero sums,
    // the first in the list wins. 1800 from far beats 20000 from behind. With no inliers every sum
    // is zero, so the first candidate stays first.
    const std::vector<Case> cases = {
        {"least sum", {candidateAt(1.0, behind), candidateAt(2.0, shift), candidateAt(3.0, far)}, {0, 1}, 2.0},
        {"equal sums", {candidateAt(1.0, far), candidateAt(2.0, shift), candidateAt(3.0, shift)}, {0, 1}, 2.0},
        {"behind loses to far", {candidateAt(1.0, behind), candidateAt(2.0, far)}, {0, 1}, 2.0},
        {"no inliers", {candidateAt(1.0, far), candidateAt(2.0, shift)}, {}, 1.0},
    };
    // Each Case is taken by copy because the call reorders and scores the candidates it is given.
    for (Case c : cases) {
        ASSERT_TRUE(StereoInitializer::filterHomographiesReprojection(first, second, c.candidates, c.inliers))
            << c.name;
        EXPECT_EQ(c.candidates[0].distance, c.chosen) << c.name;
        // The winner is marked with score -1 and every other candidate with 1.
        EXPECT_EQ(c.candidates[0].score, -1) << c.name;
        for (std::size_t k = 1; k < c.candidates.size(); ++k) {
            EXPECT_EQ(c.candidates[k].score, 1) << c.name;
        }
    }
    std::vector<HomographyHelper> none;
    // An empty candidate list succeeds and stays empty.
    EXPECT_TRUE(StereoInitializer::filterHomographiesReprojection(first, second, none, {0, 1}));
    EXPECT_TRUE(none.empty());
    std::vector<HomographyHelper> untouched = {candidateAt(1.0), candidateAt(2.0)};
    // Index 2 is past both two-point lists. A second list of one point fails even though index 0
    // lies in both. Neither failure scores the candidates.
    EXPECT_FALSE(StereoInitializer::filterHomographiesReprojection(first, second, untouched, {2}));
    EXPECT_FALSE(StereoInitializer::filterHomographiesReprojection(first, {second[0]}, untouched, {0}));
    EXPECT_EQ(untouched[0].score, 0);
}

// 72 correspondences of which 12 are moved 40 to 80 px in the camera image, one of them by
// (30, -30) px, whose components cancel in a sum.
test::PlaneScene sceneWithOutliers(const TooN::SE3<float>& pose, unsigned seed) {
    // Point 0 and every sixth point from 6 to 66 are moved, 12 outliers in all.
    test::PlaneScene scene = test::makePlaneScene(pose, 72, seed);
    test::moveInCamera(scene, 0, 30.0f, -30.0f);
    for (int i = 6; i < 72; i += 6) {
        // The length is 40 + 4 (i mod 11): i = 6 gives 64, i = 66 gives 40, and no i goes past 80.
        const float length = 40.0f + 4.0f * static_cast<float>(i % 11);
        // The direction turns 0.7 radians per index, so the outliers share no common shift.
        const float angle = 0.7f * static_cast<float>(i);
        test::moveInCamera(scene, i, length * std::cos(angle), length * std::sin(angle));
    }
    return scene;
}

TEST(StereoInitializerRelativePose, APlaneSeenFromFourPosesGivesThePoseAndTheExactInliers) {
    int poseIndex = 0;
    for (const TooN::SE3<float>& truth : test::fourPlanePoses()) {
        // Each pose gets its own scene seed, so the outliers differ from pose to pose.
        const test::PlaneScene scene = sceneWithOutliers(truth, 10u + static_cast<unsigned>(poseIndex));
        std::vector<float> scores(72);
        // Because 37 and 72 share no factor, (37 i) mod 72 is a permutation of 0 to 71. Every
        // point therefore gets a distinct score.
        for (std::size_t i = 0; i < 72; ++i) {
            scores[i] = static_cast<float>((i * 37) % 72);
        }
        for (const bool prosac : {false, true}) {
            const std::string what = "pose " + std::to_string(poseIndex) + (prosac ? ", PROSAC" : ", random samples");
            PoseConfig config = scene.config;
            config.useProsac = prosac;
            // The generator is reseeded before each run, so each pose and sampling mode draws a
            // fixed sample sequence.
            OXRandGen::seed(static_cast<std::uint32_t>(100 + poseIndex));
            StereoInitializer initializer;
            // The mask starts with stale values to show it is replaced, not appended to. It must
            // come out equal to the scene's exact inlier flags.
            std::vector<int> mask = {7, 7};
            TooN::SE3<float> pose;
            ASSERT_TRUE(initializer.calculatePose(scene.reference, scene.camera, scores, mask, pose, false, config))
                << what;
            EXPECT_LT(poseDifference(pose, truth), 2e-3f) << what;
            EXPECT_EQ(mask, scene.exact) << what;

            // 25 is the square of a threshold of 5. After the call the estimator keeps the config
            // it was given and holds one decomposition, the chosen one, equal to the returned
            // pose.
            EXPECT_EQ(initializer.thresholdSquared, 25.0) << what;
            EXPECT_EQ(initializer.config.useProsac, prosac) << what;
            ASSERT_EQ(initializer.decompositions.size(), 1u) << what;
            EXPECT_EQ(poseDifference(initializer.chosenDecomposition.pose, pose), 0.0f) << what;
            EXPECT_GT(getDeterminant(initializer.normalizedHomography), 0.0f) << what;
            // The de-normalised homography maps reference pixels into the camera image, in the
            // units of the camera matrix.
            CameraModel_<float> camera;
            camera.setupCameraWithMetadata(640, 480, config.metadata);
            // The scene's camera matrix: focal length 640 on both axes and the scene's principal
            // point.
            const Matrix3 toPixels = TooN::Data(640.0f, 0.0f, test::kTwoViewCx, 0.0f, 640.0f, test::kTwoViewCy,
                                                0.0f, 0.0f, 1.0f);
            const Matrix3 pixelH = toPixels * initializer.denormalizedHomography;
            // Every seventh point from index 1 is checked, and the moved ones, whose exact flag is
            // 0, are skipped. Each mapped pixel must land within 0.05 px of its camera pixel.
            for (std::size_t i = 1; i < 72; i += 7) {
                if (scene.exact[i] == 0) {
                    continue;
                }
                TooN::Vector<2, float> mapped;
                transformPoint(pixelH, TooN::makeVector(scene.reference[i].x, scene.reference[i].y), mapped);
                EXPECT_NEAR(mapped[0], scene.camera[i].x, 0.05f) << what;
                EXPECT_NEAR(mapped[1], scene.camera[i].y, 0.05f) << what;
            }
        }
        ++poseIndex;
    }
}

TEST(StereoInitializerRelativePose, NormalizedPointsAndTooNListsGiveTheSamePose) {
    const TooN::SE3<float> truth = test::fourPlanePoses()[1];
    const test::PlaneScene scene = sceneWithOutliers(truth, 20);
    CameraModel_<float> camera;
    camera.setupCameraWithMetadata(640, 480, scene.config.metadata);
    Points first;
    Points second;
    StereoInitializer::WeightingMatrices weights;
    // normalizePoints produces the lists the estimator takes when its normalized flag is set. The
    // three input forms can then be compared on the same correspondences.
    StereoInitializer::normalizePoints(camera, scene.reference, scene.camera, first, second, weights, scene.config);

    const auto vectors = [](const Points& points) {
        std::vector<TooN::Vector<2, float>> out;
        for (const Point2d_<float>& p : points) {
            out.push_back(TooN::makeVector(p.x, p.y));
        }
        return out;
    };
    // The same draws for every run.
    const auto estimate = [&scene](const auto& points1, const auto& points2, bool normalized,
                                   std::vector<int>& mask) {
        OXRandGen::seed(21);
        StereoInitializer initializer;
        TooN::SE3<float> pose;
        // Every run passes an empty score list, so the runs differ only in how the points are
        // given.
        EXPECT_TRUE(initializer.calculatePose(points1, points2, {}, mask, pose, normalized, scene.config));
        return pose;
    };

    std::vector<int> pixelMask;
    // The pixel estimate is the reference that the other forms must match bit for bit.
    const TooN::SE3<float> pixelPose = estimate(scene.reference, scene.camera, false, pixelMask);
    EXPECT_EQ(pixelMask, scene.exact);

    std::vector<int> vectorMask;
    EXPECT_EQ(poseDifference(estimate(vectors(scene.reference), vectors(scene.camera), false, vectorMask), pixelPose),
              0.0f);
    EXPECT_EQ(vectorMask, pixelMask);

    std::vector<int> normalizedMask;
    EXPECT_EQ(poseDifference(estimate(first, second, true, normalizedMask), pixelPose), 0.0f);
    EXPECT_EQ(normalizedMask, pixelMask);

    // A longer second list is read only as far as the first goes.
    std::vector<TooN::Vector<2, float>> longer = vectors(second);
    longer.push_back(TooN::makeVector(5.0f, -5.0f));
    std::vector<int> longerMask;
    EXPECT_EQ(poseDifference(estimate(vectors(first), longer, true, longerMask), pixelPose), 0.0f);
    EXPECT_EQ(longerMask, pixelMask);
}

TEST(StereoInitializerRelativePose, FailuresLeaveThePoseAndZeroTheMask) {
    // Twelve correspondences with no moved points, so each failure comes from its case alone.
    const test::PlaneScene scene = test::makePlaneScene(test::fourPlanePoses()[2], 12, 30);
    const TooN::SE3<float> before(TooN::SO3<float>(TooN::makeVector(0.1f, 0.0f, 0.0f)),
                                  TooN::makeVector(1.0f, 2.0f, 3.0f));
    struct Case {
        const char* name;
        std::size_t firstCount;
        std::size_t secondCount;
        int iterations;
        bool normalized;
    };
    // Three pairs are fewer than the four a homography needs. An iteration budget of 0 allows no
    // sample. Normalised lists of 12 and 11 points must be refused.
    const Case cases[] = {
        {"three pairs", 3, 3, 20, false},
        {"no budget", 12, 12, 0, false},
        {"unequal normalised lists", 12, 11, 20, true},
    };
    for (const Case& c : cases) {
        PoseConfig config = scene.config;
        config.iterations = c.iterations;
        StereoInitializer initializer;
        std::vector<int> mask = {5};
        TooN::SE3<float> pose = before;
        EXPECT_FALSE(initializer.calculatePose(
            Points(scene.reference.begin(), scene.reference.begin() + static_cast<std::ptrdiff_t>(c.firstCount)),
            Points(scene.camera.begin(), scene.camera.begin() + static_cast<std::ptrdiff_t>(c.secondCount)), {}, mask,
            pose, c.normalized, config))
            << c.name;
        // Every failure resizes the mask to one zero per first-list point and leaves the pose as
        // it was.
        EXPECT_EQ(mask, std::vector<int>(c.firstCount, 0)) << c.name;
        EXPECT_EQ(poseDifference(pose, before), 0.0f) << c.name;
    }

    // Pixels of a second list shorter than the first cannot be normalised.
    StereoInitializer initializer;
    std::vector<int> mask;
    TooN::SE3<float> pose;
    EXPECT_THROW(initializer.calculatePose(scene.reference, Points(scene.camera.begin(), scene.camera.end() - 1), {},
                                           mask, pose, false, scene.config),
                 std::out_of_range);
}

// An estimator kept from call to call reuses its working lists: after a larger scene went
// through it, an estimate allocates nothing and gives, bit for bit, what a fresh estimator gives
// from the same draws, on every path (random samples and PROSAC, pixels, normalised points and
// TooN lists; a camera calibrated at the image size and at twice it).
TEST(StereoInitializerRelativePose, AKeptEstimatorAllocatesNothingAndMatchesAFreshOne) {
    const test::PlaneScene scene = sceneWithOutliers(test::fourPlanePoses()[1], 30);
    // The larger scene, 120 points, is run through the kept estimator first, so its working lists
    // grow past what the 72-point scene needs.
    const test::PlaneScene larger = test::makePlaneScene(test::fourPlanePoses()[3], 120, 31);
    std::vector<float> scores(72);
    for (std::size_t i = 0; i < 72; ++i) {
        scores[i] = static_cast<float>((i * 37) % 72);
    }
    std::vector<float> largerScores = scores;
    // The first 72 scores keep the permutation; the 48 extra points of the larger scene get 1.
    largerScores.resize(larger.reference.size(), 1.0f);
    std::vector<TooN::Vector<2, float>> reference;
    std::vector<TooN::Vector<2, float>> camera;
    for (std::size_t i = 0; i < scene.reference.size(); ++i) {
        reference.push_back(TooN::makeVector(scene.reference[i].x, scene.reference[i].y));
        camera.push_back(TooN::makeVector(scene.camera[i].x, scene.camera[i].y));
    }
    PoseConfig calibratedLarger = scene.config;
    // Same intrinsics, declared for a 1280 x 960 image, twice the 640 x 480 of the scene.
    calibratedLarger.metadata = ovrix::sdk::ColorCameraFrameMetadata(
        scene.config.metadata.getIntrinsicsCalibration(), ovrix::sdk::Size<int>{1280, 960},
        ovrix::sdk::CameraPosition::Back, ovrix::sdk::ColorSpace::Rgb, 1);
    struct Case {
        const char* name;
        bool prosac;
        bool tooN;
        const PoseConfig* config;
    };
    const Case cases[] = {
        {"random samples", false, false, &scene.config},
        {"PROSAC", true, false, &scene.config},
        {"TooN lists", false, true, &scene.config},
        {"calibrated at twice the size", true, true, &calibratedLarger},
    };
    for (const Case& c : cases) {
        PoseConfig config = *c.config;
        config.useProsac = c.prosac;
        // Reseeding inside estimate gives the fresh and kept estimators identical draws.
        const auto estimate = [&](StereoInitializer& initializer, std::vector<int>& mask, TooN::SE3<float>& pose) {
            OXRandGen::seed(41);
            return c.tooN ? initializer.calculatePose(reference, camera, scores, mask, pose, false, config)
                          : initializer.calculatePose(scene.reference, scene.camera, scores, mask, pose, false, config);
        };
        StereoInitializer fresh;
        std::vector<int> freshMask;
        TooN::SE3<float> freshPose;
        ASSERT_TRUE(estimate(fresh, freshMask, freshPose)) << c.name;

        StereoInitializer kept;
        std::vector<int> keptMask;
        TooN::SE3<float> keptPose;
        PoseConfig largerConfig = larger.config;
        largerConfig.useProsac = c.prosac;
        // The result of the larger run is not checked; the run only grows the lists.
        kept.calculatePose(larger.reference, larger.camera, largerScores, keptMask, keptPose, false, largerConfig);
        // One uncounted run on the scene itself comes before the counted one, so the counter sees
        // a repeat of the same work.
        estimate(kept, keptMask, keptPose);
        long allocations = 0;
        bool found = false;
        {
            // The counter counts only while it is in scope, so the block holds just the estimate.
            ovrix::test::AllocationCounter counter;
            found = estimate(kept, keptMask, keptPose);
            allocations = counter.count();
        }
        EXPECT_TRUE(found) << c.name;
        EXPECT_EQ(allocations, 0) << c.name;
        EXPECT_EQ(keptMask, freshMask) << c.name;
        EXPECT_EQ(poseDifference(keptPose, freshPose), 0.0f) << c.name;
        // Both homographies must equal the fresh estimator's entry for entry, exactly.
        for (int k = 0; k < 9; ++k) {
            EXPECT_EQ(kept.normalizedHomography(k / 3, k % 3), fresh.normalizedHomography(k / 3, k % 3)) << c.name;
            EXPECT_EQ(kept.denormalizedHomography(k / 3, k % 3), fresh.denormalizedHomography(k / 3, k % 3))
                << c.name;
        }
    }
}

}  // namespace
}  // namespace keldra
