// What an object tracker reports per tick, when it is disabled and when its collection fails, on
// one thread: trackers paired with a recording module, reporting to a recording observer.
#include "sdk/tracking/trackers/ObjectTrackerInternal.h"

#include "sdk/tracking/collections/TargetCollectionResourceInternal.h"
#include "sdk/tracking/trackers/ObjectTrackerConfigurationInternal.h"
#include "tests/sdk/runtime/resources/support/ResourceManagerFixture.h"
#include "tests/sdk/tracking/support/ObjectTrackerRecorders.h"

#include <gtest/gtest.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::universal_sdk::test {
namespace {

using ovrix::sdk::CallStatus;
using ObjectEvents = std::vector<std::string>;

// Keeps the targets' names in the order `processState` listed them, so a tick's result compares as
// a plain vector; an empty list gives an empty vector.
std::vector<std::string> objectNames(const std::list<ObjectTargetInternal>& targets) {
    std::vector<std::string> names;
    for (const ObjectTargetInternal& target : targets) {
        names.push_back(target.getName());
    }
    return names;
}

// Every tracker here is built by `makeTracker` or directly on the test's thread, and its observer
// and module write to one shared log, so each test reads a single ordered story of reports and
// module calls.
class ObjectTrackerInternalTest : public ResourceManagerFixture {
protected:
    // Resets the base fixture's manager at the end of each test body, before this fixture's own
    // members are destroyed.
    void TearDown() override { _manager.reset(); }

    // All switches are On; the tests that need other limits change the copy they get through its
    // setters.
    static std::shared_ptr<ObjectTrackerConfigurationInternal> configuration() {
        return std::make_shared<ObjectTrackerConfigurationInternal>(
            ovrix::sdk::Enabled::On, ovrix::sdk::OnLoadedTriggerState::On, ovrix::sdk::OnErrorTriggerState::On,
            ovrix::sdk::OnDisabledTriggerState::On, ovrix::sdk::ImageRecognitionRangeExtension::On);
    }

    // A tracker over `resource` (none when null), paired with the module.
    std::unique_ptr<ObjectTrackerInternal> makeTracker(std::shared_ptr<TargetCollectionResourceInternal> resource = {},
                                                       std::shared_ptr<ObjectTrackerConfigurationInternal> settings =
                                                           configuration()) {
        // The tracker keeps the recording observer; `setHandlers` routes its module calls to the
        // recording module, so both land in `log` in call order.
        auto tracker = std::make_unique<ObjectTrackerInternal>(std::move(resource), std::move(settings), observer);
        tracker->setHandlers(module.handlers());
        return tracker;
    }

    // Returns only the names of the targets this tick hands back, which are the ones tracked;
    // recognitions and losses show up in `log` alone.
    std::vector<std::string> tick(ObjectTrackerInternal& tracker, const ObjectState& state) {
        ovrix::sdk::Matrix4 view;
        return objectNames(tracker.processState(state, view, {0.0f, ovrix::sdk::CameraPosition::Back}));
    }

    // Declared before `observer` and `module` because both take it by reference, and members are
    // built in declaration order.
    TrackerEventLog log;
    std::shared_ptr<RecordingObjectTrackerObserver> observer = std::make_shared<RecordingObjectTrackerObserver>(log);
    RecordingObjectModule module{log};
};

// Defaults first, then a configuration whose setters change each checked value, to show the
// tracker reads them from its settings.
TEST_F(ObjectTrackerInternalTest, ConfigurationDefaultsAreNoExtendedTargetsHighAccuracyAndOneTarget) {
    const auto tracker = makeTracker();
    EXPECT_EQ(tracker->getIdentifier(), "ObjectTracker");
    EXPECT_EQ(tracker->getCVEngineIdentifier(), "com.ovrix.paviskir_object_tracking_module");
    EXPECT_EQ(tracker->maximumNumberOfConcurrentlyTrackableTargets(), 1);
    EXPECT_EQ(tracker->getTrackerEfficiencyMode(), ovrix::sdk::TrackerEfficiencyMode::HighAccuracy);
    EXPECT_FALSE(tracker->isExtendedTrackingActive());

    const auto settings = configuration();
    settings->setExtendedTargets({"cup"});
    settings->setTrackerEfficiencyMode(ovrix::sdk::TrackerEfficiencyMode::EnergySaving);
    settings->setMaximumNumberOfConcurrentlyTrackableTargets(3);
    const auto configured = makeTracker(nullptr, settings);
    EXPECT_EQ(configured->maximumNumberOfConcurrentlyTrackableTargets(), 3);
    EXPECT_EQ(configured->getTrackerEfficiencyMode(), ovrix::sdk::TrackerEfficiencyMode::EnergySaving);
    EXPECT_TRUE(configured->isExtendedTrackingActive());
    EXPECT_EQ(configured->getParameters().getExtendedTargets(), std::set<std::string>{"cup"});
}

// Trace: tick 1 sees cup new, so it is recognized and not yet returned; bowl is flagged untracked
// and never reported. Tick 2 returns cup as tracked; tick 3 flags cup untracked, which reports it
// lost and returns nothing.
TEST_F(ObjectTrackerInternalTest, ObjectsTheEngineDoesNotTrackAreLeftOut) {
    const auto tracker = makeTracker();
    const std::vector<ObjectTargetState> both = {objectTargetState("cup", 1), objectTargetState("bowl", 2, false)};
    EXPECT_EQ(tick(*tracker, objectFrame(1, both)), ObjectEvents{});
    EXPECT_EQ(log.take(), (ObjectEvents{"begin 1", "recognized cup"}));
    EXPECT_EQ(tick(*tracker, objectFrame(2, both)), ObjectEvents{"cup"});
    EXPECT_EQ(log.take(), (ObjectEvents{"begin 2", "tracked cup"}));
    EXPECT_EQ(tick(*tracker, objectFrame(3, {objectTargetState("cup", 1, false)})), ObjectEvents{});
    EXPECT_EQ(log.take(), (ObjectEvents{"begin 3", "lost cup"}));

    // Without an observer the lists are kept all the same, and nothing is told.
    ObjectTrackerInternal silent(nullptr, configuration(), nullptr);
    // The first tick only recognizes, so the second is the one that returns cup.
    tick(silent, objectFrame(1, both));
    EXPECT_EQ(tick(silent, objectFrame(2, both)), ObjectEvents{"cup"});
    EXPECT_EQ(log.take(), ObjectEvents{});
}

// In tick 2 cup's quality drops from 1 to 0 and bowl arrives with 2; the log puts the new object's
// recognition and quality before cup's, each quality line giving name, id and quality.
TEST_F(ObjectTrackerInternalTest, ExtendedObjectsReportQualityChangesNewObjectsFirst) {
    const auto extended = [](const std::string& name, std::int64_t id, int quality) {
        ObjectTargetState state = objectTargetState(name, id);
        state.extended = true;
        state.extendedTrackingQuality = quality;
        return state;
    };
    const auto tracker = makeTracker();
    tick(*tracker, objectFrame(1, {extended("cup", 1, 1)}));
    log.take();
    tick(*tracker, objectFrame(2, {extended("cup", 1, 0), extended("bowl", 2, 2)}));
    EXPECT_EQ(log.take(), (ObjectEvents{"begin 2", "recognized bowl", "tracked cup", "quality bowl 2 2",
                                        "quality cup 1 0"}));
}

// Disabling turns the dataset off, then reports through a frame numbered -1 that loses cup before
// `forceDisabled`; re-enabling only turns the dataset on, and cup must be recognized again.
TEST_F(ObjectTrackerInternalTest, DisablingReportsTheTrackedObjectLostThenForceDisabledAndReenablingActivates) {
    const auto tracker = makeTracker();
    tick(*tracker, objectFrame(1, {objectTargetState("cup", 1)}));
    tick(*tracker, objectFrame(2, {objectTargetState("cup", 1)}));
    log.take();
    tracker->setEnabled(false);
    EXPECT_EQ(log.take(), (ObjectEvents{"datasetState off", "begin -1", "lost cup", "forceDisabled"}));
    EXPECT_FALSE(tracker->isEnabled());
    tracker->setEnabled(false);
    EXPECT_EQ(log.take(), ObjectEvents{}) << "an unchanged state does nothing";
    tracker->setEnabled(true);
    EXPECT_EQ(log.take(), ObjectEvents{"datasetState on"});
    EXPECT_EQ(tick(*tracker, objectFrame(3, {objectTargetState("cup", 1)})), ObjectEvents{});
    EXPECT_EQ(log.take(), (ObjectEvents{"begin 3", "recognized cup"})) << "the object is new again";
}

// Only the start of the failure text is compared, as the cause's own message follows it.
TEST_F(ObjectTrackerInternalTest, ResourceAndDatasetFailuresReachTheObserverOverTheirCause) {
    const std::string failedToLoad =
        "failed 1001 com.ovrix.object_tracker 'The associated object target collection failed to load' over 1001 "
        "com.ovrix.target_collection_resource";
    // This URI has no scheme, so its load fails before the tracker exists; the tracker reports
    // that failure once when built and starts in the failed load state.
    auto failing = std::make_shared<TargetCollectionResourceInternal>(manager(), "no-scheme");
    failing->load(nullptr);
    const auto failed = makeTracker(failing);
    const ObjectEvents events = log.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].compare(0, failedToLoad.size(), failedToLoad), 0) << events[0];
    EXPECT_EQ(failed->getLoadState(), BaseTracker::kLoadStateFailed);

    const std::string path = _dir.file("cup.oxo");
    ovrix::test::writeFile(path, "not a collection");
    const auto resource = std::make_shared<TargetCollectionResourceInternal>(manager(), "file://" + path);
    const auto tracker = makeTracker(resource);
    // The dataset is created off the test's thread once the file resource loads, so the test waits
    // for the module's call.
    ASSERT_TRUE(log.waitFor("createDataset " + path));
    log.take();
    // A failed creation wraps the module's 1002 error under the tracker's own code; the load state
    // goes back to initial rather than failed.
    module.takeCompletion()(CallStatus::Failure(ovrix::sdk::Error(1002, "com.ovrix.computer_vision_interface", "no")));
    EXPECT_EQ(log.take(), ObjectEvents{"failed 1002 com.ovrix.object_tracker 'The associated object target collection "
                                       "failed extraction' over 1002 com.ovrix.computer_vision_interface 'no'"});
    EXPECT_EQ(tracker->getLoadState(), BaseTracker::kLoadStateInitial);

    // A second collection loads: the observer hears of it and the dataset is activated.
    tracker->targetCollectionResourceInitialized(*resource);
    // A successful completion reports `finished` and then activates the dataset.
    module.takeCompletion()(CallStatus::Success());
    EXPECT_EQ(log.take(), (ObjectEvents{"createDataset " + path, "finished", "datasetState on"}));

    // The resource goes: the dataset goes with it.
    tracker->targetCollectionResourceDestroyed();
    // The resource pointer is cleared along with the dataset.
    EXPECT_EQ(log.take(), ObjectEvents{"destroyDataset"});
    EXPECT_EQ(tracker->getTargetCollectionResource(), nullptr);
}

// The module call is logged at once, but the callback runs only when the test fires the module's
// stored completion; Alignment shows in the log as 0.
TEST_F(ObjectTrackerInternalTest, RecognitionTypesAndAlignmentPosesGoToTheModuleAndReturnAtOnce) {
    const auto tracker = makeTracker();
    bool answered = false;
    tracker->changeRecognitionType("cup", ovrix::sdk::ObjectTrackerRecognitionType::Alignment,
                                   [&answered](CallStatus) { answered = true; });
    tracker->updateAlignmentPose(ovrix::sdk::Matrix4().translate(1.0f, 2.0f, 3.0f));
    tracker->stopExtendedTracking();
    EXPECT_EQ(log.take(), (ObjectEvents{"recognitionType cup 0", "alignmentPose", "stopExtendedTracking"}));
    EXPECT_FALSE(answered) << "the module answers, later";
    module.takeCompletion()(CallStatus::Success());
    EXPECT_TRUE(answered);

    // Without handlers nothing is called, and nothing fails.
    ObjectTrackerInternal unpaired(nullptr, configuration(), observer);
    // With no handlers set, even a null callback is accepted and nothing reaches the module or the
    // observer.
    unpaired.changeRecognitionType("cup", ovrix::sdk::ObjectTrackerRecognitionType::Relocalization, nullptr);
    unpaired.updateAlignmentPose({});
    EXPECT_EQ(log.take(), ObjectEvents{});
}

}  // namespace
}  // namespace ovrix::universal_sdk::test
