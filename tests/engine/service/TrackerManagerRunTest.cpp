// The tracker manager's per-step run: the detection parameters the trackers and the initialiser
// ask for, the key-frame features with the tracking mask and region, the trackers within the
// time budget, and trackers that follow one target twice.
#include "engine/service/TrackerManager.h"

#include "engine/image_tracking/State.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/service/PaviskIr3dService.h"
#include "tests/engine/image_tracking/support/Photograph.h"
#include "tests/engine/service/support/ScriptedTrackers.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::ManagerScene;
using test::ScriptedInitializer;
using test::ScriptedPatchTracker;
using test::ScriptedSlamTracker;
using test::ScriptedTracker;

// One tracker per row, all of type RecognizedMap; the dataset's mode is set first unless mode is
// empty, then the flags are copied onto the scripted tracker.
struct ScriptedTrackerRow {
    std::int64_t datasetId;
    std::optional<TrackMode> mode;  // none: the dataset has no entry
    bool active;
    bool extended = false;
    bool initialized = false;
};

// The six in-out arguments of setParamsForKeypoints, in the order they are passed.
struct Parameters {
    bool descriptors;
    bool mask;
    int budget;
    int threshold;
    int radius;
    SubSampling subSampling;
};

struct ParametersCase {
    const char* name;
    std::optional<TrackMode> initializerMode;  // none: no initialiser
    std::vector<ScriptedTrackerRow> trackers;
    Parameters expected;
};

// Both orderings of modes 5 and 11 show the rule: the last adjuster in list order sets the radius,
// 6 after the mode-11 tracker and 5 after the mode-5 one. Likewise a mode-2 initialiser alone
// gives budget 1000 and threshold 4, but a later mode-6 tracker turns them into 1400 and 1.
TEST(TrackerManagerParameters, TheInitialiserThenEachTrackerInListOrderAdjustTheStartValues) {
    // Kept apart from the tracker datasets 1 and 2, so that the initialiser's mode never becomes a
    // tracker's.
    constexpr std::int64_t kInitialiserDataset = 90;
    const auto mode = [](int value) { return static_cast<TrackMode>(value); };
    const std::vector<ParametersCase> cases = {
        {"nothing to track", {}, {}, {false, true, 700, 0, 6, SubSampling::TwoThirds}},
        {"initialiser of mode 6", mode(6), {}, {true, false, 900, 1, 6, SubSampling::TwoThirds}},
        {"initialiser of mode 14", mode(14), {}, {true, false, 900, 1, 6, SubSampling::TwoThirds}},
        {"initialiser of mode 2", mode(2), {}, {true, false, 1000, 4, 6, SubSampling::TwoThirds}},
        {"initialiser of mode 10", mode(10), {}, {true, false, 1000, 3, 6, SubSampling::TwoThirds}},
        {"initialiser of mode 11", mode(11), {}, {true, false, 700, 0, 6, SubSampling::TwoThirds}},
        {"an active extended tracker of mode 15", {}, {{1, mode(15), true, true}},
         {false, true, 700, 0, 6, SubSampling::Half}},
        {"an active tracker", {}, {{1, {}, true}}, {true, true, 700, 0, 6, SubSampling::TwoThirds}},
        {"an active extended tracker", {}, {{1, mode(2), true, true}}, {true, false, 700, 0, 6, SubSampling::TwoThirds}},
        {"a lost extended tracker", {}, {{1, mode(2), false, true}}, {false, true, 700, 0, 6, SubSampling::TwoThirds}},
        {"a lost tracker of mode 7", {}, {{1, mode(7), false}}, {false, false, 1400, 1, 5, SubSampling::TwoThirds}},
        {"mode 5, then an initialised tracker of mode 11",
         {},
         {{1, mode(5), true}, {2, mode(11), true, false, true}},
         {true, false, 1400, 1, 6, SubSampling::TwoThirds}},
        {"an initialised tracker of mode 11, then mode 5",
         {},
         {{2, mode(11), true, false, true}, {1, mode(5), true}},
         {true, false, 1400, 1, 5, SubSampling::TwoThirds}},
        {"initialiser of mode 2 and a tracker of mode 6",
         mode(2),
         {{1, mode(6), true}},
         {true, false, 1400, 1, 5, SubSampling::TwoThirds}},
    };
    for (const ParametersCase& row : cases) {
        SCOPED_TRACE(row.name);
        // A fresh scene per row, so that modes and trackers do not carry over between cases.
        ManagerScene scene;
        if (row.initializerMode) {
            scene.setMode(kInitialiserDataset, *row.initializerMode);
            scene.manager.initializer = std::make_shared<ScriptedInitializer>(kInitialiserDataset, 1);
        }
        for (const ScriptedTrackerRow& tracker : row.trackers) {
            if (tracker.mode) {
                scene.setMode(tracker.datasetId, *tracker.mode);
            }
            auto added = scene.add(std::make_shared<ScriptedTracker>(TrackerType::RecognizedMap, tracker.datasetId,
                                                                     "t" + std::to_string(tracker.datasetId)));
            added->active = tracker.active;
            added->extendedTracking = tracker.extended;
            added->justInitialized = tracker.initialized;
        }

        // These start values equal the expectation of "nothing to track", so that row checks that
        // nothing changes them.
        Parameters got{false, true, 700, 0, 6, SubSampling::TwoThirds};
        scene.manager.setParamsForKeypoints(got.descriptors, got.mask, got.budget, got.threshold, got.radius,
                                            got.subSampling);
        EXPECT_EQ(got.descriptors, row.expected.descriptors);
        EXPECT_EQ(got.mask, row.expected.mask);
        EXPECT_EQ(got.budget, row.expected.budget);
        EXPECT_EQ(got.threshold, row.expected.threshold);
        EXPECT_EQ(got.radius, row.expected.radius);
        EXPECT_EQ(got.subSampling, row.expected.subSampling);
        // A dataset without an entry gets mode 0 from the lookup.
        for (const ScriptedTrackerRow& tracker : row.trackers) {
            if (!tracker.mode) {
                // A count of one shows that the lookup adds the missing entry, not just reads a
                // default.
                ASSERT_EQ(scene.manager.trackModes.count(tracker.datasetId), 1u);
                EXPECT_EQ(static_cast<int>(scene.manager.trackModes.at(tracker.datasetId)), 0);
            }
        }
    }
}

// Where the features of the first key frame lie. A region limits detection on the two finest
// levels; the coarse ones search the whole image.
struct FeatureSpread {
    std::size_t count = 0;
    bool fineInside = true;  // the features of levels 0 and 1 lie within (0, 0, 320, 180)
};

// Counts every point, and clears fineInside on any level-0 or level-1 point at or beyond x 320 or
// y 180. Only the right and lower edges are checked, because the tested region starts at the
// origin.
FeatureSpread spreadOf(const KeyFrame& keyFrame) {
    FeatureSpread spread;
    for (const InterestPoint& point : keyFrame->interestPoints) {
        ++spread.count;
        if (point.level <= 1 && (point.coordsPixel[0] >= 320.0f || point.coordsPixel[1] >= 180.0f)) {
            spread.fineInside = false;
        }
    }
    return spread;
}

// One feature-detection setup per row, with the expected result as two flags.
struct MaskCase {
    const char* name;
    bool hdProcessing;
    ovrix::sdk::Rectangle<int> region;
    bool initializer;
    bool found;       // any features
    bool fineInside;  // those of the two finest levels within (0, 0, 320, 180)
};

// The crop is 640 x 360, so a 320 x 180 region covers 0.25 of it. When nothing is found,
// fineInside stays true, which holds for both the mask row and the empty-region row. Found points
// outside the region on the fine levels, as with an initialiser, show that detection covered the
// whole frame.
TEST(TrackerManagerFeatures, MaskAndRegionReachDetectionAsTheCoverageRatioAndTheRulesSay) {
    const Image<unsigned char> photo = test::photographCrop("graf1.png", 80, 140, 640, 360);
    // The test needs a real photograph, and it is skipped, not failed, when the file is missing.
    if (photo.data == nullptr) {
        GTEST_SKIP() << "graf1.png of opencv-doc is not installed";
    }
    // The mask marks nothing: detection that reads it finds nothing. A region covering a quarter
    // of the frame makes HD detection run on the region alone, without the mask.
    const std::vector<MaskCase> cases = {
        {"without HD the mask is read", false, {0, 0, 320, 180}, false, false, true},
        {"HD and a quarter of the frame: ratio 0.25", true, {0, 0, 320, 180}, false, true, true},
        {"HD and an empty region: ratio -1", true, {0, 0, 0, 180}, false, false, true},
        {"an initialiser withholds mask and region", false, {0, 0, 320, 180}, true, true, false},
    };
    for (const MaskCase& row : cases) {
        SCOPED_TRACE(row.name);
        ManagerScene scene;
        scene.status.hdProcessing = row.hdProcessing;
        // The region lives on a shared singleton, so each row overwrites it before detecting.
        SharedTrackingData::get_instance().region = row.region;
        test::showFrame(scene.manager, photo);
        // A map tracker makes the step ask for features at all.
        scene.add(std::make_shared<ScriptedTracker>(TrackerType::RecognizedMap, 1, "map_0"));
        if (row.initializer) {
            scene.setMode(7, TrackMode::Instant);
            scene.manager.initializer = std::make_shared<ScriptedInitializer>(7, 1);
        }
        // False: plain ORB features, not hybrid ones.
        scene.manager.calculateOrbPoints(scene.manager.multiFrame, false);
        const FeatureSpread spread = spreadOf(scene.manager.multiFrame.keyFrames.front());
        EXPECT_EQ(spread.count > 0, row.found) << spread.count;
        EXPECT_EQ(spread.fineInside, row.fineInside);
    }
}

TEST(TrackerManagerFeatures, AStepWithAnObjectTrackerTakesTheHybridFeatures) {
    const Image<unsigned char> photo = test::photographCrop("graf1.png", 80, 140, 640, 360);
    if (photo.data == nullptr) {
        GTEST_SKIP() << "graf1.png of opencv-doc is not installed";
    }
    // The same scene is run once plain and once hybrid, so only the flag differs.
    for (bool hybrid : {false, true}) {
        SCOPED_TRACE(hybrid);
        ManagerScene scene;
        test::showFrame(scene.manager, photo);
        scene.add(std::make_shared<ScriptedTracker>(TrackerType::Object, 1, "object_0"));
        scene.setMode(7, TrackMode::Instant);
        scene.manager.initializer = std::make_shared<ScriptedInitializer>(7, 1);
        scene.manager.calculateOrbPoints(scene.manager.multiFrame, hybrid);
        const KeyFrame& keyFrame = scene.manager.multiFrame.keyFrames.front();
        // Hybrid features come with the gradient images, at most 700 of them; the instant
        // initialiser's ORB budget is 1000.
        EXPECT_EQ(keyFrame->gradientLevels.empty(), !hybrid);
        EXPECT_GT(keyFrame->interestPoints.size(), 0u);
        // Hybrid features are capped at 700, the plain ones at the initialiser's budget of 1000.
        EXPECT_LE(keyFrame->interestPoints.size(), hybrid ? 700u : 1000u);
    }
}

TEST(TrackerManagerFeatures, ACameraKeepsTheThresholdsDetectionAdaptsUntilTheServiceResets) {
    // Frames of 640 x 360 for the shared tracking data during this test.
    test::SharedTrackingScope shared(640, 360);
    PaviskIr3dService service(true);
    TrackerManager& manager = service.trackerManager;
    // A reference into the service's status, so the map's changes are seen without reading it
    // again; keys are camera ids.
    std::map<long, std::vector<int>>& kept = service.status.detectionThresholds;
    constexpr long kCamera = 7;
    // A grey frame through an empty mask: every level finds too few corners and lowers its
    // threshold by one per step, down to 2.
    test::showFrame(manager, test::greyImage(), 42, kCamera);
    manager.trackers.push_back(std::make_shared<ScriptedTracker>(TrackerType::RecognizedMap, 1, "map_0"));

    // An initialiser's fixed threshold leaves the camera's own thresholds as made.
    {
        std::lock_guard<std::mutex> lock(manager.mutex);
        manager.trackModes[5] = TrackMode::Generic;
    }
    manager.initializer = std::make_shared<ScriptedInitializer>(5, 1);
    manager.calculateOrbPoints(manager.multiFrame, false);
    // Four levels, each at its made value of 4, which the initialiser leaves untouched.
    EXPECT_EQ(kept.at(kCamera), (std::vector<int>{4, 4, 4, 4}));
    manager.initializer.reset();

    // Without the initialiser, each step lowers every level by one: 4 to 3, then 3 to 2.
    manager.calculateOrbPoints(manager.multiFrame, false);
    EXPECT_EQ(kept.at(kCamera), (std::vector<int>{3, 3, 3, 3}));
    manager.calculateOrbPoints(manager.multiFrame, false);
    EXPECT_EQ(kept.at(kCamera), (std::vector<int>{2, 2, 2, 2}));

    // Resetting the service drops every camera's kept thresholds.
    service.resetService();
    EXPECT_TRUE(kept.empty());
    kept[kCamera].clear();  // an empty entry counts as none
    manager.calculateOrbPoints(manager.multiFrame, false);
    // The empty entry starts again from the made 4, and one step lowers it to 3.
    EXPECT_EQ(kept.at(kCamera), (std::vector<int>{3, 3, 3, 3}));
}

// Without trackers, a width of 0 at level 1 shows that no pyramid level was built.
TEST(TrackerManagerFeatures, WithoutTrackersNoPyramidIsPrepared) {
    ManagerScene scene;
    scene.showGreyFrame();
    const KeyFrame& keyFrame = scene.manager.multiFrame.keyFrames.front();
    scene.manager.calculateOrbPoints(scene.manager.multiFrame, false);
    EXPECT_EQ(keyFrame.getLevel(1).image.width, 0);
    // A tracker of image targets asks for no features, only the pyramid.
    scene.setMode(1, TrackMode::ImageTargetExtended);
    scene.add(std::make_shared<ScriptedTracker>(TrackerType::ImageTarget, 1, "poster_0"));
    scene.manager.calculateOrbPoints(scene.manager.multiFrame, false);
    // The pyramid is built now, yet no interest points are detected.
    EXPECT_EQ(keyFrame.getLevel(1).image.width, 320);
    EXPECT_TRUE(keyFrame->interestPoints.empty());
}

// One budget setup per row, with what the run, the step and the state are expected to show.
struct BudgetCase {
    const char* name;
    float budget;    // ms; -1: no limit
    float measured;  // the kind's last run, ms
    bool activeAfter;
    bool runs;
    bool tracking;
};

TEST(TrackerManagerRuns, ATrackerHeldBackByTheBudgetCountsAsTrackingButIsNotReported) {
    const std::vector<BudgetCase> cases = {
        // The estimate alone exceeds the budget, however little of the step has passed.
        {"held back", 20.0f, 30.0f, true, false, true},
        {"runs and keeps tracking", -1.0f, 30.0f, true, true, true},
        {"runs and loses its target", -1.0f, 30.0f, false, true, false},
    };
    for (const BudgetCase& row : cases) {
        SCOPED_TRACE(row.name);
        ManagerScene scene;
        scene.showGreyFrame(42);
        // The estimate is the kind's last recorded time: 30 ms against a budget of 20 ms holds the
        // tracker back. A budget of -1 lets it run whatever was measured.
        scene.timing.budget = row.budget;
        scene.timing.addTrackerTiming(TrackerType::RecognizedMap, row.measured);
        scene.timing.startFrame();
        auto tracker = scene.add(std::make_shared<ScriptedTracker>(TrackerType::RecognizedMap, 3, "map_1"));
        tracker->script.activeAfter = row.activeAfter;
        tracker->extendedTracking = true;  // kept while lost, so that the state shows it

        // The step's result is true for the held-back tracker too, since it still counts as
        // tracking.
        EXPECT_EQ(scene.step(), row.tracking);
        EXPECT_EQ(tracker->script.runs, row.runs ? 1 : 0);
        // A tracker that did not run keeps frame id -1, and one that ran takes the frame's id, 42.
        EXPECT_EQ(tracker->lastFrameId, row.runs ? 42 : -1);
        State state;
        scene.manager.updateState(state);
        const bool reported = state.targets.count(3) == 1 && state.targets.at(3).count("map_1") == 1;
        // The state reports the target only if the tracker ran and ended active.
        EXPECT_EQ(reported, row.runs && row.activeAfter);
    }
    // Without trackers nothing tracks.
    ManagerScene scene;
    scene.showGreyFrame();
    EXPECT_FALSE(scene.step());
}

TEST(TrackerManagerRuns, TrackersRunWithTheAlignmentPoseTheirTimesAreKeptAndTheOldestComeFirst) {
    ManagerScene scene;
    scene.showGreyFrame(42);
    // A pose built from six values, three translations then three rotations, so that a wrongly
    // passed pose would show in the log difference below.
    scene.alignment = TooN::SE3<float>(TooN::makeVector(0.1f, 0.2f, 0.3f, 0.0f, 0.5f, 0.0f));
    auto runner = scene.add(std::make_shared<ScriptedTracker>(TrackerType::ExternalPose, 1, "a"));
    // The scripted run claims 3.25 ms, which the timing manager must keep for the ExternalPose
    // kind.
    runner->script.milliseconds = 3.25;
    // Lost but kept for relocalisation: it does not run and keeps its last frame id.
    auto waiting = scene.add(std::make_shared<ScriptedTracker>(TrackerType::RecognizedMap, 2, "b"));
    waiting->active = false;
    waiting->extendedTracking = true;

    EXPECT_TRUE(scene.step());
    EXPECT_EQ(runner->script.runs, 1);
    EXPECT_EQ(waiting->script.runs, 0);
    // A zero squared norm of the log difference means the tracker received exactly the scene's
    // alignment.
    EXPECT_EQ(TooN::norm_sq(runner->script.alignment.ln() - scene.alignment.ln()), 0.0f);
    EXPECT_EQ(scene.timing.trackerTimings.at(TrackerType::ExternalPose).values[0], 3.25f);
    EXPECT_EQ(scene.manager.lastRunFrame.lastFrameId, 42);
    ASSERT_EQ(scene.manager.trackers.size(), 2u);
    // The list is ordered by last frame id, so -1 comes before 42.
    EXPECT_EQ(scene.manager.trackers[0], waiting);  // -1 before 42
    EXPECT_EQ(scene.manager.trackers[1], runner);

    // A tracker that never ran joins in front of those that did.
    auto fresh = scene.add(std::make_shared<ScriptedTracker>(TrackerType::ExternalPose, 3, "c"));
    fresh->active = false;
    fresh->extendedTracking = true;
    scene.showGreyFrame(43);
    scene.step();
    // Fresh also has -1 and lands after waiting, so trackers with equal ids keep their insertion
    // order; runner, now at 43, stays last.
    const std::vector<std::shared_ptr<TrackerBase>> expected = {waiting, fresh, runner};
    EXPECT_EQ(scene.manager.trackers, expected);
    EXPECT_EQ(runner->lastFrameId, 43);
}

// One placement of the later target, with whether that tracker should survive the step.
struct OverlapCase {
    const char* name;
    float offset;  // of the later target's corners, along both axes
    bool laterKept;
};

// The limit is (0.15 x 2 x 100)^2 = 900. An offset of 10 moves each corner by 10^2 + 10^2 = 200
// squared, which stays under the limit even summed over four corners (800). An offset of 30 gives
// 1800 per corner, over the limit.
TEST(TrackerManagerOverlaps, TheLaterOfTwoImageTrackersOnOneTargetIsStoppedAndRemovedInTheStep) {
    // Targets of 100 x 100 pixels: corners within 0.15 x 2 x 100 (summed, squared) overlap.
    const std::vector<OverlapCase> cases = {
        {"corners 10 apart", 10.0f, false},
        {"corners 30 apart", 30.0f, true},
    };
    for (const OverlapCase& row : cases) {
        SCOPED_TRACE(row.name);
        ManagerScene scene;
        scene.showGreyFrame();
        auto earlier = scene.add(std::make_shared<ScriptedPatchTracker>(1, "poster_0"));
        earlier->placeAt(test::squareCorners(100.0f, 100.0f, 100.0f));
        // Another kind between them changes nothing.
        scene.add(std::make_shared<ScriptedTracker>(TrackerType::RecognizedMap, 2, "map_1"));
        auto later = scene.add(std::make_shared<ScriptedPatchTracker>(1, "poster_2"));
        later->placeAt(test::squareCorners(100.0f + row.offset, 100.0f + row.offset, 100.0f));

        scene.step();
        EXPECT_TRUE(earlier->isTrackerActive());
        EXPECT_EQ(later->isTrackerActive(), row.laterKept);
        const auto& trackers = scene.manager.trackers;
        EXPECT_NE(std::find(trackers.begin(), trackers.end(), earlier), trackers.end());
        // The overlapping later tracker is stopped and also removed from the list within the same
        // step.
        EXPECT_EQ(std::find(trackers.begin(), trackers.end(), later) != trackers.end(), row.laterKept);
    }
}

// Only the translation differs, so the squares of the log sum to offset^2: 0.09 < 0.1 merges the
// two poses, and 0.16 keeps both.
TEST(TrackerManagerOverlaps, TheLaterOfTwoSlamTrackersAtOnePoseIsStoppedAndRemovedInTheStep) {
    // Poses whose relative logarithm's squares sum below 0.1 are one.
    const std::vector<OverlapCase> cases = {
        {"0.3 apart", 0.3f, false},
        {"0.4 apart", 0.4f, true},
    };
    for (const OverlapCase& row : cases) {
        SCOPED_TRACE(row.name);
        ManagerScene scene;
        scene.showGreyFrame();
        auto earlier = scene.add(std::make_shared<ScriptedSlamTracker>(1, 501));
        auto later = scene.add(std::make_shared<ScriptedSlamTracker>(1, 502));
        later->scriptedPose = TooN::SE3<float>(TooN::makeVector(row.offset, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f));

        scene.step();
        EXPECT_TRUE(earlier->isTrackerActive());
        EXPECT_EQ(later->isTrackerActive(), row.laterKept);
        // On a merge only the earlier tracker stays, and it stays at the front of the list.
        EXPECT_EQ(scene.manager.trackers.size(), row.laterKept ? 2u : 1u);
        EXPECT_EQ(scene.manager.trackers.front(), earlier);
    }
}

}  // namespace
}  // namespace keldra
