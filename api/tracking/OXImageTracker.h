#pragma once

// The app's handle on a running image tracker, made by the tracker manager over a target
// collection resource or a cloud recognition service. It forwards the app's calls to the SDK's
// tracker and keeps alive what the tracker works with: its source, its configuration and the
// connector that carries its reports to the delegate. Letting the last reference go ends the
// tracking.

#include "platform/compat/foundation/NSArray.h"
#include "platform/compat/foundation/NSObject.h"

#include <functional>
#include <memory>
#include <optional>

class OXCloudRecognitionService;
class OXImageTrackerConfiguration;
class OXTargetCollectionResource;

namespace ovrix::ios {
class ImageTrackerObserverConnector;
}

namespace ovrix::sdk {
class ImageTracker;
}

class OXImageTracker : public virtual NSObject {
public:
    // initWithUnderlyingImageTracker:targetCollectionResource:delegateConnector:configuration:
    // (category Internal).
    OXImageTracker(std::shared_ptr<ovrix::sdk::ImageTracker> underlyingImageTracker,
                   std::shared_ptr<OXTargetCollectionResource> targetCollectionResource,
                   std::shared_ptr<ovrix::ios::ImageTrackerObserverConnector> delegateConnector,
                   std::shared_ptr<OXImageTrackerConfiguration> configuration);
    // initWithUnderlyingImageTracker:cloudRecognitionService:delegateConnector:configuration:
    OXImageTracker(std::shared_ptr<ovrix::sdk::ImageTracker> underlyingImageTracker,
                   std::shared_ptr<OXCloudRecognitionService> cloudRecognitionService,
                   std::shared_ptr<ovrix::ios::ImageTrackerObserverConnector> delegateConnector,
                   std::shared_ptr<OXImageTrackerConfiguration> configuration);
    // Runs the deallocation handler, then lets the SDK's tracker go.
    ~OXImageTracker() override;

    // What the SDK's tracker answers.
    bool enabled() const;
    void setEnabled(bool enabled);
    // Names of the targets to keep tracking in a map of their surroundings; elements that are
    // not strings are skipped, nil is none.
    void setExtendedTargets(const std::optional<NSArray>& extendedTargets);
    void stopExtendedTracking();
    bool isExtendedTrackingActive() const;
    // Millimetres.
    void setDistanceChangedThreshold(unsigned int distanceChangedThreshold);

    // Category Internal.
    const std::shared_ptr<ovrix::sdk::ImageTracker>& underlyingImageTracker() const { return _underlyingImageTracker; }
    // Replaces the handler run when the object goes.
    void setDeallocHandlerForDeprecatedAPIs(std::function<void()> handler);

private:
    const std::shared_ptr<OXTargetCollectionResource> _targetCollectionResource;
    const std::shared_ptr<OXCloudRecognitionService> _cloudRecognitionService;
    const std::shared_ptr<OXImageTrackerConfiguration> _internalConfiguration;
    std::function<void()> _deallocNotificationHandler;
    const std::shared_ptr<ovrix::sdk::ImageTracker> _underlyingImageTracker;
    const std::shared_ptr<ovrix::ios::ImageTrackerObserverConnector> _observerConnector;
};
