// The hand-over from recognition: the creation check, the trackers of 2-D and 3-D results and
// their adoption by the step, relocalisation, the stop of a dataset's trackers and the start of
// extended tracking.
#include "engine/service/TrackerManager.h"

#include "common/core/FreeImageLifetime.h"
#include "engine/image_tracking/PatchTracker.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapReader.h"
#include "engine/service/PaviskIr3dService.h"
#include "engine/slam_init/ExtendedInitializer.h"
#include "engine/slam_init/Result3D.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"
#include "tests/engine/image_tracking/support/Photograph.h"
#include "tests/engine/service/support/HandOverScene.h"
#include "tests/engine/service/support/ServiceScene.h"
#include "tests/engine/slam_tracking/support/SlamPointScene.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using test::HandOverScene;
using test::NamedImageTargets;
using test::poseAt;
using test::RecordingObjectTracker;
using test::RecordingTracker;
using test::targetModel;
using test::trackerRecord;

using test::kImages;
using test::kMaps;
using test::kOther;

// Poses are compared through their matrices.
std::array<float, 16> matrixOf(const TooN::SE3<float>& pose) {
    // Reads the pose back as the 16-float matrix of a tracker record; the other fields are
    // placeholders.
    return trackerRecord(0, "", false, false, pose).pose;
}

// Two targets of one dataset, so a tracker of the other target can be told apart.
std::shared_ptr<NamedImageTargets> posterTargets() {
    return std::make_shared<NamedImageTargets>(std::vector<std::string>{"poster", "flyer"});
}

// An identity pose matrix made unorthogonal: the second column leans towards the first, and
// every column is twice as long. Made orthonormal column by column in order it is the identity
// again; row by row it would be turned by 45 degrees.
std::array<float, 16> shearedRotation(TrackerManager::TrackerRecord record) {
    // With the columns stored one after another, entry 4 is the first row of the second column: it
    // becomes (1, 1, 0), leaning towards the first column.
    record.pose[4] += 1.0f;
    // Entries 0 to 11 are the three rotation columns; the translation column from entry 12 on
    // keeps its length. The identity's second column ends up as (2, 2, 0).
    for (std::size_t i = 0; i < 12; ++i) {
        record.pose[i] *= 2.0f;
    }
    return record.pose;
}

// One case per rule: the records recognition sees, the result to check, its shape or none for a
// 3-D result, the dataset's target limit, the recognition-only flag and the expected answer.
struct CreationCheckCase {
    const char* name;
    std::vector<TrackerManager::TrackerRecord> records;
    std::int64_t datasetId;
    std::string target;
    TooN::SE3<float> pose;
    std::optional<TargetType> type;
    int maxTargets;
    bool recognitionOnly;
    bool abort;
};

TEST(TrackerHandOverCheck, RulesInTheirOrder) {
    const TooN::SE3<float> at = poseAt(0.0f, 0.0f, 1.0f);
    auto poster = [&](const char* name, bool active, bool extended) {
        return trackerRecord(kImages, name, active, extended, at);
    };
    TrackerManager::TrackerRecord sheared = poster("poster_0", true, false);
    sheared.pose = shearedRotation(sheared);
    TrackerManager::TrackerRecord degenerate = poster("poster_0", true, false);
    degenerate.pose = {};
    const std::optional<TargetType> planar = TargetType::Planar;
    const std::optional<TargetType> cylinder = TargetType::Cylinder;
    // An active extended tracker of the dataset, or the target limit reached by active trackers,
    // aborts the creation. Lost trackers do not count. A 2-D result aborts within 0.4 of an active
    // tracker of the same target, but not at 0.6, and a cylinder does not abort even at 0. Names
    // are cut at the last '_', and a name without one is compared whole. For 3-D results a squared
    // sum of 0.36 aborts and 0.64 does not.
    const std::vector<CreationCheckCase> cases = {
        {"recognition only", {}, kImages, "poster", at, planar, 5, true, true},
        {"active extended tracker", {poster("flyer_4", true, true)}, kImages, "poster", at, planar, 5, false, true},
        {"lost extended tracker", {poster("poster_4", false, true)}, kImages, "poster", at, planar, 5, false, false},
        {"unknown dataset", {trackerRecord(99, "poster_0", true, false, at)}, 99, "poster", at, planar, 5, false, false},
        {"max 1 with one active", {poster("flyer_0", true, false)}, kImages, "poster", poseAt(5.0f, 0.0f, 1.0f),
         planar, 1, false, true},
        {"max 1 with one lost", {poster("flyer_0", false, false)}, kImages, "poster", at, planar, 1, false, false},
        {"planar at 0.4", {poster("poster_0", true, false)}, kImages, "poster", poseAt(0.4f, 0.0f, 1.0f), planar, 5,
         false, true},
        {"planar at 0.6", {poster("poster_0", true, false)}, kImages, "poster", poseAt(0.0f, 0.6f, 1.0f), planar, 5,
         false, false},
        {"cylinder at 0", {poster("poster_0", true, false)}, kImages, "poster", at, cylinder, 5, false, false},
        {"other target at 0", {poster("flyer_0", true, false)}, kImages, "poster", at, planar, 5, false, false},
        {"name without number", {poster("poster", true, false)}, kImages, "poster", at, planar, 5, false, true},
        {"cut at the last '_'", {poster("post_er_3", true, false)}, kImages, "poster", at, planar, 5, false, false},
        {"inactive at 0", {poster("poster_0", false, false)}, kImages, "poster", at, planar, 5, false, false},
        {"other dataset at 0", {trackerRecord(kOther, "poster_0", true, false, at)}, kImages, "poster", at, planar, 5,
         false, false},
        {"3-D translation sum 0.36", {poster("poster_0", true, false)}, kImages, "poster", poseAt(0.6f, 0.0f, 1.0f),
         std::nullopt, 5, false, true},
        {"3-D translation sum 0.64", {poster("poster_0", true, false)}, kImages, "poster", poseAt(0.0f, 0.8f, 1.0f),
         std::nullopt, 5, false, false},
        {"3-D rotation sum 0.36", {poster("poster_0", true, false)}, kImages, "poster",
         poseAt(0.0f, 0.0f, 1.0f, 0.6f), std::nullopt, 5, false, true},
        {"3-D rotation sum 0.64", {poster("poster_0", true, false)}, kImages, "poster",
         poseAt(0.0f, 0.0f, 1.0f, 0.8f), std::nullopt, 5, false, false},
        {"3-D sheared rotation columns", {sheared}, kImages, "poster", poseAt(0.6f, 0.0f, 1.0f), std::nullopt, 5,
         false, true},
        {"3-D pose matrix of zeros", {degenerate}, kImages, "poster", at, std::nullopt, 5, false, false},
    };
    for (const CreationCheckCase& row : cases) {
        SCOPED_TRACE(row.name);
        HandOverScene scene;
        // Both datasets get the row's target limit, so the other-dataset case differs from the
        // others only in its id.
        scene.activate(kImages, posterTargets(), row.maxTargets);
        scene.activate(kOther, posterTargets(), row.maxTargets);
        scene.status.recognitionOnly = row.recognitionOnly;
        // The records are what the check reads; it sees no trackers of its own.
        scene.setRecords(row.records);
        // A null type asks for the 3-D rule; a given type asks for the 2-D rule.
        const TargetType* type = row.type ? &*row.type : nullptr;
        EXPECT_EQ(scene.manager.shouldAbortCreationTracker(row.datasetId, row.target, row.pose, type), row.abort);
    }
}

// A new patch tracker waits in the pending list until the step adopts it after the trackers
// already running; a dataset deactivated in between makes the step drop it.
TEST(TrackerHandOver2D, ATrackerWaitsForTheNextStepAndRunsOnlyIfItsDatasetIsStillActive) {
    for (const bool deactivated : {false, true}) {
        SCOPED_TRACE(deactivated ? "deactivated before the step" : "still active");
        HandOverScene scene;
        scene.activate(kImages, posterTargets(), 3);
        // A tracker of another dataset that is already running shows that the new one is not
        // inserted before it.
        const auto running = std::make_shared<RecordingTracker>("running", TrackerType::ImageTarget, kOther, true,
                                                                scene.journal);
        scene.manager.trackers.push_back(running);
        // Instant is set first to show that creating an image tracker switches the dataset to
        // ImageTargetExtended.
        scene.setMode(kImages, TrackMode::Instant);
        const TooN::SE3<float> pose = poseAt(0.1f, 0.2f, 1.5f);
        scene.manager.createPatchTracker({kImages, scene.datasets->getDatasetForId(kImages)}, pose,
                                         targetModel("poster"));

        const auto pending = scene.pending();
        ASSERT_EQ(pending.size(), 1u);
        EXPECT_EQ(pending[0].first, kImages);
        const std::shared_ptr<TrackerBase> made = pending[0].second;
        EXPECT_EQ(made->trackerName, "poster_0");
        EXPECT_TRUE(made->isTrackerActive());  // initialised at the recognised pose
        EXPECT_EQ(matrixOf(dynamic_cast<PatchTracker&>(*made).pose), matrixOf(pose));
        EXPECT_EQ(scene.manager.trackModes.at(kImages), TrackMode::ImageTargetExtended);
        // Creating the tracker leaves the running list untouched until the step.
        EXPECT_EQ(scene.manager.trackers.size(), 1u);

        if (deactivated) {
            scene.datasets->deactivateDataset(kImages);
        }
        scene.manager.updateNewlyRecognizedTargets();
        EXPECT_TRUE(scene.pending().empty());
        const TrackerManager::TrackerList expected =
            deactivated ? TrackerManager::TrackerList{running} : TrackerManager::TrackerList{running, made};
        EXPECT_EQ(scene.manager.trackers, expected);
        // A lastFrameId of -1 means the tracker has not run on any frame yet.
        EXPECT_EQ(made->lastFrameId, -1);  // never ran: first in the next run order
    }
}

TEST(TrackerHandOver2D, ARefusedTargetLeavesNoTraceAndAMissingModelIsRefused) {
    HandOverScene scene;
    scene.activate(kImages, posterTargets());
    // An active tracker of another target is already recorded, and the creation check refuses the
    // poster.
    scene.setRecords({trackerRecord(kImages, "flyer_0", true, false, poseAt(3.0f, 0.0f, 1.0f))});
    const TrackerCreator::DatasetEntry images{kImages, scene.datasets->getDatasetForId(kImages)};
    scene.manager.createPatchTracker(images, poseAt(0.0f, 0.0f, 1.0f), targetModel("poster"));
    EXPECT_TRUE(scene.pending().empty());
    EXPECT_EQ(scene.manager.trackModes.count(kImages), 0u);
    // A refused target leaves no pending tracker and no track mode, and takes no number.
    EXPECT_EQ(scene.manager.creator.trackerCounter.load(), 0);
}

// The recognition type set on the map, whether an external pose was published, and the init kind
// expected on the start.
struct RecognisedMapCase {
    std::int32_t recognitionType;
    bool externalPose;
    std::int32_t initKind;
};

TEST(TrackerHandOver3D, TheStartCarriesTheKindPoseAndPublishedFrameAndWaitsForTheStep) {
    // Type 0 starts with kind 4, and types 1 and 2 with kind 3; only type 1 also gets the
    // published external pose.
    const std::vector<RecognisedMapCase> cases = {{0, false, 4}, {1, true, 3}, {2, false, 3}};
    for (const RecognisedMapCase& row : cases) {
        SCOPED_TRACE(row.recognitionType);
        HandOverScene scene;
        const auto collection = test::oneMapCollection("chair", true);
        scene.activate(kMaps, collection);
        scene.setProperties(kMaps, "chair", false, row.recognitionType);
        scene.setMode(kMaps, TrackMode::ObjectMap);
        const CameraModel_<float> camera = test::pinholeCamera(320, 240, 250.0f);
        // Publishes a 320-pixel-wide camera; both the tracker's start camera and the first
        // keyframe take it.
        test::publishRecords(scene.manager, camera);
        const TooN::SE3<float> external = poseAt(1.0f, 2.0f, 3.0f);
        if (row.externalPose) {
            // Written under the manager's mutex, since the manager reads publishedExternalPose
            // under that lock.
            std::lock_guard<std::mutex> lock(scene.manager.mutex);
            scene.manager.publishedExternalPose = external;
        }
        Result3D result;
        result.mapIndex = 0;
        result.pose = poseAt(0.0f, 0.1f, 2.0f, 0.3f);
        scene.manager.createSlamTracker({kMaps, collection}, result);

        const auto pending = scene.pending();
        ASSERT_EQ(pending.size(), 1u);
        const auto& made = dynamic_cast<RecordingObjectTracker&>(*pending[0].second);
        EXPECT_EQ(made.trackerName, "chair_0");
        EXPECT_EQ(made.start.initKind, row.initKind);
        EXPECT_EQ(matrixOf(made.start.pose), matrixOf(result.pose));
        EXPECT_EQ(made.startCamera.cameraWidth, 320);
        EXPECT_EQ(made.start.firstKeyFrame->cameraModel.cameraWidth, 320);
        EXPECT_EQ(made.start.firstKeyFrame.hasExternalPose(), row.externalPose);
        if (row.externalPose) {
            EXPECT_EQ(matrixOf(made.start.firstKeyFrame.getExternalPose()), matrixOf(external));
        }
        scene.manager.updateNewlyRecognizedTargets();
        // After the step, the pending tracker is the only running one.
        EXPECT_EQ(scene.manager.trackers, (TrackerManager::TrackerList{pending[0].second}));
    }
}

TEST(TrackerHandOver3D, ResultsThatCannotBeTrackedAreDroppedQuietly) {
    struct Case {
        const char* name;
        bool active;
        bool mode;
        std::int32_t mapIndex;
        bool imageDataset;
    };
    // Each case lacks one condition for tracking; none of them may leave a pending tracker or a
    // journal entry.
    const std::vector<Case> cases = {
        {"inactive dataset", false, true, 0, false},
        {"no track mode", true, false, 0, false},
        {"map index beyond the collection", true, true, 1, false},
        {"image dataset", true, true, 0, true},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        HandOverScene scene;
        const std::shared_ptr<DatasetBase> dataset =
            row.imageDataset ? std::shared_ptr<DatasetBase>(posterTargets()) : test::oneMapCollection("chair", true);
        if (row.active) {
            scene.activate(kMaps, dataset);
        } else {
            // Registers the collection without activating it.
            scene.datasets->setCollection(kMaps, dataset);
        }
        if (row.mode) {
            scene.setMode(kMaps, TrackMode::ObjectMap);
        }
        Result3D result;
        result.mapIndex = row.mapIndex;
        scene.manager.createSlamTracker({kMaps, dataset}, result);
        EXPECT_TRUE(scene.pending().empty());
        EXPECT_TRUE(scene.journal.empty());
    }
}

// A dataset whose extended tracker is lost, between trackers of another dataset.
struct LostExtendedScene : HandOverScene {
    // The running list is a, lost, b and older; only lost and older belong to kMaps. The journal
    // is cleared so that setup calls do not count.
    LostExtendedScene() {
        activate(kMaps, collection);
        activate(kOther, posterTargets());
        setProperties(kMaps, "chair", true);
        setMode(kMaps, TrackMode::Instant);
        lost = std::make_shared<RecordingObjectTracker>(TrackerType::InitializedMap, kMaps,
                                                        collection->getMapForIndex(0), true, 1, true, journal);
        manager.trackers = {other("a"), lost, other("b"),
                            std::make_shared<RecordingTracker>("older", TrackerType::RecognizedMap, kMaps, false,
                                                               journal)};
        test::publishRecords(manager, test::pinholeCamera(320, 240, 250.0f));
        journal.clear();
    }
    // A running image tracker of the other dataset, used to check the order of the list.
    std::shared_ptr<TrackerBase> other(const std::string& tag) {
        return std::make_shared<RecordingTracker>(tag, TrackerType::ImageTarget, kOther, true, journal);
    }
    // Recognises map 0 of the chair collection at a fixed pose, as the recognition thread would.
    void recognise() {
        Result3D result;
        result.mapIndex = 0;
        result.pose = poseAt(0.0f, 0.0f, 2.0f);
        manager.createSlamTracker({kMaps, collection}, result);
    }

    std::shared_ptr<MapCollection> collection = test::oneMapCollection("chair", false);
    std::shared_ptr<RecordingObjectTracker> lost;
};

// Recognition only queues a relocalisation. The step restarts the lost tracker (initKind 3,
// published camera), removes the dataset's other trackers and appends the lost one, giving a, b,
// lost.
TEST(TrackerHandOver3D, ALostExtendedTrackerIsSetUpAgainByTheStepInPlaceOfItsDatasetsTrackers) {
    LostExtendedScene scene;
    const TrackerManager::TrackerList before = scene.manager.trackers;
    scene.recognise();
    // The recognition thread neither built a tracker nor touched the running ones.
    EXPECT_TRUE(scene.pending().empty());
    EXPECT_TRUE(scene.journal.empty());
    EXPECT_EQ(scene.manager.creator.trackerCounter.load(), 0);
    EXPECT_EQ(scene.manager.trackers, before);

    scene.manager.updateNewlyRecognizedTargets();
    // The only journal entry is the restart; the removed older tracker records no stop.
    EXPECT_EQ(scene.journal, std::vector<std::string>{"chair_1 initTracking"});
    EXPECT_EQ(scene.lost->start.initKind, 3);
    EXPECT_EQ(scene.lost->startCamera.cameraWidth, 320);
    EXPECT_EQ(scene.manager.trackers, (TrackerManager::TrackerList{before[0], before[2], scene.lost}));
    std::lock_guard<std::mutex> lock(scene.manager.mutex);
    // The queued relocalisation is used up by the step.
    EXPECT_TRUE(scene.manager.relocalisations.empty());
}

// A relocalisation queued before the dataset was stopped or deactivated is dropped by the step,
// leaving the list and journal untouched.
TEST(TrackerHandOver3D, ARelocalisationIsDroppedWhenTheDatasetStoppedOrWentInactive) {
    for (const bool stopped : {true, false}) {
        SCOPED_TRACE(stopped ? "stopped" : "deactivated");
        LostExtendedScene scene;
        scene.recognise();
        if (stopped) {
            scene.manager.stopTrackersForId(kMaps);
        } else {
            scene.datasets->deactivateDataset(kMaps);
        }
        // Taken after the stop, which already removed the dataset's trackers and wrote its own
        // journal entries; those entries are cleared on the next line.
        const TrackerManager::TrackerList before = scene.manager.trackers;
        scene.journal.clear();
        scene.manager.updateNewlyRecognizedTargets();
        EXPECT_TRUE(scene.journal.empty());
        EXPECT_EQ(scene.manager.trackers, before);
    }
}

// Stopping kImages stops its pending trackers first, then its running ones, each group in list
// order; trackers and relocalisations of kOther keep their places.
TEST(TrackerHandOverStop, PendingAndRunningTrackersOfTheDatasetStopAndTheRestKeepTheirOrder) {
    HandOverScene scene;
    auto tracker = [&](const char* tag, std::int64_t datasetId) {
        return std::make_shared<RecordingTracker>(tag, TrackerType::ImageTarget, datasetId, true, scene.journal);
    };
    const auto a = tracker("a", kImages);
    const auto b = tracker("b", kOther);
    const auto c = tracker("c", kImages);
    const auto d = tracker("d", kOther);
    scene.manager.trackers = {a, b, c, d};
    // Publishes records for all four trackers, so the later count of two shows that the stop
    // rebuilt them.
    test::publishRecords(scene.manager);
    {
        std::lock_guard<std::mutex> lock(scene.manager.mutex);
        scene.manager.newlyRecognizedTargets = {
            {kImages, tracker("p", kImages)}, {kOther, tracker("q", kOther)}, {kImages, tracker("r", kImages)}};
        scene.manager.relocalisations.emplace_back(kImages, InitResult());
        scene.manager.relocalisations.emplace_back(kOther, InitResult());
    }
    scene.manager.stopTrackersForId(kImages);
    EXPECT_EQ(scene.journal,
              (std::vector<std::string>{"p stopTracking", "r stopTracking", "a stopTracking", "c stopTracking"}));
    EXPECT_EQ(scene.manager.trackers, (TrackerManager::TrackerList{b, d}));
    const auto pending = scene.pending();
    ASSERT_EQ(pending.size(), 1u);
    EXPECT_EQ(pending[0].second->datasetId, kOther);
    std::lock_guard<std::mutex> lock(scene.manager.mutex);
    ASSERT_EQ(scene.manager.relocalisations.size(), 1u);
    EXPECT_EQ(scene.manager.relocalisations[0].first, kOther);
    // Recognition no longer counts the stopped trackers.
    ASSERT_EQ(scene.manager.trackerRecords.size(), 2u);
    // The remaining records follow the list order: b first, then d.
    EXPECT_EQ(scene.manager.trackerRecords[0].name, b->trackerName);
    EXPECT_EQ(scene.manager.trackerRecords[1].datasetId, kOther);
}

// An image dataset whose target "poster" is tracked extended.
struct ExtendedScene : HandOverScene {
    // Only "poster" is extended, so kImages has an extended collection and kOther has none.
    ExtendedScene() {
        activate(kImages, posterTargets());
        setProperties(kImages, "poster", true);
    }
    std::shared_ptr<MapCollection> extended() { return datasets->getExtendedCollection(kImages); }
};

// Each call replaces the manager's initialiser with a new ExtendedInitializer of kind 2, which
// carries the tracker number, the target's size and the pose, and works on the extended map named
// after the target.
TEST(TrackerHandOverExtended, EachCallStartsAFreshExtendedInitialiserOnTheDatasetsExtendedMap) {
    ExtendedScene scene;
    std::shared_ptr<Initializer> earlier;
    for (const int number : {6, 7}) {
        SCOPED_TRACE(number);
        Model2d model = targetModel("poster", TargetType::Planar, 400, 300);
        // The z distance follows the number, so the two calls carry different poses.
        const TooN::SE3<float> pose = poseAt(0.0f, 0.1f, 1.0f * static_cast<float>(number));
        scene.manager.createExtendedInitializer(kImages, number, model, pose);
        const auto* made = dynamic_cast<ExtendedInitializer*>(scene.manager.initializer.get());
        ASSERT_NE(made, nullptr);
        // A new object each time, not the earlier initialiser reused.
        EXPECT_NE(scene.manager.initializer, earlier);
        earlier = scene.manager.initializer;
        EXPECT_EQ(made->datasetId, kImages);
        EXPECT_EQ(made->result.initKind, 2);
        EXPECT_EQ(made->result.trackerNumber, number);
        EXPECT_EQ(made->result.targetWidth, 400);
        EXPECT_EQ(made->result.targetHeight, 300);
        EXPECT_EQ(matrixOf(made->targetPose), matrixOf(pose));
        EXPECT_EQ(MapReader(scene.extended()->getActiveMap()).getName(), "poster");
    }
    // A dataset without an extended collection keeps the initialiser it has.
    Model2d flyer = targetModel("flyer");
    // kOther has no extended collection, so the call leaves the earlier initialiser in place.
    scene.manager.createExtendedInitializer(kOther, 1, flyer, TooN::SE3<float>());
    EXPECT_EQ(scene.manager.initializer, earlier);
}

TEST(TrackerHandOverExtended, TheImageTrackerOfAnExtendedTargetStartsItsInitialiserThroughTheManager) {
    ExtendedScene scene;
    // The patch tracker takes number 4, which the initialiser started through its callback must
    // carry.
    scene.manager.creator.trackerCounter = 4;
    scene.manager.createPatchTracker({kImages, nullptr}, poseAt(0.0f, 0.0f, 1.0f), targetModel("poster"));
    const auto pending = scene.pending();
    ASSERT_EQ(pending.size(), 1u);
    auto& tracker = dynamic_cast<PatchTracker&>(*pending[0].second);
    ASSERT_TRUE(tracker.extendedTrackingCallback);
    // What the tracker's run does once it has tracked long enough.
    tracker.extendedTrackingCallback(tracker.callbackDatasetId, tracker.getTargetState().trackerNumber, tracker.model,
                                     tracker.pose);
    const auto* started = dynamic_cast<ExtendedInitializer*>(scene.manager.initializer.get());
    ASSERT_NE(started, nullptr);
    EXPECT_EQ(started->datasetId, kImages);
    EXPECT_EQ(started->result.trackerNumber, 4);
}

// On a real photograph, the initialiser started by the patch tracker builds a SLAM tracker that
// replaces it under the same number 4; a flat grey frame leaves the initialiser waiting.
TEST(TrackerHandOverExtended, OnATexturedFrameASlamTrackerUnderThePatchTrackersNumberTakesOverTheTarget) {
    const Image<unsigned char> photo = test::photographCrop("box_in_scene.png", 96, 72, 320, 240);
    if (photo.data == nullptr) {
        GTEST_SKIP() << "box_in_scene.png of opencv-doc is not installed";
    }
    // Initialised only after the skip check, so a skipped test never touches the library.
    ovrix::common_code::InitializeFreeImageIfNeeded();
    ExtendedScene scene;
    scene.manager.creator.trackerCounter = 4;
    scene.manager.createPatchTracker({kImages, nullptr}, poseAt(0.0f, 0.0f, 1.0f),
                                     targetModel("poster", TargetType::Planar, 400, 300));
    // Adopts the pending patch tracker, so it is the only running tracker.
    scene.manager.updateNewlyRecognizedTargets();
    ASSERT_EQ(scene.manager.trackers.size(), 1u);
    auto& patch = dynamic_cast<PatchTracker&>(*scene.manager.trackers[0]);
    // What the image tracker's run does once it has tracked long enough.
    patch.extendedTrackingCallback(patch.callbackDatasetId, patch.getTargetState().trackerNumber, patch.model,
                                   patch.pose);

    // A flat frame has nothing to start a map from: the initialiser waits.
    test::showFrame(scene.manager, test::greyImage(320, 240), 1);
    scene.step();
    EXPECT_NE(scene.manager.initializer, nullptr);
    // While the initialiser waits, the dataset stays in ImageTargetExtended.
    EXPECT_EQ(scene.manager.trackModes.at(kImages), TrackMode::ImageTargetExtended);

    test::showFrame(scene.manager, photo, 2);
    scene.step();
    ovrix::common_code::DeInitialiseFreeImageIfNeeded();
    // The initialiser is cleared once the map is built.
    EXPECT_EQ(scene.manager.initializer, nullptr);
    ASSERT_EQ(scene.manager.trackers.size(), 1u);
    auto& slam = dynamic_cast<SlamDescriptorTracker&>(*scene.manager.trackers[0]);
    EXPECT_EQ(slam.trackerType, TrackerType::InitializedMap);
    EXPECT_EQ(slam.trackerNumber, 4);
    EXPECT_EQ(slam.trackerName, "poster_4");
    EXPECT_TRUE(slam.extendedTracking);
    // The target width of 400 passes from the model through the initialiser to the SLAM tracker.
    EXPECT_EQ(slam.getTargetState().targetProperties.width, 400);
    EXPECT_EQ(scene.manager.trackModes.at(kImages), TrackMode::Instant);
    // The counter reads 5 only because the patch tracker took 4; the SLAM tracker reuses that
    // number instead of taking a new one.
    EXPECT_EQ(scene.manager.creator.trackerCounter.load(), 5);
}

// Through the service's recogniser, an image result and a map result become pending entries in
// arrival order, numbered 0 and 1 from one shared counter.
TEST(PaviskIr3dServiceHandOver, RecognitionResultsBecomePendingTrackersOfTheService) {
    PaviskIr3dService service(true);
    auto& datasets = dynamic_cast<MapManager&>(*service.collectionManager);
    test::activate(datasets, kImages, posterTargets());
    const auto collection = test::oneMapCollection("chair", false);
    test::activate(datasets, kMaps, collection);
    {
        std::lock_guard<std::mutex> lock(service.trackerManager.mutex);
        // Without a track mode the map result would be dropped, as in the "no track mode" case
        // above.
        service.trackerManager.trackModes[kMaps] = TrackMode::ObjectMap;
    }
    service.recognizerService->onTargetRecognized({kImages, datasets.getDatasetForId(kImages)},
                                                  poseAt(0.0f, 0.0f, 1.0f), targetModel("poster"));
    Result3D result;
    result.mapIndex = 0;
    service.recognizerService->onMapRecognized({kMaps, collection}, result);
    std::vector<std::string> names;
    {
        std::lock_guard<std::mutex> lock(service.trackerManager.mutex);
        for (const auto& [id, tracker] : service.trackerManager.newlyRecognizedTargets) {
            names.push_back(std::to_string(id) + " " + tracker->trackerName);
        }
    }
    // Each entry is printed as its dataset id followed by the tracker name.
    EXPECT_EQ(names, (std::vector<std::string>{"3 poster_0", "4 chair_1"}));
}

}  // namespace
}  // namespace keldra
