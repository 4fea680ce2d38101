#pragma once

// What an object tracker tells the app. The recognize, track and lose messages are required; the
// others are optional, sent only when the delegate announced them in its constructor with
// addSelector (the selectors are named beside each method). A delegate that implements one of
// the two objectTracker overloads names the other with `using OXObjectTrackerDelegate::objectTracker;`.
//
// Every message names the tracker that sends it (nil once the app has let the tracker go). The
// target messages and the quality message come on the update thread, one after another; the
// loading outcomes on the thread that loaded the targets.

#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>
#include <string>

class OXObjectTarget;
class OXObjectTracker;

class OXObjectTrackerDelegate : public virtual NSObject {
public:
    // "objectTrackerDidLoadTargets:"
    virtual void objectTrackerDidLoadTargets(OXObjectTracker* /*objectTracker*/) {}
    // "objectTracker:didFailToLoadTargets:"
    virtual void objectTracker(OXObjectTracker* /*objectTracker*/, const NSError& /*error*/) {}
    // An object first seen; the same target object comes with every later message about it
    // until it is lost.
    virtual void objectTrackerDidRecognizeObject(OXObjectTracker* objectTracker, std::shared_ptr<OXObjectTarget> target) = 0;
    // Its model-view matrix is this frame's.
    virtual void objectTrackerDidTrackObject(OXObjectTracker* objectTracker, std::shared_ptr<OXObjectTarget> target) = 0;
    // The last message about the target object; a new recognition makes a new one.
    virtual void objectTrackerDidLoseObject(OXObjectTracker* objectTracker, std::shared_ptr<OXObjectTarget> target) = 0;
    // "objectTracker:didUpdateExtendedTrackingQualityForTarget:fromQuality:toQuality:": qualities
    // -1 bad, 0 average, 1 good.
    virtual void objectTracker(OXObjectTracker* /*objectTracker*/, const std::string& /*targetName*/,
                               NSInteger /*fromQuality*/, NSInteger /*toQuality*/) {}
};
