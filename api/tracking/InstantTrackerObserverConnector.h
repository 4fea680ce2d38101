#pragma once

// Carries an SDK instant tracker's reports to the app's OXInstantTrackerDelegate: a new
// OXInitializationPose every initializing frame (in memory recycled from poses the app let go:
// InitializationPoseFactory), one OXInstantTarget from the start of tracking to its stop, and one
// OXPlane per plane from its recognition to its loss, each filled with the converted pose (turned
// by -90 degrees about x) and, for targets and poses, the tracker manager's projection. Delegate
// and tracker are held weakly.
//
// The maps are changed under their locks and no message is sent under them: a delegate may
// change the projection or ask the tracker from inside its messages. A report the connector
// cannot place (tracked or stopped without a started target, a plane it never saw recognized) is
// written to the system log and changes nothing; no exception reaches the tracker's tick. A new
// start of tracking replaces the target of an earlier one. After its lost message a plane object
// lets the SDK's plane go (OXPlane).
//
// Threads: the per-frame reports on the update thread, state changes and errors on the thread the
// tracking module answers on, the projection on the thread that reports it.

#include "api/tracking/InitializationPoseFactory.h"
#include "common/math/Matrix4.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/glkit/GLKMatrix4.h"
#include "sdk/tracking/InstantTrackerObserver.h"

#include <memory>
#include <mutex>
#include <unordered_map>

class OXInstantTarget;
class OXInstantTracker;
class OXInstantTrackerDelegate;
class OXPlane;

namespace ovrix::sdk {
class Error;
}

namespace ovrix::ios {

class InstantTrackerObserverConnector : public ovrix::sdk::InstantTrackerObserver {
public:
    explicit InstantTrackerObserverConnector(std::weak_ptr<OXInstantTrackerDelegate> delegate);

    void changedState(ovrix::sdk::InstantTrackingState state) override;
    void failedStateChange(ovrix::sdk::InstantTrackingState state, const ovrix::sdk::Error& error) override;
    void failedWithError(const ovrix::sdk::Error& error) override;
    void changedInitializationPose(ovrix::sdk::InitializationPose& pose) override;
    void startedTracking(ovrix::sdk::InstantTarget& target) override;
    void didTrack(ovrix::sdk::InstantTarget& target) override;
    void stoppedTracking() override;
    void recognizedPlane(ovrix::sdk::Plane& plane) override;
    void trackedPlane(ovrix::sdk::Plane& plane) override;
    void lostPlane(ovrix::sdk::Plane& plane) override;

    // The tracker that every message names.
    void setInstantTracker(std::weak_ptr<OXInstantTracker> instantTracker);
    // For the objects to come and the target now tracked.
    void setProjectionMatrix(GLKMatrix4 projectionMatrix);

    // Tracking 1, every other state 0.
    static NSInteger convertCppTrackingState(ovrix::sdk::InstantTrackingState state);
    // Domain, code and description of every error of the chain, each cause under
    // NSUnderlyingErrorKey.
    static NSError convertCppError(const ovrix::sdk::Error& error);
    // The adjusted model-view matrix turned by -90 degrees about x.
    static ovrix::sdk::Matrix4 convertTargetMatrix(const ovrix::sdk::Matrix4& adjustedModelView);

private:
    std::shared_ptr<OXInstantTracker> instantTracker() const;

    const std::weak_ptr<OXInstantTrackerDelegate> _delegate;
    const InitializationPoseFactory _poses;
    mutable std::mutex _trackerMutex;
    std::weak_ptr<OXInstantTracker> _instantTracker;  // guarded by _trackerMutex

    // Guards the target, the SDK target it mirrors and the projection.
    std::mutex _targetsMutex;
    const ovrix::sdk::InstantTarget* _underlyingTarget = nullptr;
    std::shared_ptr<OXInstantTarget> _target;
    GLKMatrix4 _projection{};

    std::mutex _planesMutex;
    std::unordered_map<const ovrix::sdk::Plane*, std::shared_ptr<OXPlane>> _planes;
};

}  // namespace ovrix::ios
