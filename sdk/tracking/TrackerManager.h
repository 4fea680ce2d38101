#pragma once

#include "common/core/CallStatus.h"
#include "common/core/CallValue.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace ovrix::sdk {

class ARBridge;
class ARBridgeConfiguration;
class ARBridgeObserver;
class CloudRecognitionService;
class CloudRecognitionServiceConfiguration;
class ImageTracker;
class ImageTrackerConfiguration;
class ImageTrackerObserver;
class InstantTracker;
class InstantTrackerConfiguration;
class InstantTrackerObserver;
class ObjectTracker;
class ObjectTrackerConfiguration;
class ObjectTrackerObserver;
class RecognizedTargetsBucket;
class TargetCollectionResource;
enum class TesselAvailability : int32_t;

// The app's tracker factory: target collection resources, cloud recognition services, image,
// object and instant trackers and the AR bridge. The SDK object owns the one tracker manager of
// an SDK instance; every object made here is handed out under shared ownership, and releasing
// the last reference to a tracker or bridge undoes what its creation set up (the services and
// plug-ins it needed). A tracker or bridge may outlive the SDK object: it is then freed with a
// warning line on standard output.
//
// Every create operation calls its configuration callback once, synchronously, with the
// default configuration before anything is set up; an empty callback is skipped. Sources and
// observers may be empty: a tracker without a source tracks nothing, one without an observer
// reports nothing. A source this manager did not make counts as none.
//
// Limits: one instant tracker and one AR bridge at a time, and a platform-assisted instant
// tracker and an AR bridge exclude each other (errors 1006-1010 of kErrorDomain).
//
// Threads: any app thread. Creating trackers or bridges and releasing the last reference to one
// on different threads at the same time is not allowed: the caller keeps them apart (a release
// inside an observer callback, on the update thread, is carried out once the tick ends).
class TrackerManager {
public:
    virtual ~TrackerManager() = default;

    // Answers through `handler`, when and on which thread the platform decides.
    virtual void isPlatformAssistedTrackingAvailable(std::function<void(TesselAvailability)> handler) const = 0;
    // Nothing is fetched until the resource's load is called.
    virtual CallValue<std::shared_ptr<TargetCollectionResource>> createTargetCollectionResource(
        const std::string& url) const = 0;
    // The server URL is a region key or the https base URL of a server of one's own; a URL that
    // is neither leaves the service without a server (its requests fail).
    virtual CallValue<std::shared_ptr<CloudRecognitionService>> createCloudRecognitionService(
        const std::string& token, const std::string& groupId, const std::string& targetCollectionId,
        std::function<void(CloudRecognitionServiceConfiguration&)> configure) const = 0;
    virtual CallValue<std::shared_ptr<ImageTracker>> createImageTracker(
        std::shared_ptr<TargetCollectionResource> resource, std::shared_ptr<ImageTrackerObserver> observer,
        std::function<void(ImageTrackerConfiguration&)> configure) const = 0;
    virtual CallValue<std::shared_ptr<ImageTracker>> createImageTracker(
        std::shared_ptr<CloudRecognitionService> cloudRecognitionService,
        std::shared_ptr<ImageTrackerObserver> observer,
        std::function<void(ImageTrackerConfiguration&)> configure) const = 0;
    virtual CallValue<std::shared_ptr<InstantTracker>> createInstantTracker(
        std::shared_ptr<InstantTrackerObserver> observer,
        std::function<void(InstantTrackerConfiguration&)> configure) const = 0;
    virtual CallValue<std::shared_ptr<ObjectTracker>> createObjectTracker(
        std::shared_ptr<TargetCollectionResource> resource, std::shared_ptr<ObjectTrackerObserver> observer,
        std::function<void(ObjectTrackerConfiguration&)> configure) const = 0;
    virtual CallValue<std::shared_ptr<ARBridge>> createARBridge(
        std::shared_ptr<ARBridgeObserver> observer, std::function<void(ARBridgeConfiguration&)> configure) const = 0;
    // The results of the latest update tick; valid while the SDK object lives.
    virtual RecognizedTargetsBucket& getRecognizedTargetsBucket() const = 0;
    // Reads the text as a tracker configuration (JSON); needs no tracker.
    virtual CallStatus setCustomTrackerConfiguration(const std::string& configuration) const = 0;

    static constexpr const char* kErrorDomain = "com.ovrix.tracker_manager";
};

}  // namespace ovrix::sdk
