#pragma once

#include "platform/compat/foundation/NSObjCRuntime.h"

// Which sensor a device-motion manager's failure or recovery concerns.
enum OXDeviceMotionManagerSensorType : NSInteger {
    OXDeviceMotionManagerSensorTypeAccelerometer = 0,
    OXDeviceMotionManagerSensorTypeDeviceMotion = 1,
};
