// An image tracker and its sources: configuration copied at construction, registration and
// loading when the module pairs with it, the dataset-creation completion, cloud notices with
// their conflicts, replacing and losing the resource, and destruction. Resources fetch local
// files (or hold an HTTPS reply); cloud services have no server behind them.
#include "sdk/tracking/trackers/ImageTrackerInternal.h"

#include "sdk/tracking/cloud/TargetInformationsInternal.h"
#include "tests/sdk/tracking/support/ImageTrackerFixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ovrix::universal_sdk::test {
namespace {

using ovrix::sdk::CallStatus;
using ovrix::sdk::Error;
using ovrix::sdk::TargetInformations;
using ovrix::sdk::TrackerEfficiencyMode;
using Events = std::vector<std::string>;
using Solver = CloudRecognitionServiceInternal::TargetConflictSolver;
using LoadState = TargetCollectionResourceInternal::LoadState;

// A load failure is reported as error 6001 wrapping the resource's own error 1001. Tests match it
// with startsWith because more text follows the inner domain.
const std::string kFailedToLoad =
    "failed 6001 com.ovrix.image_tracker 'The associated image target collection failed to load' over 1001 "
    "com.ovrix.target_collection_resource";
// Only the outer part is given here. Each test appends " over <code> <domain> '<message>'" for the
// cause it expects.
const std::string kFailedExtraction =
    "failed 6002 com.ovrix.image_tracker 'The associated image target collection failed extraction'";

// Same comparison as in the reports test: text shorter than the prefix never matches.
bool startsWith(const std::string& text, const std::string& prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

using ImageTrackerSourcesTest = ImageTrackerFixture;

TEST_F(ImageTrackerSourcesTest, ConstructionCopiesTheConfigurationForEitherSourceAndRegistersNowhere) {
    struct Case {
        bool cloud;
        bool configured;
        unsigned int distance;
        float rotation;
        float translation;
        int maximum;
        TrackerEfficiencyMode mode;
    };
    // Each source kind is run once with default values (10, 1.0, 0.01, 1, HighAccuracy) and once
    // with configured ones. The configured values must replace every default.
    const Case cases[] = {
        {false, false, 10, 1.0f, 0.01f, 1, TrackerEfficiencyMode::HighAccuracy},
        {false, true, 25, 2.5f, 0.05f, 3, TrackerEfficiencyMode::EnergySaving},
        {true, false, 10, 1.0f, 0.01f, 1, TrackerEfficiencyMode::HighAccuracy},
        {true, true, 25, 2.5f, 0.05f, 3, TrackerEfficiencyMode::EnergySaving},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.cloud ? "cloud" : "resource") + (c.configured ? ", configured" : ""));
        log.take();  // the last case's tracker reported its end
        const auto settings = configuration();
        // Extended targets and physical heights are set in all four cases, so both source kinds
        // must copy them.
        settings->setExtendedTargets({"A"});
        settings->setPhysicalTargetImageHeights({{"A", ovrix::sdk::Unit<int>::Millimeter(250)}});
        if (c.configured) {
            settings->setDistanceChangedThreshold(25);
            settings->setRotationChangedThreshold(2.5f);
            settings->setTranslationChangedThreshold(0.05f);
            settings->setMaximumNumberOfConcurrentlyTrackableTargets(3);
            settings->setTrackerEfficiencyMode(TrackerEfficiencyMode::EnergySaving);
        }
        // Exactly one of the two sources is non-null per case. The getters below check that the
        // other one stays null.
        const auto resource = c.cloud ? nullptr : localResource("construction");
        const auto service = c.cloud ? cloudService() : nullptr;
        const auto tracker = c.cloud ? std::make_unique<ImageTrackerInternal>(service, settings, observer)
                                     : std::make_unique<ImageTrackerInternal>(resource, settings, observer);

        ImageTrackerInternalParameter& parameters = tracker->getParameters();
        EXPECT_EQ(parameters.getOnDistanceChangedThreshold(), c.distance);
        // Exact float comparison holds because the tracker keeps the configured value unchanged.
        EXPECT_EQ(parameters.getOnRotationChangedThreshold(), c.rotation);
        EXPECT_EQ(parameters.getOnTranslationChangedThreshold(), c.translation);
        EXPECT_EQ(tracker->maximumNumberOfConcurrentlyTrackableTargets(), c.maximum);
        EXPECT_EQ(tracker->getTrackerEfficiencyMode(), c.mode);
        EXPECT_TRUE(tracker->isExtendedTrackingActive());
        EXPECT_EQ(parameters.getExtendedTargets(), std::set<std::string>{"A"});
        ASSERT_TRUE(tracker->getPhysicalHeightForTargetImage("A").has_value());
        EXPECT_EQ(tracker->getPhysicalHeightForTargetImage("A")->getValue(), 250);
        EXPECT_FALSE(tracker->getPhysicalHeightForTargetImage("B").has_value());
        EXPECT_EQ(tracker->getIdentifier(), "ImageTracker");
        EXPECT_EQ(tracker->getCVEngineIdentifier(), "com.ovrix.paviskir_image_tracking_module");
        EXPECT_TRUE(tracker->isEnabled());
        EXPECT_EQ(tracker->getTargetCollectionResource(), resource);
        EXPECT_EQ(tracker->getCloudRecognitionService(), service);
        // Inert until the module pairs with it: nothing loads and nobody is told.
        if (resource) {
            EXPECT_EQ(resource->getLoadState(), LoadState::NotLoaded);
        } else {
            // The service stays at load state 0, the same value the cloud-pairing test asserts
            // before pairing.
            EXPECT_EQ(service->getLoadState(), 0);
        }
        EXPECT_EQ(log.take(), Events{});
    }
}

TEST_F(ImageTrackerSourcesTest, PairingRegistersWithTheResourceAndLoadsItWhenItHasNotStarted) {
    struct Case {
        const char* name;
        std::function<std::shared_ptr<TargetCollectionResourceInternal>()> make;
        LoadState state;
        std::int32_t trackerLoadState;
    };
    // Three starting points: already loaded, not yet loaded (loaded by the pairing), and failed.
    // Only the failed case leaves the tracker in the failed load state.
    const Case cases[] = {
        {"loaded", [this] { return loadedResource("loaded"); }, LoadState::Loaded, 0},
        {"new", [this] { return localResource("new"); }, LoadState::Loaded, 0},
        {"failed",
         [this] {
             // A path with no scheme makes the load fail. The load is started without a callback.
             auto failed = std::make_shared<TargetCollectionResourceInternal>(manager(), "no-scheme");
             failed->load(nullptr);
             return failed;
         },
         LoadState::Failed, BaseTracker::kLoadStateFailed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.take();  // the last case's tracker reported its end
        const std::shared_ptr<TargetCollectionResourceInternal> resource = c.make();
        const bool loadedBefore = resource->getLoadState() == LoadState::Loaded;
        const auto tracker = std::make_unique<ImageTrackerInternal>(resource, configuration(), observer);
        tracker->setHandlers(module.handlers());
        // A failed resource is reported once as a load failure wrapping its own error, and no
        // dataset is created.
        if (c.state == LoadState::Failed) {
            const Events events = log.take();
            ASSERT_EQ(events.size(), 1u);
            EXPECT_TRUE(startsWith(events[0], kFailedToLoad)) << events[0];
        } else {
            // The module is asked to create a dataset from the resource's local file, named after
            // the case inside the test directory.
            const std::string created = "createDataset " + _dir.file(std::string(c.name) + ".oxc");
            // A loaded resource answers from inside the registration, without a new fetch.
            if (!loadedBefore) {
                // A fetch that has not finished yet is asynchronous, so the test waits for its
                // createDataset before draining the log.
                ASSERT_TRUE(log.waitFor(created));
            }
            EXPECT_EQ(log.take(), Events{created});
        }
        EXPECT_EQ(resource->getLoadState(), c.state);
        EXPECT_EQ(tracker->getLoadState(), c.trackerLoadState);
        // Drains the pending dataset completions so the next case starts with none left over. An
        // empty function ends the loop.
        while (module.takeCompletion()) {
        }
    }
}

TEST_F(ImageTrackerSourcesTest, DatasetCreationCompletionsReportTheirOutcomeWhileTheTrackerLives) {
    const auto resource = loadedResource("completions");
    auto tracker = std::make_unique<ImageTrackerInternal>(resource, configuration(), observer);
    tracker->setHandlers(module.handlers());
    const std::string created = "createDataset " + resource->getLocalFilePath();
    // Completing the dataset creation successfully reports "finished" and switches the dataset on.
    // createDataset was already logged when the tracker was paired.
    module.takeCompletion()(CallStatus::Success());
    EXPECT_EQ(log.take(), (Events{created, "finished", "datasetState on"}));

    // Each initialized notice asks the module for a new dataset. The module's failure is then
    // reported as an extraction failure wrapping the module's error.
    tracker->targetCollectionResourceInitialized(*resource);
    module.takeCompletion()(CallStatus::Failure(Error(7, "com.test", "no dataset")));
    EXPECT_EQ(log.take(), (Events{created, kFailedExtraction + " over 7 com.test 'no dataset'"}));
    EXPECT_EQ(tracker->getLoadState(), BaseTracker::kLoadStateInitial) << "the extraction failure keeps the state";

    tracker->targetCollectionResourceInitialized(*resource);
    // The completion is kept while the tracker is destroyed. Its later calls must find no tracker
    // to report to.
    const std::function<void(CallStatus)> late = module.takeCompletion();
    tracker.reset();
    // Drops the reports made by the destruction itself.
    log.take();
    late(CallStatus::Success());
    late(CallStatus::Failure(Error(7, "com.test", "no dataset")));
    EXPECT_EQ(log.take(), Events{}) << "a completion after the tracker's end reaches nothing";
}

TEST_F(ImageTrackerSourcesTest, PairingWithACloudServiceThatHasNotLoadedStartsItsInitialization) {
    const auto service = cloudService();
    ASSERT_EQ(service->getLoadState(), 0);
    ImageTrackerInternal tracker(service, configuration(), observer);
    tracker.setHandlers(module.handlers());
    // Pairing starts the service's initialization, which moves its load state from 0 to 1.
    EXPECT_EQ(service->getLoadState(), 1);
    EXPECT_EQ(tracker.getTargetCollectionResource(), nullptr);

    // Sends the initialized notice through the service's observer list. This reaches the tracker
    // only because pairing registered it there.
    service->iterateObservers([&](CloudRecognitionServiceInternalObservable* listed) {
        listed->cloudRecognitionServiceInitialized(*service);
    });
    EXPECT_EQ(log.take(), Events{"cloudInitialized"});
    // The failure message becomes the message of error 6003, and the tracker's load state becomes
    // failed.
    tracker.cloudRecognitionServiceFailed(*service, "m");
    EXPECT_EQ(log.take(), Events{"failed 6003 com.ovrix.image_tracker 'm'"});
    EXPECT_EQ(tracker.getLoadState(), BaseTracker::kLoadStateFailed);
    // cloudService() was given no solver, so the tracker has no conflict-solution handler to
    // expose.
    EXPECT_FALSE(tracker.getCloudRecognitionServiceConflictSolutionHandler());
}

TEST_F(ImageTrackerSourcesTest, ACloudRecognizedTargetGoesToTheModuleAndItsConflictIsSolved) {
    // Outlives the loop, so the last case's solve can be called after its notice has ended.
    std::function<void(std::shared_ptr<TargetInformations>)> stored;
    struct Case {
        const char* name;
        std::function<RecordingImageModule::StreamResult()> result;
        Solver solver;
        Events expected;
    };
    const Error buildError(7, "com.test", "no dataset");
    const Error loadError(8, "com.test", "no load");
    const auto logChoice = [this](const std::shared_ptr<TargetInformations>& current,
                                  const std::shared_ptr<TargetInformations>& recognized) {
        log.add("solver " + current->getName() + " " + recognized->getName());
    };
    // Cases, traced: with no conflict, the stream call is followed by "finished". A conflict with
    // no solver keeps the loaded target ("solve current"). A solver that picks the recognized
    // target logs its choice, then "solve recognized". A build error is wrapped as extraction
    // failure 7. A conflict whose chosen collection fails to load is wrapped as 8. A solver that
    // keeps solve for later still ends with "finished".
    const Case cases[] = {
        {"no conflict", nullptr, nullptr, {"createFromStream T", "finished"}},
        {"conflict, no solver: the loaded target stays",
         [this] { return RecordingImageModule::StreamResult::SuccessCallValue(module.conflict()); },
         nullptr,
         {"createFromStream T", "solve current", "finished"}},
        {"conflict, the app's solver picks the recognized target",
         [this] { return RecordingImageModule::StreamResult::SuccessCallValue(module.conflict()); },
         [&](std::shared_ptr<TargetInformations> current, std::shared_ptr<TargetInformations> recognized,
             std::function<void(std::shared_ptr<TargetInformations>)> solve) {
             logChoice(current, recognized);
             solve(recognized);
         },
         {"createFromStream T", "solver current recognized", "solve recognized", "finished"}},
        {"the dataset cannot be built",
         [&] { return RecordingImageModule::StreamResult::FailureCallValue(buildError); },
         nullptr,
         {"createFromStream T", kFailedExtraction + " over 7 com.test 'no dataset'"}},
        {"the chosen collection does not load",
         [&] {
             return RecordingImageModule::StreamResult::SuccessCallValue(
                 module.conflict(CallStatus::Failure(loadError)));
         },
         nullptr,
         {"createFromStream T", "solve current", kFailedExtraction + " over 8 com.test 'no load'"}},
        {"the app keeps solve for later",
         [this] { return RecordingImageModule::StreamResult::SuccessCallValue(module.conflict()); },
         [&](std::shared_ptr<TargetInformations> current, std::shared_ptr<TargetInformations> recognized,
             std::function<void(std::shared_ptr<TargetInformations>)> solve) {
             logChoice(current, recognized);
             stored = std::move(solve);
         },
         {"createFromStream T", "solver current recognized", "finished"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.take();  // the last case's tracker reported its end
        // Sets the module's answer to the stream call for this case. A null result leaves the
        // module's own answer in place.
        module.streamResult = c.result;
        const auto service = cloudService(c.solver);
        ImageTrackerInternal tracker(service, configuration(), observer);
        tracker.setHandlers(module.handlers());
        // Delivers one recognized-target notice, which makes the module log "createFromStream T".
        deliver(*service);
        EXPECT_EQ(log.take(), c.expected);
        // No outcome here, including the failures, changes the tracker's load state from initial.
        EXPECT_EQ(tracker.getLoadState(), BaseTracker::kLoadStateInitial);
    }
    ASSERT_TRUE(stored);
    log.take();
    stored(std::make_shared<TargetInformationsInternal>("recognized", 90, 120));
    EXPECT_EQ(log.take(), Events{}) << "solve acts only during its notice";
}

TEST_F(ImageTrackerSourcesTest, DestructionReportsTheTrackedTargetsLostAndCancelsAndLeavesALoadingResource) {
    // A "/hold" path keeps the reply pending, so the resource is still loading while the tracker
    // exists.
    startServer();
    const auto resource = std::make_shared<TargetCollectionResourceInternal>(manager(), url("/hold/tracker?bytes=64"));
    auto tracker = std::make_unique<ImageTrackerInternal>(resource, configuration(), observer);
    tracker->setHandlers(module.handlers());
    // Waiting for the request to arrive guarantees the tracker is destroyed mid-load.
    ASSERT_TRUE(server().waitForRequests("GET", "/hold/tracker", 1));
    EXPECT_TRUE(resource->isLoading());
    // Two ticks make A a tracked target, which the destruction must then report lost.
    tick(*tracker, imageState(1, {targetState("A", 1)}));
    tick(*tracker, imageState(2, {targetState("A", 1)}));
    log.take();

    tracker.reset();
    // Destruction reports a begin and the loss, but no dataset switch-off and no forceDisabled.
    EXPECT_EQ(log.take(), (Events{"begin -1", "lost A"}));
    EXPECT_EQ(resource->getLoadState(), LoadState::Cancelled);
    // Cancelling the load aborts the request on the server side as well.
    ASSERT_TRUE(server().waitForAbort("/hold/tracker"));
    // Releases the held reply so the reload below can finish.
    server().release("tracker");
    // Loaded again, the resource tells no one: the tracker left its observers.
    resource->load([this](bool success, std::unique_ptr<Error>) { log.add(success ? "loaded" : "not loaded"); });
    // The reload is asynchronous. Only the load callback logs, with no createDataset, which shows
    // the tracker no longer observes the resource.
    ASSERT_TRUE(log.waitFor("loaded"));
    EXPECT_EQ(log.take(), Events{"loaded"});
}

TEST_F(ImageTrackerSourcesTest, ReplacingTheResourceLeavesTheOldOneBeforeLettingItGo) {
    std::shared_ptr<TargetCollectionResourceInternal> first = loadedResource("first");
    const std::shared_ptr<TargetCollectionResourceInternal> second = loadedResource("second");
    ImageTrackerInternal tracker(first, configuration(), observer);
    tracker.setHandlers(module.handlers());
    first.reset();  // the tracker holds it alone now
    log.take();

    // The first resource goes here; had the tracker still observed it, its end would destroy the
    // dataset and let the second resource go.
    tracker.setTargetCollectionResource(second);
    // The first resource is released with no destroyDataset reported. Only the second resource's
    // dataset is created.
    EXPECT_EQ(log.take(), Events{"createDataset " + second->getLocalFilePath()});
    EXPECT_EQ(tracker.getTargetCollectionResource(), second);

    // The destroyed notice destroys the dataset and clears the tracker's resource.
    tracker.targetCollectionResourceDestroyed();
    EXPECT_EQ(log.take(), Events{"destroyDataset"});
    EXPECT_EQ(tracker.getTargetCollectionResource(), nullptr);
}

TEST_F(ImageTrackerSourcesTest, WithoutHandlersNothingReachesTheModuleButDisablingStillReports) {
    const auto resource = loadedResource("unpaired");
    // Never paired, so notices have no module to reach.
    ImageTrackerInternal fromResource(resource, configuration(), observer);
    fromResource.targetCollectionResourceInitialized(*resource);
    fromResource.targetCollectionResourceDestroyed();
    EXPECT_EQ(fromResource.getTargetCollectionResource(), nullptr);

    const auto service = cloudService([this](std::shared_ptr<TargetInformations>, std::shared_ptr<TargetInformations>,
                                             std::function<void(std::shared_ptr<TargetInformations>)>) {
        log.add("solver");
    });
    ImageTrackerInternal fromCloud(service, configuration(), observer);
    // Registered by hand, because without pairing the tracker is not an observer of the service.
    service->addObserver(fromCloud);
    fromCloud.cloudRecognitionServiceInitialized(*service);
    // The solver is never asked, because without handlers the notice reaches no module.
    deliver(*service);
    fromCloud.stopExtendedTracking();
    EXPECT_EQ(log.take(), Events{});

    // Ticks still report to the observer; these reports are discarded.
    tick(fromCloud, imageState(1, {targetState("A", 1)}));
    log.take();
    fromCloud.setEnabled(false);
    // A was only recognized, never tracked, yet it is still reported lost. No "datasetState off"
    // appears because there is no module.
    EXPECT_EQ(log.take(), (Events{"begin -1", "lost A", "forceDisabled"}));
    EXPECT_FALSE(fromCloud.isEnabled());
}

}  // namespace
}  // namespace ovrix::universal_sdk::test
