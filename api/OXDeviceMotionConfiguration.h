#pragma once

// The device-motion settings an app may hand over: the attitude reference frame (a CoreMotion
// reference-frame code), the heading filter in degrees and whether the system may show its
// calibration screens.

#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

class OXDeviceMotionConfiguration : public virtual NSObject {
public:
    virtual NSUInteger referenceFrame() = 0;
    virtual double headingFilter() = 0;
    virtual bool shouldUseSystemCalibrationScreens() = 0;
};
