#pragma once

// What an image tracker tells the app. The recognize, track and lose messages are required; the
// others are optional, sent only when the delegate announced them in its constructor with
// addSelector (the selectors are named beside each method). A delegate that implements one of
// the two imageTracker overloads names the other with `using OXImageTrackerDelegate::imageTracker;`.
//
// Every message names the tracker that sends it (nil once the app has let the tracker go). The
// target messages and the quality message come on the update thread, one after another; the
// loading outcomes on the thread that loaded the targets.

#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>
#include <string>

class OXImageTarget;
class OXImageTracker;

class OXImageTrackerDelegate : public virtual NSObject {
public:
    // "imageTrackerDidLoadTargets:"
    virtual void imageTrackerDidLoadTargets(OXImageTracker* /*imageTracker*/) {}
    // "imageTracker:didFailToLoadTargets:"
    virtual void imageTracker(OXImageTracker* /*imageTracker*/, const NSError& /*error*/) {}
    // A target first seen; the same object comes with every later message about the target until
    // it is lost.
    virtual void imageTrackerDidRecognizeImage(OXImageTracker* imageTracker, std::shared_ptr<OXImageTarget> target) = 0;
    // Its matrices and distance are this frame's.
    virtual void imageTrackerDidTrackImage(OXImageTracker* imageTracker, std::shared_ptr<OXImageTarget> target) = 0;
    // The last message about the target object; a new recognition makes a new one.
    virtual void imageTrackerDidLoseImage(OXImageTracker* imageTracker, std::shared_ptr<OXImageTarget> target) = 0;
    // "imageTracker:didUpdateExtendedTrackingQualityForTarget:fromQuality:toQuality:": qualities
    // -1 bad, 0 average, 1 good.
    virtual void imageTracker(OXImageTracker* /*imageTracker*/, const std::string& /*targetName*/,
                              NSInteger /*fromQuality*/, NSInteger /*toQuality*/) {}
};
