#pragma once

// What an image target tells the app that set itself as the target's delegate. Its one message
// is optional: a delegate announces it with addSelector("didRecognizeDistanceChange:betweenImageTarget:andImageTarget:").

#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>

class OXImageTarget;

class OXImageTargetDelegate : public virtual NSObject {
public:
    // The distance (millimetres) between `first`, the delegate's target, and `second` moved
    // past the tracker's threshold, or the pair was first seen. On the tracker's update thread.
    virtual void didRecognizeDistanceChange(NSInteger /*distance*/, std::shared_ptr<OXImageTarget> /*first*/,
                                            std::shared_ptr<OXImageTarget> /*second*/) {}
};
