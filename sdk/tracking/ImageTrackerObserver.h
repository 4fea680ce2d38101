#pragma once

#include "sdk/tracking/ExtendedTrackingQuality.h"

namespace ovrix::sdk {

class Error;
class ImageTarget;
class TrackingInfo;

// What an image tracker tells the app: once per tick, on the update thread, trackingUpdatesBegin,
// then the targets first seen, still tracked and lost in that frame, then changes of
// extended-tracking quality. Disabling the tracker reports its targets lost (after a
// trackingUpdatesBegin of frame -1), then forceDisabled, on the disabling thread unless a report
// runs then; loading outcomes come on the thread of the source that loaded. Target reports never
// overlap. A target is valid during the call that hands it over.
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
