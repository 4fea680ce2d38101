/*
 * Checks that pose estimators reuse their working storage between calls. After warm-up on a larger
 * and then a smaller point list, estimatePose must allocate nothing, as counted by
 * AllocationCounter. It must also give bit for bit what a fresh estimator gives. An MEstimator
 * sized up front with reservePoints must likewise allocate nothing on its first longer list. Each
 * estimate first resets the points' found and inlier flags, because the previous estimate changed
 * them.
 */
#include "engine/estimation/BundleOstrum.h"
#include "engine/estimation/MEstimator.h"
#include "engine/tracking_point/TrackingPoint.h"
#include "tests/engine/support/TrackedPointScene.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::TrackedPointScene;

// The estimators as trackers run them every frame.
struct EstimatorCase {
    std::string name;
    // Builds a new estimator, so the fresh and warm runs each get their own instance of the same
    // configuration.
    std::function<std::unique_ptr<EstimatorInterface>()> make;
    // When false, the scene has no moved points, as for the plain-squares adjuster; otherwise 30
    // of 300 points are moved.
    bool withOutliers;
};

std::vector<EstimatorCase> estimatorCases() {
    return {
        {"MEstimator", [] { return std::make_unique<MEstimator>(); }, true},
        {"PoseOnlyPlainSquares", [] { return std::make_unique<BundleOstrum>(); }, false},
        {"PoseOnlyReweighting",
         [] {
             auto adjuster = std::make_unique<BundleOstrum>();
             // Configures adaptive sigma with Tukey loss and a sigma of 2.
             adjuster->setUseAdaptiveSigma(true);
             adjuster->estimatorType = EstimatorType::Tukey;
             adjuster->lossSigma = 2.0;
             return adjuster;
         },
         true},
    };
}

struct Estimate {
    TooN::SE3<float> pose;
    PoseResult result;
    std::vector<bool> inliers;
};

// Marks every point found and not inlier, then estimates from the scene's start pose. Results go
// into the caller's PoseResult so that its storage can be reused. The returned Estimate carries
// the pose only.
Estimate estimateFromStart(EstimatorInterface& estimator, TrackedPointScene& scene, PoseResult& result) {
    for (TrackingPoint* point : scene.points) {
        point->found = true;
        point->isInlier = false;
    }
    Estimate estimate{scene.startPose(), {}, {}};
    estimator.estimatePose(scene.keyframe, scene.points, estimate.pose, result);
    return estimate;
}

// Compares poses, inlier counts and final cost exactly. Inliers are compared by world position,
// entry by entry.
void expectSameEstimate(const Estimate& a, const PoseResult& resultA, const Estimate& b, const PoseResult& resultB) {
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(a.pose.get_translation()[r], b.pose.get_translation()[r]);
        for (int c = 0; c < 3; ++c) {
            EXPECT_EQ(a.pose.get_rotation().get_matrix()(r, c), b.pose.get_rotation().get_matrix()(r, c));
        }
    }
    EXPECT_EQ(resultA.inlierCount, resultB.inlierCount);
    EXPECT_EQ(resultA.finalCost, resultB.finalCost);
    ASSERT_EQ(resultA.inliers.size(), resultB.inliers.size());
    for (std::size_t i = 0; i < resultA.inliers.size(); ++i) {
        for (int axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(resultA.inliers[i]->worldPos[axis], resultB.inliers[i]->worldPos[axis]);
        }
    }
}

// A warm estimate reuses the estimator's working sets: it must allocate nothing and give, bit for
// bit, what a fresh estimator gives on the same points, also after a larger and a smaller list
// went through (the sets are sized for the largest list and must not keep stale entries).
TEST(WarmPoseEstimate, AllocatesNothingAndMatchesAFreshEstimator) {
    for (const EstimatorCase& c : estimatorCases()) {
        SCOPED_TRACE(c.name);
        TrackedPointScene::Settings settings;
        settings.count = 300;
        settings.moved = c.withOutliers ? 30 : 0;
        TrackedPointScene scene(settings);
        TrackedPointScene::Settings largerSettings = settings;
        largerSettings.count = 400;
        largerSettings.seed = 11;
        TrackedPointScene larger(largerSettings);

        std::unique_ptr<EstimatorInterface> fresh = c.make();
        PoseResult freshResult;
        const Estimate expected = estimateFromStart(*fresh, scene, freshResult);
        // Guards that the estimate is meaningful, with more than 200 of 300 points kept, before it
        // is compared.
        ASSERT_GT(freshResult.inlierCount, 200);

        std::unique_ptr<EstimatorInterface> warm = c.make();
        PoseResult warmResult;
        // The warm estimator first sees 400 points and then 300, so its storage has been sized
        // larger and then used partly.
        estimateFromStart(*warm, larger, warmResult);
        estimateFromStart(*warm, scene, warmResult);
        Estimate again;
        long allocations = 0;
        {
            for (TrackingPoint* point : scene.points) {
                point->found = true;
                point->isInlier = false;
            }
            again.pose = scene.startPose();
            // The counter is built after the flags and pose are reset, so only the estimatePose
            // call is counted.
            ovrix::test::AllocationCounter counter;
            warm->estimatePose(scene.keyframe, scene.points, again.pose, warmResult);
            allocations = counter.count();
        }
        EXPECT_EQ(allocations, 0);
        expectSameEstimate(expected, freshResult, again, warmResult);
    }
}

// An estimator sized beforehand for the longest list a tracker passes allocates nothing on a list
// longer than any it met before, and estimates as a fresh one does.
TEST(WarmPoseEstimate, AReservedEstimatorAllocatesNothingOnItsFirstLongerList) {
    TrackedPointScene::Settings settings;
    settings.count = 300;
    settings.moved = 30;
    TrackedPointScene scene(settings);
    TrackedPointScene::Settings longerSettings = settings;
    longerSettings.count = 400;
    longerSettings.seed = 11;
    TrackedPointScene longer(longerSettings);

    // As the tracker keeps its results: counts only, no inlier copies.
    MEstimator fresh;
    PoseResult freshResult;
    // With keepInliers false no inlier list is copied, so the inlier lists compared in
    // expectSameEstimate are expected to be empty.
    freshResult.keepInliers = false;
    const Estimate expected = estimateFromStart(fresh, longer, freshResult);
    ASSERT_GT(freshResult.inlierCount, 200);

    MEstimator reserved;
    // Sized for 400 points before any estimate, then used on 300, so the counted call on 400 is
    // its first list of that length.
    reserved.reservePoints(longer.points.size());
    PoseResult reservedResult;
    reservedResult.keepInliers = false;
    estimateFromStart(reserved, scene, reservedResult);
    for (TrackingPoint* point : longer.points) {
        point->found = true;
        point->isInlier = false;
    }
    Estimate again{longer.startPose(), {}, {}};
    long allocations = 0;
    {
        ovrix::test::AllocationCounter counter;
        reserved.estimatePose(longer.keyframe, longer.points, again.pose, reservedResult);
        allocations = counter.count();
    }
    EXPECT_EQ(allocations, 0);
    expectSameEstimate(expected, freshResult, again, reservedResult);
}

}  // namespace
}  // namespace keldra
