#pragma once

// What an instant tracker tells the app. The initialization pose, track and stop messages are
// required; the others are optional, sent only when the delegate announced them in its
// constructor with addSelector (the selectors are named beside each method). A delegate that
// implements some of the overloads of one name brings the others in with a using-declaration.
//
// Every message names the tracker that sends it (nil once the app has let the tracker go). The
// pose, target and plane messages come on the update thread, one after another; state changes
// and their failures on the thread that the tracking module answers on; errors of conversions
// and point-cloud requests on the thread that asked.

#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>

class OXInitializationPose;
class OXInstantTarget;
class OXInstantTracker;
class OXPlane;

class OXInstantTrackerDelegate : public virtual NSObject {
public:
    // "instantTracker:didChangeState:": 0 Initializing, 1 Tracking.
    virtual void instantTrackerDidChangeState(OXInstantTracker* /*tracker*/, long /*state*/) {}
    // "instantTracker:didFailStateChange:": the state that was asked for.
    virtual void instantTrackerDidFailStateChange(OXInstantTracker* /*tracker*/, long /*state*/) {}
    // "instantTracker:didFailStateChange:withError:", after the message above.
    virtual void instantTracker(OXInstantTracker* /*tracker*/, long /*state*/, const NSError& /*error*/) {}
    // "instantTracker:didFailWithError:"
    virtual void instantTracker(OXInstantTracker* /*tracker*/, const NSError& /*error*/) {}
    // Every initializing frame, a new pose object.
    virtual void instantTracker(OXInstantTracker* tracker, std::shared_ptr<OXInitializationPose> pose) = 0;
    // "instantTrackerDidStartTracking:", then "instantTracker:didStartTracking:" with the target
    // object that every message comes with until tracking stops.
    virtual void instantTrackerDidStartTracking(OXInstantTracker* /*tracker*/) {}
    virtual void instantTrackerDidStartTracking(OXInstantTracker* /*tracker*/, std::shared_ptr<OXInstantTarget> /*target*/) {}
    // Its matrices are this frame's.
    virtual void instantTrackerDidTrack(OXInstantTracker* tracker, std::shared_ptr<OXInstantTarget> target) = 0;
    virtual void instantTrackerDidStopTracking(OXInstantTracker* tracker) = 0;
    // "instantTracker:didRecognizePlane:", "instantTracker:didTrackPlane:",
    // "instantTracker:didLosePlane:": one object per plane from recognition to loss.
    virtual void instantTrackerDidRecognizePlane(OXInstantTracker* /*tracker*/, std::shared_ptr<OXPlane> /*plane*/) {}
    virtual void instantTrackerDidTrackPlane(OXInstantTracker* /*tracker*/, std::shared_ptr<OXPlane> /*plane*/) {}
    virtual void instantTrackerDidLosePlane(OXInstantTracker* /*tracker*/, std::shared_ptr<OXPlane> /*plane*/) {}
};
