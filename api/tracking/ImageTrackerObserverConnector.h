#pragma once

// Carries an SDK image tracker's reports to the app's OXImageTrackerDelegate: one OXImageTarget
// per SDK target from its recognition to its loss, filled with the target's pose (turned by -90
// degrees about x), distance and the tracker manager's projection, and one delegate message per
// report, naming the OXImageTracker. Delegate and tracker are held weakly.
//
// The target map is changed under a lock that no message is sent under: a delegate may change
// the projection or the camera from inside its messages. A report about a target the connector
// never saw recognized is written to the system log and changes nothing (no exception reaches
// the tracker's tick). After its lose message a target object is detached from the SDK's target
// (OXImageTarget).
//
// Threads: the target reports and distance changes on the update thread, the loading outcomes on
// the loader's, the projection on the thread that reports it.

#include "api/tracking/ConnectedTargets.h"
#include "common/math/Matrix4.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/glkit/GLKMatrix4.h"
#include "sdk/tracking/ImageTrackerObserver.h"

#include <memory>
#include <mutex>

class OXImageTarget;
class OXImageTracker;
class OXImageTrackerDelegate;

namespace ovrix::sdk {
class ImageTarget;
}

namespace ovrix::ios {

class ImageTrackerObserverConnector : public ovrix::sdk::ImageTrackerObserver,
                                      public std::enable_shared_from_this<ImageTrackerObserverConnector> {
public:
    explicit ImageTrackerObserverConnector(std::weak_ptr<OXImageTrackerDelegate> delegate);

    void finishedLoadingTargets() override;
    void failedLoadingTargets(const ovrix::sdk::Error& error) override;
    void recognizedTarget(ovrix::sdk::ImageTarget& target) override;
    void trackedTarget(ovrix::sdk::ImageTarget& target) override;
    void lostTarget(ovrix::sdk::ImageTarget& target) override;
    void updatedExtendedTrackingQuality(ovrix::sdk::ImageTarget& target, ovrix::sdk::ExtendedTrackingQuality previous,
                                        ovrix::sdk::ExtendedTrackingQuality current) override;

    // The tracker that every message names.
    void setImageTracker(std::weak_ptr<OXImageTracker> imageTracker);
    // For the targets to come and every target now mapped.
    void setProjectionMatrix(GLKMatrix4 projectionMatrix);

    // The target's adjusted model-view matrix turned by -90 degrees about x.
    static ovrix::sdk::Matrix4 convertTargetMatrix(const ovrix::sdk::ImageTarget& target);
    // 1 and 0 as they are, every other quality -1.
    static NSInteger convertCppTrackingQuality(ovrix::sdk::ExtendedTrackingQuality quality);

private:
    std::shared_ptr<OXImageTracker> imageTracker() const;
    void distanceChanged(int distance, const ovrix::sdk::ImageTarget& first, const ovrix::sdk::ImageTarget& second);

    const std::weak_ptr<OXImageTrackerDelegate> _delegate;
    mutable std::mutex _trackerMutex;
    std::weak_ptr<OXImageTracker> _imageTracker;  // guarded by _trackerMutex
    ConnectedTargets<ovrix::sdk::ImageTarget, OXImageTarget> _targets;
};

}  // namespace ovrix::ios
