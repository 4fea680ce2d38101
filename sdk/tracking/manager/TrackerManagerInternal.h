#pragma once

#include "common/core/Error.h"
#include "sdk/runtime/platform/TesselAvailability.h"
#include "sdk/tracking/TrackerManager.h"
#include "sdk/tracking/manager/TrackerManagerState.h"

#include <memory>
#include <string>

namespace ovrix::sdk {
class Plugin;
}

namespace ovrix::universal_sdk {

class ARBridgeConfigurationInternal;
class ARBridgeInternal;
class BaseTracker;
class CloudRecognitionServiceInternal;
class ImageTrackerConfigurationInternal;
class ImageTrackerInternal;
class InstantTrackerConfigurationInternal;
class InstantTrackerInternal;
class ObjectTrackerConfigurationInternal;
class ObjectTrackerInternal;
class ResourceManager;
class SDKInterface;
class ServiceManager;
class TargetCollectionResourceInternal;

// The tracker manager of an SDK object. A tracker's creation registers the ComputerVision
// service when it is missing, adds the plug-in that runs the tracker (the engine plug-in
// "com.ovrix.paviskir", or for a platform-assisted instant tracker the platform's plug-in) and
// hands the tracker to the computer-vision service, which pairs it with its tracking module;
// a tracker no module answers for is not made (the service's error). The deleter on every
// tracker and bridge undoes that: the last image, object or instant tracker unregisters the
// ComputerVision service, the last user of the platform plug-in removes it when this manager
// added it. The engine plug-in stays for the SDK's life.
//
// Destruction touches no service or plug-in (the SDK object tears those down); it waits for the
// releases of trackers and bridges still running on other threads (they use the manager, its
// services and plug-ins to the end). Trackers and bridges released afterwards print one warning
// line on standard output and are freed.
//
// Threads: see TrackerManager. The counters sit in the state shared with the deleters, under
// its lock. A tracker released from inside one of its own callbacks goes once the call that
// reached the callback has returned (DeferredRelease): inside the update tick, when the tick
// ends.
class TrackerManagerInternal : public ovrix::sdk::TrackerManager {
public:
    enum ErrorCode : int {
        ARBridgeNotCreated = 1006,
        AdditionalInstantTracker = 1007,
        AdditionalARBridge = 1008,
        ARBridgeBesidePlatformAssistedInstantTracker = 1009,
        PlatformAssistedInstantTrackerBesideARBridge = 1010,
    };

    static constexpr const char* kEngineIdentifier = "com.ovrix.paviskir";
    static constexpr const char* kEngineInstantIdentifier = "com.ovrix.paviskir_instant_tracking_module";
    static constexpr const char* kPlatformInstantIdentifier = "com.ovrix.tessel";
    static constexpr const char* kARKitIdentifier = "com.ovrix.arkit";
    static constexpr const char* kARCoreIdentifier = "com.ovrix.arcore";

    // Both outlive the manager.
    TrackerManagerInternal(SDKInterface& sdk, ResourceManager& resourceManager);
    ~TrackerManagerInternal() override;
    TrackerManagerInternal(const TrackerManagerInternal&) = delete;
    TrackerManagerInternal& operator=(const TrackerManagerInternal&) = delete;

    // ovrix::sdk::TrackerManager.
    void isPlatformAssistedTrackingAvailable(
        std::function<void(ovrix::sdk::TesselAvailability)> handler) const override;
    ovrix::sdk::CallValue<std::shared_ptr<ovrix::sdk::TargetCollectionResource>> createTargetCollectionResource(
        const std::string& url) const override;
    ovrix::sdk::CallValue<std::shared_ptr<ovrix::sdk::CloudRecognitionService>> createCloudRecognitionService(
        const std::string& token, const std::string& groupId, const std::string& targetCollectionId,
        std::function<void(ovrix::sdk::CloudRecognitionServiceConfiguration&)> configure) const override;
    ovrix::sdk::CallValue<std::shared_ptr<ovrix::sdk::ImageTracker>> createImageTracker(
        std::shared_ptr<ovrix::sdk::TargetCollectionResource> resource,
        std::shared_ptr<ovrix::sdk::ImageTrackerObserver> observer,
        std::function<void(ovrix::sdk::ImageTrackerConfiguration&)> configure) const override;
    ovrix::sdk::CallValue<std::shared_ptr<ovrix::sdk::ImageTracker>> createImageTracker(
        std::shared_ptr<ovrix::sdk::CloudRecognitionService> cloudRecognitionService,
        std::shared_ptr<ovrix::sdk::ImageTrackerObserver> observer,
        std::function<void(ovrix::sdk::ImageTrackerConfiguration&)> configure) const override;
    ovrix::sdk::CallValue<std::shared_ptr<ovrix::sdk::InstantTracker>> createInstantTracker(
        std::shared_ptr<ovrix::sdk::InstantTrackerObserver> observer,
        std::function<void(ovrix::sdk::InstantTrackerConfiguration&)> configure) const override;
    ovrix::sdk::CallValue<std::shared_ptr<ovrix::sdk::ObjectTracker>> createObjectTracker(
        std::shared_ptr<ovrix::sdk::TargetCollectionResource> resource,
        std::shared_ptr<ovrix::sdk::ObjectTrackerObserver> observer,
        std::function<void(ovrix::sdk::ObjectTrackerConfiguration&)> configure) const override;
    ovrix::sdk::CallValue<std::shared_ptr<ovrix::sdk::ARBridge>> createARBridge(
        std::shared_ptr<ovrix::sdk::ARBridgeObserver> observer,
        std::function<void(ovrix::sdk::ARBridgeConfiguration&)> configure) const override;
    ovrix::sdk::RecognizedTargetsBucket& getRecognizedTargetsBucket() const override;
    ovrix::sdk::CallStatus setCustomTrackerConfiguration(const std::string& configuration) const override;

    // The platform tracking module's answer, now.
    ovrix::sdk::TesselAvailability getCurrentPlatformAssistedTrackingAvailableStatus() const;
    // The region key's server, an app's URL that validateCloudRecognitionServerBaseUrl accepts
    // (common/network), else "" with a warning.
    static std::string getCloudRecognitionServerBaseURL(const std::string& url);
    void ensureRunningComputerVisionService() const;
    // Unregisters the ComputerVision service once no image, object or instant tracker is left.
    void verifyNeedOfARunningComputerVisionService() const;
    // Adds the engine plug-in, with its image, object and instant tracking modules and the
    // graphics module of the active rendering API, unless one is registered.
    void ensureRegisteredPaviskIrPlugin() const;
    // What the manager shares with the deleters of its trackers and bridges; it outlives the
    // manager.
    const std::shared_ptr<TrackerManagerState>& state() const { return _state; }

private:
    using Counter = TrackerManagerState::Counter;
    enum class TrackerKind { Image, Object, Instant };

    // The create operations after their checks, with the finished configuration: the tracker
    // paired with its module, or the computer-vision service's error.
    ovrix::sdk::CallValue<std::shared_ptr<ImageTrackerInternal>> createImageTracker(
        std::shared_ptr<TargetCollectionResourceInternal> resource,
        std::shared_ptr<ovrix::sdk::ImageTrackerObserver> observer,
        std::shared_ptr<ImageTrackerConfigurationInternal> configuration) const;
    ovrix::sdk::CallValue<std::shared_ptr<ImageTrackerInternal>> createImageTracker(
        std::shared_ptr<CloudRecognitionServiceInternal> cloudRecognitionService,
        std::shared_ptr<ovrix::sdk::ImageTrackerObserver> observer,
        std::shared_ptr<ImageTrackerConfigurationInternal> configuration) const;
    ovrix::sdk::CallValue<std::shared_ptr<ObjectTrackerInternal>> createObjectTracker(
        std::shared_ptr<TargetCollectionResourceInternal> resource,
        std::shared_ptr<ovrix::sdk::ObjectTrackerObserver> observer,
        std::shared_ptr<ObjectTrackerConfigurationInternal> configuration) const;
    // The instant counter is reserved by the caller; a refusal gives it back.
    ovrix::sdk::CallValue<std::shared_ptr<InstantTrackerInternal>> createInstantTracker(
        std::shared_ptr<ovrix::sdk::InstantTrackerObserver> observer,
        std::shared_ptr<InstantTrackerConfigurationInternal> configuration) const;
    // Null when a platform AR plug-in is registered already. The bridge counter is reserved by
    // the caller.
    std::shared_ptr<ARBridgeInternal> createARBridge(std::shared_ptr<ovrix::sdk::ARBridgeObserver> observer,
                                                     std::shared_ptr<ARBridgeConfigurationInternal> configuration) const;

    // Hands the tracker (its counters already raised) to the computer-vision service and puts
    // it under the manager's deleter; on a refusal undoes the counting, the platform plug-in
    // added for it and the ComputerVision service when no other tracker needs it.
    template <typename Tracker>
    ovrix::sdk::CallValue<std::shared_ptr<Tracker>> registerTracker(std::unique_ptr<Tracker> tracker, TrackerKind kind,
                                                                    bool platformAssisted) const;
    ovrix::sdk::CallStatus addToComputerVisionService(BaseTracker& tracker, TrackerKind kind) const;
    void removeFromComputerVisionService(BaseTracker& tracker, TrackerKind kind) const;
    // The registered "com.ovrix.arkit", else "com.ovrix.arcore"; null when neither is.
    std::shared_ptr<ovrix::sdk::Plugin> registeredPlatformPlugin() const;
    // The platform's new plug-in (null when it has none), remembered once it was added.
    std::shared_ptr<ovrix::sdk::Plugin> addPlatformPlugin(bool forInstantTracking) const;
    // Removes the platform plug-in this manager added, if it did.
    void removeAddedPlatformPlugin() const;

    // What the deleters do while the manager lives: on the update thread inside the tick this
    // runs when the tick ends.
    static void releaseTracker(const std::shared_ptr<TrackerManagerState>& state, BaseTracker* tracker,
                               const void* address, TrackerKind kind, bool platformAssisted);
    static void releaseARBridge(const std::shared_ptr<TrackerManagerState>& state, ARBridgeInternal* bridge);
    void finishTrackerRelease(BaseTracker* tracker, TrackerKind kind, bool platformAssisted) const;
    void finishARBridgeRelease(ARBridgeInternal* bridge) const;

    static ovrix::sdk::Error error(ErrorCode code);

    SDKInterface& _sdk;
    ServiceManager& _serviceManager;
    ResourceManager& _resourceManager;
    const std::shared_ptr<TrackerManagerState> _state;
};

}  // namespace ovrix::universal_sdk
