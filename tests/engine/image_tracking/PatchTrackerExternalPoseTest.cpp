#include "engine/image_tracking/PatchTracker.h"

#include "engine/config/ConfigurationStore.h"
#include "engine/map/KeyFrame.h"
#include "tests/engine/image_tracking/support/PatchTrackerScene.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <cmath>
#include <memory>
#include <vector>

namespace keldra {
namespace {

using test::facingPose;
using test::keyFrameOf;
using test::keypointAt;
using test::makePatchTracker;
using test::planarModel;
using test::startTracking;
using test::trackerCamera;
using Pose = TooN::SE3<float>;

// A target of width x height pixels, planar or a cylinder, of the given physical height.
Model2d measuredModel(int width, int height, int physicalHeight, bool cylinder = false) {
    Model2d model = planarModel(width, height, {keypointAt(10, 10, width, height)});
    model->physicalHeight = physicalHeight;
    model->targetType = cylinder ? 1 : 0;
    return model;
}

// The platform's camera pose in its world (world to camera), metres.
const Pose kExternal(TooN::SO3<float>(TooN::makeVector(0.2f, -0.4f, 0.1f)), TooN::makeVector(0.3f, -0.2f, 1.1f));

KeyFrame frameWithExternalPose(const Pose& external) {
    KeyFrame frame = keyFrameOf(trackerCamera());
    frame.setExternalPose(external);
    return frame;
}

float poseDistance(const Pose& a, const Pose& b) {
    const TooN::Matrix<3, 3, float> dR = a.get_rotation().get_matrix() - b.get_rotation().get_matrix();
    const TooN::Vector<3, float> dt = a.get_translation() - b.get_translation();
    float worst = std::sqrt(dt * dt);
    for (int r = 0; r < 3; ++r) {
        worst = std::max(worst, std::sqrt(dR[r] * dR[r]));
    }
    return worst;
}

class PatchTrackerExternalPoseTest : public ::testing::Test {
protected:
    void SetUp() override { ConfigurationStore::reset(); }
    void TearDown() override { ConfigurationStore::reset(); }
};

TEST_F(PatchTrackerExternalPoseTest, APhysicalHeightGivesTheScaleOfTheLongerSide) {
    struct Case {
        int width, height, physicalHeight;
        double expected;  // -1: none
    };
    const Case cases[] = {
        {192, 256, 210, 0.21}, {256, 256, 210, 0.21}, {256, 192, 210, 0.28}, {256, 192, 0, -1.0}, {256, 192, -1, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.width << " x " << c.height << ", " << c.physicalHeight << " mm");
        const std::unique_ptr<PatchTracker> tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
        startTracking(*tracker, measuredModel(c.width, c.height, c.physicalHeight), facingPose(1.3f));
        KeyFrame frame = frameWithExternalPose(kExternal);
        tracker->currentFrame = frame;
        tracker->updateTargetState(frame);
        EXPECT_NEAR(tracker->scale, c.expected, 1e-12);
        // Without a scale there is no anchor.
        EXPECT_EQ(tracker->targetInWorldValid, c.expected > 0.0);
    }
}

TEST_F(PatchTrackerExternalPoseTest, TheAnchorStartsAtTheTargetAndMovesOnlyWithTheMedianOfElevenPositions) {
    struct Case {
        float drift;  // world units, of frames 2 to 11
        bool moves;
    };
    for (const Case& c : {Case{0.06f, true}, Case{0.04f, false}}) {
        SCOPED_TRACE(::testing::Message() << "drift " << c.drift);
        const std::unique_ptr<PatchTracker> tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
        startTracking(*tracker, measuredModel(256, 192, 210), facingPose(1.3f));
        const Pose P = tracker->reportedPose(tracker->pose);
        KeyFrame first = frameWithExternalPose(kExternal);
        tracker->updateScaleAndTargetPose(first, P);
        ASSERT_TRUE(tracker->targetInWorldValid);
        const TooN::Matrix<3, 3, float> ReT = kExternal.get_rotation().get_matrix().T();
        const TooN::Vector<3, float> d =
            ReT * (0.28f * P.get_translation() - kExternal.get_translation());
        const TooN::Vector<3, float> anchor = tracker->targetInWorld.get_translation();
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(anchor[i], d[i], 1e-6f);
        }
        EXPECT_LT(poseDistance(Pose(tracker->targetInWorld.get_rotation(), TooN::makeVector(0.0f, 0.0f, 0.0f)),
                               Pose(TooN::SO3<float>(ReT * P.get_rotation().get_matrix()), TooN::makeVector(0.0f, 0.0f, 0.0f))),
                  1e-6f);

        // The camera moves so that the target seems to drift in the world.
        const Pose moved = Pose(kExternal.get_rotation(), kExternal.get_translation() -
                                                               kExternal.get_rotation() * TooN::makeVector(c.drift, 0.0f, 0.0f));
        for (int frame = 2; frame <= 10; ++frame) {
            KeyFrame next = frameWithExternalPose(moved);
            tracker->updateScaleAndTargetPose(next, P);
            EXPECT_EQ(tracker->targetInWorld.get_translation(), anchor) << "frame " << frame;
        }
        EXPECT_EQ(tracker->worldPositionHistory.size(), 10u);
        KeyFrame eleventh = frameWithExternalPose(moved);
        tracker->updateScaleAndTargetPose(eleventh, P);
        const TooN::Vector<3, float> now = tracker->targetInWorld.get_translation();
        if (c.moves) {
            EXPECT_NEAR(now[0], anchor[0] + c.drift, 1e-5f);
            EXPECT_TRUE(tracker->worldPositionHistory.empty());
        } else {
            EXPECT_EQ(now, anchor);
            EXPECT_EQ(tracker->worldPositionHistory.size(), 10u);
        }
    }
}

TEST_F(PatchTrackerExternalPoseTest, AFrameNotTrackedByBothPassesKeepsTheAnchorAndForgetsThePositions) {
    const std::unique_ptr<PatchTracker> tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
    startTracking(*tracker, measuredModel(256, 192, 210), facingPose(1.3f));
    KeyFrame frame = frameWithExternalPose(kExternal);
    tracker->updateScaleAndTargetPose(frame, tracker->pose);
    tracker->updateScaleAndTargetPose(frame, tracker->pose);
    ASSERT_EQ(tracker->worldPositionHistory.size(), 2u);
    const Pose anchor = tracker->targetInWorld;
    tracker->fineTrackingGood = false;
    tracker->updateScaleAndTargetPose(frame, facingPose(2.0f));
    EXPECT_TRUE(tracker->worldPositionHistory.empty());
    EXPECT_EQ(tracker->targetInWorld.get_translation(), anchor.get_translation());
}

TEST_F(PatchTrackerExternalPoseTest, WithoutAPhysicalHeightTheScaleComesFromObservableMotion) {
    const std::unique_ptr<PatchTracker> tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
    startTracking(*tracker, measuredModel(256, 192, -1), facingPose(1.3f));
    // The target 0.5 m tall in the world: target units are 0.5 m. The camera moves around it.
    const float metresPerUnit = 0.5f;
    const Pose targetInWorld(TooN::SO3<float>(TooN::makeVector(0.1f, 0.2f, -0.3f)), TooN::makeVector(0.2f, 0.1f, -0.4f));
    int estimated = -1;
    for (int i = 0; i < 30 && estimated < 0; ++i) {
        const float a = 0.2f * static_cast<float>(i);
        const Pose camera(TooN::SO3<float>(TooN::makeVector(0.05f * std::sin(a), 0.3f * std::sin(0.7f * a), 0.0f)),
                          TooN::makeVector(0.3f * std::cos(a), 0.2f * std::sin(a), 1.2f + 0.1f * std::sin(1.3f * a)));
        // The target's pose in target units as the tracker reports it.
        const Pose metric = camera * targetInWorld;
        const Pose state(metric.get_rotation(), metric.get_translation() / metresPerUnit);
        KeyFrame frame = frameWithExternalPose(camera);
        tracker->updateScaleAndTargetPose(frame, state);
        if (tracker->scale > 0.0) {
            estimated = i;
        }
    }
    ASSERT_GE(estimated, 1) << "the scale became observable";
    EXPECT_NEAR(tracker->scale, metresPerUnit, 0.01);
    EXPECT_TRUE(tracker->targetInWorldValid);
}

TEST_F(PatchTrackerExternalPoseTest, ThePoseFromTheExternalPoseUndoesTheReporting) {
    for (bool cylinder : {false, true}) {
        SCOPED_TRACE(cylinder ? "cylinder" : "planar");
        const std::unique_ptr<PatchTracker> tracker = makePatchTracker(ImageTrackerConfiguration(false, cylinder));
        const Pose tracked(TooN::SO3<float>(TooN::makeVector(0.3f, -0.2f, 0.1f)), TooN::makeVector(0.05f, -0.02f, 0.4f));
        startTracking(*tracker, measuredModel(256, 192, 210, cylinder), tracked);
        KeyFrame frame = frameWithExternalPose(kExternal);
        tracker->currentFrame = frame;
        tracker->updateTargetState(frame);
        ASSERT_TRUE(tracker->targetInWorldValid);
        EXPECT_LT(poseDistance(tracker->poseFromExternalPose(kExternal), tracked), 1e-5f);

        // The camera 0.28 m (one target unit) further back: the target one unit further away.
        const Pose back(kExternal.get_rotation(), kExternal.get_translation() + TooN::makeVector(0.0f, 0.0f, 0.28f));
        const Pose expected(tracked.get_rotation(), tracked.get_translation() + TooN::makeVector(0.0f, 0.0f, 1.0f));
        EXPECT_LT(poseDistance(tracker->poseFromExternalPose(back), expected), 1e-5f);
    }
}

TEST_F(PatchTrackerExternalPoseTest, TheFallbackBridgesAtMostTwoLostFrames) {
    struct Case {
        const char* what;
        bool cylinder;
        bool templateLost;
        bool coarse, fine;  // after the passes
        int bridged;        // externalPoseFrames before
        bool external;      // the frame has an external pose
        bool anchored;
        // Afterwards:
        bool coarseAfter, fineAfter;
        int bridgedAfter;
        bool fromExternal;  // pose and pointPose from the external pose
    };
    const Case cases[] = {
        {"planar, lost, template unlocked", false, true, false, false, 0, true, true, true, false, 1, true},
        {"planar, lost, template locked", false, false, false, false, 0, true, true, false, false, 0, false},
        {"cylinder, lost, template locked", true, false, false, false, 0, true, true, true, false, 1, true},
        {"planar bridge, coarse only: lost again", false, true, true, false, 1, true, true, true, false, 2, true},
        {"cylinder bridge, coarse only: back", true, false, true, false, 1, true, true, true, false, 0, false},
        {"planar bridge, both passes: back", false, true, true, true, 1, true, true, true, true, 0, false},
        {"a third lost frame", false, true, false, false, 2, true, true, false, false, 0, false},
        {"no external pose", false, true, false, false, 0, false, true, false, false, 0, false},
        {"no anchor", true, true, false, false, 0, true, false, false, false, 0, false},
        {"tracked", false, false, true, true, 0, true, true, true, true, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::unique_ptr<PatchTracker> tracker = makePatchTracker(ImageTrackerConfiguration(false, c.cylinder));
        startTracking(*tracker, measuredModel(256, 192, 210, c.cylinder), facingPose(1.3f));
        tracker->scale = 0.28;
        tracker->targetInWorld = Pose(TooN::SO3<float>(TooN::makeVector(0.1f, 0.0f, 0.2f)), TooN::makeVector(0.1f, 0.0f, -0.5f));
        tracker->targetInWorldValid = c.anchored;
        tracker->templateLost = c.templateLost;
        tracker->coarseTrackingGood = c.coarse;
        tracker->fineTrackingGood = c.fine;
        tracker->externalPoseFrames = c.bridged;
        const Pose before = tracker->pose;
        KeyFrame frame = c.external ? frameWithExternalPose(kExternal) : keyFrameOf(trackerCamera());
        tracker->externalPoseFallback(frame);
        EXPECT_EQ(tracker->coarseTrackingGood, c.coarseAfter);
        EXPECT_EQ(tracker->fineTrackingGood, c.fineAfter);
        EXPECT_EQ(tracker->externalPoseFrames, c.bridgedAfter);
        if (c.fromExternal) {
            const Pose bridged = tracker->poseFromExternalPose(kExternal);
            EXPECT_LT(poseDistance(tracker->pose, bridged), 1e-6f);
            EXPECT_LT(poseDistance(tracker->pointPose, bridged), 1e-6f);
        } else {
            EXPECT_LT(poseDistance(tracker->pose, before), 1e-6f);
        }
    }
}

TEST_F(PatchTrackerExternalPoseTest, WhileBridgedTheExternalPosePredictsTheFrame) {
    const std::unique_ptr<PatchTracker> tracker = makePatchTracker(ImageTrackerConfiguration(false, false));
    startTracking(*tracker, measuredModel(256, 192, 210), facingPose(1.3f));
    tracker->scale = 0.28;
    tracker->targetInWorld = Pose(TooN::SO3<float>(TooN::makeVector(3.0f, 0.0f, 0.1f)), TooN::makeVector(0.1f, 0.0f, -0.5f));
    tracker->targetInWorldValid = true;
    tracker->motionModel.velocity = TooN::makeVector(0.01f, 0.0f, 0.0f, 0.0f, 0.02f, 0.0f);

    for (int bridged : {0, 1}) {
        SCOPED_TRACE(::testing::Message() << bridged << " bridged frames so far");
        tracker->externalPoseFrames = bridged;
        KeyFrame frame = frameWithExternalPose(kExternal);
        Pose predicted = facingPose(1.3f);
        tracker->prepareTracking(frame, predicted);
        const Pose expected =
            bridged != 0 ? tracker->poseFromExternalPose(kExternal)
                         : Pose::exp(tracker->motionModel.velocity) * facingPose(1.3f);
        EXPECT_LT(poseDistance(predicted, expected), 1e-6f);
        EXPECT_LT(poseDistance(tracker->pose, expected), 1e-6f);
        EXPECT_LT(poseDistance(tracker->previousPose, facingPose(1.3f)), 1e-6f);
        // The motion model has run either way.
        EXPECT_LT(poseDistance(tracker->motionModel.lastPose, facingPose(1.3f)), 1e-6f);
    }
}

}  // namespace
}  // namespace keldra
