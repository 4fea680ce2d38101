#pragma once

#include "sdk/tracking/ExtendedTrackingQuality.h"

namespace ovrix::sdk {

class Error;
class ObjectTarget;
class TrackingInfo;

// What an object tracker tells the app, all on the update thread: once per tick
// trackingUpdatesBegin, then the targets first seen, still tracked and lost in that frame, then
// changes of extended-tracking quality. A target is valid during the call that hands it over.
class ObjectTrackerObserver {
public:
    virtual ~ObjectTrackerObserver() = default;

    virtual void finishedLoadingTargets() {}
    virtual void failedLoadingTargets(const Error& /*error*/) {}
    virtual void trackingUpdatesBegin(const TrackingInfo& /*info*/) {}
    virtual void recognizedTarget(ObjectTarget& target) = 0;
    virtual void trackedTarget(ObjectTarget& target) = 0;
    virtual void lostTarget(ObjectTarget& target) = 0;
    virtual void updatedExtendedTrackingQuality(ObjectTarget& /*target*/, ExtendedTrackingQuality /*previous*/,
                                                ExtendedTrackingQuality /*current*/) {}
    // The tracker was disabled because another tracker took over.
    virtual void forceDisabled() {}
};

}  // namespace ovrix::sdk
