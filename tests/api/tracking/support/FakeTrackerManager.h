/*
 * Gives tests a tracker manager whose create calls hand back fake trackers, resources and cloud
 * services. It keeps what each call was given in public fields, which are mutable because the
 * overridden factories are const, so a test can set `refusal` first and read the fields
 * afterwards. The image, object and instant factories each run the caller's configure function on
 * a short-lived configuration object first, and only then check `refusal`, so a refused call still
 * leaves what it configured. Most setters of the nested configuration classes do nothing; the ones
 * that record feed `imageMaximum` and `serverURLs`.
 */
#pragma once

// A tracker manager of the SDK that makes fake trackers, runs every configure function at once
// on a recording configuration, refuses what the test asks it to, and keeps every observer it
// was given (as the SDK's trackers do).

#include "common/core/CallStatus.h"
#include "common/core/CallValue.h"
#include "sdk/tracking/ImageTrackerConfiguration.h"
#include "sdk/tracking/ObjectTrackerConfiguration.h"
#include "sdk/tracking/TrackerManager.h"
#include "sdk/tracking/cloud/CloudRecognitionService.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceConfiguration.h"
#include "sdk/tracking/collections/TargetCollectionResource.h"
#include "tests/api/tracking/support/InstantTrackingFakes.h"
#include "tests/api/tracking/support/TrackingFakes.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ovrix::api::test {

class FakeTrackerManager : public ovrix::sdk::TrackerManager {
public:
    // A target collection resource that only remembers its URL; load never calls its completion,
    // and loading is always reported as finished.
    class Resource : public ovrix::sdk::TargetCollectionResource {
    public:
        explicit Resource(std::string url) : _url(std::move(url)) {}
        const std::string& getURL() const override { return _url; }
        void load(LoadCompletion) override {}
        bool isLoading() const override { return false; }
        void cancelLoading() override {}

    private:
        std::string _url;
    };

    // Keeps the three strings it was made with and reports itself neither loaded nor initialized
    // whatever load answered; its recognition calls do nothing and call no handler.
    class Service : public ovrix::sdk::CloudRecognitionService {
    public:
        Service(std::string token, std::string group, std::string collection)
            : _token(std::move(token)), _group(std::move(group)), _collection(std::move(collection)) {}
        const std::string& getToken() const override { return _token; }
        const std::string& getGroupId() const override { return _group; }
        const std::string& getTargetCollectionId() const override { return _collection; }
        bool isLoaded() const override { return false; }
        bool isInitialized() const override { return false; }
        // Refuses an empty group as the SDK's service does.
        void load(LoadCompletion completion) override {
            // The completion runs synchronously inside load. An empty group gives false with an
            // error of code 1, and any other group gives true with no error.
            if (_group.empty()) {
                completion(false, std::make_unique<ovrix::sdk::Error>(1, "com.ovrix.cloud", "no group", nullptr, true));
            } else {
                completion(true, nullptr);
            }
        }
        void recognize(ResponseHandler) override {}
        void startContinuousRecognitionWithInterval(std::chrono::milliseconds, InterruptionHandler,
                                                    ResponseHandler) override {}
        bool isContinuousRecognitionRunning() const override { return false; }
        void stopContinuousRecognition() override {}

    private:
        std::string _token;
        std::string _group;
        std::string _collection;
    };

    // Appends each server URL to the vector it refers to, so it must not outlive that vector;
    // createCloudRecognitionService makes it on the stack for the configure call only.
    class CloudConfiguration : public ovrix::sdk::CloudRecognitionServiceConfiguration {
    public:
        explicit CloudConfiguration(std::vector<std::string>& urls) : _urls(urls) {}
        void setCloudRecognitionServerURL(const std::string& url) override { _urls.push_back(url); }
        void setTargetConflictSolver(TargetConflictSolver) override {}

    private:
        std::vector<std::string>& _urls;
    };

    // Records only the maximum number of concurrently trackable targets, which starts at 0, so a
    // configure function that never sets it leaves 0.
    class ImageConfiguration : public ovrix::sdk::ImageTrackerConfiguration {
    public:
        void setMaximumNumberOfConcurrentlyTrackableTargets(int value) override { maximum = value; }
        void setExtendedTargets(const std::set<std::string>&) override {}
        void setPhysicalTargetImageHeights(const std::unordered_map<std::string, ovrix::sdk::Unit<int>::Millimeter>&) override {}
        void setTrackerEfficiencyMode(ovrix::sdk::TrackerEfficiencyMode) override {}
        void setImageRecognitionRangeExtension(ovrix::sdk::ImageRecognitionRangeExtension) override {}
        void setDistanceChangedThreshold(unsigned int) override {}
        void setRotationChangedThreshold(float) override {}
        void setTranslationChangedThreshold(float) override {}
        int maximum = 0;
    };

    class ObjectConfiguration : public ovrix::sdk::ObjectTrackerConfiguration {
    public:
        void setExtendedTargets(const std::set<std::string>&) override {}
        void setTrackerEfficiencyMode(ovrix::sdk::TrackerEfficiencyMode) override {}
        void setMaximumNumberOfConcurrentlyTrackableTargets(int value) override { maximum = value; }
        int maximum = 0;
    };

    void isPlatformAssistedTrackingAvailable(std::function<void(ovrix::sdk::TesselAvailability)>) const override {}
    // Always succeeds; the resource carries the URL unchanged, including an empty one.
    ovrix::sdk::CallValue<std::shared_ptr<ovrix::sdk::TargetCollectionResource>> createTargetCollectionResource(
        const std::string& url) const override {
        return {std::make_shared<Resource>(url), ovrix::sdk::CallStatus::Success()};
    }
    ovrix::sdk::CallValue<std::shared_ptr<ovrix::sdk::CloudRecognitionService>> createCloudRecognitionService(
        const std::string& token, const std::string& groupId, const std::string& targetCollectionId,
        std::function<void(ovrix::sdk::CloudRecognitionServiceConfiguration&)> configure) const override {
        // Clearing first means serverURLs holds only the latest call's URLs. Two
        // setCloudRecognitionServerURL calls inside configure give two entries, and a later call
        // with no configure leaves it empty.
        serverURLs.clear();
        // configured is false only when configure is empty, which is also the only case where no
        // configuration object is made.
        configured = static_cast<bool>(configure);
        if (configure) {
            CloudConfiguration configuration(serverURLs);
            configure(configuration);
        }
        // refusal is not consulted here, so this call always succeeds. A service with an empty
        // group is still returned, and only its own load reports the problem.
        return {std::make_shared<Service>(token, groupId, targetCollectionId), ovrix::sdk::CallStatus::Success()};
    }
    ovrix::sdk::CallValue<std::shared_ptr<ovrix::sdk::ImageTracker>> createImageTracker(
        std::shared_ptr<ovrix::sdk::TargetCollectionResource>, std::shared_ptr<ovrix::sdk::ImageTrackerObserver> observer,
        std::function<void(ovrix::sdk::ImageTrackerConfiguration&)> configure) const override {
        // Both image overloads ignore what the tracker would track and share makeImageTracker, so
        // the recorded fields look the same for the resource path and the cloud path.
        return makeImageTracker(std::move(observer), std::move(configure));
    }
    ovrix::sdk::CallValue<std::shared_ptr<ovrix::sdk::ImageTracker>> createImageTracker(
        std::shared_ptr<ovrix::sdk::CloudRecognitionService>, std::shared_ptr<ovrix::sdk::ImageTrackerObserver> observer,
        std::function<void(ovrix::sdk::ImageTrackerConfiguration&)> configure) const override {
        return makeImageTracker(std::move(observer), std::move(configure));
    }
    ovrix::sdk::CallValue<std::shared_ptr<ovrix::sdk::InstantTracker>> createInstantTracker(
        std::shared_ptr<ovrix::sdk::InstantTrackerObserver> observer,
        std::function<void(ovrix::sdk::InstantTrackerConfiguration&)> configure) const override {
        // Reset to a fresh recorder on each call, so instantConfiguration.calls holds only the
        // lines of the latest configure. configure must be set, because it is called unchecked.
        instantConfiguration = FakeInstantTrackerConfiguration();
        configure(instantConfiguration);
        // Checked after configure, so a refused call keeps its configuration lines; only a
        // successful call keeps the observer.
        if (refusal) {
            return ovrix::sdk::CallValue<std::shared_ptr<ovrix::sdk::InstantTracker>>::FailureCallValue(*refusal);
        }
        instantObservers.push_back(std::move(observer));
        return {std::make_shared<FakeInstantTracker>(), ovrix::sdk::CallStatus::Success()};
    }
    ovrix::sdk::CallValue<std::shared_ptr<ovrix::sdk::ObjectTracker>> createObjectTracker(
        std::shared_ptr<ovrix::sdk::TargetCollectionResource>, std::shared_ptr<ovrix::sdk::ObjectTrackerObserver> observer,
        std::function<void(ovrix::sdk::ObjectTrackerConfiguration&)> configure) const override {
        ObjectConfiguration configuration;
        // configure must be set here too; refusal then applies as it does for instant trackers.
        configure(configuration);
        if (refusal) {
            return ovrix::sdk::CallValue<std::shared_ptr<ovrix::sdk::ObjectTracker>>::FailureCallValue(*refusal);
        }
        objectObservers.push_back(std::move(observer));
        return {std::make_shared<FakeObjectTracker>(), ovrix::sdk::CallStatus::Success()};
    }
    ovrix::sdk::CallValue<std::shared_ptr<ovrix::sdk::ARBridge>> createARBridge(
        std::shared_ptr<ovrix::sdk::ARBridgeObserver>, std::function<void(ovrix::sdk::ARBridgeConfiguration&)>) const override {
        return {};
    }
    // Calling this aborts the test process, so a test must not reach it.
    ovrix::sdk::RecognizedTargetsBucket& getRecognizedTargetsBucket() const override { std::abort(); }
    ovrix::sdk::CallStatus setCustomTrackerConfiguration(const std::string& configuration) const override {
        // Only the exact text "{}" is refused, with code 1; any other string succeeds, including
        // an empty or malformed one.
        if (configuration == "{}") {
            return ovrix::sdk::CallStatus::Failure(
                ovrix::sdk::Error(1, "com.ovrix.tracker_manager", "Not a tracker configuration", nullptr, true));
        }
        return ovrix::sdk::CallStatus::Success();
    }

    // When set, every image, object and instant tracker creation returns a failure carrying this
    // error; resources and cloud services are unaffected.
    std::optional<ovrix::sdk::Error> refusal;
    mutable std::vector<std::string> serverURLs;
    mutable bool configured = false;
    mutable int imageMaximum = 0;
    mutable FakeInstantTrackerConfiguration instantConfiguration;
    // Each successful creation appends its observer in order, so a test can pick the n-th observer
    // and call into it; the shared pointers keep every observer alive as long as the manager.
    mutable std::vector<std::shared_ptr<ovrix::sdk::ImageTrackerObserver>> imageObservers;
    mutable std::vector<std::shared_ptr<ovrix::sdk::ObjectTrackerObserver>> objectObservers;
    mutable std::vector<std::shared_ptr<ovrix::sdk::InstantTrackerObserver>> instantObservers;

private:
    ovrix::sdk::CallValue<std::shared_ptr<ovrix::sdk::ImageTracker>> makeImageTracker(
        std::shared_ptr<ovrix::sdk::ImageTrackerObserver> observer,
        std::function<void(ovrix::sdk::ImageTrackerConfiguration&)> configure) const {
        ImageConfiguration configuration;
        configure(configuration);
        // Copied before the refusal check, so imageMaximum also reflects a refused call, and it is
        // 0 if configure never set it.
        imageMaximum = configuration.maximum;
        if (refusal) {
            return ovrix::sdk::CallValue<std::shared_ptr<ovrix::sdk::ImageTracker>>::FailureCallValue(*refusal);
        }
        imageObservers.push_back(std::move(observer));
        return {std::make_shared<FakeImageTracker>(), ovrix::sdk::CallStatus::Success()};
    }
};

}  // namespace ovrix::api::test
