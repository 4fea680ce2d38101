// The tracker's keyframe requests, the coverage of the image by tracked points and its
// preparation of the next frame.
#include "engine/config/ConfigurationStore.h"
#include "engine/foundation/FeaturePoint.h"
#include "engine/map/Map.h"
#include "engine/map/MapWriter.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"
#include "tests/engine/slam_tracking/support/SlamPointScene.h"
#include "tests/engine/slam_tracking/support/SlamTrackerScene.h"
#include "tests/engine/support/ConfigurationSections.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace keldra {
namespace {


// The 640 x 480 image's grid is 12 x 9 cells of 53.3 pixels; a feature at the centre of each of
// the first `cells` cells, row by row.
KeyFrame frameWithFeaturesInCells(int cells) {
    KeyFrame keyFrame;
    keyFrame.setCameraModel(test::pinholeCamera());
    for (int i = 0; i < cells; ++i) {
        auto feature = std::make_shared<FeaturePoint>(32);
        // Column i % 12 and row i / 12, each at its cell's centre. For i = 13 that is (1.5 ×
        // 640/12, 1.5 × 480/9) = (80, 80).
        feature->coordsPixel = TooN::makeVector((static_cast<float>(i % 12) + 0.5f) * 640.0f / 12.0f,
                                                (static_cast<float>(i / 12) + 0.5f) * 480.0f / 9.0f);
        keyFrame->featurePoints.push_back(feature);
    }
    return keyFrame;
}

// Inliers on initialised points: `fine` over levels 0 and 1, `coarse` over levels 2 and 3, each
// split between KLT and descriptor matches.
void setInliersOnInitialized(SlamDescriptorTracker& tracker, int fine, int coarse) {
    SlamDescriptorTracker::FrameCounters& counters = tracker.frameCounters;
    // Cleared first, so counts from an earlier case do not add to these.
    counters.clear();
    // The halves and thirds keep the totals exact. fine = 29 gives 14 KLT inliers at level 0 and
    // 15 descriptor inliers at level 1. coarse = 29 gives 9 descriptor inliers at level 2 and 20
    // KLT inliers at level 3.
    counters.kltInliersInitialized[0] = fine / 2;
    counters.descInliersInitialized[1] = fine - fine / 2;
    counters.descInliersInitialized[2] = coarse / 3;
    counters.kltInliersInitialized[3] = coarse - coarse / 3;
}

TEST(SlamDescriptorTrackerKeyFrames, RequestsFollowCoverageInliersAndTheMapsState) {
    struct Case {
        std::string name;
        bool mapInitialized;
        bool finePose;
        int uncoveredCells;
        int fineInliers;
        int coarseInliers;
        TrackMode mode;
        int keyFrames;
        int requests;
    };
    // The pairs of cases place the thresholds. Without an initialised map, 11 uncovered cells
    // request a keyframe and 10 do not; with one, 17 do and 16 do not. Either inlier band below 30
    // requests one, and an instant map requests one while it has a single keyframe. A coarse pose
    // alone never requests one, and an uninitialised map with 17 gaps returns 2.
    const std::vector<Case> cases = {
        {"not initialised, coarse pose only", false, false, 108, 0, 0, TrackMode::Instant, 0, 0},
        {"not initialised, 11 gap cells", false, true, 11, 30, 30, TrackMode::ObjectMap, 5, 1},
        {"not initialised, 10 gap cells", false, true, 10, 30, 30, TrackMode::ObjectMap, 5, 0},
        {"initialised, coarse pose only, 108 gap cells", true, false, 108, 0, 0, TrackMode::Instant, 1, 0},
        {"initialised, 17 gap cells", true, true, 17, 30, 30, TrackMode::ObjectMap, 5, 1},
        {"initialised, 16 gap cells", true, true, 16, 30, 30, TrackMode::ObjectMap, 5, 0},
        {"initialised, 16 gap cells, 29 fine inliers", true, true, 16, 29, 30, TrackMode::ObjectMap, 5, 1},
        {"initialised, 29 coarse inliers", true, true, 0, 30, 29, TrackMode::ObjectMap, 5, 1},
        {"instant map of one keyframe", true, true, 0, 30, 30, TrackMode::Instant, 1, 1},
        {"instant map of two keyframes", true, true, 0, 30, 30, TrackMode::Instant, 2, 0},
        {"not initialised, 17 gap cells", false, true, 17, 30, 30, TrackMode::ObjectMap, 5, 2},
        {"covered, enough inliers", false, true, 0, 30, 30, TrackMode::ObjectMap, 5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Map map;
        auto tracker = test::trackerOver(map, c.mode, true);
        tracker->init(test::pinholeCamera());
        // init must run first, since it builds the 12 × 9 grid that the gap counts refer to.
        ASSERT_EQ(tracker->coverageMap.width * tracker->coverageMap.height, 108);
        tracker->mapper.mapInfo.mapInitialized = c.mapInitialized;
        tracker->mapper.mapInfo.keyFrameCount = c.keyFrames;
        tracker->finePoseFound = c.finePose;
        // The coarse pose is always set, so finePose alone separates the coarse-only cases.
        tracker->coarsePoseFound = true;
        setInliersOnInitialized(*tracker, c.fineInliers, c.coarseInliers);
        tracker->pose = test::cameraAt(TooN::makeVector(0.5f, 0.0f, 0.0f));
        KeyFrame keyFrame = frameWithFeaturesInCells(c.uncoveredCells);
        // The fresh grid has no marks, so each feature's cell counts as uncovered.
        EXPECT_NEAR(tracker->checkPointCoverage2(keyFrame), static_cast<float>(c.uncoveredCells) / 108.0f, 1e-6f);
        EXPECT_EQ(tracker->checkAddKeyFrame(keyFrame), c.requests);
        const float moved = TooN::norm(keyFrame.getCamFromWorld().get_translation() - tracker->pose.get_translation());
        // A request moves the keyframe to the tracker's pose, while a frame given no request keeps
        // a pose away from it.
        EXPECT_EQ(moved == 0.0f, c.requests > 0) << "the requested keyframe is at the tracker's pose";
    }
}

// A two-view map starts from keyframes a few degrees apart: with the image covered and inliers
// enough, it still asks for a keyframe once the camera stands more than 0.12 of each keyframe's
// scene depth from every keyframe; other maps do not.
TEST(SlamDescriptorTrackerKeyFrames, ATwoViewMapAsksForAKeyframeFarFromEveryKeyframe) {
    struct Case {
        std::string name;
        TrackMode mode;
        bool withKeyFrames;
        float x;  // the camera's centre along x; keyframes at x = 0 and 0.5, scene depths 1 and 2
        int requests;
    };
    // At x = 0.13, the camera is 0.13 from the keyframe at 0 (over 0.12 × 1) and 0.37 from the one
    // at 0.5 (over 0.12 × 2 = 0.24), so it requests a keyframe. At 0.7 it is only 0.2 from the far
    // keyframe, under 0.24, so it does not. At 0.75 the distance is 0.25 and it does.
    const std::vector<Case> cases = {
        {"two-view, 0.13 depths from the nearer", TrackMode::TwoView, true, 0.13f, 1},
        {"two-view, 0.11 depths from the nearer", TrackMode::TwoView, true, 0.11f, 0},
        {"two-view, beyond the far keyframe's 0.12 of depth 2", TrackMode::TwoView, true, 0.75f, 1},
        {"two-view, within the far keyframe's 0.12 of depth 2", TrackMode::TwoView, true, 0.7f, 0},
        {"two-view, on a keyframe", TrackMode::TwoView, true, 0.5f, 0},
        {"two-view map without keyframes", TrackMode::TwoView, false, 0.3f, 0},
        {"instant map far from its keyframes", TrackMode::Instant, true, 0.25f, 0},
        {"generic map far from its keyframes", TrackMode::Generic, true, 0.25f, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Map map;
        if (c.withKeyFrames) {
            const MapWriter writer(map);
            for (const auto& [x, depth] : {std::pair{0.0f, 1.0f}, std::pair{0.5f, 2.0f}}) {
                KeyFrame keyFrame;
                keyFrame.setCameraModel(test::pinholeCamera());
                keyFrame.setCamFromWorld(test::cameraAt(TooN::makeVector(x, 0.0f, 0.0f)));
                keyFrame->sceneDepthMedian = depth;
                writer.addKeyFrame(keyFrame);
            }
        }
        auto tracker = test::trackerOver(map, c.mode, true);
        tracker->init(test::pinholeCamera());
        // Initialised, with 30/30 inliers and no features, so neither coverage nor inliers can
        // cause a request and only the distance rule remains.
        tracker->mapper.mapInfo.mapInitialized = true;
        tracker->mapper.mapInfo.keyFrameCount = 5;
        tracker->finePoseFound = true;
        setInliersOnInitialized(*tracker, 30, 30);
        // Turned a little: the distance, not the direction, decides.
        tracker->pose = test::cameraAt(TooN::makeVector(c.x, 0.0f, 0.0f), TooN::makeVector(0.0f, 0.2f, 0.0f));
        KeyFrame keyFrame = frameWithFeaturesInCells(0);
        EXPECT_EQ(tracker->checkAddKeyFrame(keyFrame), c.requests);
    }
}

TEST(SlamDescriptorTrackerKeyFrames, ACellIsUncoveredWithAtMostOneMarkAndOddPositionsAreSkipped) {
    Map map;
    auto tracker = test::trackerOver(map, TrackMode::Instant, true);
    // Without a grid nothing is uncovered.
    EXPECT_EQ(tracker->checkPointCoverage2(frameWithFeaturesInCells(20)), 0.0f);
    tracker->init(test::pinholeCamera());
    KeyFrame keyFrame = frameWithFeaturesInCells(3);
    *tracker->coverageMap.ptr(0, 0) = 2;
    *tracker->coverageMap.ptr(1, 0) = 1;
    // Two features in one cell count once; one outside the image counts for the border cell.
    auto again = std::make_shared<FeaturePoint>(32);
    again->coordsPixel = TooN::makeVector(150.0f, 30.0f);
    keyFrame->featurePoints.push_back(again);
    auto outside = std::make_shared<FeaturePoint>(32);
    outside->coordsPixel = TooN::makeVector(900.0f, 700.0f);
    keyFrame->featurePoints.push_back(outside);
    auto notANumber = std::make_shared<FeaturePoint>(32);
    notANumber->coordsPixel = TooN::makeVector(std::numeric_limits<float>::quiet_NaN(), 10.0f);
    keyFrame->featurePoints.push_back(notANumber);
    // Cell 0 has two marks and drops out. Cell 1 counts, cell 2 counts once even though (150, 30)
    // also falls in column 2, row 0, and (900, 700) counts for one border cell. The NaN position
    // is skipped, giving 3 / 108.
    EXPECT_FLOAT_EQ(tracker->checkPointCoverage2(keyFrame), 3.0f / 108.0f);
}

// A tracker over the textured plane's map, after two tracked frames, with a last frame whose
// features leave the whole grid uncovered: a check would request a keyframe at `pose`.
struct SlamTrackerNextFrame : testing::Test {
    void TestBody() override {}

    void start(TrackMode mode, bool extendMap) {
        plane.buildMap(map);
        tracker = test::trackerOver(map, mode, extendMap);
        tracker->init(test::pinholeCamera());
        // Marked active, past initialisation and with a fine pose, so prepareForNextFrame takes
        // its tracking path. The pose is at path pose 3 and the prediction at path pose 5.
        tracker->active = true;
        tracker->justInitialized = false;
        tracker->finePoseFound = true;
        tracker->pose = test::TexturedPlane::pathPose(3);
        tracker->predictedPose = test::TexturedPlane::pathPose(5);
    }

    // Whether the next prepareForNextFrame checks for a keyframe.
    bool checks() {
        // All 108 cells are uncovered, so any check requests a keyframe, and the request poses
        // lastFrame at the tracker's pose.
        tracker->lastFrame = frameWithFeaturesInCells(108);
        // Saved before the call, which can move the tracker's pose to the prediction.
        const TooN::SE3<float> pose = tracker->pose;
        tracker->prepareForNextFrame(unusedMask);
        return TooN::norm(tracker->lastFrame.getCamFromWorld().get_translation() - pose.get_translation()) == 0.0f;
    }

    const test::TexturedPlane plane;
    Map map;
    std::unique_ptr<SlamDescriptorTracker> tracker;
    const Layer<unsigned char> unusedMask;
};

TEST_F(SlamTrackerNextFrame, AFixedMapNeverChecksAndSelectsAroundThePrediction) {
    start(TrackMode::ObjectMap, false);
    for (int call = 0; call < 8; ++call) {
        // Restored on each call, because prepareForNextFrame moves the pose to the prediction.
        tracker->pose = test::TexturedPlane::pathPose(3);
        EXPECT_FALSE(checks()) << call;
    }
    EXPECT_FALSE(tracker->trackedPoints.empty());
    // Every tracked point comes from the selector's selection.
    EXPECT_EQ(tracker->trackedPoints.size(), tracker->pointSelector.selectedPoints.size());
    // With a fixed map, the pose ends at the prediction.
    EXPECT_EQ(TooN::norm(tracker->pose.get_translation() - tracker->predictedPose.get_translation()), 0.0f);
    EXPECT_EQ(tracker->mappingRuntime, 0.0);
}

TEST_F(SlamTrackerNextFrame, AGrowingObjectMapChecksOnTheSixthCallWhenTheMapperAccepts) {
    start(TrackMode::ObjectMap, true);
    std::vector<bool> checked;
    for (int call = 0; call < 12; ++call) {
        tracker->pose = test::TexturedPlane::pathPose(3);
        checked.push_back(checks());
    }
    // The check fires on the sixth and twelfth calls only.
    const std::vector<bool> expected = {false, false, false, false, false, true,
                                        false, false, false, false, false, true};
    EXPECT_EQ(checked, expected);
}

TEST_F(SlamTrackerNextFrame, AGrowingInstantMapChecksEveryFrame) {
    start(TrackMode::Instant, true);
    for (int call = 0; call < 3; ++call) {
        tracker->pose = test::TexturedPlane::pathPose(3);
        EXPECT_TRUE(checks()) << call;
    }
}

TEST(SlamDescriptorTrackerKeyFrames, TheSlidingWindowMovesToThePoseInInstantModeAndToThePredictionOtherwise) {
    for (const TrackMode mode : {TrackMode::Instant, TrackMode::ObjectMap, TrackMode::TwoView}) {
        SCOPED_TRACE(static_cast<int>(mode));
        SlamTrackerNextFrame frame;
        frame.start(mode, false);
        SlamDescriptorTracker& tracker = *frame.tracker;
        // Instant mode anchors on the current pose; every other mode anchors on the prediction.
        const TooN::SE3<float> expected = mode == TrackMode::Instant ? tracker.pose : tracker.predictedPose;
        tracker.prepareForNextFrame(frame.unusedMask);
        EXPECT_EQ(TooN::norm(tracker.pointManager.referencePose.get_translation() - expected.get_translation()), 0.0f);
    }
}

TEST_F(SlamTrackerNextFrame, AnInactiveTrackerClearsItsPointsFlagsAndSelectsNothing) {
    start(TrackMode::Instant, false);
    tracker->prepareForNextFrame(unusedMask);
    ASSERT_FALSE(tracker->trackedPoints.empty());
    // A copy of the pointer list, so identity can be compared after the call.
    const SlamDescriptorTracker::PointList before = tracker->trackedPoints;
    for (const auto& point : before) {
        point->found = true;
        point->isInlier = true;
        point->usePatchViewpoint = true;
    }
    tracker->active = false;
    tracker->predictedPose = test::TexturedPlane::pathPose(20);
    tracker->prepareForNextFrame(unusedMask);
    EXPECT_EQ(tracker->trackedPoints, before);
    for (const auto& point : before) {
        EXPECT_FALSE(point->found || point->isInlier || point->usePatchViewpoint);
    }
    // The pose stays at path pose 5, where the first call left it, and does not follow the new
    // prediction at 20.
    EXPECT_EQ(TooN::norm(tracker->pose.get_translation() - test::TexturedPlane::pathPose(5).get_translation()), 0.0f);
}

TEST_F(SlamTrackerNextFrame, InTheExternalPoseModeNothingIsSelected) {
    start(TrackMode::ObjectMap, false);
    // With external pose frames pending, nothing is selected and the pose stays at path pose 3
    // instead of moving to the prediction.
    tracker->externalPoseFrames = 1;
    tracker->prepareForNextFrame(unusedMask);
    EXPECT_TRUE(tracker->trackedPoints.empty());
    EXPECT_EQ(TooN::norm(tracker->pose.get_translation() - test::TexturedPlane::pathPose(3).get_translation()), 0.0f);
}

TEST(SlamDescriptorTrackerKeyFrames, NextSelectionOptionsPerMapAndTrackMode) {
    struct Case {
        bool extendMap;
        TrackMode mode;
        bool hdTracking;
        bool viewAngleFilter;
        int options;
    };
    // A growing instant map disables the view-angle filter unless the file enables it. A fixed
    // object map selects coarse-to-fine, adding overlap dropping with HD tracking. A fixed instant
    // map with HD tracking uses no options.
    const std::vector<Case> cases = {
        {true, TrackMode::ObjectMap, false, false, 0},
        {true, TrackMode::Instant, false, false, SDTrackingPointSelector::SELECT_NO_VIEW_ANGLE_FILTER},
        {true, TrackMode::Instant, false, true, 0},
        {false, TrackMode::ObjectMap, false, false, SDTrackingPointSelector::SELECT_COARSE_FINE},
        {false, TrackMode::ObjectMap, true, false, SDTrackingPointSelector::SELECT_COARSE_FINE | SDTrackingPointSelector::SELECT_DROP_OVERLAPPING},
        {false, TrackMode::Instant, true, false, 0},
    };
    EXPECT_EQ(SDTrackingPointSelector::SELECT_NO_VIEW_ANGLE_FILTER, 8);
    EXPECT_EQ(SDTrackingPointSelector::SELECT_COARSE_FINE | SDTrackingPointSelector::SELECT_DROP_OVERLAPPING, 68);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.mode) << " extend " << c.extendMap << " hd "
                                        << c.hdTracking << " filter " << c.viewAngleFilter);
        const std::string value = c.viewAngleFilter ? "true" : "false";
        // Each case's load replaces the previous case's section.
        ASSERT_TRUE(test::loadConfigurationText(R"({"Version": 1, "SlamDescriptorTrackerConfiguration": )"
                                                R"({"INSTANT_SELECT_VIEW_ANGLE_FILTER": )" +
                                                value + "}}"));
        Map map;
        auto tracker = test::trackerOver(map, c.mode, c.extendMap, false, c.hdTracking);
        // The defaults are reset after the tracker is built, and the tracker still honours the
        // loaded flag, so it takes the setting when it is constructed.
        ConfigurationStore::Defaults<SlamDescriptorTrackerConfiguration>::reset();
        EXPECT_EQ(tracker->nextSelectionOptions(), c.options);
    }
}

}  // namespace
}  // namespace keldra
