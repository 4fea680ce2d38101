// The dataset commands on a synchronous engine service: registration and the track mode it
// records, activation, deactivation and destruction with the trackers they stop, saving, the
// maximum number of tracked targets, target properties and the end of extended tracking.
#include "engine/loader/PaviskIrResourceLoader.h"
#include "engine/map/DatasetProperties.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/map/TargetProperties.h"
#include "engine/recognition/OXC.h"
#include "engine/service/RecognizerService.h"
#include "tests/engine/commands/support/CommandScene.h"
#include "tests/engine/loader/support/OxoFiles.h"
#include "tests/engine/recognition/CollectionWriter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::CommandScene;
using Status = PvBaseCommandFactory::StatusCompletion;

// What a dataset is registered for: its kind gives the mode, except that a saved instant map
// (a map collection without an edge model) set as an instant map is tracked as the instant map
// it was, not as an object's stored map.
TEST(SetDatasetCommand, RecordsTheTrackModeOfWhatItRegisters) {
    // Each case builds its dataset through a function, so the plain registration and the
    // instant-map registration each get a fresh dataset object, and it names the mode expected
    // from each of the two registrations.
    struct Case {
        const char* dataset;
        std::function<std::shared_ptr<DatasetBase>()> make;
        TrackMode mode;
        TrackMode asInstantMap;
    };
    // Only the last case expects different modes: maps without an edge model give ObjectMap when
    // set as a dataset and Instant when set as an instant map. An edge model on the only map or on
    // the second map gives HybridObjectMap either way.
    const std::vector<Case> cases = {
        {"image targets", [] { return test::posterDataset(); }, TrackMode::ImageTargetExtended,
         TrackMode::ImageTargetExtended},
        {"an edge model on the only map", [] { return test::goodMaps({"cup"}, {"cup"}); }, TrackMode::HybridObjectMap,
         TrackMode::HybridObjectMap},
        {"an edge model on the second map",
         [] {
             return test::goodMaps({"front", "back"}, {"back"});
         },
         TrackMode::HybridObjectMap, TrackMode::HybridObjectMap},
        {"maps without an edge model",
         [] {
             return test::goodMaps({"front", "back"});
         },
         TrackMode::ObjectMap, TrackMode::Instant},
    };
    for (const Case& c : cases) {
        // Each case runs twice in a fresh scene, so a run never finds id 7 already taken by the
        // other run. A taken id would be refused as a duplicate.
        for (const bool instantMap : {false, true}) {
            SCOPED_TRACE(std::string(c.dataset) + (instantMap ? ", set as an instant map" : ""));
            CommandScene scene;
            const std::shared_ptr<DatasetBase> dataset = c.make();
            // The lambda receives the completion and returns the command built with it, and
            // scene.status gives back the status that completion reported.
            const ReturnStatus status = scene.status([&](Status done) {
                return instantMap ? scene.factory().createSetInstantMapCommand(7, dataset, done)
                                  : scene.factory().createSetDatasetCommand(7, dataset, done);
            });
            EXPECT_TRUE(status.success);
            EXPECT_EQ(status.message, "");
            // The registered dataset is compared by pointer, so it must be the very object that
            // was passed in.
            EXPECT_EQ(scene.datasets().getDatasetForId(7), dataset);
            EXPECT_EQ(scene.trackMode(7), instantMap ? c.asInstantMap : c.mode);
        }
    }
}

TEST(SetDatasetCommand, GivesATargetCollectionTheTrackingClassificationSettingsAndKeepsTheRest) {
    // The collection holds two targets, and they are named target0 and target1 further down.
    test::CollectionContents contents = test::randomCollection(2, 6, 5);
    // Each setting gets its own value before loading, so the checks after registration can tell
    // which fields the command overwrites and which keep what was read.
    contents.reserved0 = 111;
    contents.numCandidates = 9;
    contents.reserved2 = 222;
    contents.descriptorType = 6;
    contents.octaves = 3;
    contents.reserved1 = 12.5f;
    auto targets = std::make_shared<OXC>();
    CCfg cfg;
    // The collection is configured before it reads the stream. This is the same order the
    // unreadable collection in the next test follows.
    targets->configure(cfg);
    std::istringstream in(test::tarCollection(contents));
    in >> *targets;
    ASSERT_TRUE(targets->isGood());

    CommandScene scene;
    EXPECT_TRUE(
        scene.status([&](Status done) { return scene.factory().createSetDatasetCommand(3, targets, done); }).success);
    // Registration overwrites three fields with fixed values whatever was loaded (reserved0 111
    // becomes 320, numCandidates 9 becomes 1, reserved2 222 becomes 384). It keeps descriptorType
    // 6, octaves 3 and reserved1 12.5.
    const CCfg& settings = targets->configuration();
    EXPECT_EQ(settings.reserved0, 320);
    EXPECT_EQ(settings.numCandidates, 1);
    EXPECT_EQ(settings.reserved2, 384);
    EXPECT_EQ(settings.descriptorType, 6);
    EXPECT_EQ(settings.octaves, 3);
    EXPECT_EQ(settings.reserved1, 12.5f);
    // Changing the settings neither spoils the collection nor drops or renames its targets.
    EXPECT_TRUE(targets->isGood());
    EXPECT_EQ(targets->getTargetsName(), (std::vector<std::string>{"target0", "target1"}));
    EXPECT_EQ(scene.trackMode(3), TrackMode::ImageTargetExtended);
}

TEST(SetDatasetCommand, AFailedRegistrationLeavesTheTrackModesAlone) {
    CommandScene scene;
    // Id 1 is taken before the cases run, so the first case meets a duplicate.
    scene.imageDataset(1, false);
    // The collection is configured but never read, so it is not good and registration refuses it.
    const auto unreadable = std::make_shared<OXC>();
    CCfg cfg;
    unreadable->configure(cfg);
    struct Case {
        long id;
        std::shared_ptr<DatasetBase> dataset;
        const char* message;
        // No value means that no track mode may be recorded for the id.
        std::optional<TrackMode> mode;
    };
    // The duplicate keeps the ImageTargetExtended mode of the image dataset already under id 1,
    // although the refused dataset is a map collection. The null and the unreadable datasets
    // record no mode at all.
    const std::vector<Case> cases = {
        {1, test::goodMaps({"room"}), "Already existing dataset for this id", TrackMode::ImageTargetExtended},
        {2, nullptr, "Dataset invalid", std::nullopt},
        {3, unreadable, "Dataset invalid", std::nullopt},
    };
    // All cases share one scene, so an earlier refusal must leave nothing behind that changes a
    // later one.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ReturnStatus status =
            scene.status([&](Status done) { return scene.factory().createSetDatasetCommand(c.id, c.dataset, done); });
        EXPECT_FALSE(status.success);
        EXPECT_EQ(status.message, c.message);
        EXPECT_EQ(scene.trackMode(c.id), c.mode);
    }
    // The settings come first, registered or not.
    EXPECT_EQ(unreadable->configuration().numCandidates, 1);
}

TEST(ActivateDatasetCommand, StopsTheDatasetsTrackersOnceAndRefusesAnActiveDataset) {
    CommandScene scene;
    // The first activation succeeds, so this registration leaves the dataset inactive.
    scene.imageDataset(1, false);
    // One tracker belongs to dataset 1 and one to dataset 2, so the check can show that activation
    // stops only its own dataset's trackers.
    scene.addTracker("left over", 1);
    scene.addTracker("other", 2);
    EXPECT_TRUE(
        scene.status([&](Status done) { return scene.factory().createActivateDatasetCommand(1, done); }).success);
    EXPECT_EQ(scene.trackerNames(), std::vector<std::string>{"other"});
    // taken() drains the journal, so each later check sees only the entries made since the
    // previous one.
    EXPECT_EQ(scene.journal.taken(), std::vector<std::string>{"left over stop"});

    // A tracker added after activation must survive the refused second activation and must not be
    // stopped by it.
    scene.addTracker("poster_0", 1);
    const ReturnStatus again =
        scene.status([&](Status done) { return scene.factory().createActivateDatasetCommand(1, done); });
    EXPECT_FALSE(again.success);
    EXPECT_EQ(again.message, "Already active dataset for id");
    EXPECT_EQ(scene.trackerNames(), (std::vector<std::string>{"other", "poster_0"}));
    EXPECT_TRUE(scene.journal.taken().empty());

    const ReturnStatus unknown =
        scene.status([&](Status done) { return scene.factory().createActivateDatasetCommand(9, done); });
    EXPECT_FALSE(unknown.success);
    EXPECT_EQ(unknown.message, "active collection not valid");
}

TEST(DeactivateDatasetCommand, StopsTheRunningAndPendingTrackersOfItsDatasetOnly) {
    CommandScene scene;
    scene.imageDataset(1);
    scene.imageDataset(2);
    scene.addTracker("a", 1);
    scene.addTracker("b", 2);
    // Trackers a and c run for dataset 1 and b for dataset 2.
    scene.addTracker("c", 1);
    {
        // Pending hand-overs are written under the manager's mutex, the same way a recognition
        // thread writes them. Here d belongs to dataset 1 and e to dataset 2.
        std::lock_guard<std::mutex> lock(scene.trackerManager().mutex);
        scene.trackerManager().newlyRecognizedTargets = {
            {1, std::make_shared<test::CommandTracker>("d", 1, false, scene.journal)},
            {2, std::make_shared<test::CommandTracker>("e", 2, false, scene.journal)},
        };
    }
    EXPECT_TRUE(
        scene.status([&](Status done) { return scene.factory().createDeactivateDatasetCommand(1, done); }).success);
    EXPECT_EQ(scene.trackerNames(), std::vector<std::string>{"b"});
    std::vector<std::string> stopped = scene.journal.taken();
    // The stops come from the running list and from the pending list, so they are sorted before
    // the order is compared.
    std::sort(stopped.begin(), stopped.end());
    // The pending tracker d is stopped although it was never adopted, while e of dataset 2 is left
    // alone.
    EXPECT_EQ(stopped, (std::vector<std::string>{"a stop", "c stop", "d stop"}));
    std::lock_guard<std::mutex> lock(scene.trackerManager().mutex);
    // Only e remains pending, and its dataset id is 2.
    ASSERT_EQ(scene.trackerManager().newlyRecognizedTargets.size(), 1u);
    EXPECT_EQ(scene.trackerManager().newlyRecognizedTargets[0].first, 2);
    // Deactivation also takes id 1 out of the active set.
    EXPECT_EQ(scene.datasets().getActiveDatasets().count(1), 0u);
}

TEST(DestroyDatasetCommand, DropsTheDatasetAndItsTrackersButKeepsItsTrackMode) {
    CommandScene scene;
    scene.imageDataset(1);
    scene.addTracker("poster_0", 1);
    EXPECT_TRUE(
        scene.status([&](Status done) { return scene.factory().createDestroyDatasetCommand(1, done); }).success);
    EXPECT_TRUE(scene.trackerNames().empty());
    EXPECT_EQ(scene.datasets().getDatasetForId(1), nullptr);
    // The track mode outlives the dataset, so a later registration under id 1 finds
    // ImageTargetExtended still recorded.
    EXPECT_EQ(scene.trackMode(1), TrackMode::ImageTargetExtended);

    const ReturnStatus again =
        scene.status([&](Status done) { return scene.factory().createDestroyDatasetCommand(1, done); });
    EXPECT_FALSE(again.success);
    // A second destroy finds nothing under id 1 and is refused with this message.
    EXPECT_EQ(again.message, "collection to destroy was not valid / already deleted");
}

TEST(SaveDatasetCommand, WritesAMapCollectionAndSaysWhyItDidNot) {
    ovrix::test::TempDir dir;
    CommandScene scene;
    // The map collection is registered straight into the collection manager, so no command touches
    // it before the save.
    ASSERT_TRUE(scene.datasets().setCollection(1, test::collectionOf({"hall"}, 3)).success);
    scene.imageDataset(2, false);
    struct Case {
        const char* what;
        long id;
        std::string path;
        std::string message;
    };
    // The parent directory does not exist, so creating the file fails and the message carries the
    // system's error text.
    const std::string missing = dir.file("missing/hall.oxo");
    const std::vector<Case> cases = {
        {"a map collection", 1, dir.file("hall.oxo"), ""},
        {"image targets", 2, dir.file("poster.oxo"), "there is no map to save"},
        {"an unknown id", 3, dir.file("none.oxo"), "there is no map to save"},
        {"a missing directory", 1, missing,
         "cannot create a file beside '" + missing + "': No such file or directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ReturnStatus status =
            scene.status([&](Status done) { return scene.factory().createSaveDatasetCommand(c.id, c.path, done); });
        // Success goes together with an empty message, and every refusal carries a message.
        EXPECT_EQ(status.success, c.message.empty());
        EXPECT_EQ(status.message, c.message);
    }
    std::shared_ptr<DatasetBase> loaded;
    // The saved file is read back through the loader, and it must hold the hall map.
    ASSERT_TRUE(PaviskIrResourceLoader::loadMapCollection(dir.file("hall.oxo"), loaded, SDKVersion{0}));
    EXPECT_EQ(loaded->getTargetsName(), std::vector<std::string>{"hall"});
    // The refused image-target save left no content at its path.
    EXPECT_EQ(ovrix::test::readFile(dir.file("poster.oxo")), "");
}

TEST(SetMaxNumberOfTargetsCommand, StoresAMaximumOfOneOrMoreForDatasetsThatAreNotStartedMaps) {
    struct Case {
        const char* what;
        std::optional<TrackMode> mode;  // none: no entry
        bool dataset;
        int maximum;
        bool stored;
    };
    // A maximum is stored only for ImageTargetExtended, ObjectMap and HybridObjectMap, only with a
    // registered dataset and only when the maximum is at least 1. For example, image targets with
    // 3 store 3, while the same with 0 or -2 keep 1.
    const std::vector<Case> cases = {
        {"image targets", TrackMode::ImageTargetExtended, true, 3, true},
        {"an object map", TrackMode::ObjectMap, true, 3, true},
        {"an object map with edges", TrackMode::HybridObjectMap, true, 3, true},
        {"an instant map", TrackMode::Instant, true, 3, false},
        {"a two-view map", TrackMode::TwoView, true, 3, false},
        {"a generic map", TrackMode::Generic, true, 3, false},
        {"no track mode", std::nullopt, true, 3, false},
        {"no dataset", TrackMode::ImageTargetExtended, false, 3, false},
        {"a maximum of 0", TrackMode::ImageTargetExtended, true, 0, false},
        {"a maximum of -2", TrackMode::ImageTargetExtended, true, -2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CommandScene scene;
        auto dataset = test::posterDataset();
        // In the no-dataset case the poster exists but is never registered, so its count shows
        // whether the command reached it anyway.
        if (c.dataset) {
            ASSERT_TRUE(scene.datasets().setCollection(4, dataset).success);
        }
        if (c.mode) {
            // The mode is written straight into the tracker manager, with no registration command
            // involved.
            setTrackMode(scene.trackerManager(), 4, *c.mode);
        }
        const ReturnStatus status = scene.status(
            [&](Status done) { return scene.factory().createSetMaxNumberOfTargetsCommand(4, c.maximum, done); });
        EXPECT_EQ(status.success, c.stored);
        // A refusal is reported only through success being false, and the message stays empty.
        EXPECT_EQ(status.message, "");
        // A refused maximum leaves the dataset's default of 1.
        EXPECT_EQ(dataset->maxNumberOfTargets.load(), c.stored ? 3 : 1);
    }
}

TEST(ChangeDatasetPropertiesForTargetCommand, SwitchingExtendedTrackingOffEndsIt) {
    CommandScene scene;
    ASSERT_TRUE(scene.datasets().setCollection(1, test::goodMaps({"hall"})).success);
    // The map collection must be active before extended tracking can be changed.
    ASSERT_TRUE(scene.datasets().activateDataset(1).success);
    const auto change = [&](const DatasetProperties& request) {
        return scene.status([&](Status done) {
            return scene.factory().createChangeDatasetPropertiesForTargetCommand(1, request, done);
        });
    };
    // The pattern h* covers the target hall, so this request turns extended tracking on.
    EXPECT_TRUE(change(test::request("h*", true)).success);
    // A and D are extended trackers of dataset 1, B is an extended tracker of dataset 2, and C is
    // a tracker of dataset 1 that is not extended.
    scene.addTracker("A", 1, true);
    scene.addTracker("B", 2, true);
    scene.addTracker("C", 1);
    scene.addTracker("D", 1, true);
    // A request that keeps extended tracking on stops and resets nothing.
    EXPECT_TRUE(change(test::request("hall", true)).success);
    EXPECT_EQ(scene.trackerNames(), (std::vector<std::string>{"A", "B", "C", "D"}));
    EXPECT_TRUE(scene.journal.taken().empty());

    // The pointer is kept so the check can prove that ending extended tracking puts a new map
    // under id 1.
    const std::shared_ptr<DatasetBase> grown = scene.datasets().getDatasetForId(1);
    EXPECT_TRUE(change(test::request("*", false)).success);
    // A and D are reset in the order they were added and then removed. B of the other dataset
    // stays, and so does C, which is not extended.
    EXPECT_EQ(scene.trackerNames(), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(scene.journal.taken(), (std::vector<std::string>{"A reset", "D reset"}));
    EXPECT_NE(scene.datasets().getDatasetForId(1), grown) << "the active map was not reset";
    // Ending extended tracking must not leave recognition stopped.
    EXPECT_FALSE(scene.service.recognizerService->recognitionStopped.load());
}

TEST(ChangeDatasetPropertiesForTargetCommand, PassesTheManagersRefusalsOnAndStopsNothing) {
    CommandScene scene;
    ASSERT_TRUE(scene.datasets().setCollection(1, test::goodMaps({"front", "back"})).success);
    // A is an extended tracker of dataset 1, so any refusal that still acted would reset it.
    scene.addTracker("A", 1, true);
    struct Case {
        long id;
        DatasetProperties request;
        const char* message;
    };
    // The second case fails because dataset 1 holds two maps, and the third because side* matches
    // neither front nor back.
    const std::vector<Case> cases = {
        {5, test::request("*", false), "collection does not exist"},
        {1, test::request("*", false, false, 0), "if alignment initializer is used mapcollection size has to be 1"},
        {1, test::request("side*", false), "target in the collection doesn't exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const ReturnStatus status = scene.status([&](Status done) {
            return scene.factory().createChangeDatasetPropertiesForTargetCommand(c.id, c.request, done);
        });
        EXPECT_FALSE(status.success);
        EXPECT_EQ(status.message, c.message);
    }
    // No refusal stopped, reset or removed the tracker.
    EXPECT_EQ(scene.trackerNames(), std::vector<std::string>{"A"});
    EXPECT_TRUE(scene.journal.taken().empty());
}

TEST(GetPropertiesForTargetCommand, AnswersTheDatasetsRecordOrTheDefault) {
    CommandScene scene;
    // Dataset 1 exists, but the query asks for id 9, which does not.
    scene.imageDataset(1, false);
    std::vector<TargetProperties> answers;
    scene.run(scene.factory().createGetPropertiesForTargetCommand(
        9, "poster", [&answers](TargetProperties answer) { answers.push_back(std::move(answer)); }));
    // The callback runs exactly once, with default-constructed properties.
    ASSERT_EQ(answers.size(), 1u);
    const TargetProperties defaults;
    EXPECT_EQ(answers[0].width, defaults.width);
    EXPECT_EQ(answers[0].physicalHeight, defaults.physicalHeight);
    EXPECT_EQ(answers[0].name, defaults.name);
}

TEST(StopExtendedTrackingCommand, ResetsAndRemovesTheDatasetsExtendedTrackersOnly) {
    CommandScene scene;
    ASSERT_TRUE(scene.datasets().setCollection(1, test::goodMaps({"hall"})).success);
    // Extended tracking is turned on for every target through the command, so the dataset has a
    // grown map to go back from.
    ASSERT_TRUE(scene
                    .status([&](Status done) {
                        return scene.factory().createChangeDatasetPropertiesForTargetCommand(
                            1, test::request("*", true), done);
                    })
                    .success);
    scene.addTracker("A", 1, true);
    scene.addTracker("B", 2, true);
    scene.addTracker("C", 1);
    scene.addTracker("D", 1, true);
    const std::shared_ptr<DatasetBase> grown = scene.datasets().getDatasetForId(1);

    const ReturnStatus status =
        scene.status([&](Status done) { return scene.factory().createStopExtendedTrackingCommand(1, done); });
    EXPECT_TRUE(status.success) << status.message;
    // Only the extended trackers of dataset 1 are reset and removed, in the order they were added.
    EXPECT_EQ(scene.trackerNames(), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(scene.journal.taken(), (std::vector<std::string>{"A reset", "D reset"}));
    // The map under id 1 is replaced, not kept.
    EXPECT_NE(scene.datasets().getDatasetForId(1), grown);
    EXPECT_FALSE(scene.service.recognizerService->recognitionStopped.load());
}

TEST(StopExtendedTrackingCommand, PassesTheMapResetsRefusalOn) {
    CommandScene scene;
    // No dataset is registered under id 1, yet tracker A claims it.
    scene.addTracker("A", 1, true);
    const ReturnStatus status =
        scene.status([&](Status done) { return scene.factory().createStopExtendedTrackingCommand(1, done); });
    EXPECT_FALSE(status.success);
    EXPECT_EQ(status.message, "collection does not exist");
    // The extended tracker is removed even though the map reset is refused.
    EXPECT_TRUE(scene.trackerNames().empty());
}

}  // namespace
}  // namespace keldra
