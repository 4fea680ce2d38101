// The output pose against the frame: the refinement never leaves it matching worse than the
// points' pose, an alignment that matches better holds it, a pose the frame refutes loses the
// target at once and one it does not confirm for three frames running loses it then.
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

// The check of the output pose: the truth holds, also behind a hand over a third of the target,
// darker and noisier. A frame that hides most of the target does not confirm the pose, and the
// third such frame running loses the target (a frame that holds in between starts the count
// again). A pose off the target is refuted by the part in view and lost at once.
TEST_F(PatchTrackerPoseCheckTest, ARefutedPoseIsLostAtOnceOneTheFrameDoesNotConfirmOnTheThirdFrame) {
    const auto darkerAndNoisier = [](Image<unsigned char> shown) {
        unsigned int state = 11;
        for (int i = 0; i < shown.width * shown.height; ++i) {
            state = state * 1103515245u + 12345u;
            const int noise = static_cast<int>(state >> 29) - 4;
            shown.data[i] = static_cast<unsigned char>(std::clamp(static_cast<int>(shown.data[i]) * 6 / 10 + noise, 0, 255));
        }
        return shown;
    };
    // Copies of a keyframe share its levels: each frame gets its own.
    const auto showing = [this](const Image<unsigned char>& level1) {
        KeyFrame frame;
        frame.setCameraModel(scene.keyFrame->cameraModel);
        frame.getLevel(1).image = level1;
        return frame;
    };
    const KeyFrame hand =
        showing(darkerAndNoisier(scene.coveredOnTheLeft(scene.keyFrame.getLevel(1).image, 1.0f / 3.0f)));
    const KeyFrame hidden = showing(scene.coveredOnTheLeft(scene.keyFrame.getLevel(1).image, 0.85f));
    // Seven level pixels off: the target still mostly over the frame.
    const TooN::SE3<float> away = off(scene.truth, 1.5f, 0.0195f);
    ASSERT_GT(scene.cornerError(away), 6.0f);

    struct Step {
        const char* what;
        const KeyFrame* frame;
        TooN::SE3<float> pose;
        bool holds;
        bool refuted;
        int offFrames;
        bool active;
    };
    const Step steps[] = {
        {"the truth", &scene.keyFrame, scene.truth, true, false, 0, true},
        {"the truth behind a hand, darker", &hand, scene.truth, true, false, 0, true},
        {"mostly hidden, first frame", &hidden, scene.truth, false, false, 1, true},
        {"mostly hidden, second frame", &hidden, scene.truth, false, false, 2, true},
        {"the truth again", &scene.keyFrame, scene.truth, true, false, 0, true},
        {"mostly hidden, first frame", &hidden, scene.truth, false, false, 1, true},
        {"mostly hidden, second frame", &hidden, scene.truth, false, false, 2, true},
        {"mostly hidden, third frame", &hidden, scene.truth, false, false, 0, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        tracker->pointPose = step.pose;
        tracker->checkPose(*step.frame);
        EXPECT_EQ(tracker->poseJudgement.holds, step.holds);
        EXPECT_EQ(tracker->poseJudgement.refuted, step.refuted);
        EXPECT_EQ(tracker->offPoseFrames, step.offFrames);
        EXPECT_EQ(tracker->isTrackerActive(), step.active);
    }
    EXPECT_GT(tracker->poseJudgement.occluded, tracker->poseJudgement.agreeing) << "the hand explains the rest";

    // Off the target, on a frame that shows all of it or behind the hand: lost at the first frame.
    const KeyFrame* offFrames[] = {&scene.keyFrame, &hand};
    for (const KeyFrame* frame : offFrames) {
        tracker->coarseTrackingGood = true;
        tracker->fineTrackingGood = true;
        tracker->pointPose = away;
        tracker->checkPose(*frame);
        EXPECT_TRUE(tracker->poseJudgement.refuted);
        EXPECT_GT(tracker->poseJudgement.misaligned, tracker->poseJudgement.agreeing / 3);
        EXPECT_FALSE(tracker->isTrackerActive());
    }
}

}  // namespace
}  // namespace keldra::test
