/*
 * Checks MEstimator's robust pose estimation on synthetic scenes from TrackedPointScene. It covers
 * recovery of the true pose and inlier flags, points that must not affect the step, and the
 * zero-iteration and no-point cases. It also checks that computePose matches, bit for bit, a
 * hand-written loop of projectPoint, calcJacobian and updatePose. Its pose stays within rounding
 * of a reference that sums the normal equations with TooN::WLS in double precision. The UpdatePose
 * fixture hand-sets projections and unit Jacobians so that weights and steps can be worked out
 * exactly. Every stepped loop projects found points, then builds Jacobians, then calls updatePose
 * with a scale of 0 for six iterations and 8 after.
 */
#include "engine/estimation/MEstimator.h"

#include "engine/map/KeyFrame.h"
#include "engine/tracking_point/TrackingPoint.h"
#include "tests/engine/support/TrackedPointScene.h"

#include <TooN/wls.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::TrackedPointScene;

// Uses exact equality on all nine rotation entries and three translation entries, so only
// bit-identical poses pass, not poses that agree within rounding.
void expectSamePose(const TooN::SE3<float>& a, const TooN::SE3<float>& b) {
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(a.get_translation()[r], b.get_translation()[r]);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(a.get_rotation().get_matrix()(r, c), b.get_rotation().get_matrix()(r, c));
        }
    }
}

TEST(MEstimator, RecoversThePoseAndFlagsTheMovedPoints) {
    TrackedPointScene scene({});
    MEstimator estimator;
    TooN::SE3<float> pose = scene.startPose();
    // Guards that the start pose is off by more than 0.05 in rotation, so ending under 2e-3 shows
    // that the estimator actually moved the pose.
    ASSERT_GT(TrackedPointScene::rotationError(pose, scene.truePose), 0.05f);
    PoseResult result;
    EXPECT_TRUE(estimator.estimatePose(scene.keyframe, scene.points, pose, result));

    EXPECT_LT(TrackedPointScene::rotationError(pose, scene.truePose), 2e-3f);
    EXPECT_LT(TrackedPointScene::translationError(pose, scene.truePose), 5e-3f);
    for (std::size_t i = 0; i < scene.points.size(); ++i) {
        SCOPED_TRACE(i);
        // A moved point must end with both flags cleared, and a kept point with both set, so
        // estimatePose also resets `found` for the points it rejects.
        EXPECT_EQ(scene.points[i]->isInlier, !scene.moved[i]);
        EXPECT_EQ(scene.points[i]->found, !scene.moved[i]);
    }
    // The default scene has 44 points; these counts and the ratio imply that 4 of them are moved.
    EXPECT_EQ(result.inlierCount, 40);
    EXPECT_EQ(result.inliers.size(), 40u);
    EXPECT_NEAR(result.inlierRatio, 40.0 / 44.0, 1e-6);
    // Errors of 0.3 pixels per axis and level.
    EXPECT_LT(result.inlierError, 0.5f);
    // Moved points land far from their projections, so the mean error of the rejected set exceeds
    // 1000 while the inliers stay under 0.5.
    EXPECT_GT(result.outlierError, 1000.0f);
}

TEST(MEstimator, PointsOutOfTheStepChangeNothing) {
    // Points not found, and a found point behind the camera (no projection to step from), leave
    // the pose exactly as the other points put it.
    TrackedPointScene reference({});
    MEstimator estimator;
    TooN::SE3<float> expected = reference.startPose();
    PoseResult referenceResult;
    // Reference estimate on the same scene without extra points; the second run must reproduce its
    // pose exactly.
    estimator.estimatePose(reference.keyframe, reference.points, expected, referenceResult);

    TrackedPointScene scene({});
    // Six points that are not found, appended after the 44 scene points, at depth 4 in front of
    // the camera.
    for (int i = 0; i < 6; ++i) {
        scene.addPointNotFound(TooN::makeVector(0.1f * static_cast<float>(i), 0.0f, 4.0f));
    }
    // A point at z = -4, marked found by hand: it is found but cannot be projected, so it must be
    // left out of the step.
    TrackingPoint* behind = scene.addPointNotFound(TooN::makeVector(0.0f, 0.0f, -4.0f));
    behind->found = true;
    TooN::SE3<float> pose = scene.startPose();
    PoseResult result;
    estimator.estimatePose(scene.keyframe, scene.points, pose, result);

    expectSamePose(pose, expected);
    // Index 44 is the first appended point; all seven must end neither inlier nor found.
    for (std::size_t i = 44; i < scene.points.size(); ++i) {
        EXPECT_FALSE(scene.points[i]->isInlier);
        EXPECT_FALSE(scene.points[i]->found);
    }
    EXPECT_EQ(result.inlierCount, referenceResult.inlierCount);
    // 40 inliers over 51 points: the ratio counts every point in the list, including those that
    // were never found.
    EXPECT_NEAR(result.inlierRatio, 40.0 / 51.0, 1e-6);
}

TEST(MEstimator, ZeroIterationsOrNoFoundPointLeaveThePose) {
    TrackedPointScene scene({});
    MEstimator estimator;
    const TooN::SE3<float> start = scene.startPose();
    TooN::SE3<float> pose = start;
    std::vector<bool> mask;
    // With 0 iterations, computePose must leave the pose exactly as given.
    estimator.computePose(scene.keyframe, scene.points, mask, pose, 0);
    expectSamePose(pose, start);

    for (TrackingPoint* point : scene.points) {
        point->found = false;
    }
    // scaleFactorsEnabled must read true again after estimatePose, even though scale factors were
    // switched off just before the call.
    estimator.useScaleFactors(false);
    PoseResult result;
    EXPECT_TRUE(estimator.estimatePose(scene.keyframe, scene.points, pose, result));
    expectSamePose(pose, start);
    EXPECT_EQ(result.inlierCount, 0);
    // With no found point, estimatePose still returns true, leaves the pose untouched and reports
    // kNoError as the mean error.
    EXPECT_EQ(result.meanError, PoseResult::kNoError);
    EXPECT_TRUE(estimator.scaleFactorsEnabled);
}

// A point type with a projection of its own: the base projection, a quarter pixel to the right.
class ShiftedProjectionPoint : public TrackingPoint {
public:
    // Calls the base projection and then shifts only the x pixel by 0.25. Visibility stays as the
    // base computed it, so computePose must call this override rather than project on its own.
    bool projectPoint(const TooN::SE3<float>& pose, const CameraModel_<float>& camera) override {
        const bool visible = TrackingPoint::projectPoint(pose, camera);
        pixProjected[0] += 0.25f;
        return visible;
    }
};

// One configuration of the batched-versus-stepped comparison; both scenes of a case get the same
// edits, so their points line up index by index.
struct StepCase {
    std::string name;
    // Passed to TrackedPointScene::Settings; the case names label values 0 to 3.
    int cameraMode;
    bool planar;
    bool pointsOutOfTheStep;  // points not found and a found point behind the camera
    bool ownProjections;      // points of a type that projects in its own way
    bool unevenLevel;         // a level whose factors are no powers of two
};

// Applies the case's edits to the scene and estimates from its start pose. With byPublicSteps
// false it calls computePose once. With it true it runs the same iterations by hand through the
// public steps and fills `mask` as updatePose writes it.
TooN::SE3<float> estimateOf(const StepCase& c, TrackedPointScene& scene, std::vector<bool>& mask,
                            bool byPublicSteps) {
    if (c.pointsOutOfTheStep) {
        for (int i = 0; i < 3; ++i) {
            scene.addPointNotFound(TooN::makeVector(0.1f * static_cast<float>(i), 0.0f, 4.0f));
        }
        // This point is found but lies behind the camera, so projectPoint should report it as not
        // visible.
        scene.addPointNotFound(TooN::makeVector(0.0f, 0.0f, -4.0f))->found = true;
    }
    if (c.ownProjections) {
        // The first eight points are copied with their found pixel shifted 0.25 to the right. This
        // matches the override's shifted projection, so the copies fit the true pose. Their levels
        // alternate between 0 and 1.
        for (std::size_t i = 0; i < 8; ++i) {
            auto point = std::make_unique<ShiftedProjectionPoint>();
            point->worldPos = scene.points[i]->worldPos;
            point->pixFound = scene.points[i]->pixFound + TooN::makeVector(0.25f, 0.0f);
            point->sceneLevel = static_cast<std::int32_t>(i % 2);
            point->found = true;
            // `points` holds raw pointers; `owned` keeps each copy alive for as long as the scene
            // lives.
            scene.points.push_back(point.get());
            scene.owned.push_back(std::move(point));
        }
    }
    if (c.unevenLevel) {
        // Level 1 gets factors of 1.5 and 3 instead of powers of two, so the division by factors
        // cannot be an exact shift.
        scene.keyframe->levels[1].scaleFactors = TooN::makeVector(1.5f, 3.0f);
    }
    MEstimator estimator;
    TooN::SE3<float> pose = scene.startPose();
    if (!byPublicSteps) {
        estimator.computePose(scene.keyframe, scene.points, mask, pose, estimator.iterationCount);
        return pose;
    }
    // Starts the mask as one false bit per point; updatePose overwrites a bit for every point it
    // weighs.
    mask.resize(scene.points.size(), false);
    for (int i = 0; i < estimator.iterationCount; ++i) {
        for (TrackingPoint* point : scene.points) {
            // Only found points are projected, and the Jacobian is built only when projectPoint
            // reports the point visible, as in computePose.
            if (point->found && point->projectPoint(pose, scene.keyframe->cameraModel)) {
                point->calcJacobian();
            }
        }
        // A scale of 0 makes updatePose estimate the scale from the current errors, which happens
        // in the first six iterations. From the seventh on, the squared scale is fixed at 8.
        // computePose must follow the same schedule for the poses to match.
        const double squaredScale = i < 6 ? 0.0 : 8.0;
        // The step is applied on the left: exp(step) * pose.
        pose = TooN::SE3<float>::exp(estimator.updatePose(scene.keyframe, scene.points, mask, squaredScale)) * pose;
    }
    return pose;
}

// Exact per-entry comparison that reports row and column, so a one-bit difference is found in its
// place.
template <int R, int C>
void expectSameEntries(const TooN::Matrix<R, C, float>& a, const TooN::Matrix<R, C, float>& b) {
    for (int r = 0; r < R; ++r) {
        for (int c = 0; c < C; ++c) {
            EXPECT_EQ(a(r, c), b(r, c)) << r << ", " << c;
        }
    }
}

// Vector version of the exact comparison, reporting the index that differs.
template <int N>
void expectSameEntries(const TooN::Vector<N, float>& a, const TooN::Vector<N, float>& b) {
    for (int i = 0; i < N; ++i) {
        EXPECT_EQ(a[i], b[i]) << i;
    }
}

TEST(MEstimator, ComputePoseStepsAsProjectionsAndUpdatePoseDo) {
    // computePose projects plain points through the camera it takes apart once, and asks points
    // of other types to project themselves: every pose, point member and mask bit is that of
    // projectPoint, calcJacobian and updatePose called step by step.
    const StepCase cases[] = {
        {"NoLens", 0, false, false, false, false},
        {"Fisheye", 1, false, false, false, false},
        {"PhoneLens", 2, false, false, false, false},
        {"Arctangent", 3, false, false, false, false},
        {"Planar", 2, true, false, false, false},
        {"PointsOutOfTheStep", 2, false, true, false, false},
        {"OwnProjections", 2, false, false, true, false},
        {"UnevenLevel", 1, false, false, false, true},
    };
    for (const StepCase& c : cases) {
        SCOPED_TRACE(c.name);
        TrackedPointScene::Settings settings;
        // 120 points with 12 moved, built twice from the same settings, so the two runs start from
        // identical data.
        settings.count = 120;
        settings.moved = 12;
        settings.cameraMode = c.cameraMode;
        settings.planar = c.planar;
        TrackedPointScene batched(settings);
        TrackedPointScene stepped(settings);
        std::vector<bool> batchedMask;
        std::vector<bool> steppedMask;
        const TooN::SE3<float> batchedPose = estimateOf(c, batched, batchedMask, false);
        const TooN::SE3<float> steppedPose = estimateOf(c, stepped, steppedMask, true);

        // The poses must be bit-identical, and the batched one must also be near the truth, so
        // both runs converge rather than merely agree.
        expectSamePose(batchedPose, steppedPose);
        EXPECT_LT(TrackedPointScene::rotationError(batchedPose, batched.truePose), 2e-3f);
        EXPECT_EQ(batchedMask, steppedMask);
        for (std::size_t i = 0; i < batched.points.size(); ++i) {
            SCOPED_TRACE(i);
            const TrackingPoint& a = *batched.points[i];
            const TrackingPoint& b = *stepped.points[i];
            // Every member the steps write is compared exactly: projection, pixel, camera
            // derivatives, Jacobian, error, error norm, visibility and inlier flag.
            expectSameEntries(a.projPt, b.projPt);
            expectSameEntries(a.pixProjected, b.pixProjected);
            expectSameEntries(a.camDerivs, b.camDerivs);
            expectSameEntries(a.jacobian, b.jacobian);
            expectSameEntries(a.covError, b.covError);
            EXPECT_EQ(a.normCovError, b.normCovError);
            EXPECT_EQ(a.isVisible, b.isVisible);
            EXPECT_EQ(a.isInlier.load(), b.isInlier.load());
        }
    }
}

// updatePose with the normal equations summed by TooN::WLS<6, float> (each product in double
// precision): covError, normCovError, the mask and isInlier as updatePose writes them.
TooN::Vector<6, float> wlsStep(const KeyFrame& keyframe, const std::vector<TrackingPoint*>& points,
                               std::vector<bool>& mask, double squaredScale, EstimatorType type) {
    // Looks up the scale factors of the point's own pyramid level; sceneLevel indexes the
    // keyframe's levels.
    const auto factorsOf = [&keyframe](const TrackingPoint& point) {
        return keyframe->levels[static_cast<std::size_t>(point.sceneLevel.load())].scaleFactors;
    };
    std::vector<double> errors;
    for (TrackingPoint* point : points) {
        // Only points that are found and visible get an error. Other points keep whatever covError
        // held before.
        if (point->found && point->isVisible) {
            const TooN::Vector<2, float> factors = factorsOf(*point);
            // Divides each pixel residual by its level factor. For example, 2 pixels on a level
            // with factor 2 gives an error of 1.
            point->covError = TooN::makeVector((point->pixFound[0] - point->pixProjected[0]) / factors[0],
                                               (point->pixFound[1] - point->pixProjected[1]) / factors[1]);
            point->normCovError = std::sqrt(static_cast<double>(point->covError * point->covError));
            errors.push_back(static_cast<double>(point->covError * point->covError));
        }
    }
    // The scale is estimated from the squared errors only when none was given and at least one
    // point had an error.
    if (squaredScale == 0.0 && !errors.empty()) {
        squaredScale = MEstimator::calculateSigma(errors, type);
    }
    // With no scale, it returns a zero step before writing the mask or isInlier, so both keep
    // their previous values.
    if (squaredScale == 0.0) {
        return TooN::Zeros;
    }
    // The mask grows to the point count but never shrinks, and new bits start false.
    mask.resize(std::max(mask.size(), points.size()), false);
    TooN::WLS<6, float> system;
    // Regularises every parameter with a prior of 100, which keeps the system solvable when few
    // points pull; the expected steps below include it as the 100 in each denominator.
    system.add_prior(100.0f);
    for (std::size_t j = 0; j < points.size(); ++j) {
        TrackingPoint& point = *points[j];
        double weight = 0.0;
        // A point that is not found or not visible gets weight 0, so it is marked out even if it
        // was an inlier before.
        if (point.found && point.isVisible) {
            weight = MEstimator::calculateWeight(static_cast<double>(point.covError * point.covError), squaredScale, type);
        }
        mask[j] = weight != 0.0;
        point.isInlier = weight != 0.0;
        if (weight != 0.0) {
            const TooN::Vector<2, float> factors = factorsOf(point);
            // Each Jacobian row is divided by the same factor as its residual, so error and
            // derivative are in the same level units.
            system.add_mJ(point.covError[0], point.jacobian[0] / factors[0], static_cast<float>(weight));
            system.add_mJ(point.covError[1], point.jacobian[1] / factors[1], static_cast<float>(weight));
        }
    }
    system.compute();
    return system.get_mu();
}

// How far a step may lie from TooN's double-precision products, relative to its largest entry, and
// an estimate's pose entries absolutely (measured up to 3.5e-7 and 6.6e-7).
constexpr float kStepTolerance = 2e-6f;
constexpr float kPoseTolerance = 5e-6f;

// Runs 48 scenes: four camera modes, planar or not, three seeds, and 44 or 300 points.
TEST(MEstimator, EstimateIsThatOfDoublePrecisionProductsToRounding) {
    // Projections, Jacobians and everything but the products of the normal equations as before:
    // the pose within rounding of steps summed by TooN's WLS, with the same inlier decisions.
    for (int mode = 0; mode < 4; ++mode) {
        for (const bool planar : {false, true}) {
            for (const unsigned seed : {7u, 8u, 9u}) {
                for (const int count : {44, 300}) {
                    SCOPED_TRACE(::testing::Message() << "mode " << mode << " planar " << planar << " seed " << seed
                                                      << " points " << count);
                    TrackedPointScene::Settings settings;
                    settings.count = count;
                    // A tenth of the points are moved, giving outliers at both sizes.
                    settings.moved = count / 10;
                    settings.cameraMode = mode;
                    settings.planar = planar;
                    settings.seed = seed;
                    TrackedPointScene ours(settings);
                    TrackedPointScene theirs(settings);
                    MEstimator estimator;
                    std::vector<bool> mask;
                    TooN::SE3<float> pose = ours.startPose();
                    estimator.computePose(ours.keyframe, ours.points, mask, pose, estimator.iterationCount);

                    std::vector<bool> expectedMask(theirs.points.size(), false);
                    TooN::SE3<float> expected = theirs.startPose();
                    for (int i = 0; i < estimator.iterationCount; ++i) {
                        for (TrackingPoint* point : theirs.points) {
                            if (point->found && point->projectPoint(expected, theirs.keyframe->cameraModel)) {
                                point->calcJacobian();
                            }
                        }
                        // The reference runs the same projection and Jacobian loop with the same
                        // scale schedule and Tukey weighting; only the sums go through TooN::WLS.
                        expected = TooN::SE3<float>::exp(wlsStep(theirs.keyframe, theirs.points, expectedMask,
                                                                 i < 6 ? 0.0 : 8.0, EstimatorType::Tukey)) *
                                   expected;
                    }
                    // Inlier decisions must agree exactly, even though the poses need only agree
                    // within kPoseTolerance.
                    EXPECT_EQ(mask, expectedMask);
                    for (int r = 0; r < 3; ++r) {
                        EXPECT_NEAR(pose.get_translation()[r], expected.get_translation()[r], kPoseTolerance);
                        for (int c = 0; c < 3; ++c) {
                            const float oursEntry = pose.get_rotation().get_matrix()(r, c);
                            const float theirsEntry = expected.get_rotation().get_matrix()(r, c);
                            EXPECT_NEAR(oursEntry, theirsEntry, kPoseTolerance);
                        }
                    }
                    for (std::size_t i = 0; i < ours.points.size(); ++i) {
                        EXPECT_EQ(ours.points[i]->isInlier.load(), theirs.points[i]->isInlier.load()) << i;
                    }
                }
            }
        }
    }
}

// Exact zero test on all six entries; a tiny nonzero step counts as a step.
bool isZero(const TooN::Vector<6, float>& step) {
    for (int i = 0; i < 6; ++i) {
        if (step[i] != 0.0f) {
            return false;
        }
    }
    return true;
}

// Points whose projection and Jacobian are set by hand: the Jacobian's rows are unit vectors, so
// a point pulls the first two step entries only.
class UpdatePose : public ::testing::Test {
protected:
    // Levels 0 to 3 get the factors 1, 2, 4 and 8 on both axes, so divisions by them are exact.
    UpdatePose() {
        for (int level = 0; level < 4; ++level) {
            const float factor = static_cast<float>(1 << level);
            keyframe->levels[static_cast<std::size_t>(level)].scaleFactors = TooN::makeVector(factor, factor);
        }
    }

    // Adds a point projected at (100, 100) and found at (100 + dx, 100 + dy). Its Jacobian has a 1
    // at (0,0) and (1,1), so its x error pulls step[0] and its y error pulls step[1]. The `owned`
    // list keeps it alive.
    TrackingPoint* add(float dx, float dy, int level = 0, bool found = true, bool visible = true) {
        auto point = std::make_unique<TrackingPoint>();
        point->pixProjected = TooN::makeVector(100.0f, 100.0f);
        point->pixFound = TooN::makeVector(100.0f + dx, 100.0f + dy);
        point->jacobian = TooN::Zeros;
        point->jacobian(0, 0) = 1.0f;
        point->jacobian(1, 1) = 1.0f;
        point->sceneLevel = level;
        point->found = found;
        point->isVisible = visible;
        points.push_back(point.get());
        owned.push_back(std::move(point));
        return points.back();
    }

    KeyFrame keyframe;
    MEstimator estimator;
    std::vector<std::unique_ptr<TrackingPoint>> owned;
    std::vector<TrackingPoint*> points;
};

TEST_F(UpdatePose, WeighsEachPointAndSolvesWithThePrior) {
    TrackingPoint* weighed = add(2.0f, 0.0f, 1);  // 2 pixels on level 1: e = 1, Tukey weight 0.5625
    TrackingPoint* atScale = add(2.0f, 0.0f);     // e = 4 = s2: weight 0
    TrackingPoint* notFound = add(0.5f, 0.0f, 0, false);
    TrackingPoint* unseen = add(0.5f, 0.0f, 0, true, false);
    // All points start as inliers, so the assertions below show that updatePose clears the flag on
    // every point it does not weigh.
    for (TrackingPoint* point : points) {
        point->isInlier = true;
    }
    // The mask starts as two true bits, shorter than the four points, so updatePose must both grow
    // it and overwrite the existing bits.
    std::vector<bool> mask(2, true);

    const TooN::Vector<6, float> step = estimator.updatePose(keyframe, points, mask, 4.0);

    EXPECT_EQ(weighed->covError[0], 1.0f);
    EXPECT_EQ(weighed->normCovError, 1.0);
    EXPECT_EQ(atScale->covError[0], 2.0f);
    ASSERT_EQ(mask.size(), 4u);
    // Only the weighed point stays in. The point at the scale, the point that was not found and
    // the point that is not visible all get false.
    EXPECT_EQ(mask, (std::vector<bool>{true, false, false, false}));
    EXPECT_TRUE(weighed->isInlier);
    for (const TrackingPoint* out : {atScale, notFound, unseen}) {
        EXPECT_FALSE(out->isInlier);
    }
    // (100 + w / 4) d0 = w * 1 / 2: the level halves the Jacobian row and the error.
    const float w = 0.5625f;
    // Worked: w = 0.5625, so the numerator is 0.28125 and the denominator is 100 + 0.140625,
    // giving about 0.0028086.
    EXPECT_NEAR(step[0], w * 0.5f / (100.0f + w * 0.25f), 1e-7f);
    for (int i = 1; i < 6; ++i) {
        EXPECT_EQ(step[i], 0.0f);
    }
}

TEST_F(UpdatePose, EstimatesTheScaleAndStopsAtZero) {
    // Errors 1, 4, 9, 16 (pixels^2): the Tukey scale of calculateSigma, under which all weigh in.
    for (const float dx : {1.0f, 2.0f, 3.0f, 4.0f}) {
        add(dx, 0.0f);
    }
    std::vector<bool> mask;
    // Squared errors of 1, 4, 9 and 16 with no scale given: the estimated scale weighs all four,
    // and their positive x errors give a positive step[0].
    const TooN::Vector<6, float> step = estimator.updatePose(keyframe, points, mask, 0.0);
    EXPECT_EQ(mask, (std::vector<bool>(4, true)));
    EXPECT_GT(step[0], 0.0f);

    // No error, no scale: no step, and the flags stay as they were.
    owned.clear();
    points.clear();
    // A single point with zero error: the estimated scale is expected to come out as 0, so there
    // is no step and the mask bit and inlier flag stay as set.
    add(0.0f, 0.0f)->isInlier = true;
    mask.assign(1, false);
    EXPECT_TRUE(isZero(estimator.updatePose(keyframe, points, mask, 0.0)));
    EXPECT_FALSE(mask[0]);
    EXPECT_TRUE(points[0]->isInlier);

    // Nothing to estimate from.
    points[0]->found = false;
    EXPECT_TRUE(isZero(estimator.updatePose(keyframe, points, mask, 0.0)));
}

TEST_F(UpdatePose, StepsOfOtherTypesWeighAsHuber) {
    // Error 16 at s2 4: Huber weight 0.5, where calculateWeight gives 1 for no loss.
    add(4.0f, 0.0f);
    estimator.estimatorType = EstimatorType::NoLoss;
    std::vector<bool> mask;
    const TooN::Vector<6, float> step = estimator.updatePose(keyframe, points, mask, 4.0);
    // Worked: the error of 4 with weight 0.5 gives 0.5 * 4 / (100 + 0.5), about 0.0199.
    EXPECT_NEAR(step[0], 0.5f * 4.0f / (100.0f + 0.5f), 1e-6f);
}


TEST_F(UpdatePose, StepIsTooNsWeightedLeastSquaresToSinglePrecision) {
    // Points with Jacobians of six decades on every level, one level with factors that are no
    // powers of two: the step sums in single precision what TooN::WLS<6, float> sums with each
    // product in double precision, and solves it the same way.
    keyframe->levels[3].scaleFactors = TooN::makeVector(3.0f, 1.5f);
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> decade(-3.0f, 3.0f);
    for (int i = 0; i < 300; ++i) {
        const float x = 3.0f * unit(random);
        // Levels cycle through 0 to 3. Every point with i % 37 == 5 is not found, and every point
        // with i % 41 == 9 is not visible.
        TrackingPoint* point = add(x, 3.0f * unit(random), i % 4, i % 37 != 5, i % 41 != 9);
        for (int r = 0; r < 2; ++r) {
            for (int c = 0; c < 6; ++c) {
                const float size = unit(random);
                // Each entry is a factor in (-1, 1) times a power of ten between 1e-3 and 1e3,
                // spreading magnitudes over six decades.
                point->jacobian(r, c) = size * std::pow(10.0f, decade(random));
            }
        }
    }
    for (const EstimatorType type : {EstimatorType::Tukey, EstimatorType::Cauchy, EstimatorType::Huber}) {
        for (const double givenScale : {0.0, 4.0}) {
            SCOPED_TRACE(static_cast<int>(type));
            SCOPED_TRACE(givenScale);
            estimator.estimatorType = type;
            std::vector<bool> expectedMask;
            // wlsStep runs first and writes covError; those values are saved so the errors
            // updatePose writes next can be compared to the last bit.
            const TooN::Vector<6, float> expected = wlsStep(keyframe, points, expectedMask, givenScale, type);
            std::vector<TooN::Vector<2, float>> expectedErrors;
            for (const TrackingPoint* point : points) {
                expectedErrors.push_back(point->covError);
            }
            std::vector<bool> mask;
            const TooN::Vector<6, float> step = estimator.updatePose(keyframe, points, mask, givenScale);
            EXPECT_EQ(mask, expectedMask);
            // The errors themselves are divided as before, to the last bit.
            for (std::size_t j = 0; j < points.size(); ++j) {
                expectSameEntries(points[j]->covError, expectedErrors[j]);
            }
            // The tolerance is relative to the largest entry of the reference step; the assertion
            // that this entry is above zero keeps the bound from collapsing to exact equality on a
            // zero step.
            const float size = TooN::norm_inf(expected);
            ASSERT_GT(size, 0.0f);
            for (int i = 0; i < 6; ++i) {
                EXPECT_LE(std::abs(step[i] - expected[i]), kStepTolerance * size) << i;
            }
        }
    }
}

}  // namespace
}  // namespace keldra
