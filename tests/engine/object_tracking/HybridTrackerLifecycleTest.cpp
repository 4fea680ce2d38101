// The object tracker's states over frames, with the optimiser's outcomes and the verification
// answers scripted: starting, verifying, tracking, bridging with platform poses, losing and
// ending.
#include "engine/object_tracking/HybridTracker.h"

#include "engine/map/MapWriter.h"
#include "engine/map/SDTrackingPoint.h"
#include "tests/engine/object_tracking/support/HybridTrackerScene.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <array>
#include <cstdint>
#include <memory>
#include <limits>
#include <vector>

namespace keldra {
namespace {

using test::Pose;


// The platform pose of frame k: moving and turning, so that each bridged pose differs.
Pose bridgePlatformPose(int k) {
    const auto f = static_cast<float>(k);
    return Pose(TooN::SO3<float>(TooN::makeVector(0.01f * f, -0.02f, 0.005f * f)),
                TooN::makeVector(0.3f + 0.02f * f, -0.1f, 0.4f - 0.01f * f));
}

// The object in the platform's world (platform units), and the map's units per platform unit.
const Pose kObjectInWorld(TooN::SO3<float>(TooN::makeVector(0.1f, 0.2f, -0.1f)), TooN::makeVector(0.1f, 0.2f, 0.8f));
constexpr float kScale = 2.0f;

// The camera-from-object pose (map units) that goes with the platform pose.
Pose objectPoseFor(const Pose& external) {
    const Pose composed = external * kObjectInWorld;
    return Pose(composed.get_rotation(), composed.get_translation() / kScale);
}

// A frame k with its platform pose, whose optimisations succeed with the matching object pose.
void trackWithPlatform(test::ScriptedHybridTracker& tracker, int k) {
    const Pose external = bridgePlatformPose(k);
    const Pose truth = objectPoseFor(external);
    tracker.script = [truth](Pose& pose, const HybridTracker::OptimizerOptions&) {
        pose = truth;
        return true;
    };
    test::step(tracker, test::hybridFrame(&external));
    tracker.script = nullptr;
}

// Runs `outcomes` (true: the optimiser succeeds) as frames; the frames' published tracked flags.
std::vector<bool> runFrames(test::ScriptedHybridTracker& tracker, const std::vector<bool>& outcomes) {
    std::vector<bool> published;
    for (const bool outcome : outcomes) {
        tracker.succeed = outcome;
        test::step(tracker, test::hybridFrame());
        published.push_back(tracker.targetState.isTracked);
    }
    return published;
}

TEST(HybridTrackerLifecycleTest, UnrecoverableStartTracksAtOnceAndEndsAtTheFirstLoss) {
    test::HybridMap scene;
    test::ScriptedHybridTracker tracker(scene.map);
    test::startTracking(tracker, 3);
    EXPECT_FALSE(tracker.recoverable);
    EXPECT_TRUE(test::nearPose(tracker.predictedPose, test::hybridObjectPose()));
    EXPECT_EQ(runFrames(tracker, {true, true}), (std::vector<bool>{true, true}));
    EXPECT_EQ(tracker.targetState.extendedTrackingQuality, 2);

    tracker.succeed = false;
    EXPECT_FALSE(test::step(tracker, test::hybridFrame()));
    EXPECT_FALSE(tracker.isTrackerActive());
    EXPECT_FALSE(tracker.targetState.isTracked);
    EXPECT_EQ(tracker.targetState.extendedTrackingQuality, -1);
    // Ended: nothing is prepared any more, and a run does nothing and says so.
    const Pose predicted = tracker.predictedPose;
    tracker.updateAlignmentPose(Pose(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 3.0f)));
    tracker.prepareForNextFrame(Layer<unsigned char>());
    EXPECT_TRUE(test::nearPose(tracker.predictedPose, predicted, 1e-9f));
    EXPECT_TRUE(tracker.reinitializeOptimizer);
    const std::size_t optimisations = tracker.options.size();
    const std::int64_t framesRun = tracker.framesRun;
    const int failed = tracker.failedFrames;
    tracker.succeed = true;
    MultiFrame frames = test::hybridMultiFrame(test::hybridFrame());
    EXPECT_FALSE(tracker.run(frames));
    EXPECT_EQ(tracker.options.size(), optimisations) << "no optimisation ran";
    EXPECT_EQ(tracker.framesRun, framesRun);
    EXPECT_EQ(tracker.failedFrames, failed);
    EXPECT_FALSE(tracker.previousKeyFrame.getSharedData() == frames.keyFrames.front().getSharedData());
    EXPECT_FALSE(tracker.targetState.isTracked);
    EXPECT_FALSE(tracker.isTrackerActive());
}

// A frame whose visible model does not support the pose (too few inliers, or a pose they leave
// loose) is accepted but not reported; once the model supports the pose again it is reported,
// without a new start or verification.
TEST(HybridTrackerLifecycleTest, FramesTheVisibleModelDoesNotSupportAreNotReportedUntilItDoesAgain) {
    test::HybridMap scene;
    test::ScriptedHybridTracker tracker(scene.map);
    test::startTracking(tracker, 3);
    struct Frame {
        const char* what;
        int inlierFeatures;
        bool inlierEdges;
        bool reported;
    };
    const Frame frames[] = {
        {"every point an inlier", -1, true, true},
        {"eleven feature points, no edge point", 11, false, false},
        {"no feature point, the edges (fewer than 60)", 0, true, false},
        {"twelve feature points in two rows of the square", 12, false, true},
        {"every point an inlier again", -1, true, true},
    };
    for (const Frame& f : frames) {
        SCOPED_TRACE(f.what);
        tracker.inlierFeatures = f.inlierFeatures;
        tracker.inlierEdges = f.inlierEdges;
        EXPECT_TRUE(test::step(tracker, test::hybridFrame()));
        EXPECT_TRUE(tracker.frameTracked);
        EXPECT_EQ(tracker.frameSupported, f.reported);
        EXPECT_EQ(tracker.targetState.isTracked, f.reported);
        EXPECT_FALSE(tracker.reinitializeOptimizer) << "tracking went on";
    }
    // Twelve points on one row of the square leave the pose loose about the row.
    test::HybridMap line;
    test::ScriptedHybridTracker onALine(line.map);
    test::startTracking(onALine, 3);
    onALine.inlierEdges = false;
    onALine.script = [&onALine](Pose&, const HybridTracker::OptimizerOptions&) {
        for (const std::shared_ptr<SDTrackingPoint>& point : onALine.featurePoints) {
            point->isInlier = std::fabs(point->worldPos[1] + 0.1f) < 1e-4f;
        }
        return true;
    };
    EXPECT_TRUE(test::step(onALine, test::hybridFrame()));
    EXPECT_GT(onALine.poseUncertainty, onALine.configuration.REFINE_SIGMA);
    EXPECT_FALSE(onALine.targetState.isTracked);
}

// A restart after a loss starts from the recogniser's motion over its last two poses when they
// came with the last frame and the one before, and its first tracked frame carries the motion
// on; with one pose, or poses of earlier frames, it starts from the latest alone.
TEST(HybridTrackerLifecycleTest, ARestartPredictsFromTheRecognisersTwoLatestPoses) {
    const Pose first(TooN::SO3<float>(TooN::makeVector(0.0f, 0.02f, 0.0f)), TooN::makeVector(0.01f, 0.0f, 0.5f));
    const Pose second(TooN::SO3<float>(TooN::makeVector(0.0f, 0.05f, 0.0f)), TooN::makeVector(0.02f, 0.0f, 0.5f));
    const Pose motion = second * first.inverse();
    struct Case {
        const char* name;
        int framesBetween;  // failed frames between the two poses
        bool afterRun;      // the second pose comes after a further failed frame
        bool moving;
    };
    const Case cases[] = {
        {"two poses of consecutive frames", 0, false, true},
        {"a frame without a pose between them", 1, false, false},
        {"the latest older than the last frame", 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::HybridMap scene;
        test::ScriptedHybridTracker tracker(scene.map);
        test::startTracking(tracker, 4);
        runFrames(tracker, {true, false});
        tracker.succeed = false;
        tracker.updateAlignmentPose(first);
        for (int k = 0; k < c.framesBetween; ++k) {
            test::step(tracker, test::hybridFrame());
        }
        test::step(tracker, test::hybridFrame());
        tracker.updateAlignmentPose(second);
        if (c.afterRun) {
            test::step(tracker, test::hybridFrame());
        }
        tracker.prepareForNextFrame(Layer<unsigned char>());
        EXPECT_TRUE(tracker.reinitializeOptimizer);
        EXPECT_TRUE(test::nearPose(tracker.predictedPose, c.moving ? motion * second : second));
        // The restart holds: the motion model starts from the recogniser's motion.
        tracker.succeed = true;
        MultiFrame frames = test::hybridMultiFrame(test::hybridFrame());
        tracker.run(frames);
        const TooN::Vector<6, float> expected = c.moving ? motion.ln() : TooN::Vector<6, float>(TooN::Zeros);
        EXPECT_LT(TooN::norm(tracker.motionModel.velocity - expected), 1e-5f);
    }
}

// Verification after a recoverable start: the window of five frames, each published untracked;
// the sixth frame is published once three of the last five verifications passed.
TEST(HybridTrackerLifecycleTest, RecoverableStartsAreVerifiedBeforeTheyArePublished) {
    struct Case {
        const char* name;
        std::vector<bool> verifications;
        std::vector<bool> published;
    };
    const std::vector<Case> cases{
        {"all pass", {true, true, true, true, true}, {false, false, false, false, false, true, true}},
        {"three of five", {false, true, false, true, true}, {false, false, false, false, false, true, true}},
        {"two of five, then passes", {false, false, false, true, true, true},
         {false, false, false, false, false, false, true}},
        {"two of five, then fails", {false, false, false, true, true, false, true},
         {false, false, false, false, false, false, false, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::HybridMap scene;
        test::ScriptedHybridTracker tracker(scene.map);
        test::startTracking(tracker, 4);
        EXPECT_TRUE(tracker.recoverable);
        EXPECT_TRUE(test::nearPose(tracker.alignmentPose, test::hybridObjectPose()));
        tracker.verifications.assign(c.verifications.begin(), c.verifications.end());
        EXPECT_EQ(runFrames(tracker, std::vector<bool>(c.published.size(), true)), c.published);
        EXPECT_TRUE(tracker.verifications.empty()) << "one verification per frame until published";
        EXPECT_EQ(tracker.verificationCount, tracker.verificationWindow);
    }
}

TEST(HybridTrackerLifecycleTest, ALossWhileSearchingRestartsFromTheAlignmentPose) {
    test::HybridMap scene;
    test::ScriptedHybridTracker tracker(scene.map);
    test::startTracking(tracker, 4);
    runFrames(tracker, {true, true, false});
    EXPECT_TRUE(tracker.isTrackerActive());
    EXPECT_EQ(tracker.verificationCount, 0);
    EXPECT_TRUE(tracker.verificationHistory.empty());
    EXPECT_EQ(tracker.trackedFrames, 0);

    const Pose alignment(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 0.6f));
    tracker.updateAlignmentPose(alignment);
    tracker.succeed = false;
    test::step(tracker, test::hybridFrame());
    EXPECT_TRUE(tracker.reinitializeOptimizer);
    EXPECT_TRUE(test::nearPose(tracker.predictedPose, alignment));
    // Tracking again: verified afresh.
    EXPECT_EQ(runFrames(tracker, {true, true, true, true, true, true}),
              (std::vector<bool>{false, false, false, false, false, true}));
}

// After six tracked frames with platform poses the relation is known; up to five failed frames
// are then bridged from the platform pose, the sixth loses the target and clears what was learnt.
TEST(HybridTrackerLifecycleTest, FailuresAreBridgedByThePlatformPoseUpToFiveFrames) {
    test::HybridMap scene;
    MapWriter(scene.map).get().setPhysicalSize(2.0);
    test::ScriptedHybridTracker tracker(scene.map);
    test::startTracking(tracker, 4);
    int k = 0;
    for (; k < 7; ++k) {
        trackWithPlatform(tracker, k);
    }
    ASSERT_TRUE(tracker.targetState.isTracked);
    ASSERT_TRUE(tracker.externalRelationValid);
    ASSERT_EQ(tracker.scale, 2.0);
    const Pose relation = tracker.externalRelation;
    EXPECT_TRUE(test::nearPose(relation, kObjectInWorld, 1e-4f));
    EXPECT_GT(tracker.motionModel.historyCount, 0);

    for (int failure = 1; failure <= 5; ++failure, ++k) {
        SCOPED_TRACE(failure);
        const Pose external = bridgePlatformPose(k);
        tracker.succeed = false;
        EXPECT_TRUE(test::step(tracker, test::hybridFrame(&external)));
        const Pose composed = external * relation;
        const Pose expected(composed.get_rotation(), composed.get_translation() / kScale);
        EXPECT_TRUE(test::nearPose(tracker.currentPose, expected));
        EXPECT_TRUE(test::nearPose(tracker.currentPose, objectPoseFor(external), 1e-4f));
        EXPECT_TRUE(tracker.targetState.isTracked);
        EXPECT_EQ(tracker.failedFrames, failure);
        EXPECT_TRUE(tracker.relationHistory.empty()) << "a bridged frame adds no relation sample";
        EXPECT_TRUE(test::nearPose(tracker.externalRelation, relation));
        // Reset at the first failure and not fed that frame's pose.
        EXPECT_EQ(tracker.motionModel.historyCount, failure == 1 ? 0 : failure - 1);
    }
    // The prediction of a frame after a failure comes from the platform pose too.
    const Pose external = bridgePlatformPose(k);
    tracker.succeed = false;
    EXPECT_TRUE(test::step(tracker, test::hybridFrame(&external)));
    EXPECT_FALSE(tracker.targetState.isTracked);
    EXPECT_TRUE(tracker.isTrackerActive());
    EXPECT_FALSE(tracker.externalRelationValid);
    EXPECT_EQ(tracker.scale, -1.0);
    EXPECT_EQ(tracker.estimatedScale, -1.0);
    EXPECT_EQ(tracker.verificationCount, 0);
    EXPECT_TRUE(tracker.verificationHistory.empty());
    EXPECT_EQ(tracker.failedFrames, 0);
    EXPECT_EQ(tracker.trackedFrames, 0);
}

// A frame whose fine pass keeps fewer than a quarter of the previous frame's inlier feature
// points (the previous frame having at least 32) is accepted only when the map's features
// confirm its pose; a smaller drop, or one from few points, is accepted as it is.
// A frame the verification window keeps from the output is tracked all the same: its inlier
// feature points are looked for again in the next frame (KLT from it, then the descriptors),
// as after a published frame. None of them may count as found where the last frame saw them:
// the poses of the window would each be held to the one before. These frames have no features,
// so nothing is found again.
TEST(HybridTrackerLifecycleTest, TheInliersOfEveryAcceptedFrameAreLookedForAgain) {
    struct Case {
        const char* name;
        std::int32_t initKind;
        bool published;  // the first frame
    };
    const Case cases[] = {{"kept back to be verified", 4, false}, {"published", 3, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::HybridMap scene;
        test::ScriptedHybridTracker tracker(scene.map);
        test::startTracking(tracker, c.initKind);
        tracker.script = [&](Pose&, const HybridTracker::OptimizerOptions&) {
            for (const std::shared_ptr<SDTrackingPoint>& point : tracker.featurePoints) {
                point->found = true;
                point->isInlier = true;
                point->pixFound = TooN::makeVector(80.0f, 60.0f);
            }
            return true;
        };
        test::step(tracker, test::hybridFrame());
        ASSERT_FALSE(tracker.featurePoints.empty());
        ASSERT_EQ(tracker.targetState.isTracked, c.published);
        int found = -1;
        tracker.script = [&](Pose&, const HybridTracker::OptimizerOptions&) {
            found = static_cast<int>(std::count_if(tracker.featurePoints.begin(), tracker.featurePoints.end(),
                                                   [](const std::shared_ptr<SDTrackingPoint>& point) { return point->found; }));
            return true;
        };
        test::step(tracker, test::hybridFrame());
        EXPECT_EQ(found, 0);
    }
}

TEST(HybridTrackerLifecycleTest, AFrameThatLostMostFeatureInliersIsAcceptedOnlyWhenTheMapConfirmsIt) {
    struct Case {
        const char* name;
        int before;  // inliers of the previous frame
        int after;
        bool confirmed;  // what the verification answers, when asked
        bool asked;
        bool tracked;
        bool reported;  // no inlier is no support: accepted, not reported
    };
    const Case cases[] = {
        {"collapse, pose contradicted", 100, 24, false, true, false, false},
        {"collapse, pose confirmed", 100, 24, true, true, true, true},
        {"a quarter kept", 100, 25, false, false, true, true},
        {"from few points", 31, 0, false, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::HybridMap scene;
        test::ScriptedHybridTracker tracker(scene.map);
        test::startTracking(tracker, 3);
        // Frames of 100 points of which `inliers` come out of each optimisation as inliers.
        int inliers = 0;
        tracker.script = [&](Pose&, const HybridTracker::OptimizerOptions&) {
            for (std::size_t i = 0; i < tracker.featurePoints.size(); ++i) {
                tracker.featurePoints[i]->isInlier = static_cast<int>(i) < inliers;
            }
            return true;
        };
        const auto frame = [&](int count) {
            inliers = count;
            tracker.prepareForNextFrame(Layer<unsigned char>());
            tracker.featurePoints.clear();
            for (int i = 0; i < 100; ++i) {
                // Spread over the object's square, so that any few of them pin the pose down.
                MapPoint point;
                point.setWorldPos(TooN::makeVector(-0.1f + 0.02f * static_cast<float>(i % 10),
                                                   -0.1f + 0.02f * static_cast<float>(i / 10), 0.0f));
                tracker.featurePoints.push_back(std::make_shared<SDTrackingPoint>(point));
            }
            MultiFrame frames = test::hybridMultiFrame(test::hybridFrame());
            return tracker.run(frames);
        };
        ASSERT_TRUE(frame(c.before));
        ASSERT_TRUE(tracker.targetState.isTracked);
        tracker.verifications.assign({c.confirmed});
        EXPECT_EQ(frame(c.after), c.tracked);
        EXPECT_EQ(tracker.frameTracked, c.tracked);
        EXPECT_EQ(tracker.targetState.isTracked, c.reported);
        EXPECT_EQ(tracker.verifications.empty(), c.asked);
    }
}

TEST(HybridTrackerLifecycleTest, NoBridgingWithoutEnoughTrackedFramesOrAFinitePlatformPose) {
    struct Case {
        const char* name;
        int trackedFrames;
        bool finitePlatformPose;
    };
    const Case cases[] = {{"five tracked frames", 5, true}, {"platform pose not finite", 7, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::HybridMap scene;
        MapWriter(scene.map).get().setPhysicalSize(2.0);
        test::ScriptedHybridTracker tracker(scene.map);
        test::startTracking(tracker, 3);
        for (int k = 0; k < c.trackedFrames; ++k) {
            trackWithPlatform(tracker, k);
        }
        ASSERT_TRUE(tracker.externalRelationValid);
        const Pose external = c.finitePlatformPose ? bridgePlatformPose(9)
                                                   : Pose(TooN::SO3<float>(), TooN::makeVector(
                                                              std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f));
        tracker.succeed = false;
        EXPECT_FALSE(test::step(tracker, test::hybridFrame(&external)));
        EXPECT_FALSE(tracker.isTrackerActive());
    }
}

}  // namespace
}  // namespace keldra
