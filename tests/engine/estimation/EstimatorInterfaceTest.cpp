/*
 * Tests the interface shared by MEstimator and BundleOstrum: their defaults, the adjuster's solver
 * options and pre-run state, and evaluateResult, which classifies points against a pose and fills
 * PoseResult. The EvaluateResult fixture sets up an undistorted camera with four pyramid levels.
 * It adds points on the optical axis measured a chosen offset right of the principal point, and
 * evaluates them at the identity pose. Each point's error e is thus (offset / level factor)
 * squared. Cases cover threshold and adaptive-sigma decisions, points without a usable error,
 * level factors, empty input, and reuse of the inlier copies kept in the result.
 */
#include "engine/estimation/EstimatorInterface.h"

#include "engine/camera/CameraModel.h"
#include "engine/estimation/BundleOstrum.h"
#include "engine/estimation/MEstimator.h"
#include "engine/map/KeyFrame.h"
#include "engine/tracking_point/TrackingPoint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace keldra {
namespace {

// A NaN measurement gives a point no usable error.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The two estimators share every default except adaptiveSigma and estimatorType.
TEST(EstimatorInterface, DefaultsOfBothEstimators) {
    struct Defaults {
        const char* name;
        std::unique_ptr<EstimatorInterface> estimator;
        bool adaptiveSigma;
        EstimatorType type;
    };
    Defaults cases[] = {
        {"MEstimator", std::make_unique<MEstimator>(), true, EstimatorType::Tukey},
        {"BundleOstrum", std::make_unique<BundleOstrum>(), false, EstimatorType::NoLoss},
    };
    for (Defaults& c : cases) {
        SCOPED_TRACE(c.name);
        const EstimatorInterface& e = *c.estimator;
        EXPECT_EQ(e.adaptiveSigma, c.adaptiveSigma);
        EXPECT_EQ(e.squaredErrorThreshold, 9.0);
        EXPECT_TRUE(e.scaleFactorsEnabled);
        EXPECT_EQ(e.iterationCount, 50);
        EXPECT_EQ(e.estimatorType, c.type);
        EXPECT_EQ(e.lossSigma, 0.0);
    }

    // Only the bundle adjuster follows setUseAdaptiveSigma.
    MEstimator mEstimator;
    // MEstimator keeps adaptive sigma on even when asked to turn it off.
    mEstimator.setUseAdaptiveSigma(false);
    EXPECT_TRUE(mEstimator.adaptiveSigma);
    BundleOstrum adjuster;
    adjuster.setUseAdaptiveSigma(true);
    EXPECT_TRUE(adjuster.adaptiveSigma);

    // The adjuster's solver settings and its state before any run.
    const Options& o = adjuster.options;
    EXPECT_EQ(o.maxRadius, 1e15f);
    EXPECT_EQ(o.minRelativeDecrease, 1e-3f);
    EXPECT_TRUE(o.smoothRadiusUpdate);
    EXPECT_TRUE(o.acceptByStepQuality);
    EXPECT_TRUE(o.useReferenceQuality);
    EXPECT_EQ(o.maxNonmonotonicSteps, 0);
    EXPECT_EQ(o.maxInvalidSteps, 5);
    EXPECT_EQ(o.linearSolverType, 0);
    EXPECT_EQ(o.gradientTolerance, 1e-10f);
    EXPECT_EQ(o.parameterTolerance, 1e-8f);
    EXPECT_EQ(o.minStepNorm, 1e-12f);
    EXPECT_EQ(o.minCost, 1.1920929e-7f);
    EXPECT_EQ(o.functionTolerance, 1e-6f);
    EXPECT_EQ(o.initialRadius, 1e4f);
    EXPECT_EQ(o.maxIterations, 50);
    EXPECT_EQ(o.minimizerType, 0);
    EXPECT_EQ(o.levMarStartIteration, 0);
    EXPECT_EQ(o.irlsRadius, 10.0f);
    EXPECT_FALSE(o.verbose);
    const Summary& s = adjuster.summary;
    EXPECT_EQ(s.initialCost, -1.0f);
    EXPECT_EQ(s.finalCost, -1.0f);
    EXPECT_EQ(s.gradientNorm, -1.0f);
    EXPECT_EQ(s.iterations, -1);
    EXPECT_EQ(s.termination, 5);
    EXPECT_EQ(adjuster.minimizer.get(), nullptr);
    // The term pool starts at 10000, so lists up to that size never grow it.
    EXPECT_EQ(adjuster.termPool.size(), 10000u);
    EXPECT_FALSE(adjuster.fixInitializedPoints);
    EXPECT_FALSE(adjuster.fixAllPoses);
    EXPECT_FALSE(adjuster.fixAllPoints);
}

// An undistorted camera at the identity pose: a point at (0, 0, 4) projects exactly to the
// principal point (320, 240). Levels 0 to 3 have scale factors 1, 2, 4 and 8.
class EvaluateResult : public ::testing::Test {
protected:
    EvaluateResult() {
        keyframe->cameraModel.setupCameraWithParams(640, 480, {500.0f, 500.0f, 320.0f, 240.0f}, DistortionMode::None);
        for (int level = 0; level < 4; ++level) {
            const float factor = static_cast<float>(1 << level);
            keyframe->levels[static_cast<std::size_t>(level)].scaleFactors = TooN::makeVector(factor, factor);
        }
        // With adaptive sigma off, points are judged by squaredErrorThreshold, 9 by default,
        // unless a test turns it back on.
        estimator.adaptiveSigma = false;
    }

    // A found point on the optical axis, measured `offset` pixels right of its projection.
    TrackingPoint* add(float offset, int level = 0, bool found = true, float depth = 4.0f) {
        auto point = std::make_unique<TrackingPoint>();
        point->worldPos = TooN::makeVector(0.0f, 0.0f, depth);
        point->pixFound = TooN::makeVector(320.0f + offset, 240.0f);
        point->sceneLevel = level;
        point->found = found;
        points.push_back(point.get());
        owned.push_back(std::move(point));
        return points.back();
    }

    // Always evaluates at the identity pose, so each projection is fixed by depth and the camera
    // alone.
    bool evaluate() { return estimator.evaluateResult(keyframe, points, TooN::SE3<float>(), result); }

    KeyFrame keyframe;
    MEstimator estimator;
    std::vector<std::unique_ptr<TrackingPoint>> owned;
    std::vector<TrackingPoint*> points;
    PoseResult result;
};

// A point is an inlier when e <= 9, since the 3-pixel point sits exactly on it. inlierError
// averages the three inliers: (0 + 9 + 4) / 3. meanError averages all four found points, and
// outlierError averages the single outlier. threshold, finalCost and pose are left as set.
TEST_F(EvaluateResult, ThresholdDecidesWithoutAdaptiveSigma) {
    TrackingPoint* exact = add(0.0f);
    TrackingPoint* atThreshold = add(3.0f);          // e = 9 exactly
    TrackingPoint* onLevel2 = add(8.0f, 2);          // 8 / 4 = 2 pixels: e = 4
    TrackingPoint* beyond = add(std::sqrt(9.06f));   // e = 9.06
    TrackingPoint* notFound = add(0.0f, 0, false);
    notFound->isInlier = true;
    result.pose = TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(1.0f, 2.0f, 3.0f));

    ASSERT_TRUE(evaluate());
    for (const TrackingPoint* inlier : {exact, atThreshold, onLevel2}) {
        EXPECT_TRUE(inlier->isInlier);
        EXPECT_TRUE(inlier->found);
    }
    EXPECT_FALSE(beyond->isInlier);
    EXPECT_FALSE(beyond->found);
    EXPECT_FALSE(notFound->isInlier);
    EXPECT_EQ(result.inlierCount, 3);
    // The expected ratio is float 3/5 widened to double, so a ratio computed in double as 0.6
    // would not compare equal.
    EXPECT_EQ(result.inlierRatio, static_cast<double>(3.0f / 5.0f));
    EXPECT_NEAR(result.inlierError, 13.0f / 3.0f, 1e-5f);
    // The measurement 3.00998 pixels off is stored to 3e-5 pixels.
    EXPECT_NEAR(result.meanError, (13.0f + 9.06f) / 4.0f, 1e-4f);
    EXPECT_NEAR(result.outlierError, 9.06f, 1e-4f);
    EXPECT_EQ(result.threshold, 0.0f);
    EXPECT_EQ(result.finalCost, PoseResult::kNoError);
    EXPECT_EQ(result.pose.get_translation()[2], 3.0f);  // not the estimator's to write

    // One copy per inlier, holding its position and flag only.
    ASSERT_EQ(result.inliers.size(), 3u);
    for (const auto& copy : result.inliers) {
        EXPECT_EQ(copy->worldPos[2], 4.0f);
        EXPECT_TRUE(copy->isInlier);
        EXPECT_FALSE(copy->found);
        EXPECT_EQ(copy->pixFound[0], 0.0f);
    }
}

// The preset outlierError of 1 is reset to kNoError because no point is an outlier. inlierError is
// (0 + 4) / 2.
TEST_F(EvaluateResult, AllInliersKeepTheResetOutlierError) {
    add(0.0f);
    add(2.0f);
    result.outlierError = 1.0f;
    ASSERT_TRUE(evaluate());
    EXPECT_EQ(result.inlierCount, 2);
    EXPECT_EQ(result.inlierRatio, 1.0);
    EXPECT_EQ(result.outlierError, PoseResult::kNoError);
    EXPECT_EQ(result.inlierError, 2.0f);
}

// Under adaptive sigma the incoming isInlier flags decide, not the threshold. The 30-pixel point
// stays an inlier with e = 900, and the exact point becomes not found. Its e of 0 makes
// outlierError 0, not kNoError.
TEST_F(EvaluateResult, AdaptiveSigmaTakesTheEstimatorsFlags) {
    estimator.adaptiveSigma = true;
    TrackingPoint* flaggedFar = add(30.0f);
    flaggedFar->isInlier = true;
    TrackingPoint* unflaggedExact = add(0.0f);
    unflaggedExact->isInlier = false;
    ASSERT_TRUE(evaluate());
    EXPECT_TRUE(flaggedFar->isInlier);
    EXPECT_TRUE(flaggedFar->found);
    EXPECT_FALSE(unflaggedExact->found);
    EXPECT_EQ(result.inlierCount, 1);
    EXPECT_EQ(result.inlierError, 900.0f);
    EXPECT_EQ(result.outlierError, 0.0f);
}

TEST_F(EvaluateResult, PointsWithoutAUsableErrorAreOutliersOutsideTheMeans) {
    for (const bool adaptive : {false, true}) {
        SCOPED_TRACE(adaptive ? "adaptive sigma" : "threshold");
        owned.clear();
        points.clear();
        estimator.adaptiveSigma = adaptive;
        // Behind the camera the mirror image would land on the measurement exactly.
        TrackingPoint* behind = add(0.0f, 0, true, -4.0f);
        // Depth 0 puts the point in the camera centre, where projection divides by zero.
        TrackingPoint* atCamera = add(0.0f, 0, true, 0.0f);
        TrackingPoint* unmeasured = add(0.0f);
        unmeasured->pixFound[1] = kNaN;
        TrackingPoint* good = add(1.0f);
        for (TrackingPoint* point : points) {
            point->isInlier = true;
        }
        // In both modes the three points end as outliers, not found, and stay out of meanError and
        // outlierError. They still count in the ratio's denominator: 1 / 4.
        ASSERT_TRUE(evaluate());
        for (const TrackingPoint* outlier : {behind, atCamera, unmeasured}) {
            EXPECT_FALSE(outlier->isInlier);
            EXPECT_FALSE(outlier->found);
        }
        EXPECT_TRUE(good->isInlier);
        EXPECT_EQ(result.inlierCount, 1);
        EXPECT_EQ(result.inlierRatio, 0.25);
        EXPECT_EQ(result.meanError, 1.0f);
        EXPECT_EQ(result.outlierError, PoseResult::kNoError);
    }
}

TEST_F(EvaluateResult, LevelScaleFactorsOnlyWhereUsable) {
    // A level whose factors are zero is treated like a level that is absent or negative: the
    // 8-pixel offset is not divided, giving e = 64. The threshold of 1000 keeps that point an
    // inlier, so meanError equals its e.
    keyframe->levels[3].scaleFactors = TooN::makeVector(0.0f, 0.0f);  // a level never built
    struct Case {
        const char* name;
        int level;
        bool scaleFactors;
        float expected;  // e of an 8-pixel offset
    };
    const Case cases[] = {
        {"level 2 divides by 4", 2, true, 4.0f},
        {"scale factors off", 2, false, 64.0f},
        {"level without factors", 3, true, 64.0f},
        {"level above the pyramid", 4, true, 64.0f},
        {"negative level", -1, true, 64.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        owned.clear();
        points.clear();
        add(8.0f, c.level);
        estimator.scaleFactorsEnabled = c.scaleFactors;
        estimator.squaredErrorThreshold = 1000.0;
        ASSERT_TRUE(evaluate());
        EXPECT_EQ(result.meanError, c.expected);
    }
}

// The first pass evaluates an empty list, the second a single unfound point. In both,
// evaluateResult returns false and resets every preset field, the inlier copies included, and
// clears isInlier on the points.
TEST_F(EvaluateResult, NoFoundPointResetsTheResultAndFails) {
    for (const bool withPoint : {false, true}) {
        SCOPED_TRACE(withPoint ? "a point not found" : "an empty list");
        if (withPoint) {
            add(0.0f, 0, false)->isInlier = true;
        }
        result.inlierCount = 7;
        result.inlierRatio = 0.5;
        result.inlierError = 1.0f;
        result.meanError = 1.0f;
        result.outlierError = 1.0f;
        result.finalCost = 1.0f;
        result.threshold = 2.0f;
        result.inliers.push_back(std::make_shared<TrackingPoint>());

        EXPECT_FALSE(evaluate());
        EXPECT_EQ(result.inlierCount, 0);
        EXPECT_EQ(result.inlierRatio, 0.0);
        EXPECT_EQ(result.inlierError, PoseResult::kNoError);
        EXPECT_EQ(result.meanError, PoseResult::kNoError);
        EXPECT_EQ(result.outlierError, PoseResult::kNoError);
        EXPECT_EQ(result.finalCost, PoseResult::kNoError);
        EXPECT_EQ(result.threshold, 0.0f);
        EXPECT_TRUE(result.inliers.empty());
        for (const TrackingPoint* point : points) {
            EXPECT_FALSE(point->isInlier);
        }
    }
}

TEST_F(EvaluateResult, AKeptResultRefillsItsInlierPointsUnlessSomeoneElseHoldsThem) {
    // A threshold of 100 makes all three offsets (e = 0, 1, 4) inliers.
    estimator.squaredErrorThreshold = 100.0;
    for (int i = 0; i < 3; ++i) {
        add(static_cast<float>(i));
    }
    ASSERT_TRUE(evaluate());
    ASSERT_EQ(result.inliers.size(), 3u);
    const TrackingPoint* first = result.inliers[0].get();
    const std::shared_ptr<TrackingPoint> held = result.inliers[1];

    // Two inliers now, at another depth: one refilled point, and a new one for the held copy.
    owned[2]->found = false;
    owned[0]->worldPos[2] = 5.0f;
    ASSERT_TRUE(evaluate());
    ASSERT_EQ(result.inliers.size(), 2u);
    // A copy owned only by the result is reused in place, though in either slot. The copy also
    // held by `held` is not overwritten: it keeps depth 4, and a new point takes its place.
    EXPECT_TRUE(result.inliers[0].get() == first || result.inliers[1].get() == first);
    EXPECT_NE(result.inliers[0].get(), held.get());
    EXPECT_NE(result.inliers[1].get(), held.get());
    EXPECT_EQ(held->worldPos[2], 4.0f);
    for (const std::shared_ptr<TrackingPoint>& copy : result.inliers) {
        EXPECT_TRUE(copy->isInlier);
        EXPECT_EQ(copy.use_count(), 1);
    }
    // The copies still follow the list order, so slot 0 holds point 0 at its new depth.
    EXPECT_EQ(result.inliers[0]->worldPos[2], 5.0f);

    // A copy of the result shares its points: evaluating into the original leaves the copy's alone.
    const PoseResult copied = result;
    owned[0]->worldPos[2] = 6.0f;
    ASSERT_TRUE(evaluate());
    EXPECT_EQ(copied.inliers[0]->worldPos[2], 5.0f);
    EXPECT_EQ(result.inliers[0]->worldPos[2], 6.0f);
}

}  // namespace
}  // namespace keldra
