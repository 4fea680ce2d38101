/*
 * Tests BundleOstrum's pose-only estimate on synthetic TrackedPointScene scenes, each run starting
 * from the scene's start pose and judged against its true pose within fixed rotation and
 * translation tolerances. Each test builds its own adjuster, which may be switched to the robust
 * setup by makeRobust. It then checks how the estimate flags points as inliers and found, and what
 * it leaves in PoseResult, the summary and the solver options. Cases cover empty and not-found
 * input, the one-estimate scale-factor switch, reuse of the pooled cost terms across lists of
 * different sizes, and abort requests made before and during estimates. When Ceres is available,
 * the plain least-squares pose is also checked against a Ceres solution of the same reprojection
 * problem.
 */
#include "engine/estimation/BundleOstrum.h"

#include "engine/map/KeyFrame.h"
#include "engine/optimization/Minimizer.h"
#include "engine/tracking_point/TrackingPoint.h"
#include "tests/engine/support/TrackedPointScene.h"
#include "tests/engine/support/FinitePose.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#if defined(OVRIX_HAVE_CERES)
#include "tests/engine/support/CeresReprojection.h"

#include <ceres/ceres.h>
#include <ceres/rotation.h>
#endif

namespace keldra {
namespace {

using test::TrackedPointScene;

// The pose-only estimate as trackers set it up for robust poses.
void makeRobust(BundleOstrum& adjuster) {
    // Adaptive sigma with the Tukey loss at sigma 2: the test below shows a run under these
    // settings leaves minimizerType 1, levMarStartIteration 25 and initialRadius 10 in the
    // options, where a plain run keeps 0 and 1e4.
    adjuster.setUseAdaptiveSigma(true);
    adjuster.estimatorType = EstimatorType::Tukey;
    adjuster.lossSigma = 2.0;
}

// Both tolerances apply to the error measures of TrackedPointScene, so any change to the estimate
// must keep its pose this close to the scene's true pose.
void expectRecovered(const TrackedPointScene& scene, const TooN::SE3<float>& pose) {
    EXPECT_LT(TrackedPointScene::rotationError(pose, scene.truePose), 2e-3f);
    EXPECT_LT(TrackedPointScene::translationError(pose, scene.truePose), 5e-3f);
}

// The robust estimate must reject exactly the points the scene moved: each moved point ends with
// isInlier and found both false, and each other point keeps both true. The result's finalCost must
// mirror the adjuster's summary.
TEST(BundleOstrum, ReweightedEstimateRecoversThePoseAndFlagsTheMovedPoints) {
    TrackedPointScene scene({});
    BundleOstrum adjuster;
    makeRobust(adjuster);
    TooN::SE3<float> pose = scene.startPose();
    PoseResult result;
    EXPECT_TRUE(adjuster.estimatePose(scene.keyframe, scene.points, pose, result));

    expectRecovered(scene, pose);
    for (std::size_t i = 0; i < scene.points.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(scene.points[i]->isInlier, !scene.moved[i]);
        EXPECT_EQ(scene.points[i]->found, !scene.moved[i]);
    }
    EXPECT_EQ(result.inlierCount, 40);
    EXPECT_EQ(result.threshold, 2.4f);
    EXPECT_EQ(result.finalCost, adjuster.summary.finalCost);
    EXPECT_GT(result.finalCost, 0.0f);
    EXPECT_EQ(adjuster.options.minimizerType, 1);
    EXPECT_EQ(adjuster.options.levMarStartIteration, 25);
    EXPECT_EQ(adjuster.options.initialRadius, 10.0f);
}

// With the default NoLoss estimator and no moved points, this first run gives a reference pose.
// The same adjuster then solves a scene extended by six points that are not found, and must return
// exactly the same pose.
TEST(BundleOstrum, PlainSquaresOnCleanPointsIgnoringPointsNotFound) {
    TrackedPointScene::Settings clean;
    clean.moved = 0;
    TrackedPointScene reference(clean);
    BundleOstrum adjuster;
    TooN::SE3<float> expected = reference.startPose();
    PoseResult referenceResult;
    EXPECT_TRUE(adjuster.estimatePose(reference.keyframe, reference.points, expected, referenceResult));
    expectRecovered(reference, expected);
    EXPECT_EQ(referenceResult.inlierCount, 44);
    // These are the untouched defaults, also listed in EstimatorInterfaceTest, so the plain run
    // does not switch the options the way the robust run does.
    EXPECT_EQ(adjuster.options.minimizerType, 0);
    EXPECT_EQ(adjuster.options.initialRadius, 1e4f);

    // Six points that are not found, measured far off, get no term.
    TrackedPointScene scene(clean);
    for (int i = 0; i < 6; ++i) {
        scene.addPointNotFound(TooN::makeVector(0.1f * static_cast<float>(i), 0.05f, 4.0f));
    }
    TooN::SE3<float> pose = scene.startPose();
    PoseResult result;
    EXPECT_TRUE(adjuster.estimatePose(scene.keyframe, scene.points, pose, result));
    // Exact equality rather than a tolerance holds because the unfound points add no cost term, so
    // the second run solves the same problem from the same start.
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(pose.get_translation()[r], expected.get_translation()[r]);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(pose.get_rotation().get_matrix()(r, c), expected.get_rotation().get_matrix()(r, c));
        }
    }
    EXPECT_EQ(adjuster.problem.costFunctions.size(), 44u);
    EXPECT_EQ(result.inlierCount, 44);
    // The ratio counts all 50 listed points in its denominator, unfound ones included: 44 / 50.
    EXPECT_NEAR(result.inlierRatio, 44.0 / 50.0, 1e-6);
    for (std::size_t i = 44; i < scene.points.size(); ++i) {
        EXPECT_FALSE(scene.points[i]->isInlier);
    }
}

// An empty list makes estimatePose return false before anything else happens. The pose and the
// preset result fields stay as the caller left them, no minimiser is created, and the summary
// keeps its initial iteration count of -1. The scale-factor switch also stays off, since no
// estimate consumed it.
TEST(BundleOstrum, EmptyListTouchesNothing) {
    TrackedPointScene scene({});
    BundleOstrum adjuster;
    makeRobust(adjuster);
    adjuster.useScaleFactors(false);
    const TooN::SE3<float> start = scene.startPose();
    TooN::SE3<float> pose = start;
    PoseResult result;
    result.inlierCount = 3;
    result.finalCost = 7.0f;
    result.threshold = 1.0f;

    EXPECT_FALSE(adjuster.estimatePose(scene.keyframe, {}, pose, result));
    EXPECT_EQ(pose.get_translation()[0], start.get_translation()[0]);
    EXPECT_EQ(pose.get_rotation().get_matrix()(0, 1), start.get_rotation().get_matrix()(0, 1));
    EXPECT_EQ(result.inlierCount, 3);
    EXPECT_EQ(result.finalCost, 7.0f);
    EXPECT_EQ(result.threshold, 1.0f);
    EXPECT_FALSE(adjuster.scaleFactorsEnabled);
    EXPECT_EQ(adjuster.summary.iterations, -1);
    EXPECT_EQ(adjuster.minimizer.get(), nullptr);
}

// With every point unfound, estimatePose also fails without creating a minimiser. Unlike the empty
// list, it resets the result here: finalCost becomes -1 and inlierCount 0.
TEST(BundleOstrum, WithoutFoundPointsNoRunAndThePoseStays) {
    TrackedPointScene scene({});
    for (TrackingPoint* point : scene.points) {
        point->found = false;
    }
    BundleOstrum adjuster;
    const TooN::SE3<float> start = scene.startPose();
    TooN::SE3<float> pose = start;
    PoseResult result;
    EXPECT_FALSE(adjuster.estimatePose(scene.keyframe, scene.points, pose, result));
    EXPECT_EQ(pose.get_translation()[2], start.get_translation()[2]);
    EXPECT_EQ(pose.get_rotation().get_matrix()(2, 0), start.get_rotation().get_matrix()(2, 0));
    EXPECT_EQ(adjuster.minimizer.get(), nullptr);
    EXPECT_EQ(result.finalCost, -1.0f);
    EXPECT_EQ(result.inlierCount, 0);
}

TEST(BundleOstrum, ScaleFactorsOffHoldForOneEstimate) {
    // A point on level 1 measured 4 pixels off: 2 pixels of its level (an inlier under the
    // threshold of 3), 4 pixels without the factor (an outlier).
    TrackedPointScene::Settings exact;
    exact.moved = 0;
    exact.noise = 0.0f;
    TrackedPointScene scene(exact);
    TrackingPoint* offPoint = scene.points[1];
    // The 2-pixel arithmetic in the comment above depends on point 1 sitting on level 1, whose
    // factor is 2.
    ASSERT_EQ(offPoint->sceneLevel, 1);
    offPoint->pixFound[0] += 4.0f;

    BundleOstrum adjuster;
    // The switch lasts for one estimate only: after the first run scaleFactorsEnabled reads true
    // again. The second run therefore divides by the factor, and the same 4-pixel offset counts as
    // 2 pixels.
    adjuster.useScaleFactors(false);
    TooN::SE3<float> pose = scene.startPose();
    PoseResult result;
    EXPECT_TRUE(adjuster.estimatePose(scene.keyframe, scene.points, pose, result));
    EXPECT_FALSE(offPoint->isInlier);
    EXPECT_FALSE(offPoint->found);
    EXPECT_TRUE(adjuster.scaleFactorsEnabled);

    // The first run cleared found on this point, so it is set again; otherwise the second run
    // would leave the point out entirely.
    offPoint->found = true;
    pose = scene.startPose();
    EXPECT_TRUE(adjuster.estimatePose(scene.keyframe, scene.points, pose, result));
    EXPECT_TRUE(offPoint->isInlier);
    // 44 means every point in the exact scene, the shifted one included, is now an inlier.
    EXPECT_EQ(result.inlierCount, 44);
}

// 10050 points exceed the 10000 terms the pool starts with (see EstimatorInterfaceTest), so the
// pool grows to one term per point. Every cost function of the problem must be the pool term at
// the same index. A point with lossScale set gets weight 0.5, while the others get 1.
TEST(BundleOstrum, PoolTermsServeEveryEstimateAndGrowForLargeLists) {
    TrackedPointScene::Settings large;
    large.count = 10050;
    large.moved = 0;
    TrackedPointScene scene(large);
    scene.points[5]->lossScale = true;
    BundleOstrum adjuster;
    TooN::SE3<float> pose = scene.startPose();
    PoseResult result;
    EXPECT_TRUE(adjuster.estimatePose(scene.keyframe, scene.points, pose, result));
    expectRecovered(scene, pose);
    EXPECT_EQ(adjuster.termPool.size(), 10050u);
    ASSERT_EQ(adjuster.problem.costFunctions.size(), 10050u);
    for (std::size_t k = 0; k < 10050; ++k) {
        ASSERT_EQ(adjuster.problem.costFunctions[k], &adjuster.termPool[k]);
    }
    EXPECT_EQ(adjuster.termPool[5].weight, 0.5f);
    EXPECT_EQ(adjuster.termPool[6].weight, 1.0f);

    // A smaller list reuses the first terms; the pool keeps its size.
    TrackedPointScene small({});
    // The address is taken before the next run; the smaller list needs no growth, so the first
    // term must keep this address.
    ReprojectionError3D2D* const first = &adjuster.termPool[0];
    pose = small.startPose();
    EXPECT_TRUE(adjuster.estimatePose(small.keyframe, small.points, pose, result));
    EXPECT_EQ(adjuster.termPool.size(), 10050u);
    EXPECT_EQ(adjuster.problem.costFunctions.front(), first);
    // The reused term's weight is back to 1, because the small scene's point 5 has no lossScale.
    // Pooled terms are therefore refilled on each run rather than keeping old weights.
    EXPECT_EQ(adjuster.termPool[5].weight, 1.0f);
}

TEST(BundleOstrum, AnAbortBeforeAnEstimateDoesNotAffectIt) {
    TrackedPointScene scene({});
    BundleOstrum adjuster;
    makeRobust(adjuster);
    // The first pass aborts before any minimiser exists, the second after one is held from the
    // previous run. Neither request may cut the following estimate short.
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "with the last run's minimiser held" : "before any run");
        ASSERT_EQ(adjuster.minimizer.get() != nullptr, held);
        adjuster.abortBundleAdjust();
        // The robust run clears found on the points it rejects, so each pass restores found before
        // estimating again.
        for (TrackingPoint* point : scene.points) {
            point->found = true;
        }
        TooN::SE3<float> pose = scene.startPose();
        PoseResult result;
        EXPECT_TRUE(adjuster.estimatePose(scene.keyframe, scene.points, pose, result));
        // A run that was not cut short ends by a convergence test.
        EXPECT_NE(adjuster.summary.termination, Summary::kNoTestMet);
        expectRecovered(scene, pose);
    }
    // A request reaches the minimiser the adjuster holds.
    adjuster.abortBundleAdjust();
    // This request sets the flag on the held minimiser, yet the same kind of request in the second
    // pass did not stop the following run. A request made before an estimate therefore never
    // reaches the minimiser that estimate uses.
    EXPECT_TRUE(adjuster.minimizer.get()->abortRequested.load());
}

// Another thread calls abortBundleAdjust in a tight loop while 40 estimates run. Any of them may
// be cut short, so only a finite pose is required and the return value is ignored. Afterwards the
// same adjuster must still run to convergence.
TEST(BundleOstrum, AbortsFromAnotherThreadDuringEstimatesAreClean) {
    ovrix::test::runOnOwnThread([] {
        TrackedPointScene scene({});
        BundleOstrum adjuster;
        makeRobust(adjuster);
        std::atomic<bool> done{false};
        std::thread aborting([&] {
            while (!done.load()) {
                adjuster.abortBundleAdjust();
                std::this_thread::yield();
            }
        });
        for (int i = 0; i < 40; ++i) {
            for (TrackingPoint* point : scene.points) {
                point->found = true;
            }
            TooN::SE3<float> pose = scene.startPose();
            PoseResult result;
            adjuster.estimatePose(scene.keyframe, scene.points, pose, result);
            EXPECT_TRUE(test::isFinite(pose));
        }
        // The aborting thread is stopped and joined before the last run, so no request can land in
        // it.
        done.store(true);
        aborting.join();

        // Without aborts the same adjuster runs to the end again.
        for (TrackingPoint* point : scene.points) {
            point->found = true;
        }
        TooN::SE3<float> pose = scene.startPose();
        PoseResult result;
        EXPECT_TRUE(adjuster.estimatePose(scene.keyframe, scene.points, pose, result));
        EXPECT_NE(adjuster.summary.termination, Summary::kNoTestMet);
        expectRecovered(scene, pose);
    });
}

#if defined(OVRIX_HAVE_CERES)

// The pose-only reprojection of an undistorted camera, each axis divided by the level's factor.
struct PoseReprojection {
    // World point, measured pixel, and the level's scale factor that divides both residuals.
    double X[3];
    double u;
    double v;
    double factor;
    double fx, fy, cx, cy;

    template <typename T>
    bool operator()(const T* pose, T* residuals) const {
        const T point[3] = {T(X[0]), T(X[1]), T(X[2])};
        T p[3];
        ceres::AngleAxisRotatePoint(pose + 3, point, p);
        for (int i = 0; i < 3; ++i) {
            p[i] += pose[i];
        }
        residuals[0] = (T(fx) * p[0] / p[2] + T(cx) - T(u)) / T(factor);
        residuals[1] = (T(fy) * p[1] / p[2] + T(cy) - T(v)) / T(factor);
        return true;
    }
};

// Turns the start pose into six values, taking the rotation's logarithm, and adds one autodiff
// block per point with no loss function, so moved points weigh fully. It converts the solution
// back through the rotation's exponential. The factor 1 << sceneLevel stands for the level scale
// factors.
TooN::SE3<float> ceresPose(const TrackedPointScene& scene, const TooN::SE3<float>& start) {
    double pose[6];
    const TooN::Vector<3, float> w = start.get_rotation().ln();
    for (int i = 0; i < 3; ++i) {
        pose[i] = start.get_translation()[i];
        pose[3 + i] = w[i];
    }
    const CameraModel_<float>& camera = scene.camera;
    ceres::Problem problem;
    for (const TrackingPoint* point : scene.points) {
        // Every point is added whatever its found flag. This is why the adjuster's threshold is
        // raised below: both solvers must use the same points.
        auto* term = new PoseReprojection{{point->worldPos[0], point->worldPos[1], point->worldPos[2]},
                                          point->pixFound[0], point->pixFound[1],
                                          static_cast<double>(1 << point->sceneLevel),
                                          camera.focalLength[0], camera.focalLength[1],
                                          camera.projCenter[0], camera.projCenter[1]};
        problem.AddResidualBlock(new ceres::AutoDiffCostFunction<PoseReprojection, 2, 6>(term), nullptr, pose);
    }
    const ceres::Solver::Options options = test::convergedCeresOptions(ceres::DENSE_QR);
    ceres::Solver::Summary summary;
    ceres::Solve(options, &problem, &summary);
    EXPECT_TRUE(summary.IsSolutionUsable()) << summary.BriefReport();
    return TooN::SE3<float>(
        TooN::SO3<float>::exp(TooN::makeVector(float(pose[3]), float(pose[4]), float(pose[5]))),
        TooN::makeVector(float(pose[0]), float(pose[1]), float(pose[2])));
}

// Both sides solve plain least squares over every point, outliers included. The tolerances are
// therefore much tighter than expectRecovered's, and planar and spread layouts are both covered.
TEST(BundleOstrum, PlainSquaresAgreeWithCeres) {
    struct Case {
        const char* name;
        bool planar;
        int moved;
    };
    const Case cases[] = {
        {"spread points", false, 0},
        {"planar scene", true, 0},
        {"spread points with outliers", false, 4},
        {"planar scene with outliers", true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TrackedPointScene::Settings settings;
        settings.cameraMode = 0;
        settings.planar = c.planar;
        settings.moved = c.moved;
        TrackedPointScene scene(settings);
        const TooN::SE3<float> reference = ceresPose(scene, scene.startPose());

        BundleOstrum adjuster;
        adjuster.squaredErrorThreshold = 1e12;  // evaluation keeps every point found
        TooN::SE3<float> pose = scene.startPose();
        PoseResult result;
        ASSERT_TRUE(adjuster.estimatePose(scene.keyframe, scene.points, pose, result));
        EXPECT_LT(TrackedPointScene::rotationError(pose, reference), 1e-4f);
        EXPECT_LT(TrackedPointScene::translationError(pose, reference), 5e-4f);
    }
}

#else

TEST(BundleOstrum, PlainSquaresAgreeWithCeres) {
    GTEST_SKIP() << "Ceres cross-check skipped: libceres-dev is not installed";
}

#endif

}  // namespace
}  // namespace keldra
