#pragma once

// Hears the frames of a render loop driver, on the driver's render queue.

#include "platform/compat/foundation/NSObject.h"

class OXDriver;

class OXDriverDelegate : public virtual NSObject {
public:
    // The display link's timestamp and refresh duration, in seconds.
    virtual void driverWillRenderNewFrameAtTime(OXDriver* driver, double time, double duration) = 0;
    virtual void driverDidRenderNewFrame(OXDriver* driver) = 0;
};
