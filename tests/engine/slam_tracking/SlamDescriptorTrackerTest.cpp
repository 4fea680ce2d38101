// The tracker's construction, start, frame loop entry and reset.
#include "engine/geometry/CameraBoundingBox.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/serialization/PointXYZ.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"
#include "tests/engine/matching/support/TrackingScene.h"
#include "tests/engine/slam_tracking/support/SlamPointScene.h"
#include "tests/engine/slam_tracking/support/SlamTrackerScene.h"
#include "tests/engine/support/ConfigurationSections.h"

#include <gtest/gtest.h>

#include <TooN/so3.h>

#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Selector = SDTrackingPointSelector;

// Twelve keyframes one unit apart along x over a wall of points 5 units away, each point seen by
// the two keyframes nearest to it, on levels 0 to 3 in turn.
struct Corridor : test::SceneMap {
    // The keyframes are added before any point, so the point loop can look them up by their index
    // in keyFrames.
    Corridor() {
        for (int k = 0; k < 12; ++k) {
            addKeyFrame(test::cameraAt(TooN::makeVector(static_cast<float>(k), 0.0f, 0.0f)));
        }
        for (int i = 0; i < 600; ++i) {
            // Point i sits at x = -1 + 0.022 i, so the 600 points span x from -1 to about 12.18
            // while y climbs from -1 to about 0.98; for i = 150, x = 2.3.
            const float x = -1.0f + 0.022f * static_cast<float>(i);
            const MapPoint point =
                addPoint(TooN::makeVector(x, -1.0f + 0.0033f * static_cast<float>(i), 5.0f), i % 4, 1.0f);
            // The first observer's index truncates x + 0.5 and clamps it into 0..11; for i = 150
            // that is int(2.8) = 2, so keyframes 2 and 3 observe the point, and the first points,
            // with x near -1, land on keyframe 0.
            const int below = std::clamp(static_cast<int>(x + 0.5f), 0, 11);
            observe(keyFrames[static_cast<std::size_t>(below)], point, i % 4);
            // The second observer is the next keyframe, capped at the last index, 11.
            observe(keyFrames[static_cast<std::size_t>(std::min(below + 1, 11))], point, i % 4);
        }
    }
};

// The pose given to the initialiser-driven starts, shared by startFrame and by the expectations on
// the tracker's pose after such a start.
TooN::SE3<float> startPose() {
    return test::cameraAt(TooN::makeVector(0.0f, 0.0f, -2.0f));
}

// A keyframe looking along +z from (0, 0, -2) with 60 features on a grid: an instant start puts
// them on the plane z = 0, two units ahead.
KeyFrame startFrame() {
    std::vector<test::FeaturePlacement> features;
    for (int i = 0; i < 60; ++i) {
        // Feature i lands in column i % 10 and row i / 10: u runs 60..510 in steps of 50 and v
        // 80..380 in steps of 60, a 10 by 6 grid inside 640 x 480, with levels cycling 0, 1, 2.
        features.push_back(test::FeaturePlacement{60.0f + 50.0f * static_cast<float>(i % 10),
                                             80.0f + 60.0f * static_cast<float>(i / 10), i % 3, 0.0,
                                             test::withBits(32, 40 + i, i)});
    }
    KeyFrame keyFrame = test::keyFrameWith(640, 480, features);
    // The camera model and pose are set on the keyframe itself, so a start that reads the keyframe
    // sees the default pinhole camera at startPose.
    keyFrame.setCameraModel(test::pinholeCamera());
    keyFrame.setCamFromWorld(startPose());
    return keyFrame;
}

std::size_t pointsOf(const Map& map) {
    // Counts every point the reader returns, so the tests can tell a map that was kept from one
    // that was rebuilt or emptied.
    return MapReader(map).getPoints().size();
}

TEST(SlamDescriptorTracker, ConstructionNamesTheTrackerAndSetsUpThePoseFilterForFixedObjectMaps) {
    // Each case pairs constructor inputs with the names and pose-filter size the constructor is
    // expected to produce.
    struct Case {
        std::string mapName;
        int number;
        TrackMode mode;
        bool extendMap;
        std::string trackerName;
        std::string targetName;
        std::size_t filterWeights;
    };
    // An empty map name falls back to "instant" in both names, the number -1 shows up as its
    // unsigned 32-bit value 4294967295, and only the object map that may not grow expects nine
    // filter weights.
    const std::vector<Case> cases = {
        {"", 3, TrackMode::Instant, true, "instant_3", "instant", 0},
        {"office", 7, TrackMode::ObjectMap, false, "office_7", "office", 9},
        {"office", 7, TrackMode::ObjectMap, true, "office_7", "office", 0},
        {"", -1, TrackMode::Generic, false, "instant_4294967295", "instant", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.trackerName);
        Map map;
        MapWriter(map).setName(c.mapName);
        // The fixed arguments come back as datasetId 9, type InitializedMap and lowPower true in
        // every case, so only mode, growth and number vary between rows.
        const SlamDescriptorTracker tracker(TrackerType::InitializedMap, 9, map, true, c.extendMap, true, c.mode,
                                            c.number, false);
        EXPECT_EQ(tracker.trackerName, c.trackerName);
        EXPECT_EQ(tracker.mapName, c.targetName);
        EXPECT_EQ(tracker.trackerType, TrackerType::InitializedMap);
        EXPECT_EQ(tracker.datasetId, 9);
        EXPECT_EQ(tracker.extendedTracking, c.extendMap);
        EXPECT_TRUE(tracker.lowPower);
        // Before any start the tracker is inactive, and the target width and external scale hold
        // -1 as their unset value.
        EXPECT_FALSE(tracker.isTrackerActive());
        EXPECT_EQ(tracker.pointManager.trackMode.load(), static_cast<int>(c.mode));
        EXPECT_EQ(tracker.mapper.ownerId, static_cast<long>(c.number));
        EXPECT_EQ(tracker.trackingState, -1);
        // Construction sets the warm-up count to 4; a relocalised start leaves it at 1 and an
        // inactive run at 0, as later tests expect.
        EXPECT_EQ(tracker.warmUpCount, 4);
        EXPECT_EQ(tracker.targetWidth, -1);
        EXPECT_EQ(tracker.externalScale, -1.0);
        EXPECT_FALSE(tracker.alignmentKnown);
        EXPECT_EQ(tracker.poseFilter.weights.size(), c.filterWeights);
    }
    // A configuration without the object pose filter sets up none.
    ASSERT_TRUE(test::loadConfigurationText(
        R"({"Version": 1, "SlamDescriptorTrackerConfiguration": {"OBJECT_POSE_FILTER": false}})"));
    // Built while the loaded configuration turns OBJECT_POSE_FILTER off; with the defaults,
    // ObjectMap without growth gave nine weights in the table above.
    Map map;
    const SlamDescriptorTracker unfiltered(TrackerType::RecognizedMap, 1, map, true, false, false, TrackMode::ObjectMap,
                                           1, false);
    // Restores the default configuration so later tests build trackers with the default filter;
    // the tracker already built keeps the empty filter it was given.
    ConfigurationStore::Defaults<SlamDescriptorTrackerConfiguration>::reset();
    EXPECT_TRUE(unfiltered.poseFilter.weights.empty());
}

TEST(SlamDescriptorTracker, TheCoverageGridHasTwelveCellsAlongTheLongerSide) {
    struct Case {
        int width;
        int height;
        int columns;
        int rows;
    };
    // From the first row: 640 x 480 gives 12 columns and 480 * 12 / 640 = 9 rows; for 1280 x 720
    // the short side gives 720 * 12 / 1280 = 6.75, which the test expects as 7 rows.
    for (const Case c : {Case{640, 480, 12, 9}, Case{480, 640, 9, 12}, Case{1280, 720, 12, 7}}) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height);
        Map map;
        auto tracker = test::trackerOver(map, TrackMode::Instant, true);
        tracker->init(test::pinholeCamera(c.width, c.height));
        EXPECT_EQ(tracker->coverageMap.width, c.columns);
        EXPECT_EQ(tracker->coverageMap.height, c.rows);
        // The scale is cells per pixel along each axis, 12 / 640 for the first row.
        EXPECT_FLOAT_EQ(tracker->coverageScaleX, static_cast<float>(c.columns) / static_cast<float>(c.width));
        EXPECT_FLOAT_EQ(tracker->coverageScaleY, static_cast<float>(c.rows) / static_cast<float>(c.height));
        EXPECT_EQ(tracker->pointSelector.camera.cameraWidth, c.width);
        EXPECT_EQ(tracker->pointSelector.resolutionFactor, 1.0f);
    }
    // The default pinhole camera gives 0.01875 along both axes, i.e. 12 / 640 and 9 / 480, so its
    // image is 640 x 480.
    Map map;
    auto tracker = test::trackerOver(map, TrackMode::Instant, true);
    tracker->init(test::pinholeCamera());
    EXPECT_FLOAT_EQ(tracker->coverageScaleX, 0.01875f);
    EXPECT_FLOAT_EQ(tracker->coverageScaleY, 0.01875f);
    // A camera without a size keeps the grid.
    tracker->init(CameraModel_<float>());
    EXPECT_EQ(tracker->coverageMap.width, 12);
}

TEST(SlamDescriptorTracker, TheFirstSelectionsOptionsFollowTheKindTheModeAndTheMap) {
    struct Case {
        TrackMode mode;
        bool extendMap;
        std::int32_t kind;
        int options;
    };
    // ObjectMap expects the same options whether or not it may grow and for either kind, while
    // Instant with kind 3 expects 3 when the map may grow and 5 when it may not.
    const std::vector<Case> cases = {
        {TrackMode::Instant, true, 1, 1},     {TrackMode::TwoView, true, 0, 1},   {TrackMode::Generic, true, 5, 1},
        {TrackMode::ObjectMap, true, 1, 38},  {TrackMode::ObjectMap, false, 3, 38}, {TrackMode::Instant, true, 3, 3},
        {TrackMode::Instant, true, 4, 3},     {TrackMode::Instant, false, 3, 5},  {TrackMode::Generic, false, 4, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " extend " << c.extendMap << " kind "
                                        << c.kind);
        Map map;
        auto tracker = test::trackerOver(map, c.mode, c.extendMap);
        // Called on a tracker that was never started, so the result depends only on the kind and
        // the constructor's mode and growth flag.
        EXPECT_EQ(tracker->startSelectionOptions(c.kind), c.options);
    }
}

TEST(SlamDescriptorTracker, ARelocalisedStartTracksTheMapAsItIs) {
    struct Case {
        TrackMode mode;
        bool extendMap;
        std::int32_t kind;
        bool firstTracker;
        // What the start did to the mapper and the selection.
        int refreshedKeyFrames;
        bool mapperInitialized;
        bool pointsFixed;
        std::size_t localKeyFrames;
    };
    // Only the object map that may grow initialises the mapper and fixes its points; the object
    // map that may not grow refreshes no keyframes, so its cloud stays empty.
    const std::vector<Case> cases = {
        // A map that is no object's makes its snapshot (point cloud, hit tests, planes) at once,
        // whether or not it may grow.
        {TrackMode::Instant, false, 3, true, 12, false, false, 12},
        {TrackMode::Instant, true, 3, true, 12, false, false, 12},
        {TrackMode::Instant, true, 4, true, 12, false, false, 12},
        {TrackMode::ObjectMap, true, 3, true, 12, true, true, 10},
        {TrackMode::ObjectMap, false, 3, true, 0, false, false, 10},
        // A second tracker of an extendable map starts without a selection.
        {TrackMode::Instant, true, 3, false, 12, false, false, 0},
        {TrackMode::Instant, false, 4, false, 12, false, false, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " extend " << c.extendMap << " kind "
                                        << c.kind << " first " << c.firstTracker);
        Corridor corridor;
        // A fresh corridor per case, because a start may fix its points or change the mapper's
        // counts.
        auto tracker = test::trackerOver(corridor.map, c.mode, c.extendMap);
        InitResult result;
        result.initKind = c.kind;
        // The pose matches keyframe 2's, which is also the first keyframe, so the local selection
        // has corridor keyframes around the camera to choose from.
        result.pose = test::cameraAt(TooN::makeVector(2.0f, 0.0f, 0.0f));
        result.firstKeyFrame = corridor.keyFrames[2];
        result.firstTrackerOfDataset = c.firstTracker;
        tracker->initTracking(test::pinholeCamera(), result);

        // Poses are compared through their logarithms with exact equality, so the start must carry
        // result.pose unchanged into both pose and predictedPose.
        EXPECT_EQ(tracker->pose.ln(), result.pose.ln());
        EXPECT_EQ(tracker->predictedPose.ln(), result.pose.ln());
        EXPECT_TRUE(tracker->isTrackerActive());
        EXPECT_TRUE(tracker->justInitialized);
        // Equal shared data means initFrame refers to the same keyframe data as the result's first
        // keyframe.
        EXPECT_EQ(tracker->initFrame.getSharedData(), result.firstKeyFrame.getSharedData());
        // Counted from 0: the start's own update is the first.
        EXPECT_EQ(tracker->warmUpCount, 1);
        EXPECT_FALSE(tracker->getTargetState().isTracked);
        // A relocalised start leaves all 600 corridor points in the map.
        EXPECT_EQ(pointsOf(corridor.map), 600u);
        EXPECT_EQ(tracker->mapper.mapInfo.keyFrameCount.load(), c.refreshedKeyFrames);
        std::vector<PointXYZ> cloud;
        tracker->getPointCloud(cloud);
        // The cloud is expected empty exactly where no keyframes were refreshed, and holds every
        // point otherwise.
        EXPECT_EQ(cloud.size(), c.refreshedKeyFrames > 0 ? 600u : 0u);
        EXPECT_EQ(tracker->mapper.initialized.load(), c.mapperInitialized);
        // The first corridor point stands for all; only the object map that may grow marks its
        // points fixed.
        EXPECT_EQ(corridor.points.front()->isFixed, c.pointsFixed);
        EXPECT_EQ(tracker->pointManager.localKeyFrames.size(), c.localKeyFrames);
        // The tracked points mirror the selector's selection: empty exactly when no local
        // keyframes were chosen, otherwise one per selected point.
        EXPECT_EQ(tracker->trackedPoints.empty(), c.localKeyFrames == 0);
        EXPECT_EQ(tracker->trackedPoints.size(), tracker->pointSelector.selectedPoints.size());
    }
}

TEST(SlamDescriptorTracker, AnInitialisersStartBuildsTheMapThroughTheMapper) {
    struct Case {
        TrackMode mode;
        std::int32_t kind;
        float plane;
    };
    // plane is the z coordinate the start's points are expected to have.
    for (const Case c : {Case{TrackMode::Instant, 1, 0.0f}, Case{TrackMode::ImageTargetExtended, 2, 1.0f}}) {
        SCOPED_TRACE(c.kind);
        Corridor corridor;
        auto tracker = std::make_unique<SlamDescriptorTracker>(TrackerType::InitializedMap, 1, corridor.map, true,
                                                                true, false, c.mode, 6, false);
        InitResult result;
        result.initKind = c.kind;
        result.pose = startPose();
        result.firstKeyFrame = startFrame();
        // Name and size are set for both kinds so the expectations can show that only kind 2 takes
        // them over.
        result.targetModel->name = "poster";
        result.targetWidth = 256;
        result.targetHeight = 192;
        tracker->initTracking(test::pinholeCamera(), result);

        EXPECT_EQ(tracker->pose.ln(), startPose().ln());
        // Unlike the relocalised start, which leaves the warm-up count at 1, these starts leave it
        // at 4.
        EXPECT_EQ(tracker->warmUpCount, 4);
        EXPECT_TRUE(tracker->getTargetState().isTracked);
        // The corridor is gone: one keyframe and its features on the start plane.
        const MapReader reader(corridor.map);
        // Asserted rather than expected because the next checks read the first point, which must
        // exist.
        ASSERT_EQ(reader.getPoints().size(), 60u);
        EXPECT_EQ(reader.getKeyFrames().size(), 1u);
        // Kind 1 expects its points on z = 0, two units ahead of startPose, and kind 2 on z = 1.
        EXPECT_NEAR(reader.getPoints().front()->worldPos[2], c.plane, 1e-4f);
        // An extended start takes the target's name for the map and its size for the tracker.
        EXPECT_EQ(reader.getName(), c.kind == 2 ? "poster" : "");
        EXPECT_EQ(tracker->targetWidth, c.kind == 2 ? 256 : -1);
        EXPECT_EQ(tracker->targetHeight, c.kind == 2 ? 192 : -1);
        EXPECT_EQ(tracker->pointManager.localKeyFrames.size(), 1u);
        EXPECT_FALSE(tracker->trackedPoints.empty());
    }
}

TEST(SlamDescriptorTracker, AGenericStartAdoptsTheInitialisersMapAndTracksFromItsSecondKeyFrame) {
    Corridor corridor;
    auto tracker = test::trackerOver(corridor.map, TrackMode::Generic, true);
    InitResult result;
    result.initKind = 5;
    result.firstKeyFrame = corridor.keyFrames[0];
    result.secondKeyFrame = corridor.keyFrames[1];
    tracker->initTracking(test::pinholeCamera(), result);
    // The tracker starts at the second keyframe's pose; result.pose is left default here and is
    // not used.
    EXPECT_EQ(tracker->pose.ln(), corridor.keyFrames[1].getCamFromWorld().ln());
    EXPECT_EQ(tracker->initFrame.getSharedData(), corridor.keyFrames[1].getSharedData());
    EXPECT_EQ(pointsOf(corridor.map), 600u);
    // The generic start initialises the mapper, which a relocalised Instant start does not.
    EXPECT_TRUE(tracker->mapper.initialized);
    EXPECT_EQ(tracker->warmUpCount, 4);
}

// Two keyframes half a unit apart seeing 40 points of the plane z = 4, with the trails of a
// two-view initialiser: the mapper's start scales the map to a unit median depth and turns the
// plane onto z = 0, moving the second keyframe.
InitResult twoViewResult() {
    const TooN::SE3<float> second = test::cameraAt(TooN::makeVector(0.5f, 0.0f, 0.0f));
    const CameraModel_<float> camera = test::pinholeCamera();
    // A fixed seed makes the 40 pixel positions, and so the map, the same on every run.
    std::mt19937 random(3);
    std::uniform_real_distribution<float> across(100.0f, 500.0f);
    std::uniform_real_distribution<float> down(60.0f, 420.0f);
    std::vector<test::FeaturePlacement> inFirst;
    std::vector<test::FeaturePlacement> inSecond;
    InitResult result;
    for (int i = 0; i < 40; ++i) {
        const float u = across(random);
        const float v = down(random);
        // Each point is placed at depth 4 on the first camera's ray through (u, v), with the
        // identity as that camera's pose.
        const TooN::Vector<3, float> point = test::pointAtPixel(camera, TooN::SE3<float>(), u, v, 4.0f);
        const TooN::Vector<3, float> seen = second * point;
        const test::Descriptor descriptor = test::withBits(32, 60 + i, i);
        // Both keyframes' features are projected by hand with focal length 500 and principal point
        // (320, 240); the second uses the point moved into the second camera's frame.
        inFirst.push_back(test::FeaturePlacement{500.0f * point[0] / point[2] + 320.0f, 500.0f * point[1] / point[2] + 240.0f,
                                            0, 0.0, descriptor});
        inSecond.push_back(test::FeaturePlacement{500.0f * seen[0] / seen[2] + 320.0f, 500.0f * seen[1] / seen[2] + 240.0f, 0,
                                             0.0, descriptor});
        SlamTrail trail;
        trail.point = point;
        trail.descriptor = descriptor;
        // Both indices are i because feature i in each list is the same point, so a trail links
        // matching features by their position in the lists.
        trail.firstIndex = i;
        trail.currentIndex = i;
        trail.firstLevel = 0;
        trail.currentLevel = 0;
        // Every trail is marked tracked and triangulated with a known 3D point, so all 40 are
        // offered to the mapper's start.
        trail.tracked = true;
        trail.triangulated = true;
        result.trails.push_back(trail);
    }
    result.initKind = 0;
    result.firstKeyFrame = test::keyFrameWith(640, 480, inFirst);
    result.firstKeyFrame.setCameraModel(camera);
    result.secondKeyFrame = test::keyFrameWith(640, 480, inSecond);
    result.secondKeyFrame.setCameraModel(camera);
    result.secondKeyFrame.setCamFromWorld(second);
    // The test reads the tracker's expected pose back from secondKeyFrame, since the mapper's
    // start moves it away from this value.
    result.pose = second;
    return result;
}

TEST(SlamDescriptorTracker, ATwoViewStartTracksFromTheSecondKeyFrameWhereTheMapperLeftIt) {
    Map map;
    auto tracker = test::trackerOver(map, TrackMode::TwoView, true);
    InitResult result = twoViewResult();
    const TooN::SE3<float> before = result.secondKeyFrame.getCamFromWorld();
    tracker->initTracking(test::pinholeCamera(), result);
    const TooN::SE3<float> after = result.secondKeyFrame.getCamFromWorld();
    // If the mapper had not moved the keyframe, the pose equalities below would also hold for a
    // tracker that ignored the mapper.
    ASSERT_GT(TooN::norm(after.ln() - before.ln()), 0.01f);
    EXPECT_EQ(tracker->pose.ln(), after.ln());
    EXPECT_EQ(tracker->predictedPose.ln(), after.ln());
    // All 40 trails become map points.
    EXPECT_EQ(pointsOf(map), 40u);
    EXPECT_FALSE(tracker->trackedPoints.empty());
}

TEST(SlamDescriptorTracker, AnInactiveTrackerPublishesTheLostStateWhateverTheFrame) {
    const test::TexturedPlane plane;
    Map map;
    plane.buildMap(map);
    auto tracker = test::trackerOver(map, TrackMode::Instant, false);
    // Non-default values go in first, so the expectations can tell which fields the inactive run
    // resets and which it keeps.
    tracker->targetState.isValid = true;
    tracker->targetState.extendedTrackingQuality = 1;
    tracker->warmUpCount = 3;
    // Two rounds show the lost state is published again on a repeated frame, not only once.
    for (int i = 0; i < 2; ++i) {
        // The frame is rendered from one of the plane's keyframe poses, so the result depends on
        // the tracker being inactive, not on the image.
        MultiFrame frames = test::multiFrameOf(plane.frameAt(test::TexturedPlane::keyFramePose(1)));
        // run returns false while the tracker is not active.
        EXPECT_FALSE(tracker->run(frames));
        EXPECT_EQ(tracker->getTargetState().extendedTrackingQuality, -1);
        EXPECT_FALSE(tracker->getTargetState().isTracked);
        // The second flag keeps its value.
        EXPECT_TRUE(tracker->getTargetState().isValid);
        EXPECT_EQ(tracker->warmUpCount, 0);
        EXPECT_TRUE(tracker->trackedPoints.empty());
    }
}

TEST(SlamDescriptorTracker, AFrameWithoutAnImageChangesNothing) {
    Corridor corridor;
    auto tracker = test::trackerOver(corridor.map, TrackMode::Instant, false);
    InitResult result;
    // A kind 3 start leaves the tracker with justInitialized true and the warm-up count at 1, the
    // state both frames below must keep.
    result.initKind = 3;
    result.pose = test::cameraAt(TooN::makeVector(2.0f, 0.0f, 0.0f));
    result.firstKeyFrame = corridor.keyFrames[2];
    tracker->initTracking(test::pinholeCamera(), result);
    const TargetState before = tracker->getTargetState();
    MultiFrame noImage = test::multiFrameOf(KeyFrame());
    MultiFrame noKeyFrame;
    // An empty keyframe and a MultiFrame with no keyframe must both return true while leaving
    // justInitialized, the warm-up count and the published pose as the start left them.
    for (MultiFrame* frames : {&noImage, &noKeyFrame}) {
        EXPECT_TRUE(tracker->run(*frames));
        EXPECT_TRUE(tracker->justInitialized);
        EXPECT_EQ(tracker->warmUpCount, 1);
        EXPECT_EQ(tracker->getTargetState().poseMatrix, before.poseMatrix);
        EXPECT_EQ(tracker->getTargetState().isTracked, before.isTracked);
    }
    // After stopTracking the same imageless frame returns false, so it was the active state that
    // made run return true.
    tracker->stopTracking();
    EXPECT_FALSE(tracker->isTrackerActive());
    EXPECT_FALSE(tracker->run(noImage));
}

TEST(SlamDescriptorTracker, ResetKeepsAFixedMapAndEmptiesAnExtendableOne) {
    for (const bool extendMap : {false, true}) {
        SCOPED_TRACE(extendMap);
        Corridor corridor;
        auto tracker = test::trackerOver(corridor.map, TrackMode::Instant, extendMap);
        InitResult result;
        result.initKind = 3;
        result.pose = test::cameraAt(TooN::makeVector(2.0f, 0.0f, 0.0f));
        result.firstKeyFrame = corridor.keyFrames[2];
        tracker->initTracking(test::pinholeCamera(), result);
        // Each field set here differs from its reset value, so every expectation below fails if
        // reset leaves that field alone.
        tracker->alignmentKnown = true;
        tracker->externalScale = 2.0;
        tracker->alignmentCount = 5;
        tracker->targetState.isTracked = true;
        tracker->frameCounters.attempted[1] = 4;
        tracker->scaleEstimator.addPosition(TooN::SE3<float>(), TooN::SE3<float>());

        tracker->reset();
        EXPECT_FALSE(tracker->isTrackerActive());
        EXPECT_FALSE(tracker->getTargetState().isTracked);
        EXPECT_TRUE(tracker->trackedPoints.empty());
        EXPECT_FALSE(tracker->alignmentKnown);
        EXPECT_EQ(tracker->externalScale, -1.0);
        EXPECT_EQ(tracker->alignmentCount, 0);
        EXPECT_EQ(tracker->frameCounters.attempted[1], 0);
        EXPECT_TRUE(tracker->scaleEstimator.firstPositions.empty());
        // Only the extendable map is emptied: the fixed map keeps its 600 corridor points and the
        // growing one keeps none.
        EXPECT_EQ(pointsOf(corridor.map), extendMap ? 0u : 600u);
    }
}

TEST(SlamDescriptorTracker, TheBoundingBoxUsesTheInitialisersCameraUntilTheFirstFrame) {
    const test::TexturedPlane plane;
    Map map;
    plane.buildMap(map);
    auto tracker = std::make_unique<SlamDescriptorTracker>(TrackerType::InitializedMap, 1, map, true, true, false,
                                                            TrackMode::ImageTargetExtended, 3, false);
    InitResult result;
    result.initKind = 2;
    result.pose = test::TexturedPlane::keyFramePose(1);
    result.firstKeyFrame = plane.frameAt(result.pose);
    // The initialiser's keyframe has a camera of its own.
    result.firstKeyFrame.setCameraModel(test::pinholeCamera(640, 480, 800.0f));
    result.targetWidth = 256;
    result.targetHeight = 192;
    tracker->initTracking(test::pinholeCamera(), result);
    // Boxes use the tracker's current pose and the 256 x 192 target size, so only the camera
    // differs between the two.
    const auto box = [&tracker](const CameraModel_<float>& camera) {
        return calculateBoundingBox(camera, tracker->pose, 256, 192);
    };
    EXPECT_EQ(tracker->getBoundingBox(), box(test::pinholeCamera(640, 480, 800.0f)));
    MultiFrame frames = test::multiFrameOf(plane.frameAt(result.pose));
    // The first run on a frame from the start pose clears justInitialized, after which the box
    // uses the tracker's camera.
    tracker->run(frames);
    ASSERT_FALSE(tracker->justInitialized);
    EXPECT_EQ(tracker->getBoundingBox(), box(test::pinholeCamera()));
    // Without this difference the two box expectations could not tell the cameras apart.
    EXPECT_NE(box(test::pinholeCamera()), box(test::pinholeCamera(640, 480, 800.0f)));
}

}  // namespace
}  // namespace keldra
