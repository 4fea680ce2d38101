#pragma once

// Carries an SDK object tracker's reports to the app's OXObjectTrackerDelegate: one
// OXObjectTarget per SDK target from its recognition to its loss, with the object's name and
// extent, its pose (turned by 180 degrees about y) and the tracker manager's projection, and one
// delegate message per report, naming the OXObjectTracker. Delegate and tracker are held weakly.
//
// The target map is changed under a lock that no message is sent under: a delegate may change
// the projection or the camera from inside its messages. A report about a target the connector
// never saw recognized is written to the system log and changes nothing (no exception reaches
// the tracker's tick).
//
// Threads: the target reports on the update thread, the loading outcomes on the loader's, the
// projection on the thread that reports it.

#include "api/tracking/ConnectedTargets.h"
#include "common/math/Matrix4.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/glkit/GLKMatrix4.h"
#include "sdk/tracking/ObjectTrackerObserver.h"

#include <memory>
#include <mutex>

class OXObjectTarget;
class OXObjectTracker;
class OXObjectTrackerDelegate;

namespace ovrix::sdk {
class ObjectTarget;
}

namespace ovrix::ios {

class ObjectTrackerObserverConnector : public ovrix::sdk::ObjectTrackerObserver {
public:
    explicit ObjectTrackerObserverConnector(std::weak_ptr<OXObjectTrackerDelegate> delegate);

    void finishedLoadingTargets() override;
    void failedLoadingTargets(const ovrix::sdk::Error& error) override;
    void recognizedTarget(ovrix::sdk::ObjectTarget& target) override;
    void trackedTarget(ovrix::sdk::ObjectTarget& target) override;
    void lostTarget(ovrix::sdk::ObjectTarget& target) override;
    void updatedExtendedTrackingQuality(ovrix::sdk::ObjectTarget& target, ovrix::sdk::ExtendedTrackingQuality previous,
                                        ovrix::sdk::ExtendedTrackingQuality current) override;

    // The tracker that every message names.
    void setObjectTracker(std::weak_ptr<OXObjectTracker> objectTracker);
    // For the targets to come and every target now mapped.
    void setProjectionMatrix(GLKMatrix4 projectionMatrix);

    // The target's adjusted model-view matrix turned by 180 degrees about y.
    static ovrix::sdk::Matrix4 convertTargetMatrix(const ovrix::sdk::ObjectTarget& target);
    // 1 and 0 as they are, every other quality -1.
    static NSInteger convertCppTrackingQuality(ovrix::sdk::ExtendedTrackingQuality quality);

private:
    std::shared_ptr<OXObjectTracker> objectTracker() const;

    const std::weak_ptr<OXObjectTrackerDelegate> _delegate;
    mutable std::mutex _trackerMutex;
    std::weak_ptr<OXObjectTracker> _objectTracker;  // guarded by _trackerMutex
    ConnectedTargets<ovrix::sdk::ObjectTarget, OXObjectTarget> _targets;
};

}  // namespace ovrix::ios
