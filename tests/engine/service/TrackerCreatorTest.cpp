// The tracker creator: numbering and names, the image tracker's settings and extended-tracking
// callback, the tracker kinds it builds for 3-D results and finished initialisers, thumbnails and
// the map-information callback.
#include "engine/service/TrackerCreator.h"

#include "common/core/FreeImageLifetime.h"
#include "engine/image_tracking/PatchTracker.h"
#include "engine/map/MapCollection.h"
#include "engine/mapping/CachedMapInfo.h"
#include "engine/mapping/MapInfoCallbackSlot.h"
#include "engine/service/PaviskIr3dService.h"
#include "engine/slam_init/Result3D.h"
#include "engine/slam_tracking/ExtPoseTracker.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"
#include "tests/engine/service/support/HandOverScene.h"
#include "tests/engine/image_tracking/support/PatchTrackerScene.h"
#include "tests/engine/service/support/ServiceScene.h"
#include "tests/engine/slam_tracking/support/SlamPointScene.h"
#include "tests/engine/support/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::HandOverScene;
using test::NamedImageTargets;
using test::RecordingObjectTracker;
using test::targetModel;

using test::kImages;
using test::kMaps;

// Holds the image library, which thumbnails are encoded with.
struct CodecScope {
    // Initialises the image library on construction and releases it on destruction, so each test
    // that encodes thumbnails pairs one call with the other; copying is deleted so a scope can
    // never release the library twice.
    CodecScope() { ovrix::common_code::InitializeFreeImageIfNeeded(); }
    ~CodecScope() { ovrix::common_code::DeInitialiseFreeImageIfNeeded(); }
    CodecScope(const CodecScope&) = delete;
    CodecScope& operator=(const CodecScope&) = delete;
};

// Each patch tracker is named after its target plus "_" and the next value of the creator's
// counter, so three calls give poster_0, poster_1 and poster_2; resetting the service sets that
// counter back, and the fourth tracker is poster_0 again.
TEST(TrackerCreatorNumbers, ImageTrackersAreNamedAfterTheirTargetAndNumberedFromZeroAgainAfterAReset) {
    PaviskIr3dService service(true);
    // The creator is taken from the service's own tracker manager, so that resetService reaches
    // the same counter.
    TrackerCreator& creator = service.trackerManager.creator;
    // A dataset entry pairs the id with its dataset; the id is copied into each tracker's
    // datasetId.
    const TrackerCreator::DatasetEntry images{kImages, std::make_shared<NamedImageTargets>(
                                                           std::vector<std::string>{"poster"})};
    const Model2d poster = targetModel("poster");
    std::vector<std::string> names;
    for (int i = 0; i < 3; ++i) {
        names.push_back(creator.createPatchTracker(images, poster, {})->trackerName);
    }
    // Must come between the third and fourth calls: the expected names show the counter going from
    // 3 back to 0 here.
    service.resetService();
    const std::shared_ptr<TrackerBase> afterReset = creator.createPatchTracker(images, poster, {});
    names.push_back(afterReset->trackerName);
    EXPECT_EQ(names, (std::vector<std::string>{"poster_0", "poster_1", "poster_2", "poster_0"}));
    // The number in the target state agrees with the suffix of the name.
    EXPECT_EQ(afterReset->getTargetState().trackerNumber, 0);
    EXPECT_EQ(afterReset->trackerType, TrackerType::ImageTarget);
    EXPECT_EQ(afterReset->datasetId, kImages);
}

// One row per tracker to build: the target and its shape, the power flag put into the service
// status, and whether extended tracking is expected.
struct ImageTrackerCase {
    const char* target;
    bool lowPower;
    TargetType type;
    bool extended;
};

// Only "poster" is given extended properties, so only its trackers carry the extended flag and a
// callback; the configuration follows the low-power flag and whether the target is a cylinder.
TEST(TrackerCreatorImageTrackers, OnlyExtendedTargetsGetTheCallbackAndTheSettingsFollowPowerAndShape) {
    HandOverScene scene;
    scene.activate(kImages, std::make_shared<NamedImageTargets>(std::vector<std::string>{"poster", "can"}));
    scene.setProperties(kImages, "poster", true);
    const std::vector<ImageTrackerCase> cases = {
        {"poster", false, TargetType::Planar, true},
        {"poster", true, TargetType::Planar, true},
        {"can", false, TargetType::Cylinder, false},
        {"can", true, TargetType::Cylinder, false},
    };
    for (const ImageTrackerCase& row : cases) {
        SCOPED_TRACE(std::string(row.target) + (row.lowPower ? ", low power" : ""));
        // Set before the call, since the creator reads the status when it builds the tracker.
        scene.status.lowPower = row.lowPower;
        std::vector<int> calls;
        // The entry carries no dataset; the extended flag still follows the properties set under
        // kImages for the target's name.
        const std::shared_ptr<TrackerBase> made = scene.manager.creator.createPatchTracker(
            {kImages, nullptr}, targetModel(row.target, row.type),
            [&calls](std::int64_t id, int number, Model2d&, const TooN::SE3<float>&) {
                // Packs the id and the number into one value: an id of 3 with number 7 would give
                // 307, so a single vector checks both arguments.
                calls.push_back(static_cast<int>(id) * 100 + number);
            });
        // A reference dynamic_cast throws std::bad_cast if the creator built some other kind,
        // which fails the test.
        auto& tracker = dynamic_cast<PatchTracker&>(*made);
        EXPECT_EQ(tracker.extendedTracking, row.extended);
        // ASSERT rather than EXPECT, so that an empty callback is never called below.
        ASSERT_EQ(static_cast<bool>(tracker.extendedTrackingCallback), row.extended);
        if (row.extended) {
            Model2d model = targetModel(row.target);
            // Passing the tracker's own callbackDatasetId and expecting kImages * 100 + 7 shows
            // that the tracker stores the dataset id it was made for.
            tracker.extendedTrackingCallback(tracker.callbackDatasetId, 7, model, TooN::SE3<float>());
            EXPECT_EQ(calls, std::vector<int>{kImages * 100 + 7});
        }
        // The expected settings are built from the same two flags the creator had: low power, and
        // cylinder shape.
        const ImageTrackerConfiguration expected(row.lowPower, row.type == TargetType::Cylinder);
        EXPECT_EQ(tracker.configuration.COARSEPOINTS, expected.COARSEPOINTS);
        EXPECT_EQ(tracker.configuration.FINEPOINTS, expected.FINEPOINTS);
        EXPECT_EQ(tracker.configuration.POSE_ESTIMATOR_2D, expected.POSE_ESTIMATOR_2D);
    }
    // The override sets do reach the configurations compared.
    EXPECT_NE(ImageTrackerConfiguration(true, false).COARSEPOINTS, ImageTrackerConfiguration(false, false).COARSEPOINTS);
    // Without these inequalities the comparisons in the loop could pass even if the creator
    // ignored the power or shape flag.
    EXPECT_NE(ImageTrackerConfiguration(false, true).POSE_ESTIMATOR_2D,
              ImageTrackerConfiguration(false, false).POSE_ESTIMATOR_2D);
}

TEST(TrackerCreatorImageTrackers, ADatasetSetUnderTwoIdsGivesEachTrackerItsIdsSettingsAndLeavesTheModelAlone) {
    // One dataset under two ids: the id's extended and colour-invariant settings reach the
    // tracker made for it, and its reports, not the model the ids share.
    HandOverScene scene;
    // The same dataset object is registered under both ids, so any difference between the trackers
    // can come only from per-id properties.
    const auto shared = std::make_shared<NamedImageTargets>(std::vector<std::string>{"poster"});
    // Any id other than kImages serves; it has no properties set, so its trackers get neither
    // flag.
    constexpr long kOther = kImages + 1;
    scene.activate(kImages, shared);
    scene.activate(kOther, shared);
    // Properties are set under kImages only; the expectations show the last two flags are extended
    // and colour-invariant.
    test::setProperties(*scene.datasets, kImages, "poster", 1, true, true);
    const Model2d poster = targetModel("poster");
    struct Case {
        long id;
        bool extended;
        bool colorInvariant;
    };
    // Twice over, in both orders: nothing of one id's tracker leaks into the next one's.
    for (const Case& c : {Case{kImages, true, true}, Case{kOther, false, false}, Case{kImages, true, true},
                          Case{kOther, false, false}}) {
        // The trace shows which id a failed expectation belongs to, since each id appears twice.
        SCOPED_TRACE(c.id);
        const std::shared_ptr<TrackerBase> made = scene.manager.creator.createPatchTracker(
            {c.id, shared}, poster, [](std::int64_t, int, Model2d&, const TooN::SE3<float>&) {});
        auto& tracker = dynamic_cast<PatchTracker&>(*made);
        EXPECT_EQ(tracker.extendedTracking, c.extended);
        EXPECT_EQ(tracker.colorInvariantTarget, c.colorInvariant);
        // Starting the tracker and updating its state fills in the target properties that the next
        // two checks read.
        test::startTracking(tracker, poster, test::poseAt(0.0f, 0.0f, 1.0f));
        tracker.updateTargetState(tracker.currentFrame);
        EXPECT_EQ(tracker.getTargetState().targetProperties.extended, c.extended);
        EXPECT_EQ(tracker.getTargetState().targetProperties.colorInvariant, c.colorInvariant);
        // The flags end up on the tracker and in its reports; the Model2d shared by both ids stays
        // unflagged after every round.
        EXPECT_FALSE(poster->extended);
        EXPECT_FALSE(poster->colorInvariant);
    }
}

// Image trackers that lost their target are kept and restarted for the next recognised target
// of their configuration, as new ones with the next number and the new id's settings; one held
// elsewhere, another kind of tracker, or one beyond the kept few is let go.
TEST(TrackerCreatorImageTrackers, ALostImageTrackerIsRestartedForTheNextTargetOfItsConfiguration) {
    HandOverScene scene;
    const auto shared = std::make_shared<NamedImageTargets>(std::vector<std::string>{"poster", "can"});
    constexpr long kOther = kImages + 1;
    scene.activate(kImages, shared);
    scene.activate(kOther, shared);
    // Under kImages the poster is extended and colour-invariant; under kOther neither.
    test::setProperties(*scene.datasets, kImages, "poster", 1, true, true);
    TrackerCreator& creator = scene.manager.creator;
    const Model2d poster = targetModel("poster");
    const auto noCallback = [](std::int64_t, int, Model2d&, const TooN::SE3<float>&) {};

    // The first tracker takes number 0, so it is poster_0.
    std::shared_ptr<TrackerBase> first = creator.createPatchTracker({kImages, shared}, poster, noCallback);
    const TrackerBase* firstObject = first.get();
    EXPECT_EQ(first->trackerName, "poster_0");
    // A second owner raises the use count, and retire refuses a tracker held elsewhere, leaving
    // the caller's pointer as it was.
    std::shared_ptr<TrackerBase> held = first;
    EXPECT_FALSE(creator.retire(first)) << "held elsewhere";
    ASSERT_TRUE(first);
    held.reset();
    // With the other owner gone, retire keeps the tracker and empties the caller's pointer.
    ASSERT_TRUE(creator.retire(first));
    EXPECT_FALSE(first);

    // Another configuration (low power) makes a new tracker and leaves the kept one.
    scene.status.lowPower = true;
    // The low-power configuration differs from the kept tracker's, so a new object is built; it
    // takes number 1, which is why the restarts below are poster_2 and poster_3.
    const std::shared_ptr<PatchTracker> lowPower = creator.createPatchTracker({kImages, shared}, poster, noCallback);
    EXPECT_NE(lowPower.get(), firstObject);
    // Back to the kept tracker's configuration, so the next calls can reuse it.
    scene.status.lowPower = false;

    // Restarted for the other id, then for the first again: each time the id's own settings.
    struct Case {
        long id;
        const char* name;
        bool extended;
        bool colorInvariant;
    };
    std::shared_ptr<TrackerBase> again;
    // Numbering runs 0 for the first tracker, 1 for the low-power one, then 2 and 3 for the two
    // restarts of the same object.
    for (const Case& c : {Case{kOther, "poster_2", false, false}, Case{kImages, "poster_3", true, true}}) {
        SCOPED_TRACE(c.id);
        // Retires the previous round's tracker so the same object is free for this round; the
        // first round has nothing to retire.
        if (again) {
            ASSERT_TRUE(creator.retire(again));
        }
        std::shared_ptr<PatchTracker> restarted = creator.createPatchTracker({c.id, shared}, poster, noCallback);
        // The restarted tracker is the object retired above, not a new allocation.
        EXPECT_EQ(restarted.get(), firstObject);
        EXPECT_EQ(restarted->trackerName, c.name);
        // The last character of the name as a digit: "poster_3" gives 3. This only holds while
        // numbers stay below 10.
        EXPECT_EQ(restarted->getTargetState().trackerNumber, restarted->trackerName.back() - '0');
        EXPECT_EQ(restarted->datasetId, c.id);
        EXPECT_EQ(restarted->extendedTracking, c.extended);
        EXPECT_EQ(restarted->colorInvariantTarget, c.colorInvariant);
        // A restart only prepares the tracker; tracking starts later, at the recognised pose.
        EXPECT_FALSE(restarted->isTrackerActive()) << "not yet started";
        // Moved rather than copied, so that again is the only owner when it is retired next round.
        again = std::move(restarted);
    }

    // Only image trackers are kept, and only a few.
    std::vector<std::string> journal;
    // A map tracker made outside the creator; retire declines it because it is not an image
    // tracker.
    std::shared_ptr<TrackerBase> notImage =
        std::make_shared<test::RecordingTracker>("map", TrackerType::RecognizedMap, kMaps, false, journal);
    EXPECT_FALSE(creator.retire(notImage));
    std::vector<std::shared_ptr<TrackerBase>> lost;
    // Builds one tracker more than the number that can be kept, so exactly one retire must be
    // refused.
    for (std::size_t i = 0; i <= TrackerCreator::kRetiredTrackers; ++i) {
        lost.push_back(creator.createPatchTracker({kImages, shared}, poster, noCallback));
    }
    std::size_t kept = 0;
    for (std::shared_ptr<TrackerBase>& tracker : lost) {
        kept += creator.retire(tracker) ? 1 : 0;
    }
    // With kRetiredTrackers + 1 lost trackers, only kRetiredTrackers are kept and the last one is
    // let go.
    EXPECT_EQ(kept, TrackerCreator::kRetiredTrackers);
}

TEST(TrackerCreatorMapTrackers, AMapWithoutEdgeModelGetsASlamTrackerWithTheServiceSettings) {
    HandOverScene scene;
    scene.activate(kMaps, test::oneMapCollection("chair", false));
    // Marks "chair" extended, which reaches the tracker's extendedTracking.
    scene.setProperties(kMaps, "chair", true);
    scene.status.synchronous = true;
    scene.status.lowPower = true;
    scene.status.hdProcessing = true;
    // Starting the counter at 5 gives the name chair_5 and leaves the counter at 6.
    scene.manager.creator.trackerCounter = 5;
    Result3D result;
    // Index 0 selects the only map of the one-map collection.
    result.mapIndex = 0;
    const std::shared_ptr<TrackerBase> made = scene.manager.creator.createSlamTracker(
        {kMaps, scene.datasets->getDatasetForId(kMaps)}, result, TrackMode::ObjectMap);
    const auto& tracker = dynamic_cast<SlamDescriptorTracker&>(*made);
    EXPECT_EQ(tracker.trackerType, TrackerType::RecognizedMap);
    EXPECT_EQ(tracker.datasetId, kMaps);
    EXPECT_EQ(tracker.trackerName, "chair_5");
    EXPECT_EQ(tracker.trackerNumber, 5);
    EXPECT_TRUE(tracker.extendedTracking);
    // The low-power and HD flags of the service status are copied into the tracker.
    EXPECT_TRUE(tracker.lowPower);
    EXPECT_TRUE(tracker.hdTracking);
    // The track mode passed in is kept on the tracker unchanged.
    EXPECT_EQ(tracker.trackMode, TrackMode::ObjectMap);
    EXPECT_EQ(scene.manager.creator.trackerCounter.load(), 6);
}

TEST(TrackerCreatorMapTrackers, AMapWithAnEdgeModelGetsTheObjectTrackerOfTheHook) {
    HandOverScene scene;
    // The second argument gives the map an edge model, which selects the object tracker from the
    // creator's hook.
    const auto collection = test::oneMapCollection("chair", true);
    scene.activate(kMaps, collection);
    scene.status.synchronous = true;
    Result3D result;
    result.mapIndex = 0;
    const TrackerCreator::DatasetEntry maps{kMaps, collection};
    const std::shared_ptr<TrackerBase> made = scene.manager.creator.createSlamTracker(maps, result, TrackMode::Generic);
    const auto& tracker = dynamic_cast<RecordingObjectTracker&>(*made);
    EXPECT_EQ(tracker.trackerType, TrackerType::Object);
    EXPECT_EQ(tracker.datasetId, kMaps);
    // The tracker points at the collection's own map at index 0, so addresses are compared.
    EXPECT_EQ(tracker.map, &collection->getMapForIndex(0));
    // Taken from the service status set just above.
    EXPECT_TRUE(tracker.synchronous);
    // The counter started at 0, so this tracker takes number 0 and leaves the counter at 1.
    EXPECT_EQ(tracker.number, 0);
    // No properties were set for "chair", so the tracker is not extended.
    EXPECT_FALSE(tracker.extendedTracking);

    // Without the object-tracking module there is no tracker, and no number is used.
    scene.manager.creator.hybridTrackerFactory = nullptr;
    // With the factory hook cleared, no tracker is returned.
    EXPECT_EQ(scene.manager.creator.createSlamTracker(maps, result, TrackMode::Generic), nullptr);
    // The counter still stands at 1: no number was taken for the refused call.
    EXPECT_EQ(scene.manager.creator.trackerCounter.load(), 1);
}

// Every case is refused before a number is taken, so the counter is still 0 at the end.
TEST(TrackerCreatorMapTrackers, AResultNamingNoMapOfAMapCollectionBuildsNothing) {
    HandOverScene scene;
    const auto collection = test::oneMapCollection("chair", false);
    const auto images = std::make_shared<NamedImageTargets>(std::vector<std::string>{"chair"});
    struct Case {
        const char* name;
        std::shared_ptr<DatasetBase> dataset;
        std::int32_t mapIndex;
    };
    // Index -1 lies below the single map and 1 beyond it; an image dataset and a missing dataset
    // have no maps at all.
    for (const Case& row : {Case{"index below", collection, -1}, Case{"index beyond", collection, 1},
                            Case{"image dataset", images, 0}, Case{"no dataset", nullptr, 0}}) {
        SCOPED_TRACE(row.name);
        Result3D result;
        result.mapIndex = row.mapIndex;
        EXPECT_EQ(scene.manager.creator.createSlamTracker({kMaps, row.dataset}, result, TrackMode::ObjectMap), nullptr);
    }
    EXPECT_EQ(scene.manager.creator.trackerCounter.load(), 0);
}

// A keyframe of a textured 64 x 48 image seen by a pinhole camera.
KeyFrame smallKeyFrame(std::uint32_t seed) {
    KeyFrame keyFrame;
    // Different seeds give different textures, so the keyframes built from them are distinct.
    keyFrame.getLevel(0).image = test::texturedGrey(64, 48, seed);
    // The camera's size matches the 64 x 48 image.
    keyFrame.setCameraModel(test::pinholeCamera(64, 48, 60.0f));
    return keyFrame;
}

// One row per track mode: the tracker kind expected, its name, and the counter value after the
// call.
struct InitialisedTrackerCase {
    TrackMode mode;
    TrackerType type;
    const char* name;
    std::int32_t counterAfter;
};

// The codec scope is needed because the creator encodes a thumbnail of the frame into the
// initialiser's result.
TEST(TrackerCreatorInitialisedTrackers, TheTrackModeChoosesTheKindAndTheNumber) {
    const CodecScope codecs;
    // The counter stands at 3; the initialiser continues the image tracker numbered 9.
    const std::vector<InitialisedTrackerCase> cases = {
        {TrackMode::ExternalPose, TrackerType::ExternalPose, "map_3", 4},
        {TrackMode::ExternalPoseGeneric, TrackerType::ExternalPose, "map_3", 4},
        {TrackMode::InstantAlternative, TrackerType::ExternalPose, "map_3", 4},
        {TrackMode::ImageTargetExtended, TrackerType::InitializedMap, "map_9", 3},
        {TrackMode::Instant, TrackerType::InitializedMap, "map_3", 4},
        {TrackMode::TwoView, TrackerType::InitializedMap, "map_3", 4},
        {TrackMode::Generic, TrackerType::InitializedMap, "map_3", 4},
    };
    for (const InitialisedTrackerCase& row : cases) {
        SCOPED_TRACE(static_cast<int>(row.mode));
        // A fresh scene per row, so the counter and the journal start out the same each time.
        HandOverScene scene;
        scene.status.synchronous = true;
        MultiFrame frames;
        frames.keyFrames.push_back(smallKeyFrame(1));
        auto initializer = std::make_shared<test::RecordingInitializer>(kMaps, 1, scene.journal);
        // Only ImageTargetExtended reuses this number: it gives map_9 and leaves the counter at 3,
        // while every other mode takes 3 and moves the counter to 4.
        initializer->result.trackerNumber = 9;
        // The result's first keyframe is the frame's only keyframe.
        initializer->result.firstKeyFrame = frames.keyFrames.front();
        scene.manager.creator.trackerCounter = 3;
        const std::shared_ptr<TrackerBase> made = scene.manager.creator.createTrackerFromInitializer(
            frames, initializer, test::oneMapCollection("map", false), row.mode);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->trackerType, row.type);
        EXPECT_EQ(made->datasetId, kMaps);
        EXPECT_EQ(made->trackerName, row.name);
        EXPECT_TRUE(made->extendedTracking);
        // Trackers built from an initialiser are already started when they are returned.
        EXPECT_TRUE(made->isTrackerActive());
        EXPECT_EQ(scene.manager.creator.trackerCounter.load(), row.counterAfter);
        // The frame's thumbnail went into the initialiser's result.
        EXPECT_FALSE(initializer->result.thumbnail.empty());
        // Only the InitializedMap kind is a SlamDescriptorTracker, and it keeps the mode it was
        // made with.
        if (row.type == TrackerType::InitializedMap) {
            EXPECT_EQ(dynamic_cast<SlamDescriptorTracker&>(*made).trackMode, row.mode);
        }
    }
}

// The test's mode seven is InstantAlternative: its external-pose tracker starts from the first
// keyframe whose shared data differs from the first camera's keyframe.
TEST(TrackerCreatorInitialisedTrackers, ModeSevenStartsFromTheFirstKeyFrameOfAnotherCamera) {
    const CodecScope codecs;
    HandOverScene scene;
    scene.status.synchronous = true;
    const KeyFrame first = smallKeyFrame(1);
    const KeyFrame second = smallKeyFrame(2);
    const KeyFrame third = smallKeyFrame(3);
    // The other cameras' keyframes carry external poses at different positions.
    second.setExternalPose(test::poseAt(0.5f, 0.0f, 0.0f));
    third.setExternalPose(test::poseAt(0.0f, 0.5f, 0.0f));
    // A second handle of the first camera's keyframe comes before the other cameras.
    KeyFrame firstAgain = first;
    for (const TrackMode mode : {TrackMode::InstantAlternative, TrackMode::ExternalPose}) {
        SCOPED_TRACE(static_cast<int>(mode));
        MultiFrame frames;
        // Position 1 holds firstAgain; if the keyframe were picked by position, the expected match
        // with second would fail.
        frames.keyFrames = {first, firstAgain, second, third};
        // Two-view results start external-pose trackers from their second keyframe.
        auto initializer = std::make_shared<test::RecordingInitializer>(kMaps, 0, scene.journal);
        const std::shared_ptr<TrackerBase> made = scene.manager.creator.createTrackerFromInitializer(
            frames, initializer, test::oneMapCollection("map", false), mode);
        const auto& tracker = dynamic_cast<ExtPoseTracker&>(*made);
        if (mode == TrackMode::InstantAlternative) {
            // The tracker shares second's data, so it was started from the next keyframe that is
            // not the first camera's.
            EXPECT_EQ(tracker.keyFrame.getSharedData(), second.getSharedData());
        } else {
            // ExternalPose mode does not take that keyframe from the frames.
            EXPECT_NE(tracker.keyFrame.getSharedData(), second.getSharedData());
        }
        // The initialiser's own result keeps no second keyframe of ours.
        EXPECT_NE(initializer->result.secondKeyFrame.getSharedData(), second.getSharedData());
    }
}

// Each call lacks one input: a collection with no maps, no collection, no initialiser, or frames
// without keyframes.
TEST(TrackerCreatorInitialisedTrackers, NothingIsBuiltWithoutFramesInitialiserOrActiveMap) {
    const CodecScope codecs;
    HandOverScene scene;
    MultiFrame frames;
    frames.keyFrames.push_back(smallKeyFrame(1));
    auto initializer = std::make_shared<test::RecordingInitializer>(kMaps, 1, scene.journal);
    // A collection with no maps has no active map, so nothing can be tracked against it.
    const auto empty = std::make_shared<MapCollection>();
    TrackerCreator& creator = scene.manager.creator;
    EXPECT_EQ(creator.createTrackerFromInitializer(frames, initializer, empty, TrackMode::Instant), nullptr);
    EXPECT_EQ(creator.createTrackerFromInitializer(frames, initializer, nullptr, TrackMode::Instant), nullptr);
    EXPECT_EQ(creator.createTrackerFromInitializer(frames, nullptr, test::oneMapCollection("map", false),
                                                   TrackMode::Instant),
              nullptr);
    MultiFrame none;
    EXPECT_EQ(creator.createTrackerFromInitializer(none, initializer, test::oneMapCollection("map", false),
                                                   TrackMode::Instant),
              nullptr);
    // No refused call takes a number.
    EXPECT_EQ(creator.trackerCounter.load(), 0);
}

// Counts the map information it is given, in a counter that outlives it.
class CountingReconstruction : public test::PlainReconstruction {
public:
    explicit CountingReconstruction(int& updates) : updates(updates) {}
    // Counts one call per map-information update.
    void updateMapInfo(CachedMapInfo&) override { ++updates; }

    int& updates;
};

// For both tracker kinds, the mapper's callback reaches the service's reconstruction while the
// scene holds it, and stops reaching it once the scene drops it.
TEST(TrackerCreatorInitialisedTrackers, MapInformationReachesTheReconstructionOnlyWhileItExists) {
    const CodecScope codecs;
    for (const TrackMode mode : {TrackMode::ExternalPose, TrackMode::Instant}) {
        SCOPED_TRACE(static_cast<int>(mode));
        HandOverScene scene;
        scene.status.synchronous = true;
        int updates = 0;
        // The scene owns the reconstruction; the counter lives on the stack of the loop body, so
        // it outlives the object.
        scene.reconstruction = std::make_shared<CountingReconstruction>(updates);
        MultiFrame frames;
        frames.keyFrames.push_back(smallKeyFrame(1));
        auto initializer = std::make_shared<test::RecordingInitializer>(kMaps, 1, scene.journal);
        const std::shared_ptr<TrackerBase> made = scene.manager.creator.createTrackerFromInitializer(
            frames, initializer, test::oneMapCollection("map", false), mode);
        // ExternalPose builds an ExtPoseTracker and Instant builds a SlamDescriptorTracker; both
        // have a mapper with the same callback slot.
        MapInfoCallbackSlot& slot = mode == TrackMode::ExternalPose
                                        ? dynamic_cast<ExtPoseTracker&>(*made).mapper.mapInfoCallback
                                        : dynamic_cast<SlamDescriptorTracker&>(*made).mapper.mapInfoCallback;
        CachedMapInfo info;
        slot.call(info);
        EXPECT_EQ(updates, 1);
        // The service lets its reconstruction go; the mapper may still report.
        scene.reconstruction.reset();
        slot.call(info);
        // Still 1 after the reset, so the slot no longer reaches the object the scene dropped.
        EXPECT_EQ(updates, 1);
    }
}

TEST(TrackerCreatorThumbnails, AnImageWithoutPixelsGivesNoBytes) {
    HandOverScene scene;
    // A default-constructed image has no pixels, so no encoded bytes come back.
    EXPECT_TRUE(scene.manager.creator.prepareThumbnail(Image<unsigned char>()).empty());
}

}  // namespace
}  // namespace keldra
