#pragma once

// The app's handle on a running object tracker, made by the tracker manager over a target
// collection resource of objects. It forwards the app's calls to the SDK's tracker and keeps
// alive what the tracker works with: its resource, its configuration and the connector that
// carries its reports to the delegate. Letting the last reference go ends the tracking.

#include "platform/compat/foundation/NSArray.h"
#include "platform/compat/foundation/NSObject.h"

#include <functional>
#include <memory>
#include <optional>

class OXObjectTrackerConfiguration;
class OXTargetCollectionResource;

namespace ovrix::ios {
class ObjectTrackerObserverConnector;
}

namespace ovrix::sdk {
class ObjectTracker;
}

class OXObjectTracker : public virtual NSObject {
public:
    // initWithUnderlyingObjectTracker:targetCollectionResource:delegateConnector:configuration:
    // (category Internal).
    OXObjectTracker(std::shared_ptr<ovrix::sdk::ObjectTracker> underlyingObjectTracker,
                    std::shared_ptr<OXTargetCollectionResource> targetCollectionResource,
                    std::shared_ptr<ovrix::ios::ObjectTrackerObserverConnector> delegateConnector,
                    std::shared_ptr<OXObjectTrackerConfiguration> configuration);
    // Runs the deallocation handler, then lets the SDK's tracker go.
    ~OXObjectTracker() override;

    // What the SDK's tracker answers.
    bool enabled() const;
    void setEnabled(bool enabled);
    // Names of the objects to keep tracking in a map of their surroundings; elements that are
    // not strings are skipped, nil is none.
    void setExtendedTargets(const std::optional<NSArray>& extendedTargets);
    void stopExtendedTracking();
    bool isExtendedTrackingActive() const;

    // Category Internal.
    const std::shared_ptr<ovrix::sdk::ObjectTracker>& underlyingObjectTracker() const { return _underlyingObjectTracker; }
    // Replaces the handler run when the object goes.
    void setDeallocHandlerForDeprecatedAPIs(std::function<void()> handler);

private:
    const std::shared_ptr<OXTargetCollectionResource> _targetCollectionResource;
    const std::shared_ptr<OXObjectTrackerConfiguration> _internalConfiguration;
    std::function<void()> _deallocNotificationHandler;
    const std::shared_ptr<ovrix::sdk::ObjectTracker> _underlyingObjectTracker;
    const std::shared_ptr<ovrix::ios::ObjectTrackerObserverConnector> _observerConnector;
};
