// An instant tracker restoring a saved instant target from its resource: the module's load
// handler with the resource's local file and the restoration configuration, Tracking once the
// module has the map, a resource that fails or that the app made, a preloaded target, replacing
// the resource, and destruction with a resource still loading and completions still held.
// Resources fetch local files, fail inside their load ("no-scheme") or hold an HTTPS reply.
#include "sdk/tracking/trackers/InstantTrackerInternal.h"

#include "sdk/tracking/collections/TargetCollectionResource.h"
#include "tests/sdk/tracking/support/InstantTrackerFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::universal_sdk::test {
namespace {

using ovrix::sdk::CallStatus;
using ovrix::sdk::Error;
using ovrix::sdk::InstantTargetExpansionPolicy;
using ovrix::sdk::InstantTargetRestorationConfiguration;
using ovrix::sdk::InstantTrackingState;
using Events = std::vector<std::string>;
using LoadState = TargetCollectionResourceInternal::LoadState;

// Restore tests. Resources come from the fixture as already loaded, still to be fetched, or
// failed.
class InstantTrackerRestoreTest : public InstantTrackerFixture {
protected:
    // How many times the tracker is among the resource's observers.
    static int observing(TargetCollectionResourceInternal& resource, const InstantTrackerInternal& made) {
        // Counts the tracker's entries in the resource's observer list. The tests expect 0 or 1.
        int count = 0;
        resource.iterateObservers([&](TargetCollectionResourceInternalObservable* listed) {
            count += listed == &made ? 1 : 0;
        });
        return count;
    }
};

TEST_F(InstantTrackerRestoreTest, TheModuleLoadsTheResourcesFileAndTrackingStartsWhenItHasTheMap) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<TargetCollectionResourceInternal>()> make;
        std::function<void(InstantTargetRestorationConfiguration&)> configure;
        int policy;
    };
    // The policy in the module's load line is 0 when the configure callback allows expansion and 1
    // when there is no configure callback.
    const Case cases[] = {
        {"loaded, expansion allowed", [this] { return loadedResource("allowed"); },
         [](InstantTargetRestorationConfiguration& restoration) {
             restoration.setInstantTargetExpansionPolicy(InstantTargetExpansionPolicy::Allow);
         },
         0},
        {"loaded, no configure", [this] { return loadedResource("unconfigured"); }, nullptr, 1},
        // The tracker starts the fetch itself; the file arrives on the loader thread.
        {"not loaded yet", [this] { return localResource("fetched"); }, nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::shared_ptr<TargetCollectionResourceInternal> resource = c.make();
        // Read before the call, because the call itself may start the fetch.
        const bool loadedBefore = resource->getLoadState() == LoadState::Loaded;
        const auto made = pairedTracker();
        made->loadExistingInstantTarget(resource, c.configure, loadSuccess(), loadError());
        const std::string file = resource->getURL().substr(std::string("file://").size());
        const std::string load = "load " + file + " policy " + std::to_string(c.policy);
        if (!loadedBefore) {
            // An unloaded resource is fetched on the loader thread, so the test waits for the load
            // line instead of reading the log at once.
            ASSERT_TRUE(log.waitFor(load));
        }
        EXPECT_EQ(log.take(), Events{load}) << "a loaded resource answers during the call";
        // The tracker stays Initializing until the module answers the load.
        EXPECT_EQ(made->getActiveInstantTrackingState(), InstantTrackingState::Initializing);

        // takeLoad hands over the module's pending load. A success moves the tracker to Tracking,
        // and that state is reported before the success callback runs.
        RecordingInstantModule::Load answer = module.takeLoad();
        ASSERT_TRUE(answer);
        answer.success(file);
        EXPECT_EQ(log.take(), (Events{"state Tracking", "loaded " + file}));
        EXPECT_EQ(made->getActiveInstantTrackingState(), InstantTrackingState::Tracking);
    }
}

TEST_F(InstantTrackerRestoreTest, AMapTheModuleCannotLoadLeavesTheTrackerInitializing) {
    const auto resource = loadedResource("unreadable");
    const auto made = pairedTracker();
    made->loadExistingInstantTarget(resource, nullptr, loadSuccess(), loadError());
    log.take();
    RecordingInstantModule::Load answer = module.takeLoad();
    ASSERT_TRUE(answer);
    // The module's error reaches the load's error callback, and the state is unchanged.
    answer.error(Error(1004, "com.ovrix.computer_vision_interface", "unreadable map"));
    EXPECT_EQ(log.take(), Events{"loadFailed failed 1004 com.ovrix.computer_vision_interface 'unreadable map'"});
    EXPECT_EQ(made->getActiveInstantTrackingState(), InstantTrackingState::Initializing);

    // Without callbacks the module's answers change only the state.
    made->loadExistingInstantTarget(resource, nullptr, nullptr, nullptr);
    answer = module.takeLoad();
    ASSERT_TRUE(answer);
    answer.error(Error(1004, "com.ovrix.computer_vision_interface", "unreadable map"));
    // Both answers are given to one load. The error adds nothing, and the success only switches
    // the state.
    answer.success("map.oxo");
    EXPECT_EQ(log.take(), (Events{"load " + resource->getLocalFilePath() + " policy 1", "state Tracking"}));
}

// A resource the app made itself: the tracker cannot observe it, so it cannot be restored.
class AppResource : public ovrix::sdk::TargetCollectionResource {
public:
    const std::string& getURL() const override { return _url; }
    // Completes at once with success and no error, and whether it runs depends on a completion
    // being passed.
    void load(LoadCompletion completion) override {
        if (completion) {
            completion(true, nullptr);
        }
    }
    bool isLoading() const override { return false; }
    void cancelLoading() override {}

private:
    const std::string _url = "app://instant";
};

TEST_F(InstantTrackerRestoreTest, AResourceThatCannotBeRestoredIsReportedAs1003) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<ovrix::sdk::TargetCollectionResource>()> make;
        // The start of the one error the load reports.
        std::string expected;
    };
    const std::string prefix = "loadFailed failed 1003 com.ovrix.instant_tracker 'Instant target collection resource "
                               "failed to load from URL '";
    const Case cases[] = {
        {"failed before the tracker observed it", [this] { return failedResource(); },
         prefix + "no-scheme'.' over 1001 com.ovrix.target_collection_resource '"},
        {"made by the app", [] { return std::make_shared<AppResource>(); }, prefix + "app://instant'.'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto resource = c.make();
        const auto made = pairedTracker();
        made->loadExistingInstantTarget(resource, nullptr, loadSuccess(), loadError());
        const Events events = log.take();
        // Exactly one event: the error, reported during the call.
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].substr(0, c.expected.size()), c.expected);
        // " over " appears in the event exactly when the case expects a nested error.
        EXPECT_EQ(events[0].find(" over ") == std::string::npos, c.expected.find(" over ") == std::string::npos);
        EXPECT_EQ(made->getActiveInstantTrackingState(), InstantTrackingState::Initializing);
        // Neither resource reaches the module's load handler.
        EXPECT_FALSE(module.takeLoad());
    }
}

TEST_F(InstantTrackerRestoreTest, WithoutALoadHandlerTheLoadFailsWith1001) {
    const auto resource = loadedResource("unserved");
    const std::string noModule =
        "loadFailed failed 1001 com.ovrix.instant_tracker 'No tracking module serves this instant tracker.'";
    const auto unpaired = tracker();
    // With no handlers the load fails at once with 1001.
    unpaired->loadExistingInstantTarget(resource, nullptr, loadSuccess(), loadError());
    EXPECT_EQ(log.take(), Events{noModule});

    // Once a module takes the tracker, the target is restored after all.
    unpaired->setHandlers(module.handlers());
    // Setting the handlers first requests Initializing, then hands the still-pending target to the
    // module.
    EXPECT_EQ(log.take(), (Events{"request Initializing", "load " + resource->getLocalFilePath() + " policy 1"}));
}

TEST_F(InstantTrackerRestoreTest, APreloadedTargetIsRestoredWhenAModuleTakesTheTrackerWithoutExpansion) {
    const auto resource = loadedResource("preloaded");
    const auto settings = configuration();
    // The configure callback runs inside preloadExistingInstantTarget itself, before any tracker
    // exists.
    settings->preloadExistingInstantTarget(resource, [this](InstantTargetRestorationConfiguration& restoration) {
        log.add("configure");
        restoration.setInstantTargetExpansionPolicy(InstantTargetExpansionPolicy::Allow);
    });
    EXPECT_EQ(log.take(), Events{"configure"});
    const auto made = tracker(settings);
    // The tracker built from these settings is not among the preloaded resource's observers.
    EXPECT_EQ(observing(*resource, *made), 0);
    made->setHandlers(module.handlers());
    // The policy is 1 although the configure callback set Allow, which is the "without expansion"
    // of the test's name.
    EXPECT_EQ(log.take(), (Events{"request Initializing", "load " + resource->getLocalFilePath() + " policy 1"}));
    module.takeLoad().success(resource->getLocalFilePath());
    // No success callback was passed with the preload, so only the state change is reported.
    EXPECT_EQ(log.take(), Events{"state Tracking"});
}

TEST_F(InstantTrackerRestoreTest, ALoadReplacesTheResourceAndLoadingOneAgainRestoresItAgain) {
    const auto first = loadedResource("first");
    const auto second = loadedResource("second");
    const auto made = pairedTracker();
    made->loadExistingInstantTarget(first, nullptr, loadSuccess(), loadError());
    // Loading one resource twice asks the module twice but leaves the tracker registered once.
    made->loadExistingInstantTarget(first, nullptr, loadSuccess(), loadError());
    EXPECT_EQ(observing(*first, *made), 1);
    made->loadExistingInstantTarget(second, nullptr, loadSuccess(), loadError());
    EXPECT_EQ(log.take(), (Events{"load " + first->getLocalFilePath() + " policy 1",
                                  "load " + first->getLocalFilePath() + " policy 1",
                                  "load " + second->getLocalFilePath() + " policy 1"}));
    // The first resource no longer tells the tracker anything (nor would it, once the tracker
    // is gone and the app lets the resource go).
    EXPECT_EQ(observing(*first, *made), 0);
    EXPECT_EQ(observing(*second, *made), 1);
    // Tells the first resource's remaining observers that it is initialized. The tracker is not
    // among them, so nothing is logged.
    first->iterateObservers([&](TargetCollectionResourceInternalObservable* listed) {
        listed->targetCollectionResourceInitialized(*first);
    });
    EXPECT_EQ(log.take(), Events{});

    // Each load's answers go to that load's callbacks.
    const RecordingInstantModule::Load earlier = module.takeLoad();
    module.takeLoad();
    const RecordingInstantModule::Load latest = module.takeLoad();
    // A fourth load of second, with only a success callback, is made before the third load's
    // answer. That answer still goes to the third load's loadSuccess.
    made->loadExistingInstantTarget(second, nullptr, [this](const std::string&) { log.add("latest loaded"); }, nullptr);
    latest.success("second");
    earlier.error(Error(1004, "com.ovrix.computer_vision_interface", "unreadable map"));
    // The success reports Tracking, then the third load's callback. The first load's error reaches
    // only the first load's error callback.
    EXPECT_EQ(log.take(), (Events{"load " + second->getLocalFilePath() + " policy 1", "state Tracking",
                                  "loaded second",
                                  "loadFailed failed 1004 com.ovrix.computer_vision_interface 'unreadable map'"}));
}

TEST_F(InstantTrackerRestoreTest, DestructionStopsTrackingCancelsALoadingResourceAndTurnsCompletionsAway) {
    // Starts the fixture's server, whose /hold path keeps a reply pending until release.
    startServer();
    const auto loaded = loadedResource("restored");
    const auto holding = std::make_shared<TargetCollectionResourceInternal>(manager(), url("/hold/instant?bytes=64"));
    auto made = trackingTracker();
    made->loadExistingInstantTarget(loaded, nullptr, loadSuccess(), loadError());
    // The load of the first resource is held unanswered.
    const RecordingInstantModule::Load load = module.takeLoad();
    ASSERT_TRUE(load);
    made->setActiveInstantTrackingState(InstantTrackingState::Initializing);
    // The change to Initializing is held unanswered as well.
    const RecordingInstantModule::StateAnswer stateChange = module.takeStateChange();
    ASSERT_TRUE(stateChange);
    // Replacing the resource with one on the server starts its fetch. The test waits until the
    // server has the request.
    made->loadExistingInstantTarget(holding, nullptr, loadSuccess(), loadError());
    ASSERT_TRUE(server().waitForRequests("GET", "/hold/instant", 1));
    EXPECT_TRUE(holding->isLoading());
    // A tracked frame with plane 1 starts the target and recognizes the plane, so destruction has
    // both to report.
    made->processState(instantState(1, true, {planeState(1)}), {0.0f, ovrix::sdk::CameraPosition::Back});
    log.take();

    // Destroying the tracker reports the target stopped and plane 1 lost. It also cancels the
    // pending fetch, which the server then sees aborted.
    made.reset();
    EXPECT_EQ(log.take(), (Events{"stopped", "lost 1"}));
    EXPECT_EQ(holding->getLoadState(), LoadState::Cancelled);
    ASSERT_TRUE(server().waitForAbort("/hold/instant"));
    server().release("instant");

    // What the module still holds reaches nothing.
    stateChange(CallStatus::Success());
    load.success(loaded->getLocalFilePath());
    load.error(Error(1004, "com.ovrix.computer_vision_interface", "unreadable map"));
    // Loaded again, the resource tells no one: the tracker left its observers.
    holding->load([this](bool success, std::unique_ptr<Error>) { log.add(success ? "fetched" : "not fetched"); });
    ASSERT_TRUE(log.waitFor("fetched"));
    EXPECT_EQ(log.take(), Events{"fetched"});
}

}  // namespace
}  // namespace ovrix::universal_sdk::test
