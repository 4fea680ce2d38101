// The output pose against the frame: the refinement never leaves it matching worse than the
// points' pose, an alignment that matches better holds it, and a pose that does not match the
// frame for three frames running loses the target.
#include "engine/image_tracking/PatchTracker.h"

#include "engine/config/ConfigurationStore.h"
#include "tests/engine/image_tracking/support/KeyFrameScene.h"
#include "tests/engine/image_tracking/support/PatchTrackerScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace keldra::test {
namespace {

// The tilted target in level 1 of a keyframe (the level the refinement aligns on), tracked
// with the output pose's frame region known.
class PatchTrackerPoseCheckTest : public ::testing::Test {
protected:
    void SetUp() override {
        ConfigurationStore::reset();
        scene.model->width = kTargetWidth;
        scene.model->height = kTargetHeight;
        tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
        startTracking(*tracker, scene.model, scene.truth);
        tracker->currentFrame = scene.keyFrame;
        tracker->pose = scene.truth;
        tracker->getTargetSizeInFrame();
        tracker->fineTrackingGood = true;
        tracker->coarseTrackingGood = true;
    }
    void TearDown() override { ConfigurationStore::reset(); }

    // `pose` turned about the target's centre and moved by `shift` (camera units).
    static TooN::SE3<float> off(const TooN::SE3<float>& pose, float degrees, float shift) {
        return perturbed(pose, TooN::makeVector(0.3f, 1.0f, 0.2f), degrees * kDegree, TooN::makeVector(shift, -shift, 0.0f));
    }

    TargetScene scene{tiltedTargetPose()};
    std::unique_ptr<PatchTracker> tracker;
};

// The output used to follow the alignment from the last output: where that ended short of the
// points' pose, the blend and the smoothing carried it. Now the points' pose stands.
TEST_F(PatchTrackerPoseCheckTest, TheRefinementNeverEndsMatchingWorseThanThePoints) {
    const TooN::SE3<float> lagging = off(scene.truth, 0.6f, 0.012f);
    ASSERT_GT(scene.cornerError(lagging), 2.0f);
    tracker->pointPose = lagging;
    tracker->templateLost = false;
    // Aligned from the lagging output in one short run, the alignment ends off the points.
    tracker->estimatePoseTemplateAndSmoothing(scene.keyFrame);
    EXPECT_LE(scene.cornerError(tracker->pointPose), 0.3f);
    EXPECT_TRUE(tracker->poseAgreement.accepted);
    const TemplateOptimizer::Agreement points =
        tracker->templateOptimizer.agreementAt(scene.keyFrame, scene.truth, tracker->targetSizeInFrame, 1);
    EXPECT_GE(tracker->poseAgreement.globalNcc, points.globalNcc);
    EXPECT_EQ(tracker->pose.get_translation(), tracker->pointPose.get_translation());
}

// Unlocked, the points' pose would be the output; an alignment from it that matches the frame
// better is taken instead.
TEST_F(PatchTrackerPoseCheckTest, AnUnlockedAlignmentThatMatchesBetterHoldsTheTarget) {
    const TooN::SE3<float> points = off(scene.truth, 0.1f, 0.002f);
    ASSERT_GT(scene.cornerError(points), 0.6f);
    tracker->pose = points;
    tracker->pointPose = points;
    tracker->templateLost = true;
    tracker->estimatePoseTemplateAndSmoothing(scene.keyFrame);
    EXPECT_LT(scene.cornerError(tracker->pointPose), 0.5f * scene.cornerError(points));
    EXPECT_TRUE(tracker->fineTrackingGood);
    EXPECT_TRUE(tracker->templateLost) << "the lock follows the agreement with the points, as before";
}

// The true pose passes, also behind a hand over a third of the target, darker and noisier; a pose
// off the target (which still correlates, if poorly) fails, and the third such frame running makes
// the tracker inactive. A frame that passes in between starts the count again.
TEST_F(PatchTrackerPoseCheckTest, APoseThatDoesNotMatchTheFrameLosesTheTargetOnTheThirdFrame) {
    Image<unsigned char> shown = scene.coveredOnTheLeft(scene.keyFrame.getLevel(1).image, 1.0f / 3.0f);
    unsigned int state = 11;
    for (int i = 0; i < shown.width * shown.height; ++i) {
        state = state * 1103515245u + 12345u;
        const int noise = static_cast<int>(state >> 29) - 4;
        shown.data[i] = static_cast<unsigned char>(std::clamp(static_cast<int>(shown.data[i]) * 6 / 10 + noise, 0, 255));
    }
    KeyFrame hard = scene.keyFrame;
    hard.getLevel(1).image = shown;
    // Seven level pixels off: the target still mostly over the frame, with correlations that
    // are numbers but low.
    const TooN::SE3<float> away = off(scene.truth, 1.5f, 0.0195f);
    ASSERT_GT(scene.cornerError(away), 6.0f);
    const TemplateOptimizer::Agreement judged =
        tracker->templateOptimizer.agreementAt(scene.keyFrame, away, tracker->targetSizeInFrame, 1);
    ASSERT_GT(judged.globalNcc, 0.3);
    ASSERT_GT(judged.meanCellNcc, 0.3);

    struct Step {
        const char* what;
        const KeyFrame* frame;
        TooN::SE3<float> pose;
        bool passes;
        int offFrames;
        bool active;
    };
    const Step steps[] = {
        {"the truth", &scene.keyFrame, scene.truth, true, 0, true},
        {"the truth behind a hand, darker", &hard, scene.truth, true, 0, true},
        {"off, first frame", &scene.keyFrame, away, false, 1, true},
        {"off, second frame", &scene.keyFrame, away, false, 2, true},
        {"the truth again", &scene.keyFrame, scene.truth, true, 0, true},
        {"off, first frame", &scene.keyFrame, away, false, 1, true},
        {"off, second frame", &hard, away, false, 2, true},
        {"off, third frame", &scene.keyFrame, away, false, 0, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        tracker->pointPose = step.pose;
        tracker->checkPose(*step.frame);
        EXPECT_EQ(tracker->poseAgreement.accepted, step.passes);
        EXPECT_EQ(tracker->offPoseFrames, step.offFrames);
        EXPECT_EQ(tracker->isTrackerActive(), step.active);
    }
}

}  // namespace
}  // namespace keldra::test
