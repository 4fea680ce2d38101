// The external-pose tracker: its names, the start from an initializer's result, what a step
// publishes and offers to the mapper, reset and the operations that do nothing.

#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/CachedMapInfo.h"
#include "engine/slam_tracking/ExtPoseTracker.h"
#include "tests/engine/mapping/support/HeldMappingWorker.h"
#include "tests/engine/slam_tracking/support/ExtPoseFrames.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::HeldMappingWorker;
using test::posedFrame;
using test::QueuedMappingTask;
using test::queuedMappingTasks;
using test::turnedPose;

// The tracker number. It ends the tracker's name, becomes the mapper's owner id, and is the owner
// of each keyframe request queued for the mapper.
constexpr int kNumber = 3;

// Two different poses, so that a test can tell which keyframe's external pose the tracker took.
const TooN::SE3<float> kFirstPose = turnedPose(0.3f, TooN::makeVector(0.5f, -0.25f, 2.0f));
const TooN::SE3<float> kSecondPose = turnedPose(-0.2f, TooN::makeVector(1.5f, 0.75f, -1.0f));

// The view matrix of a pose: column-major, the rotation's columns each followed by 0, then the
// translation followed by 1.
std::array<float, 16> viewMatrixOf(const TooN::SE3<float>& pose) {
    // The rotation and translation are read separately because the view matrix is built column by
    // column from the rotation and then the translation.
    const TooN::Matrix<3, 3, float>& R = pose.get_rotation().get_matrix();
    const TooN::Vector<3, float>& t = pose.get_translation();
    // Element 12 onwards holds the translation. For the identity rotation with t = (0.5, -0.25,
    // 2), the result is the identity with 0.5, -0.25, 2, 1 in its last column.
    return {R(0, 0), R(1, 0), R(2, 0), 0.0f, R(0, 1), R(1, 1), R(2, 1), 0.0f,
            R(0, 2), R(1, 2), R(2, 2), 0.0f, t[0],    t[1],    t[2],    1.0f};
}

// The multi-frame of one prepared step over these keyframes, first camera first.
MultiFrame stepOf(std::initializer_list<KeyFrame> keyFrames) {
    MultiFrame frames;
    frames.keyFrames.assign(keyFrames.begin(), keyFrames.end());
    // Marked prepared because run returns false and does nothing for an unprepared multi-frame.
    frames.keyFramesPrepared = true;
    return frames;
}

// An active tracker publishes this as its pose matrix; the external pose goes into
// externalPoseMatrix instead.
std::array<float, 16> identityMatrix() {
    return {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
}

// The published state of an active tracker whose keyframe is `keyFrame` and pose `pose`.
void expectPublished(const ExtPoseTracker& tracker, const TooN::SE3<float>& pose, const KeyFrame& keyFrame) {
    // Quality 2, tracked, and the target named "instant" with extended cleared. The projection
    // matrix is compared with the chosen keyframe's camera model.
    const TargetState& state = tracker.targetState;
    EXPECT_EQ(state.extendedTrackingQuality, 2);
    EXPECT_TRUE(state.isTracked);
    EXPECT_EQ(state.poseMatrix, identityMatrix());
    EXPECT_EQ(state.externalPoseMatrix, viewMatrixOf(pose));
    EXPECT_EQ(state.projectionMatrix, keyFrame->cameraModel.oglProjectionMatrix);
    EXPECT_FALSE(state.targetProperties.extended);
    EXPECT_EQ(state.targetProperties.name, "instant");
}

// A result of `kind` whose two keyframes carry the given external poses (none when null).
InitResult resultOf(std::int32_t kind, const TooN::SE3<float>* first, const TooN::SE3<float>* second) {
    // Both keyframes carry 30 features; a null pose leaves that keyframe without an external pose.
    InitResult result;
    result.initKind = kind;
    result.firstKeyFrame = posedFrame(30, first);
    result.secondKeyFrame = posedFrame(30, second);
    return result;
}

// A tracker of number 3 over its own map, started from a kind-1 result without external poses.
struct StartedTracker {
    // Dataset id 11 and asynchronous by default. The kind-1 result without poses leaves the
    // tracker active at the identity pose.
    explicit StartedTracker(bool synchronous = false) : tracker(TrackerType::ExternalPose, 11, map, synchronous, kNumber) {
        InitResult result = resultOf(1, nullptr, nullptr);
        tracker.initTracking(test::extPoseCamera(), result);
    }

    Map map;
    ExtPoseTracker tracker;
};

TEST(ExtPoseTrackerConstruction, TheNameComesFromTheMapAndTheNumberAndTheTrackerStartsInactive) {
    struct Case {
        std::string mapName;
        std::string trackerName;
    };
    // An empty map name makes the tracker use "instant" both as the map name and in the tracker
    // name.
    for (const Case& c : {Case{"office", "office_3"}, Case{"", "instant_3"}}) {
        SCOPED_TRACE(c.trackerName);
        Map map;
        map.setName(c.mapName);
        // Dataset id 2^40 checks that the id is held without being cut to 32 bits.
        ExtPoseTracker tracker(TrackerType::ExternalPose, 1L << 40, map, true, kNumber);
        EXPECT_EQ(tracker.trackerName, c.trackerName);
        EXPECT_EQ(tracker.mapName, c.mapName.empty() ? "instant" : c.mapName);
        EXPECT_EQ(tracker.number, kNumber);
        EXPECT_EQ(tracker.trackerType, TrackerType::ExternalPose);
        EXPECT_EQ(tracker.datasetId, std::int64_t{1} << 40);
        EXPECT_FALSE(tracker.isTrackerActive());
        // Before initTracking the tracker is inactive, with extended tracking on, the identity
        // pose and quality -1, the value that marks nothing published yet. Its mapper shares the
        // map and the tracker's point manager.
        EXPECT_TRUE(tracker.extendedTracking);
        EXPECT_EQ(tracker.mapper.ownerId, kNumber);
        EXPECT_TRUE(tracker.mapper.useExternalPose);
        EXPECT_EQ(&tracker.mapper.map, &map);
        EXPECT_EQ(tracker.mapper.trackingPointManager, &tracker.pointManager);
        EXPECT_TRUE(test::equalPoses(tracker.currentPose, TooN::SE3<float>()));
        EXPECT_EQ(tracker.targetState.extendedTrackingQuality, -1);

        // Started, the target is named "instant" whatever the map's name.
        InitResult result = resultOf(1, &kFirstPose, nullptr);
        tracker.initTracking(test::extPoseCamera(), result);
        EXPECT_TRUE(tracker.isTrackerActive());
        EXPECT_EQ(tracker.getTargetState().targetProperties.name, "instant");
    }
}

TEST(ExtPoseTrackerInit, TheResultsKindChoosesTheKeyframeWhoseExternalPoseStartsTracking) {
    enum class Chosen { First, Second };
    struct Case {
        const char* what;
        std::int32_t kind;
        bool firstPosed;
        bool secondPosed;
        Chosen chosen;
        std::optional<TooN::SE3<float>> pose;  // none: the identity
    };
    // Kinds 0 and 5 take the second keyframe, and kinds 1 and 2 take the first. If the chosen
    // keyframe has no external pose, the tracker starts at the identity even when the other
    // keyframe has one.
    const Case cases[] = {
        {"generic: the second", 5, true, true, Chosen::Second, kSecondPose},
        {"two-view: the second", 0, true, true, Chosen::Second, kSecondPose},
        {"instant: the first", 1, true, true, Chosen::First, kFirstPose},
        {"extended: the first", 2, true, true, Chosen::First, kFirstPose},
        {"generic, second without a pose", 5, true, false, Chosen::Second, std::nullopt},
        {"instant, first without a pose", 1, false, true, Chosen::First, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Map map;
        ExtPoseTracker tracker(TrackerType::ExternalPose, 1, map, true, kNumber);
        // Set beforehand so that expectPublished, which expects extended to be false, shows that
        // initTracking clears it.
        tracker.targetState.targetProperties.extended = true;
        InitResult result = resultOf(c.kind, c.firstPosed ? &kFirstPose : nullptr, c.secondPosed ? &kSecondPose : nullptr);
        const KeyFrame chosen = c.chosen == Chosen::First ? result.firstKeyFrame : result.secondKeyFrame;

        tracker.initTracking(test::extPoseCamera(), result);

        EXPECT_TRUE(tracker.isTrackerActive());
        const TooN::SE3<float> expected = c.pose.value_or(TooN::SE3<float>());
        EXPECT_TRUE(test::equalPoses(tracker.currentPose, expected));
        // Comparing shared data checks that the tracker holds the same keyframe object as the
        // result, not an equal copy.
        EXPECT_EQ(tracker.keyFrame.getSharedData(), chosen.getSharedData());
        expectPublished(tracker, expected, chosen);
    }
}

// What a step of a tracker of number 3 did: its return value, whether it published and took the
// first keyframe's pose, and which of the step's keyframes went to the mapper in one request.
TEST(ExtPoseTrackerRun, AStepPublishesTheFirstCamerasPoseAndOffersThePosedKeyframes) {
    struct Camera {
        int features;
        bool image;
        const TooN::SE3<float>* pose;
    };
    struct Case {
        const char* what;
        std::vector<Camera> cameras;
        bool prepared;
        bool active;
        bool mapperBusy;  // another owner's keyframe task runs
        bool returned;
        bool stepped;                // pose, keyframe, runtime and state changed
        std::vector<int> requested;  // the cameras in the request, none when empty
    };
    // 26 features with a level-0 image. The "25 features each" case shows 25 on every camera is
    // not enough for a step.
    const Camera posed{26, true, &kFirstPose};
    const Camera second{26, true, &kSecondPose};
    // Cases to note: an unprepared set returns false with no step. An empty set, too few features,
    // a missing image or an unposed first camera return true with no step. A busy mapper still
    // gets a step but no request. An inactive tracker steps but returns false and queues nothing.
    const Case cases[] = {
        {"not prepared", {posed}, false, true, false, false, false, {}},
        {"no keyframe", {}, true, true, false, true, false, {}},
        {"25 features each", {{25, true, &kFirstPose}, {25, true, &kSecondPose}}, true, true, false, true, false, {}},
        {"no level-0 image", {{26, false, &kFirstPose}}, true, true, false, true, false, {}},
        {"no external pose", {{26, true, nullptr}, second}, true, true, false, true, false, {}},
        {"one camera", {posed}, true, true, false, true, true, {0}},
        {"two posed cameras", {posed, second}, true, true, false, true, true, {0, 1}},
        {"26 features on the second camera only", {{25, true, &kFirstPose}, second}, true, true, false, true, true, {0, 1}},
        {"the second without a pose", {posed, {26, true, nullptr}}, true, true, false, true, true, {0}},
        {"the mapper refusing", {posed, second}, true, true, true, true, true, {}},
        {"inactive", {posed, second}, true, false, false, false, true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Map map;
        ExtPoseTracker tracker(TrackerType::ExternalPose, 1, map, false, kNumber);
        if (c.active) {
            InitResult result = resultOf(1, nullptr, nullptr);
            tracker.initTracking(test::extPoseCamera(), result);
        }
        const KeyFrame before = tracker.keyFrame;
        const TargetState published = tracker.targetState;
        // A sentinel: a step writes a runtime of at least 0, so -1 left in place shows that no
        // step happened.
        tracker.lastRunMilliseconds = -1.0;
        std::vector<KeyFrame> cameras;
        for (std::size_t i = 0; i < c.cameras.size(); ++i) {
            cameras.push_back(posedFrame(c.cameras[i].features, c.cameras[i].pose, c.cameras[i].image,
                                         100 * static_cast<int>(i)));
        }
        MultiFrame frames;
        frames.keyFrames.assign(cameras.begin(), cameras.end());
        frames.keyFramesPrepared = c.prepared;

        bool returned = false;
        {
            // Holds the mapping worker so the queue can be inspected before anything runs. When
            // the mapper is busy, the held task belongs to owner 2, not this tracker's 3.
            HeldMappingWorker held(c.mapperBusy ? 2 : 0);
            returned = tracker.run(frames);
            const std::vector<QueuedMappingTask> expectedQueue =
                c.requested.empty() ? std::vector<QueuedMappingTask>{}
                                    : std::vector<QueuedMappingTask>{{"ADD KEYFRAME", 2, kNumber}};
            EXPECT_EQ(queuedMappingTasks(), expectedQueue);
        }
        // Once the hold is released, the queued request runs. Waiting here ensures the mapper has
        // numbered the keyframes before frameId is checked.
        test::waitForIdleMappingWorker();

        EXPECT_EQ(returned, c.returned);
        // The request ran: the mapper numbered its keyframes by their place in the set.
        for (std::size_t i = 0; i < cameras.size(); ++i) {
            // place is the camera's index within the request, or -1 if it was not sent. For the
            // request {0} with two cameras, camera 0 expects frameId 0 and camera 1 expects -1.
            int place = -1;
            for (std::size_t k = 0; k < c.requested.size(); ++k) {
                place = c.requested[k] == static_cast<int>(i) ? static_cast<int>(k) : place;
            }
            EXPECT_EQ(cameras[i]->frameId, place) << "camera " << i;
        }
        // Without a step, the pose stays the identity, the keyframe and runtime are unchanged, the
        // published quality and external matrix stay as they were, and no camera receives a pose.
        if (!c.stepped) {
            EXPECT_TRUE(test::equalPoses(tracker.currentPose, TooN::SE3<float>()));
            EXPECT_EQ(tracker.keyFrame.getSharedData(), before.getSharedData());
            EXPECT_EQ(tracker.lastRunMilliseconds, -1.0);
            EXPECT_EQ(tracker.targetState.extendedTrackingQuality, published.extendedTrackingQuality);
            EXPECT_EQ(tracker.targetState.externalPoseMatrix, published.externalPoseMatrix);
            for (const KeyFrame& camera : cameras) {
                EXPECT_TRUE(test::equalPoses(camera.getCamFromWorld(), TooN::SE3<float>()));
            }
            continue;
        }
        EXPECT_TRUE(test::equalPoses(tracker.currentPose, kFirstPose));
        EXPECT_EQ(tracker.keyFrame.getSharedData(), cameras[0].getSharedData());
        EXPECT_TRUE(test::equalPoses(cameras[0].getCamFromWorld(), kFirstPose));
        // A second camera's pose is checked only if it has an external pose; an unposed camera is
        // neither given a pose nor sent to the mapper.
        if (cameras.size() > 1 && cameras[1].hasExternalPose()) {
            EXPECT_TRUE(test::equalPoses(cameras[1].getCamFromWorld(), kSecondPose));
        }
        EXPECT_GE(tracker.lastRunMilliseconds, 0.0);
        if (c.active) {
            expectPublished(tracker, kFirstPose, cameras[0]);
        } else {
            EXPECT_EQ(tracker.targetState.extendedTrackingQuality, -1);
            EXPECT_FALSE(tracker.targetState.isTracked);
        }
    }
}

TEST(ExtPoseTrackerRun, AKeyframeListedTwiceGoesToTheMapperOnce) {
    StartedTracker started;
    const KeyFrame camera = posedFrame(26, &kFirstPose);
    // The same keyframe object appears twice. The request holds it once, so it gets frameId 0 and
    // the third entry gets 1.
    MultiFrame frames = stepOf({camera, camera, posedFrame(26, &kSecondPose, true, 100)});
    {
        HeldMappingWorker held;
        EXPECT_TRUE(started.tracker.run(frames));
        ASSERT_EQ(queuedMappingTasks(), (std::vector<QueuedMappingTask>{{"ADD KEYFRAME", 2, kNumber}}));
    }
    test::waitForIdleMappingWorker();
    EXPECT_EQ(camera->frameId, 0);
    EXPECT_EQ(frames.keyFrames.back()->frameId, 1);
}

TEST(ExtPoseTrackerRun, AnInactiveTrackerLeavesItsMatricesAsTheyWere) {
    Map map;
    ExtPoseTracker tracker(TrackerType::ExternalPose, 1, map, true, kNumber);
    InitResult result = resultOf(1, &kSecondPose, nullptr);
    tracker.initTracking(test::extPoseCamera(), result);
    // The tracker is made inactive after starting. The run returns false, withdraws the tracking
    // flags, and leaves externalPoseMatrix at the pose from initTracking.
    tracker.active = false;
    MultiFrame frames = stepOf({posedFrame(26, &kFirstPose)});
    EXPECT_FALSE(tracker.run(frames));
    EXPECT_EQ(tracker.targetState.extendedTrackingQuality, -1);
    EXPECT_FALSE(tracker.targetState.isTracked);
    EXPECT_EQ(tracker.targetState.externalPoseMatrix, viewMatrixOf(kSecondPose));
    EXPECT_EQ(tracker.targetState.targetProperties.name, "instant");
}

TEST(ExtPoseTrackerReset, ResetEmptiesTheMapKeepsTheTrackerActiveAndLetsTheNextStepOfferKeyframes) {
    // Covers a started tracker and one that was never started. The never-started tracker is
    // inactive, so its first run queues nothing.
    for (const bool started : {true, false}) {
        SCOPED_TRACE(started ? "started" : "never started");
        Map map;
        ExtPoseTracker tracker(TrackerType::ExternalPose, 1, map, false, kNumber);
        if (started) {
            InitResult result = resultOf(1, nullptr, nullptr);
            tracker.initTracking(test::extPoseCamera(), result);
        }
        {
            MapWriter writer(map);
            writer.addKeyFrame(posedFrame(0, nullptr));
            MapPoint point;
            point.setWorldPos(TooN::makeVector(0.0f, 0.0f, 4.0f));
            writer.addPoints({point});
        }
        // The held worker keeps the queued request in place until reset, which is then expected to
        // clear the queue.
        HeldMappingWorker held;
        MultiFrame first = stepOf({posedFrame(26, &kFirstPose)});
        tracker.run(first);
        EXPECT_EQ(queuedMappingTasks().size(), started ? 1u : 0u);

        // Reset must remove the queued request, empty the map's keyframes and points, and leave
        // the tracker active, even one that was never started.
        tracker.reset();

        EXPECT_TRUE(tracker.isTrackerActive());
        EXPECT_TRUE(queuedMappingTasks().empty());
        {
            const MapReader reader(map);
            EXPECT_TRUE(reader.getKeyFrames().empty());
            EXPECT_TRUE(reader.getPoints().empty());
        }
        MultiFrame next = stepOf({posedFrame(26, &kSecondPose)});
        // After reset the next step publishes and offers its keyframe again, whether or not the
        // tracker was started before.
        EXPECT_TRUE(tracker.run(next));
        EXPECT_EQ(queuedMappingTasks(), (std::vector<QueuedMappingTask>{{"ADD KEYFRAME", 2, kNumber}}));
        expectPublished(tracker, kSecondPose, next.keyFrames.front());
    }
    // Each iteration's hold ends with its loop body. A single wait afterwards lets the queued
    // requests finish before the maps go away.
    test::waitForIdleMappingWorker();
}

TEST(ExtPoseTrackerOperations, TheBoxIsEmptyAndOrientationAndStoppingChangeNothing) {
    StartedTracker started;
    ExtPoseTracker& tracker = started.tracker;
    MultiFrame frames = stepOf({posedFrame(26, &kFirstPose)});
    ASSERT_TRUE(tracker.run(frames));
    const TargetState before = tracker.targetState;

    // The bounding box is always all zeros for this tracker.
    EXPECT_EQ(tracker.getBoundingBox(), (ovrix::sdk::Rectangle<int>{0, 0, 0, 0}));
    std::array<float, 16> orientation{0.0f, 1.0f, 0.0f, 0.5f, -1.0f, 0.0f, 0.0f, 0.25f,
                                      0.0f, 0.0f, 1.0f, 3.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    // Neither a real orientation matrix, nor null, nor stopTracking changes the activity, the pose
    // or the published state checked below.
    tracker.updateOrientation(orientation.data());
    tracker.updateOrientation(nullptr);
    tracker.stopTracking();

    EXPECT_TRUE(tracker.isTrackerActive());
    EXPECT_TRUE(test::equalPoses(tracker.currentPose, kFirstPose));
    const TargetState& after = tracker.getTargetState();
    // getTargetState returns the member itself by reference, not a copy.
    EXPECT_EQ(&after, &tracker.targetState);
    EXPECT_EQ(after.poseMatrix, before.poseMatrix);
    EXPECT_EQ(after.externalPoseMatrix, before.externalPoseMatrix);
    EXPECT_EQ(after.isTracked, before.isTracked);
    EXPECT_EQ(after.extendedTrackingQuality, before.extendedTrackingQuality);
    // The step still runs and publishes after stopTracking.
    MultiFrame next = stepOf({posedFrame(26, &kSecondPose)});
    EXPECT_TRUE(tracker.run(next));
    expectPublished(tracker, kSecondPose, next.keyFrames.front());
}

TEST(ExtPoseTrackerOperations, TheMapInformationCallbackAndPointCloudAreTheMappers) {
    // Built synchronous, so refreshMapInfo below calls the callback on this thread before it
    // returns.
    StartedTracker started(true);
    ExtPoseTracker& tracker = started.tracker;
    int calls = 0;
    int heardPoints = -1;
    tracker.registerMapInfoCallback([&](CachedMapInfo& info) {
        ++calls;
        heardPoints = info.pointCount.load();
    });
    tracker.mapper.initializedPoints.push_back({PointXYZ{1.0f, 2.0f, 3.0f}, 15.0f, 2});
    tracker.mapper.initializedPoints.push_back({PointXYZ{4.0f, 5.0f, 6.0f}, 15.0f, 2});
    // One refresh calls the callback exactly once, with the two points added above.
    tracker.mapper.refreshMapInfo();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(heardPoints, 2);

    CachedMapInfo info;
    tracker.getMapInfo(info);
    EXPECT_EQ(info.pointCount.load(), 2);
    ASSERT_EQ(info.pointPositions.size(), 2u);
    EXPECT_EQ(info.pointPositions[1].z, 6.0f);

    std::vector<PointXYZ> cloud = {PointXYZ{9.0f, 9.0f, 9.0f}};
    // The cloud's previous contents are replaced, not appended to: the one-element vector comes
    // back with exactly the mapper's two points.
    tracker.getPointCloud(cloud);
    ASSERT_EQ(cloud.size(), 2u);
    EXPECT_EQ(cloud[0].x, 1.0f);
    EXPECT_EQ(cloud[1].y, 5.0f);
}

}  // namespace
}  // namespace keldra
