#pragma once

#include "sdk/tracking/ExtendedTrackingQuality.h"

namespace ovrix::sdk {

class Error;
class ImageTarget;
class TrackingInfo;

// What an image tracker tells the app, all on the update thread: once per tick
// trackingUpdatesBegin, then the targets first seen, still tracked and lost in that frame, then
// changes of extended-tracking quality. A target is valid during the call that hands it over.
class ImageTrackerObserver {
public:
    virtual ~ImageTrackerObserver() = default;

    virtual void finishedLoadingTargets() {}
    virtual void failedLoadingTargets(const Error& /*error*/) {}
    virtual void trackingUpdatesBegin(const TrackingInfo& /*info*/) {}
    virtual void recognizedTarget(ImageTarget& target) = 0;
    virtual void trackedTarget(ImageTarget& target) = 0;
    virtual void lostTarget(ImageTarget& target) = 0;
    virtual void updatedExtendedTrackingQuality(ImageTarget& /*target*/, ExtendedTrackingQuality /*previous*/,
                                                ExtendedTrackingQuality /*current*/) {}
    // The tracker was disabled because another tracker took over.
    virtual void forceDisabled() {}
};

}  // namespace ovrix::sdk
