#include "engine/estimation/MEstimator.h"

#include "engine/map/KeyFrame.h"
#include "engine/tracking_point/TrackingPoint.h"
#include "tests/engine/support/TrackedPointScene.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace keldra {
namespace {

using test::TrackedPointScene;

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
    ASSERT_GT(TrackedPointScene::rotationError(pose, scene.truePose), 0.05f);
    PoseResult result;
    EXPECT_TRUE(estimator.estimatePose(scene.keyframe, scene.points, pose, result));

    EXPECT_LT(TrackedPointScene::rotationError(pose, scene.truePose), 2e-3f);
    EXPECT_LT(TrackedPointScene::translationError(pose, scene.truePose), 5e-3f);
    for (std::size_t i = 0; i < scene.points.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(scene.points[i]->isInlier, !scene.moved[i]);
        EXPECT_EQ(scene.points[i]->found, !scene.moved[i]);
    }
    EXPECT_EQ(result.inlierCount, 40);
    EXPECT_EQ(result.inliers.size(), 40u);
    EXPECT_NEAR(result.inlierRatio, 40.0 / 44.0, 1e-6);
    // Errors of 0.3 pixels per axis and level.
    EXPECT_LT(result.inlierError, 0.5f);
    EXPECT_GT(result.outlierError, 1000.0f);
}

TEST(MEstimator, PointsOutOfTheStepChangeNothing) {
    // Points not found, and a found point behind the camera (no projection to step from), leave
    // the pose exactly as the other points put it.
    TrackedPointScene reference({});
    MEstimator estimator;
    TooN::SE3<float> expected = reference.startPose();
    PoseResult referenceResult;
    estimator.estimatePose(reference.keyframe, reference.points, expected, referenceResult);

    TrackedPointScene scene({});
    for (int i = 0; i < 6; ++i) {
        scene.addPointNotFound(TooN::makeVector(0.1f * static_cast<float>(i), 0.0f, 4.0f));
    }
    TrackingPoint* behind = scene.addPointNotFound(TooN::makeVector(0.0f, 0.0f, -4.0f));
    behind->found = true;
    TooN::SE3<float> pose = scene.startPose();
    PoseResult result;
    estimator.estimatePose(scene.keyframe, scene.points, pose, result);

    expectSamePose(pose, expected);
    for (std::size_t i = 44; i < scene.points.size(); ++i) {
        EXPECT_FALSE(scene.points[i]->isInlier);
        EXPECT_FALSE(scene.points[i]->found);
    }
    EXPECT_EQ(result.inlierCount, referenceResult.inlierCount);
    EXPECT_NEAR(result.inlierRatio, 40.0 / 51.0, 1e-6);
}

TEST(MEstimator, ZeroIterationsOrNoFoundPointLeaveThePose) {
    TrackedPointScene scene({});
    MEstimator estimator;
    const TooN::SE3<float> start = scene.startPose();
    TooN::SE3<float> pose = start;
    std::vector<bool> mask;
    estimator.computePose(scene.keyframe, scene.points, mask, pose, 0);
    expectSamePose(pose, start);

    for (TrackingPoint* point : scene.points) {
        point->found = false;
    }
    estimator.useScaleFactors(false);
    PoseResult result;
    EXPECT_TRUE(estimator.estimatePose(scene.keyframe, scene.points, pose, result));
    expectSamePose(pose, start);
    EXPECT_EQ(result.inlierCount, 0);
    EXPECT_EQ(result.meanError, PoseResult::kNoError);
    EXPECT_TRUE(estimator.scaleFactorsEnabled);
}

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
    UpdatePose() {
        for (int level = 0; level < 4; ++level) {
            const float factor = static_cast<float>(1 << level);
            keyframe->levels[static_cast<std::size_t>(level)].scaleFactors = TooN::makeVector(factor, factor);
        }
    }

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
    for (TrackingPoint* point : points) {
        point->isInlier = true;
    }
    std::vector<bool> mask(2, true);

    const TooN::Vector<6, float> step = estimator.updatePose(keyframe, points, mask, 4.0);

    EXPECT_EQ(weighed->covError[0], 1.0f);
    EXPECT_EQ(weighed->normCovError, 1.0);
    EXPECT_EQ(atScale->covError[0], 2.0f);
    ASSERT_EQ(mask.size(), 4u);
    EXPECT_EQ(mask, (std::vector<bool>{true, false, false, false}));
    EXPECT_TRUE(weighed->isInlier);
    for (const TrackingPoint* out : {atScale, notFound, unseen}) {
        EXPECT_FALSE(out->isInlier);
    }
    // (100 + w / 4) d0 = w * 1 / 2: the level halves the Jacobian row and the error.
    const float w = 0.5625f;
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
    const TooN::Vector<6, float> step = estimator.updatePose(keyframe, points, mask, 0.0);
    EXPECT_EQ(mask, (std::vector<bool>(4, true)));
    EXPECT_GT(step[0], 0.0f);

    // No error, no scale: no step, and the flags stay as they were.
    owned.clear();
    points.clear();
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
    EXPECT_NEAR(step[0], 0.5f * 4.0f / (100.0f + 0.5f), 1e-6f);
}

}  // namespace
}  // namespace keldra
