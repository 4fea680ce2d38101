// The object tracker's construction, what it does with bad input, and the options of its
// optimisations.
#include "engine/object_tracking/HybridTracker.h"

#include "engine/config/ConfigurationStore.h"
#include "engine/image_tracking/TrackMode.h"
#include "engine/map/MapReader.h"
#include "engine/mapping/CachedMapInfo.h"
#include "engine/object_tracking/GradientMatchImage.h"
#include "engine/service/PaviskIr3dService.h"
#include "tests/engine/object_tracking/support/HybridTrackerScene.h"
#include "tests/engine/support/ConfigurationSections.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::Pose;
using Options = HybridTracker::OptimizerOptions;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Builds a pose with an identity rotation and the translation (NaN, 0, 1). It is used to check
// that a non-finite alignment pose is ignored both by startTracking and by updateAlignmentPose.
Pose notFinitePose() {
    return Pose(TooN::SO3<float>(), TooN::makeVector(kNaN, 0.0f, 1.0f));
}


// Each test starts and ends with a reset ConfigurationStore. This keeps a configuration loaded in
// one test, as in AConfigurationFileReachesOnlyTrackersBuiltAfterIt, from reaching trackers built
// in another test.
class HybridTrackerTest : public ::testing::Test {
protected:
    void SetUp() override { ConfigurationStore::reset(); }
    void TearDown() override { ConfigurationStore::reset(); }
};

TEST_F(HybridTrackerTest, NamesStateAndTrackModeAfterConstruction) {
    test::HybridMap unnamed(true);
    test::HybridMap mug(true, "mug");
    const test::ScriptedHybridTracker first(unnamed.map, 0);
    const test::ScriptedHybridTracker second(unnamed.map, 1);
    const test::ScriptedHybridTracker named(mug.map, 7);
    // The name is the map's name and the tracker number. The unnamed map gives "hybrid_0" and
    // "hybrid_1", and the map "mug" with number 7 gives "mug_7".
    EXPECT_EQ(first.trackerName, "hybrid_0");
    EXPECT_EQ(second.trackerName, "hybrid_1");
    EXPECT_EQ(named.trackerName, "mug_7");
    EXPECT_EQ(first.mapName, "hybrid");
    EXPECT_EQ(first.targetState.targetProperties.name, "hybrid");
    // Before any frame the tracker has these start values: a quality of -1, a scale of -1 and a
    // NaN bounding-sphere radius. OptionsFollowTheTrackersState shows that a NaN radius turns off
    // the distance limit.
    EXPECT_EQ(first.targetState.extendedTrackingQuality, -1);
    EXPECT_FALSE(first.targetState.isTracked);
    EXPECT_EQ(named.targetState.trackerNumber, 7);
    // trackMode is atomic, so it is read with load() and compared as an int.
    EXPECT_EQ(first.pointManager.trackMode.load(), static_cast<int>(TrackMode::ObjectMap));
    EXPECT_EQ(first.trackerType, TrackerType::Object);
    EXPECT_FALSE(first.isTrackerActive());
    EXPECT_FALSE(first.initialised);
    EXPECT_EQ(first.scale, -1.0);
    EXPECT_TRUE(std::isnan(first.objectScale.boundingSphereRadius));
}

// The configuration is read when a tracker is constructed. `before` keeps the defaults, edge
// lambda 480 and inlier ratio 0.5. `after` gets EDGE_LAMBDA 300 and strictness 1.5, so its
// minInlierRatio is 0.5 * 1.5 = 0.75.
TEST_F(HybridTrackerTest, AConfigurationFileReachesOnlyTrackersBuiltAfterIt) {
    test::HybridMap scene;
    const test::ScriptedHybridTracker before(scene.map);
    ASSERT_TRUE(test::loadConfigurationText(
        R"({"Version": 1, "ModelBasedTrackerConfiguration": {"EDGE_LAMBDA": 300, "MODEL_BASED_ABORT_STRICTNESS": 1.5}})"));
    const test::ScriptedHybridTracker after(scene.map, 1);
    EXPECT_EQ(before.poseOptions(false, 4.0f, false, false).edgeOrientationWeight, 480.0f);
    EXPECT_EQ(after.poseOptions(false, 4.0f, false, false).edgeOrientationWeight, 300.0f);
    EXPECT_FLOAT_EQ(before.poseOptions(false, 4.0f, false, false).minInlierRatio, 0.5f);
    EXPECT_FLOAT_EQ(after.poseOptions(false, 4.0f, false, false).minInlierRatio, 0.75f);
}

TEST_F(HybridTrackerTest, TheEngineServiceBuildsTheObjectTrackerForEdgeModelMaps) {
    // The factory's second and fifth arguments end up as the datasetId (4) and the name suffix
    // (3), as the checks below show.
    PaviskIr3dService service(true);
    const TrackerCreator::HybridTrackerFactory& factory = service.trackerManager.creator.hybridTrackerFactory;
    ASSERT_TRUE(factory);
    test::HybridMap scene(true, "box");
    const std::shared_ptr<TrackerBase> tracker = factory(TrackerType::Object, 4, scene.map, true, 3, false);
    // The factory returns a TrackerBase, so the dynamic_cast checks that it built a HybridTracker.
    ASSERT_NE(dynamic_cast<HybridTracker*>(tracker.get()), nullptr);
    EXPECT_EQ(tracker->trackerName, "box_3");
    EXPECT_EQ(tracker->datasetId, 4);
}

TEST_F(HybridTrackerTest, TheMapInfoCallbackReceivesTheMappersSummaries) {
    test::HybridMap scene;
    test::ScriptedHybridTracker tracker(scene.map, 5);
    int calls = 0;
    std::int64_t owner = -1;
    // The callback runs inside refreshMapInfo, so the count is already 1 when the call returns.
    // The ownerId it receives is the tracker number, 5.
    tracker.registerMapInfoCallback([&](CachedMapInfo& info) {
        ++calls;
        owner = info.ownerId;
    });
    tracker.mapper.refreshMapInfo();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(owner, 5);
}

// Frames without a keyframe or without a level-0 image change nothing; neither does anything
// before initTracking or before the first preparation.
TEST_F(HybridTrackerTest, FramesWithoutKeyFramesOrImagesChangeNothing) {
    test::HybridMap scene;
    test::ScriptedHybridTracker tracker(scene.map);
    MultiFrame frame = test::hybridMultiFrame(test::hybridFrame());
    // run returns false before initTracking. After startTracking it returns true, but a frame with
    // no preparation records no optimisation and tracks no frame.
    EXPECT_FALSE(tracker.run(frame)) << "before initTracking";
    test::startTracking(tracker, 3);
    EXPECT_TRUE(tracker.run(frame)) << "before any preparation";
    EXPECT_EQ(tracker.trackedFrames, 0);
    EXPECT_TRUE(tracker.options.empty());

    // Takes a snapshot after one prepared frame, so the bad frames below can be compared against
    // it.
    ASSERT_TRUE(test::step(tracker, test::hybridFrame()));
    const KeyFrame last = tracker.previousKeyFrame;
    const Pose pose = tracker.currentPose;
    const int tracked = tracker.trackedFrames;
    const std::size_t optimisations = tracker.options.size();

    MultiFrame empty;
    // With succeed false, any optimisation these frames did reach would fail. So the unchanged
    // tracked state and option count show that none ran.
    tracker.succeed = false;
    EXPECT_TRUE(tracker.run(empty));
    KeyFrame noImage;
    noImage.setCameraModel(test::hybridCamera());
    MultiFrame withoutImage = test::hybridMultiFrame(noImage);
    EXPECT_TRUE(tracker.run(withoutImage));
    // The same shared data means that previousKeyFrame was not replaced by either bad frame.
    EXPECT_EQ(tracker.previousKeyFrame.getSharedData(), last.getSharedData());
    EXPECT_TRUE(test::nearPose(tracker.currentPose, pose));
    EXPECT_EQ(tracker.trackedFrames, tracked);
    EXPECT_EQ(tracker.options.size(), optimisations);
    EXPECT_TRUE(tracker.isTrackerActive());
    EXPECT_TRUE(tracker.targetState.isTracked);
}

TEST_F(HybridTrackerTest, AMapWithoutEdgeModelIsTrackedFromItsFeaturePoints) {
    test::HybridMap scene(false);
    test::ScriptedHybridTracker tracker(scene.map);
    // A distance limit of 3 is configured, but the map gives no extent, so the options below still
    // carry a negative maxObjectDistance.
    tracker.configuration.MODEL_BASED_MAX_TRACKING_DISTANCE = 3.0f;
    test::startTracking(tracker, 3);
    tracker.pauseRender();
    tracker.resumeRender();
    // Pausing and resuming the render before the first frame leaves the bounding-sphere radius
    // NaN.
    EXPECT_TRUE(std::isnan(tracker.objectScale.boundingSphereRadius));
    for (int frame = 0; frame < 3; ++frame) {
        ASSERT_TRUE(test::step(tracker, test::hybridFrame()));
        EXPECT_TRUE(tracker.targetState.isTracked);
    }
    EXPECT_TRUE(tracker.edgePoints.empty());
    EXPECT_FALSE(tracker.featurePoints.empty());
    // No extent: no distance limit, whatever the configuration; no gradient levels: no level ratio.
    EXPECT_LT(tracker.options.front().maxObjectDistance, 0.0f);
    EXPECT_FLOAT_EQ(tracker.options.front().featureSigmaStart, 2.0f * 5.991f);
}

TEST_F(HybridTrackerTest, ANonFiniteAlignmentPoseIsIgnored) {
    test::HybridMap scene;
    test::ScriptedHybridTracker tracker(scene.map);
    test::startTracking(tracker, 4, notFinitePose());
    // The non-finite pose given to startTracking is dropped, and the alignment pose stays at
    // identity.
    EXPECT_TRUE(test::nearPose(tracker.alignmentPose, Pose()));
    tracker.updateAlignmentPose(test::hybridObjectPose());
    tracker.updateAlignmentPose(notFinitePose());
    EXPECT_TRUE(test::nearPose(tracker.alignmentPose, test::hybridObjectPose()));
    // Lost and searching: the search starts from the last finite alignment.
    tracker.succeed = false;
    // With every optimisation failing, the prediction for the search comes from the last finite
    // alignment pose, not from the NaN one.
    ASSERT_TRUE(test::step(tracker, test::hybridFrame()));
    EXPECT_TRUE(test::nearPose(tracker.predictedPose, test::hybridObjectPose()));
}

// The strictness and its limits, the sigma schedules with the level ratio r, the distance limit.
TEST_F(HybridTrackerTest, OptionsFollowTheTrackersState) {
    test::HybridMap scene;
    // baseStrictness is the configured value. failedFrames and verificationCount set the tracker's
    // state. strictness and grid are the expected effective strictness and inlier-grid check.
    struct Case {
        const char* name;
        float baseStrictness;
        int failedFrames;
        int verificationCount;
        bool coarse;
        float strictness;
        bool grid;
    };
    // Only a coarse pass after a failure raises the strictness to 1.1. Only a fine pass while
    // verifying raises it to 1.3 and adds the grid check. A count of 5 no longer counts as
    // verifying. Configured values of 3 and 0.2 are clamped to 2 and 0.5.
    const Case cases[] = {
        {"fine", 1.0f, 0, 0, false, 1.0f, false},
        {"coarse", 1.0f, 0, 0, true, 1.0f, false},
        {"coarse after a failure", 1.0f, 1, 0, true, 1.1f, false},
        {"fine after a failure", 1.0f, 1, 0, false, 1.0f, false},
        {"fine while verifying", 1.0f, 0, 2, false, 1.3f, true},
        {"coarse while verifying", 1.0f, 0, 2, true, 1.0f, false},
        {"fine with the window done", 1.0f, 0, 5, false, 1.0f, false},
        {"strictness 3 clamped", 3.0f, 0, 0, false, 2.0f, false},
        {"strictness 0.2 clamped", 0.2f, 0, 0, false, 0.5f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedHybridTracker tracker(scene.map);
        tracker.recoverable = true;
        tracker.configuration.MODEL_BASED_ABORT_STRICTNESS = c.baseStrictness;
        tracker.failedFrames = c.failedFrames;
        tracker.verificationCount = c.verificationCount;
        const Options o = tracker.poseOptions(c.coarse, 4.0f, false, false);
        // Both ratios follow the effective strictness s. For example, s = 1.3 gives minInlierRatio
        // 0.65 and inlierCostFactor 0.25 / 1.3, about 0.192.
        EXPECT_FLOAT_EQ(o.minInlierRatio, 0.5f * c.strictness);
        EXPECT_FLOAT_EQ(o.inlierCostFactor, 0.25f / c.strictness);
        EXPECT_EQ(o.checkInlierGrid, c.grid);
    }

    test::ScriptedHybridTracker tracker(scene.map);
    // The radius 0.1 and the configured distance 3 give the maxObjectDistance of 3 * 0.1 = 0.3
    // checked below.
    tracker.objectScale.boundingSphereRadius = 0.1f;
    tracker.configuration.MODEL_BASED_MAX_TRACKING_DISTANCE = 3.0f;
    const float r = 4.0f;
    const Options coarse = tracker.poseOptions(true, r, false, false);
    // A coarse pass widens every sigma by r. With r = 4 the feature sigma runs from 15.982 to
    // 9.991 and the edge sigma from 16.2 to 10.1. The fine pass below starts without r, at 11.982.
    EXPECT_FLOAT_EQ(coarse.featureSigmaStart, 2.0f * 5.991f + r);
    EXPECT_FLOAT_EQ(coarse.featureSigmaEnd, 5.991f + r);
    EXPECT_FLOAT_EQ(coarse.edgeSigmaStart, 2.0f * 6.1f + r);
    EXPECT_FLOAT_EQ(coarse.edgeSigmaEnd, 6.1f + r);
    EXPECT_EQ(coarse.pyramidLevel, 1);
    EXPECT_FALSE(coarse.useSigmaSchedule);
    EXPECT_TRUE(coarse.checkValidity);
    EXPECT_FALSE(coarse.usePoseInertia);
    EXPECT_EQ(coarse.rematchSteps, 4);
    EXPECT_EQ(coarse.maxIterations, 20);
    EXPECT_EQ(coarse.sigmaScheduleSteps, 6);
    EXPECT_EQ(coarse.featureEstimator, EstimatorType::Tukey);
    EXPECT_FLOAT_EQ(coarse.featureSigmaFactor, 5.991f);
    EXPECT_FLOAT_EQ(coarse.edgeOrientationWeight, 480.0f);
    EXPECT_FLOAT_EQ(coarse.edgeTermWeight, 40.0f);
    EXPECT_FLOAT_EQ(coarse.slidingEdgeDistance, 4.4477997f);
    EXPECT_FLOAT_EQ(coarse.maxObjectDistance, 0.3f);

    const Options fine = tracker.poseOptions(false, r, false, false);
    EXPECT_FLOAT_EQ(fine.featureSigmaStart, 2.0f * 5.991f);
    EXPECT_EQ(fine.pyramidLevel, 0);

    // Second stages: bounded by the frame's sigma, widened by r unless the coarse first stage
    // succeeded.
    tracker.sigmaEnd = 7.0f;
    // The third argument selects a second stage. The fine one starts at sigmaEnd + r = 11, ends at
    // the usual 5.991 and 6.1, uses the sigma schedule, and matches features on low levels only.
    const Options fineSecond = tracker.poseOptions(false, r, true, false);
    EXPECT_FLOAT_EQ(fineSecond.featureSigmaStart, 7.0f + r);
    EXPECT_FLOAT_EQ(fineSecond.featureSigmaEnd, 5.991f);
    EXPECT_FLOAT_EQ(fineSecond.edgeSigmaStart, 7.0f + r);
    EXPECT_FLOAT_EQ(fineSecond.edgeSigmaEnd, 6.1f);
    EXPECT_TRUE(fineSecond.useSigmaSchedule);
    EXPECT_TRUE(fineSecond.featureLowLevelsOnly);
    // With the fourth argument true, no r is added. The coarse second stage then starts and ends
    // at the frame's sigma 7 and matches features on all levels.
    const Options coarseSecond = tracker.poseOptions(true, r, true, true);
    EXPECT_FLOAT_EQ(coarseSecond.featureSigmaStart, 7.0f);
    EXPECT_FLOAT_EQ(coarseSecond.featureSigmaEnd, 7.0f);
    EXPECT_FALSE(coarseSecond.featureLowLevelsOnly);
    // With sigmaEnd at the float maximum, the bound does not lower the start, which stays at 2 *
    // 6.1 + r = 16.2.
    tracker.sigmaEnd = std::numeric_limits<float>::max();
    EXPECT_FLOAT_EQ(tracker.poseOptions(false, r, true, false).edgeSigmaStart, 2.0f * 6.1f + r);

    // A negative configured distance turns the limit off, whatever the radius is.
    tracker.configuration.MODEL_BASED_MAX_TRACKING_DISTANCE = -1.0f;
    EXPECT_LT(tracker.poseOptions(true, r, false, false).maxObjectDistance, 0.0f);
    tracker.configuration.MODEL_BASED_MAX_TRACKING_DISTANCE = 3.0f;
    // A radius of zero, below zero, NaN or infinity also turns the limit off, even when the
    // configured distance is positive.
    for (const float radius : {0.0f, -1.0f, kNaN, std::numeric_limits<float>::infinity()}) {
        tracker.objectScale.boundingSphereRadius = radius;
        EXPECT_LT(tracker.poseOptions(true, r, false, false).maxObjectDistance, 0.0f) << radius;
    }

    // The refinement start scales with the frame's sigma: 5 gives a feature sigma start of 4, and
    // 2.5 gives 2. It fits without rematching, without a validity check, and with pose inertia.
    tracker.sigmaEnd = 5.0f;
    const Options refine = tracker.refineOptions();
    EXPECT_FLOAT_EQ(refine.featureSigmaStart, 4.0f);
    EXPECT_FLOAT_EQ(refine.edgeSigmaEnd, 2.0f);
    // 1.4826 is the usual factor that scales a median absolute deviation to a normal standard
    // deviation.
    EXPECT_FLOAT_EQ(refine.featureSigmaFactor, 1.4826f);
    EXPECT_EQ(refine.rematchSteps, -1);
    EXPECT_EQ(refine.maxIterations, 10);
    EXPECT_TRUE(refine.usePoseInertia);
    EXPECT_FALSE(refine.checkValidity);
    EXPECT_FLOAT_EQ(refine.inlierCostFactor, 0.35f);
    tracker.sigmaEnd = 2.5f;
    EXPECT_FLOAT_EQ(tracker.refineOptions().featureSigmaStart, 2.0f);
}

// One frame of 640 x 480 with its gradient pyramid: the passes' option records in order, with the
// level ratio 640 / 160.
TEST_F(HybridTrackerTest, AFrameRunsCoarseFineAndRefinementWithTheLevelRatio) {
    test::HybridMap scene;
    test::ScriptedHybridTracker tracker(scene.map);
    test::startTracking(tracker, 3);
    KeyFrame keyFrame;
    std::vector<unsigned char> pixels(640 * 480);
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        // (i % 640) / 40 % 2 picks the column's stripe. Columns 0–39 get 40, columns 40–79 get
        // 200, and so on. This gives 16 vertical stripes with strong horizontal gradients in every
        // row.
        pixels[i] = static_cast<unsigned char>((i % 640) / 40 % 2 == 0 ? 40 : 200);
    }
    keyFrame.getLevel(0).image = Image<unsigned char>(640, 480, pixels.data(), FrameColorSpace::Grey);
    keyFrame.computeHybrid(6, 300, nullptr, nullptr);
    keyFrame.setCameraModel(test::hybridCamera());
    // Every optimisation succeeds and ends with the sigmas 3 (edges) and 2 (features).
    tracker.script = [&tracker](Pose&, const Options&) {
        tracker.optimizer.finalEdgeSigma = 3.0f;
        tracker.optimizer.finalFeatureSigma = 2.0f;
        return true;
    };
    ASSERT_TRUE(test::step(tracker, keyFrame));
    // Four passes run in order: coarse, the coarse second stage, fine, and refinement.
    ASSERT_EQ(tracker.options.size(), 4u) << "coarse, its second stage, fine, refinement";
    const float r = 4.0f;
    EXPECT_FLOAT_EQ(tracker.options[0].featureSigmaStart, 2.0f * 5.991f + r);
    EXPECT_EQ(tracker.options[0].pyramidLevel, 1);
    // The coarse second stage, bounded by the first stage's sigma 3, without r after its success.
    EXPECT_TRUE(tracker.options[1].useSigmaSchedule);
    EXPECT_FLOAT_EQ(tracker.options[1].edgeSigmaStart, 3.0f);
    EXPECT_FLOAT_EQ(tracker.options[1].featureSigmaEnd, 3.0f);
    // The fine pass: ends bounded by 3, starts at that plus r.
    EXPECT_EQ(tracker.options[2].pyramidLevel, 0);
    EXPECT_TRUE(tracker.options[2].featureLowLevelsOnly);
    EXPECT_FLOAT_EQ(tracker.options[2].edgeSigmaEnd, 3.0f);
    EXPECT_FLOAT_EQ(tracker.options[2].edgeSigmaStart, 3.0f + r);
    EXPECT_EQ(tracker.options[3].rematchSteps, -1);
    // The frame's sigmaEnd takes the edge sigma 3, not the feature sigma 2.
    EXPECT_FLOAT_EQ(tracker.sigmaEnd, 3.0f);
    EXPECT_TRUE(tracker.targetState.isTracked);
}

// A refinement is kept when it moves the pose by a normalised 0.1 at most, else dropped, as is
// a refinement that fails.
TEST_F(HybridTrackerTest, RefinementIsKeptOnlyWhenClose) {
    test::HybridMap scene;
    const Pose start(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 1.0f));
    struct Case {
        const char* name;
        float dz;
        bool succeeds;
        bool kept;
    };
    // The pose moves only along z from a depth of 1. So 0.0999 stays just inside the 0.1 limit and
    // 0.11 falls just outside it. The failed case moves only 0.01, but it is still dropped.
    const Case cases[] = {
        {"0.05", 0.05f, true, true},
        {"0.0999", 0.0999f, true, true},
        {"0.11", 0.11f, true, false},
        {"failed", 0.01f, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedHybridTracker tracker(scene.map);
        tracker.currentPose = start;
        const Pose moved(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 1.0f + c.dz));
        // The script captures c and moved by reference, writes the moved pose into the optimiser's
        // pose, and returns the case's success flag.
        tracker.script = [&](Pose& pose, const Options&) {
            pose = moved;
            return c.succeeds;
        };
        // The point lists are empty and the image is default-built, so only the script decides the
        // outcome of refinePose.
        HybridTracker::FeaturePointList features;
        HybridTracker::EdgePointList edges;
        const GradientMatchImage image;
        tracker.refinePose(features, edges, image, test::hybridCamera());
        EXPECT_TRUE(test::nearPose(tracker.currentPose, c.kept ? moved : start));
    }
    // A rotation of 0.05 about z at depth 1, with no translation, gives a distance of 0.05. So
    // rotation counts toward the limit as well as translation.
    EXPECT_NEAR(HybridTracker::refinementDistance(start, Pose(TooN::SO3<float>(TooN::makeVector(0.0f, 0.0f, 0.05f)),
                                                               TooN::makeVector(0.0f, 0.0f, 1.0f))),
                0.05f, 1e-5f);
}

}  // namespace
}  // namespace keldra
