#pragma once

// What instant tracker tests are built of: configurations, trackers paired with a recording
// module, resources over local files and one whose URL has no scheme, and the log that the
// recording observer and module write to.

#include "sdk/tracking/collections/TargetCollectionResourceInternal.h"
#include "sdk/tracking/state/InstantState.h"
#include "sdk/tracking/trackers/InstantTrackerConfigurationInternal.h"
#include "sdk/tracking/trackers/InstantTrackerInternal.h"
#include "tests/sdk/runtime/resources/support/ResourceManagerFixture.h"
#include "tests/sdk/tracking/support/InstantTrackerRecorders.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk::test {

class InstantTrackerFixture : public ResourceManagerFixture {
protected:
    static constexpr const char* kEngineIdentifier = "com.ovrix.paviskir_instant_tracking_module";

    // The loader thread may still be returning from an answer: it goes before the log.
    void TearDown() override { _manager.reset(); }

    static std::shared_ptr<InstantTrackerConfigurationInternal> configuration() {
        return std::make_shared<InstantTrackerConfigurationInternal>(
            ovrix::sdk::Enabled::On, ovrix::sdk::OnLoadedTriggerState::On, ovrix::sdk::OnErrorTriggerState::On,
            ovrix::sdk::OnDisabledTriggerState::On, ovrix::sdk::ImageRecognitionRangeExtension::On,
            InstantTrackerConfigurationInternal::OnStateChangedTriggerState::On);
    }

    std::unique_ptr<InstantTrackerInternal> tracker(
        std::shared_ptr<InstantTrackerConfigurationInternal> settings = configuration()) {
        return std::make_unique<InstantTrackerInternal>(kEngineIdentifier, std::move(settings), observer);
    }

    // Paired with the recording module, which has answered the request for the current state.
    std::unique_ptr<InstantTrackerInternal> pairedTracker(
        std::shared_ptr<InstantTrackerConfigurationInternal> settings = configuration()) {
        std::unique_ptr<InstantTrackerInternal> made = tracker(std::move(settings));
        made->setHandlers(module.handlers());
        completeStateChange();
        log.take();
        return made;
    }

    // A paired tracker in Tracking.
    std::unique_ptr<InstantTrackerInternal> trackingTracker() {
        std::unique_ptr<InstantTrackerInternal> made = pairedTracker();
        made->setActiveInstantTrackingState(ovrix::sdk::InstantTrackingState::Tracking);
        completeStateChange();
        log.take();
        return made;
    }

    // Answers the oldest held state change with `status`.
    void completeStateChange(ovrix::sdk::CallStatus status = ovrix::sdk::CallStatus::Success()) {
        const RecordingInstantModule::StateAnswer answer = module.takeStateChange();
        ASSERT_TRUE(answer) << "no state change was requested";
        answer(std::move(status));
    }

    // A resource over a local file "<name>.oxo" of its own, not loaded.
    std::shared_ptr<TargetCollectionResourceInternal> localResource(const std::string& name) {
        const std::string path = _dir.file(name + ".oxo");
        ovrix::test::writeFile(path, "0123456789abcdef");
        return std::make_shared<TargetCollectionResourceInternal>(manager(), "file://" + path);
    }

    std::shared_ptr<TargetCollectionResourceInternal> loadedResource(const std::string& name) {
        std::shared_ptr<TargetCollectionResourceInternal> resource = localResource(name);
        resource->load([this](bool success, std::unique_ptr<ovrix::sdk::Error>) {
            log.add(success ? "fetched" : "not fetched");
        });
        EXPECT_TRUE(log.waitFor("fetched"));
        log.take();
        return resource;
    }

    // Failed at once, inside its load: its URL has no scheme.
    std::shared_ptr<TargetCollectionResourceInternal> failedResource() {
        auto resource = std::make_shared<TargetCollectionResourceInternal>(manager(), "no-scheme");
        resource->load(nullptr);
        EXPECT_EQ(resource->getLoadState(), TargetCollectionResourceInternal::Failed);
        return resource;
    }

    // Load callbacks that log "loaded <path>" and "loadFailed failed ...".
    std::function<void(const std::string&)> loadSuccess() {
        return [this](const std::string& path) { log.add("loaded " + path); };
    }
    std::function<void(const ovrix::sdk::Error&)> loadError() {
        return [this](const ovrix::sdk::Error& error) { log.add("loadFailed " + describeFailure(error)); };
    }

    TrackerEventLog log;
    std::shared_ptr<RecordingInstantTrackerObserver> observer = std::make_shared<RecordingInstantTrackerObserver>(log);
    RecordingInstantModule module{log};
};

}  // namespace ovrix::universal_sdk::test
