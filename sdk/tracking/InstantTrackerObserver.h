#pragma once

#include "sdk/tracking/InstantTrackingState.h"

namespace ovrix::sdk {

class Error;
class InitializationPose;
class InstantTarget;
class Plane;
class TrackingInfo;

// What an instant tracker tells the app. Per tick, on the update thread: trackingUpdatesBegin,
// then the initialization pose while initializing, or the instant target and its planes while
// tracking. The objects are valid during the call that hands them over.
class InstantTrackerObserver {
public:
    virtual ~InstantTrackerObserver() = default;

    virtual void trackingUpdatesBegin(const TrackingInfo& /*info*/) {}
    virtual void changedState(InstantTrackingState /*state*/) {}
    virtual void failedStateChange(InstantTrackingState /*state*/, const Error& /*error*/) {}
    virtual void failedWithError(const Error& /*error*/) {}
    virtual void changedInitializationPose(InitializationPose& pose) = 0;
    virtual void startedTracking(InstantTarget& target) = 0;
    virtual void didTrack(InstantTarget& target) = 0;
    virtual void stoppedTracking() = 0;
    virtual void recognizedPlane(Plane& /*plane*/) {}
    virtual void trackedPlane(Plane& /*plane*/) {}
    virtual void lostPlane(Plane& /*plane*/) {}
};

}  // namespace ovrix::sdk
