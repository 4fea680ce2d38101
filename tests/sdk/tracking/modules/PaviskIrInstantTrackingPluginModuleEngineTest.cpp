// The instant tracking module over the engine the plug-in makes: answers that lead the app to
// ask again, and maps that go from file to engine and back under the tracker's id.
#include "sdk/tracking/modules/PaviskIrInstantTrackingPluginModule.h"

#include "common/camera/ManagedCameraFrame.h"
#include "engine/map/CollectionManager.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapReader.h"
#include "engine/service/PaviskIr3dDebugInterface.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"
#include "tests/engine/loader/support/OxoFiles.h"
#include "tests/sdk/support/FrameSource.h"
#include "tests/sdk/tracking/modules/PaviskIrInstantTrackingPluginModuleMaker.h"
#include "tests/sdk/tracking/support/EnginePluginParameters.h"
#include "tests/sdk/tracking/support/InstantTrackerFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ovrix::universal_sdk::test {
namespace instant_module_engine_tests {
namespace {

using Lines = std::vector<std::string>;
using ovrix::sdk::InstantTrackingState;

// Asks for the point cloud as soon as it hears that tracking started.
class CloudOnTracking : public RecordingInstantTrackerObserver {
public:
    using RecordingInstantTrackerObserver::RecordingInstantTrackerObserver;
    // Records the state first, so "state Tracking" is logged before any request; the point cloud
    // is asked for only from inside this notification, and only once a tracker is attached.
    void changedState(InstantTrackingState state) override {
        RecordingInstantTrackerObserver::changedState(state);
        if (state == InstantTrackingState::Tracking && tracker != nullptr) {
            tracker->requestCurrentPointCloud([log = log](const std::vector<ovrix::sdk::Point3D<float>>&) {
                log->add("cloud");
            });
        }
    }
    // Set by the test after construction, because the observer must exist before the tracker it
    // watches; while null, changedState only records.
    InstantTrackerInternal* tracker = nullptr;
    TrackerEventLog* log = nullptr;
};

class InstantModuleWithTheEngine : public InstantTrackerFixture {
protected:
    // Unlike the recording fixture, no engine is handed to the plug-in here, so the module runs
    // against the plug-in's own engine.
    InstantModuleWithTheEngine() {
        plugin = std::make_unique<PaviskIrPlugin>(instantModuleMakers(instant));
        plugin->initialize("", parameters.collection);
    }

    // The plug-in, and the module and engine within it, are destroyed before the base fixture's
    // teardown runs.
    void TearDown() override {
        plugin.reset();
        InstantTrackerFixture::TearDown();
    }

    // A frame, then one update tick.
    void tick() {
        // The id also seeds the frame's byte value through the uint8_t cast, so consecutive frames
        // differ; that value wraps after 255 ticks.
        ++frameId;
        std::vector<ovrix::sdk::ManagedCameraFrame> delivery{
            ovrix::sdk::ManagedCameraFrame(frames.frame(frameId, static_cast<uint8_t>(frameId)))};
        plugin->cameraFramesAvailable(delivery);
        plugin->prepareUpdate();
        plugin->update(bucket);
    }

    // Waits until the file has been fetched, so the load reaches the tracker at once, and drops
    // "fetched" from the log so later take() calls see only tracker and module lines.
    void load(InstantTrackerInternal& tracker, const std::string& path) {
        auto resource = std::make_shared<TargetCollectionResourceInternal>(manager(), "file://" + path);
        resource->load([this](bool success, std::unique_ptr<ovrix::sdk::Error>) {
            log.add(success ? "fetched" : "not fetched");
        });
        // An ASSERT here ends only this helper, not the test; the later log checks then fail
        // instead.
        ASSERT_TRUE(log.waitFor("fetched"));
        log.take();
        tracker.loadExistingInstantTarget(resource, nullptr, loadSuccess(), loadError());
        // Kept so tests can expect "loaded " followed by the resource's local copy, not the path
        // they passed in.
        localPath = resource->getLocalFilePath();
    }

    // The names of the maps the engine holds under `id`; none when it holds no map collection.
    Lines mapNamesUnder(long id) {
        // Without the diagnostic view the engine cannot be inspected, so this fails the test and
        // reports no maps.
        auto* engine = dynamic_cast<keldra::PaviskIr3dDebugInterface*>(plugin->getInterface());
        if (engine == nullptr) {
            ADD_FAILURE() << "the plug-in's engine has no diagnostic view";
            return {};
        }
        // A dataset that is not a map collection, or no dataset at all, casts to null and yields
        // an empty list.
        const auto collection =
            std::dynamic_pointer_cast<keldra::MapCollection>(engine->getCollectionManager()->getDatasetForId(id));
        Lines names;
        if (collection != nullptr) {
            for (const keldra::Map& map : *collection) {
                names.push_back(keldra::MapReader(map).getName());
            }
        }
        return names;
    }

    EnginePluginParameters parameters;
    PaviskIrInstantTrackingPluginModule* instant = nullptr;
    std::unique_ptr<PaviskIrPlugin> plugin;
    RecognizedTargetsBucketInternal bucket;
    ovrix::test::FrameSource frames{64, 48};
    long frameId = 0;
    std::string localPath;
};

TEST_F(InstantModuleWithTheEngine, APointCloudAskedForOnHearingOfTrackingIsAnswered) {
    auto asking = std::make_shared<CloudOnTracking>(log);
    auto tracker = std::make_unique<InstantTrackerInternal>(kEngineIdentifier, configuration(), asking);
    asking->tracker = tracker.get();
    asking->log = &log;
    instant->addTracker(*tracker);
    tick();
    EXPECT_EQ(log.take(), Lines{"state Initializing"});

    tracker->setActiveInstantTrackingState(InstantTrackingState::Tracking);
    tick();
    EXPECT_EQ(log.take(), Lines{"state Tracking"}) << "heard outside the engine's step, where it may ask again";
    // The request made while hearing Tracking is answered in this next step, and exactly once.
    tick();
    EXPECT_EQ(log.count("cloud"), 1u);
    instant->removeTracker(*tracker);
}

TEST_F(InstantModuleWithTheEngine, AMapLoadedSavedAndLoadedAgainKeepsItsNameUnderTheTrackersId) {
    const std::string room = _dir.file("room.oxo");
    keldra::test::saved(keldra::test::collectionOf({"room"}, 30), room);
    auto tracker = std::make_unique<InstantTrackerInternal>(kEngineIdentifier, configuration(), observer);
    instant->addTracker(*tracker);
    tick();
    // Read before tracking starts: the StartMap on the next Tracking switch claims this id, and
    // later loads reuse it.
    const long id = plugin->getDatasetId();
    tracker->setActiveInstantTrackingState(InstantTrackingState::Tracking);
    tick();
    // The reset destroys the started map: the load finds nothing to destroy under the id and
    // says nothing of it.
    tracker->setActiveInstantTrackingState(InstantTrackingState::Initializing);
    tick();
    log.take();

    // Loading while Initializing brings the tracker back to Tracking, as the next expectation
    // shows.
    load(*tracker, room);
    tick();
    EXPECT_EQ(log.take(), (Lines{"state Tracking", "loaded " + localPath}));
    EXPECT_EQ(mapNamesUnder(id), Lines{"room"});

    const std::string copy = _dir.file("copy.oxo");
    tracker->saveCurrentInstantTarget(
        copy, [this](const std::string& path) { log.add("saved " + path); },
        [this](const ovrix::sdk::Error& error) { log.add("saveFailed " + describeFailure(error)); });
    // The save is sent to the engine and answered in this step, reporting the path it was given.
    tick();
    EXPECT_EQ(log.take(), Lines{"saved " + copy});

    load(*tracker, copy);
    tick();
    EXPECT_EQ(log.take(), (Lines{"state Tracking", "loaded " + localPath})) << "the map it replaces is destroyed";
    EXPECT_EQ(mapNamesUnder(id), Lines{"room"});
    // The plug-in's next id is only one past the start's id, so neither load claimed an id of its
    // own.
    EXPECT_EQ(plugin->getDatasetId(), id + 1) << "the map kept the id its start claimed";
    instant->removeTracker(*tracker);
}

}  // namespace
}  // namespace instant_module_engine_tests
}  // namespace ovrix::universal_sdk::test
