// The tracker manager after its trackers ran, with background work on the calling thread: lost
// trackers leave the run list, patch trackers learn the load and draw the tracking mask, the
// initialiser advances, and the step's target states and the records recognition reads are
// written.
#include "engine/service/TrackerManager.h"

#include "common/core/FreeImageLifetime.h"
#include "engine/image_tracking/State.h"
#include "engine/map/CollectionInfo.h"
#include "engine/map/MapCollection.h"
#include "tests/engine/service/support/ScriptedTrackers.h"
#include "tests/engine/service/support/ServiceDoubles.h"
#include "tests/engine/service/support/ServiceScene.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using test::ManagerScene;
using test::ReleaseLog;
using test::ScriptedInitializer;
using test::ScriptedPatchTracker;
using test::ScriptedTracker;

// Each step's patch tracking time is folded into the load as 0.2 x time + 0.8 x previous load.
// From a load of 0, a 10 ms step gives 2.0, and the next step at 0 ms gives 0.8 x 2.0 = 1.6. A
// load this light sends the tracker's loadWeight from 0.5 to 1.0.
TEST(TrackerManagerDeletion, TheLoadSmoothsPatchTrackingTimeAndReachesEveryPatchTracker) {
    ManagerScene scene;
    scene.showGreyFrame();
    // The mask checks below expect only this id's low byte, 0x03, combined with 224.
    constexpr std::int64_t kDataset = 0x1203;
    scene.setMode(kDataset, TrackMode::ImageTargetExtended);
    auto patch = scene.add(std::make_shared<ScriptedPatchTracker>(kDataset, "poster_0"));
    // The target is placed so that it covers pixel (150, 150) and not pixel (50, 50), which the
    // mask assertions depend on.
    patch->placeAt(test::squareCorners(100.0f, 100.0f, 100.0f));
    // Past its first frames, with load adaptation on and halfway between the two point counts.
    patch->configuration.USE_DYNAMIC_CONFIG = true;
    // Five frames since setup and USE_DYNAMIC_CONFIG together make the tracker follow the load.
    patch->framesSinceSetup = 5;
    patch->loadWeight = 0.5f;
    patch->script.milliseconds = 10.0;

    scene.step();
    // 10 ms x 0.2 + 0 x 0.8
    EXPECT_EQ(scene.manager.trackingLoad, 2.0f);
    // A light load moves the tracker to its normal point counts.
    EXPECT_EQ(patch->loadWeight, 1.0f);
    // The target drawn into the cleared mask, marked with the low byte of its dataset id.
    const Image<unsigned char>& mask = SharedTrackingData::get_instance().mask;
    // The mask is cleared before drawing, so pixels outside the target read 0.
    EXPECT_EQ(*mask.ptr(150, 150), 0x03 | 224);
    EXPECT_EQ(*mask.ptr(50, 50), 0);

    patch->script.milliseconds = 0.0;
    scene.step();
    // 0 ms x 0.2 + 2.0 x 0.8 = 1.6.
    EXPECT_EQ(scene.manager.trackingLoad, 1.6f);
}

// A case gives the tracker's active and extended flags, the track mode set for its dataset (if
// any), and whether the tracker should survive deletion.
struct RemovalCase {
    const char* name;
    bool active;
    bool extended;
    std::optional<TrackMode> mode;
    bool kept;
};

// An active tracker stays and a lost one leaves. A lost extended tracker stays unless its dataset
// is tracked as ImageTargetExtended. A dataset without a mode keeps its tracker too.
TEST(TrackerManagerDeletion, LostTrackersLeaveUnlessExtendedTrackingKeepsThem) {
    const std::vector<RemovalCase> cases = {
        {"tracking", true, false, {}, true},
        {"lost", false, false, {}, false},
        {"lost, extended, dataset tracked as a map", false, true, TrackMode::Instant, true},
        {"lost, extended, dataset tracked by image", false, true, TrackMode::ImageTargetExtended, false},
        {"lost, extended, dataset without a mode", false, true, {}, true},
    };
    for (const RemovalCase& row : cases) {
        SCOPED_TRACE(row.name);
        ManagerScene scene;
        scene.showGreyFrame();
        constexpr std::int64_t kDataset = 4;
        if (row.mode) {
            scene.setMode(kDataset, *row.mode);
        }
        auto log = std::make_shared<ReleaseLog>();
        auto tracker = std::make_shared<ScriptedTracker>(TrackerType::InitializedMap, kDataset, "map_0");
        tracker->active = row.active;
        tracker->extendedTracking = row.extended;
        tracker->script.log = log;
        scene.add(std::move(tracker));

        // Deletion runs directly, with no tracking step before it.
        scene.manager.deleteAndUpdateTrackers(scene.manager.multiFrame, scene.status);
        EXPECT_EQ(scene.manager.trackers.size(), row.kept ? 1u : 0u);
        // Each removed tracker logs its release exactly once; a kept tracker logs nothing.
        EXPECT_EQ(log->names().size(), row.kept ? 0u : 1u);
        // Whenever the tracker is extended, its dataset has a track-mode entry afterwards, even if
        // none was set before. Otherwise an entry exists only if the case set one.
        EXPECT_EQ(scene.manager.trackModes.count(kDataset), row.extended ? 1u : (row.mode ? 1u : 0u));
    }
}

// The tracker loses its target on its first run and is not run again, but it stays while the mode
// is Instant. Switching the mode to ImageTargetExtended removes it on the next step.
TEST(TrackerManagerDeletion, ALostExtendedTrackerGoesTheStepAfterItsDatasetIsTrackedByImageAgain) {
    ManagerScene scene;
    scene.showGreyFrame();
    constexpr std::int64_t kDataset = 4;
    scene.setMode(kDataset, TrackMode::Instant);
    auto tracker = scene.add(std::make_shared<ScriptedTracker>(TrackerType::InitializedMap, kDataset, "poster_3"));
    tracker->extendedTracking = true;
    tracker->script.activeAfter = false;

    scene.step();
    scene.step();
    EXPECT_EQ(scene.manager.trackers.size(), 1u);
    // Two steps but one run: a lost tracker kept by extended tracking is not run again.
    EXPECT_EQ(tracker->script.runs, 1);
    scene.setMode(kDataset, TrackMode::ImageTargetExtended);
    scene.step();
    EXPECT_TRUE(scene.manager.trackers.empty());
}

// Three of the four trackers are lost. Without a pool they are released on the calling thread, in
// reverse order of addition. The records recognition reads are rebuilt within the same call.
TEST(TrackerManagerDeletion, SynchronouslyTheRemovedTrackersGoOnTheCallingThreadLastFirst) {
    ManagerScene scene;
    scene.showGreyFrame();
    auto log = std::make_shared<ReleaseLog>();
    for (const char* name : {"a", "b", "keeps", "c"}) {
        auto tracker = std::make_shared<ScriptedTracker>(TrackerType::RecognizedMap, 1, name);
        tracker->active = std::string(name) == "keeps";
        tracker->script.log = log;
        scene.add(std::move(tracker));
    }
    scene.manager.deleteAndUpdateTrackers(scene.manager.multiFrame, scene.status);
    // The kept tracker "keeps" sits between "b" and "c" and is not logged.
    EXPECT_EQ(log->names(), (std::vector<std::string>{"c", "b", "a"}));
    for (std::thread::id thread : log->threads()) {
        EXPECT_EQ(thread, std::this_thread::get_id());
    }
    ASSERT_EQ(scene.manager.trackers.size(), 1u);
    // What recognition reads follows the change at once.
    std::lock_guard<std::mutex> lock(scene.manager.mutex);
    ASSERT_EQ(scene.manager.trackerRecords.size(), 1u);
    EXPECT_EQ(scene.manager.trackerRecords[0].name, "keeps");
}

// A dataset that is no map collection: an image-target dataset without a map of its own.
class ImageDataset : public DatasetBase {
public:
    // Every query succeeds with fixed answers, and the dataset offers a single target named
    // "poster".
    bool isGood() const override { return true; }
    int getVersion() const override { return 1; }
    std::uint64_t size() const override { return 1; }
    // The collection info is left unfilled.
    void getCollectionInfo(CollectionInfo&) const override {}
    std::vector<std::string> getTargetsName() override { return {"poster"}; }
    int getType() override { return 0; }
};

// The state values follow the case names: 3 failed, 2 initialised, 1 still working. The dataset
// field picks no dataset, a map collection, or an ImageDataset. modeEntry sets Instant mode for
// the dataset.
struct InitialiserCase {
    const char* name;
    int state;
    enum { None, Maps, Images } dataset;
    bool modeEntry;
    bool released;
};

// In every case the initialiser is processed once and the earlier tracker of the same dataset
// stays. The initialiser is dropped whenever no tracker can be built; one still working is kept.
TEST(TrackerManagerInitialiser, ItEndsWithoutATrackerWhenItFailsOrThereIsNothingToBuildFor) {
    const std::vector<InitialiserCase> cases = {
        {"failed", 3, InitialiserCase::Maps, true, true},
        {"initialised, dataset gone", 2, InitialiserCase::None, true, true},
        {"initialised, no track mode", 2, InitialiserCase::Maps, false, true},
        {"initialised, image dataset without extended collection", 2, InitialiserCase::Images, true, true},
        {"still working", 1, InitialiserCase::Maps, true, false},
    };
    for (const InitialiserCase& row : cases) {
        SCOPED_TRACE(row.name);
        ManagerScene scene;
        scene.showGreyFrame();
        constexpr std::int64_t kDataset = 7;
        if (row.dataset == InitialiserCase::Maps) {
            // The collection's one map is created with its second argument false.
            test::activate(*scene.datasets, kDataset, test::oneMapCollection("map", false));
        } else if (row.dataset == InitialiserCase::Images) {
            test::activate(*scene.datasets, kDataset, std::make_shared<ImageDataset>());
        }
        if (row.modeEntry) {
            scene.setMode(kDataset, TrackMode::Instant);
        }
        auto earlier = scene.add(std::make_shared<ScriptedTracker>(TrackerType::InitializedMap, kDataset, "map_0"));
        auto initializer = std::make_shared<ScriptedInitializer>(kDataset, row.state);
        scene.manager.initializer = initializer;

        bool tracking = true;
        // runInitializer is called by itself, without running the trackers first.
        scene.manager.runInitializer(scene.manager.multiFrame, tracking);
        EXPECT_EQ(initializer->processed, 1);
        // It worked on the step's first key frame.
        EXPECT_EQ(initializer->lastFrame.operator->(), scene.manager.multiFrame.keyFrames.front().operator->());
        EXPECT_EQ(scene.manager.initializer == nullptr, row.released);
        EXPECT_EQ(scene.manager.trackers, (TrackerManager::TrackerList{earlier}));
        // The mode entry is neither added nor removed, whatever the outcome.
        EXPECT_EQ(scene.manager.trackModes.count(kDataset), row.modeEntry ? 1u : 0u);
    }
}

// Holds the image library, which thumbnails are encoded with, for a test.
struct CodecReference {
    // The library is initialised once when the guard is made and released when it goes. Copying is
    // deleted so that each initialisation is paired with exactly one release.
    CodecReference() { ovrix::common_code::InitializeFreeImageIfNeeded(); }
    ~CodecReference() { ovrix::common_code::DeInitialiseFreeImageIfNeeded(); }
    CodecReference(const CodecReference&) = delete;
    CodecReference& operator=(const CodecReference&) = delete;
};

// A case gives the dataset's mode before the run, the type and name of the tracker to be made, the
// creator's counter after the run, and the mode afterwards.
struct SuccessCase {
    const char* name;
    TrackMode mode;
    TrackerType type;
    const char* trackerName;  // the map's name and the tracker's number
    std::int32_t nextNumber;  // the creator's counter afterwards
    TrackMode modeAfter;
};

// Both poster trackers of dataset 7 are replaced by the new tracker, and dataset 8's tracker stays
// first. For instant and external-pose trackers the new name takes the counter (map_3), which then
// moves to 4. An image target going on as a map keeps number 5, leaves the counter at 3 and
// switches the mode to Instant.
TEST(TrackerManagerInitialiser, AFinishedInitialiserReplacesItsDatasetsTrackersWithTheOneItStarted) {
    const CodecReference codecs;
    // The creator's counter stands at 3; the initialiser continues the image tracker numbered 5.
    const std::vector<SuccessCase> cases = {
        {"instant map", TrackMode::Instant, TrackerType::InitializedMap, "map_3", 4, TrackMode::Instant},
        {"external poses", TrackMode::ExternalPose, TrackerType::ExternalPose, "map_3", 4, TrackMode::ExternalPose},
        {"image target going on as a map", TrackMode::ImageTargetExtended, TrackerType::InitializedMap, "map_5", 3,
         TrackMode::Instant},
    };
    for (const SuccessCase& row : cases) {
        SCOPED_TRACE(row.name);
        ManagerScene scene;
        scene.showGreyFrame(42);
        constexpr std::int64_t kDataset = 7;
        const std::shared_ptr<MapCollection> collection = test::oneMapCollection("map", false);
        test::activate(*scene.datasets, kDataset, collection);
        // The active map starts marked not good; a finished initialiser must leave it good.
        collection->getActiveMap().setGood(false);
        scene.setMode(kDataset, row.mode);
        scene.add(std::make_shared<ScriptedTracker>(TrackerType::ImageTarget, kDataset, "poster_0"));
        auto other = scene.add(std::make_shared<ScriptedTracker>(TrackerType::ImageTarget, 8, "poster_1"));
        scene.add(std::make_shared<ScriptedTracker>(TrackerType::ImageTarget, kDataset, "poster_2"));
        auto initializer = std::make_shared<ScriptedInitializer>(kDataset, 2);
        // The result starts from the frame shown as 42, which becomes the new tracker's
        // lastFrameId.
        initializer->result.firstKeyFrame = scene.manager.multiFrame.keyFrames.front();
        initializer->result.trackerNumber = 5;
        scene.manager.initializer = initializer;
        scene.manager.creator.trackerCounter = 3;

        // runInitializer starts with tracking set to false.
        bool tracking = false;
        scene.manager.runInitializer(scene.manager.multiFrame, tracking);
        ASSERT_EQ(scene.manager.trackers.size(), 2u);
        EXPECT_EQ(scene.manager.trackers[0], other);
        const std::shared_ptr<TrackerBase>& made = scene.manager.trackers[1];
        EXPECT_EQ(made->trackerType, row.type);
        EXPECT_EQ(made->datasetId, kDataset);
        EXPECT_EQ(made->trackerName, row.trackerName);
        EXPECT_TRUE(made->extendedTracking);
        EXPECT_EQ(made->lastFrameId, 42);
        EXPECT_EQ(scene.manager.creator.trackerCounter.load(), row.nextNumber);
        // A thumbnail is encoded into the result, which needs the image library held above.
        EXPECT_FALSE(initializer->result.thumbnail.empty());
        EXPECT_EQ(scene.manager.initializer, nullptr);
        EXPECT_TRUE(collection->getActiveMap().isGood());
        EXPECT_EQ(scene.manager.trackModes.at(kDataset), row.modeAfter);
        {
            std::lock_guard<std::mutex> lock(scene.recognizer->serviceMutex);
            // The recognizer is handed the same list as the manager, read under its own service
            // mutex.
            EXPECT_EQ(scene.recognizer->activeTrackers, scene.manager.trackers);
        }
        std::lock_guard<std::mutex> lock(scene.manager.mutex);
        ASSERT_EQ(scene.manager.trackerRecords.size(), 2u);
        // The records are rebuilt at once, so the new tracker's name already stands second.
        EXPECT_EQ(scene.manager.trackerRecords[1].name, row.trackerName);
    }
}

struct ThumbnailCase {
    int width;
    int height;
    int thumbnailWidth;
    int thumbnailHeight;
};

// Going by these rows, 1281 x 961 is thirded to 427 x 320. The rows 1920 x 900 and 1281 x 960 are
// halved to 960 x 450 and 640 x 480, the fractions dropped (1281 / 2 gives 640). 640 x 480 is kept
// as it is.
TEST(TrackerCreatorThumbnail, LargeFramesAreThirdedOrHalved) {
    const CodecReference codecs;
    const std::vector<ThumbnailCase> cases = {
        {1281, 961, 427, 320}, {1920, 900, 960, 450}, {1281, 960, 640, 480}, {640, 480, 640, 480}};
    ManagerScene scene;
    for (const ThumbnailCase& row : cases) {
        SCOPED_TRACE(std::to_string(row.width) + " x " + std::to_string(row.height));
        const std::vector<unsigned char> bytes =
            scene.manager.creator.prepareThumbnail(test::greyImage(row.width, row.height));
        Image<unsigned char> thumbnail;
        Image<unsigned char>::fromStream(bytes, thumbnail, true);
        EXPECT_EQ(thumbnail.width, row.thumbnailWidth);
        EXPECT_EQ(thumbnail.height, row.thumbnailHeight);
    }
}

// No frame is shown, so the step has no key frames. Neither the tracker nor the initialiser runs,
// tracking stays true and the initialiser is kept.
TEST(TrackerManagerInitialiser, AStepWithoutKeyFramesRunsNothing) {
    ManagerScene scene;
    auto initializer = std::make_shared<ScriptedInitializer>(7, 3);
    scene.manager.initializer = initializer;
    auto tracker = scene.add(std::make_shared<ScriptedTracker>(TrackerType::InitializedMap, 7, "map_0"));
    bool tracking = true;
    scene.manager.runTrackersAndInitializers(scene.alignment, tracking, false);
    EXPECT_TRUE(tracking);
    EXPECT_EQ(initializer->processed, 0);
    EXPECT_EQ(tracker->script.runs, 0);
    EXPECT_EQ(scene.manager.initializer, initializer);
}

TEST(TrackerManagerState, FreshTargetStatesAndAnInstantOrGenericInitialisersGoIntoTheState) {
    ManagerScene scene;
    scene.showGreyFrame(42);
    auto fresh = scene.add(std::make_shared<ScriptedTracker>(TrackerType::InitializedMap, 3, "map_1"));
    fresh->targetState.poseMatrix[12] = 0.5f;
    auto stale = scene.add(std::make_shared<ScriptedTracker>(TrackerType::InitializedMap, 3, "map_2"));
    stale->active = false;
    stale->extendedTracking = true;
    scene.step();
    // The tracker is active again, but its lastFrameId is still from before this step, so it must
    // not be reported.
    stale->active = true;  // active again, but it did not run on this step's frames

    // One state refilled step after step, as the engine service keeps it: what the last step
    // wrote and this one does not (the initialiser's target after kind 1, an earlier dataset's,
    // a tracker that did not run) is gone, and what is written again shows this step's values.
    State state;
    // An entry for a tracker that did not run must be removed, not kept.
    state.targets[3]["map_2"].isTracked = true;
    // A whole dataset that no tracker or initialiser writes this step must disappear.
    state.targets[4]["gone"].isTracked = true;
    for (std::int32_t kind = 0; kind <= 5; ++kind) {
        SCOPED_TRACE(kind);
        // The initialiser works for dataset 9 in state 1 (still working), with each kind in turn.
        auto initializer = std::make_shared<ScriptedInitializer>(9, 1, kind);
        initializer->name = "instant";
        scene.manager.initializer = initializer;
        state.targets[3]["map_1"].poseMatrix[12] = 7.0f;  // replaced
        scene.manager.updateState(state);
        ASSERT_EQ(state.targets.count(3), 1u);
        EXPECT_EQ(state.targets.at(3).size(), 1u);
        EXPECT_EQ(state.targets.at(3).at("map_1").poseMatrix[12], 0.5f);
        EXPECT_EQ(state.targets.count(4), 0u);
        // Kinds 1 and 5 add dataset 9; after kind 1, the next kind's refill must remove it again.
        const bool reportsInitialiser = kind == 1 || kind == 5;
        EXPECT_EQ(state.targets.size(), reportsInitialiser ? 2u : 1u);
        EXPECT_EQ(state.targets.count(9), reportsInitialiser ? 1u : 0u);
        if (reportsInitialiser) {
            EXPECT_EQ(state.targets.at(9).size(), 1u);
            EXPECT_EQ(state.targets.at(9).count("instant"), 1u);
        }
    }
}

// Both trackers are inactive and no frame is shown, so the state stays empty. The reconstruction
// still learns the "instant" target, and the "poster" one as well once depth and pose are present.
TEST(TrackerManagerState, ReconstructionLearnsInstantTargetsAndEveryTargetOnceDepthAndPoseArrive) {
    for (bool depthAndPose : {false, true}) {
        SCOPED_TRACE(depthAndPose);
        ManagerScene scene;
        auto reconstruction = std::make_shared<test::RecordingReconstruction>();
        reconstruction->depthAndPose = depthAndPose;
        scene.reconstruction = reconstruction;
        for (const char* name : {"instant", "poster"}) {
            auto tracker = scene.add(std::make_shared<ScriptedTracker>(TrackerType::InitializedMap, 3, name));
            tracker->targetState.targetProperties.name = name;
            tracker->active = false;  // whether active or not
        }
        State state;
        scene.manager.updateState(state);
        EXPECT_EQ(reconstruction->updated,
                  depthAndPose ? (std::vector<std::string>{"instant", "poster"}) : std::vector<std::string>{"instant"});
        EXPECT_TRUE(state.targets.empty());
    }
}

TEST(TrackerManagerRecords, RecognitionReadsEachTrackersRecordAndTheFramesCamera) {
    ManagerScene scene;
    scene.showGreyFrame();
    KeyFrame& first = scene.manager.multiFrame.keyFrames.front();
    first->externalPoseSet = true;
    // With zero rotation, the exponential of this six-vector keeps 1, 2, 3 as its translation, so
    // the published z is 3.
    first->externalPose = TooN::SE3<float>(TooN::makeVector(1.0f, 2.0f, 3.0f, 0.0f, 0.0f, 0.0f));
    auto image = scene.add(std::make_shared<ScriptedPatchTracker>(5, "poster_0"));
    image->getTargetState().poseMatrix[14] = -2.0f;
    auto map = scene.add(std::make_shared<ScriptedTracker>(TrackerType::InitializedMap, 6, "instant_1"));
    map->extendedTracking = true;
    // The tracker ends the step lost but is kept because it is extended, so its record shows it as
    // inactive.
    map->script.activeAfter = false;

    scene.step();
    std::lock_guard<std::mutex> lock(scene.manager.mutex);
    const std::vector<TrackerManager::TrackerRecord>& records = scene.manager.trackerRecords;
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].datasetId, 5);
    EXPECT_EQ(records[0].name, "poster_0");
    EXPECT_TRUE(records[0].active);
    EXPECT_FALSE(records[0].extended);
    EXPECT_EQ(records[0].pose[14], -2.0f);
    EXPECT_EQ(records[1].name, "instant_1");
    EXPECT_FALSE(records[1].active);
    EXPECT_TRUE(records[1].extended);
    // The published camera model is the shown frame's, 640 pixels wide.
    EXPECT_EQ(scene.manager.publishedCameraModel.cameraWidth, 640);
    ASSERT_TRUE(scene.manager.publishedExternalPose.has_value());
    EXPECT_EQ(scene.manager.publishedExternalPose->get_translation()[2], 3.0f);
}

}  // namespace
}  // namespace keldra
