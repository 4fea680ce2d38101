#pragma once

#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/ios/OXDeviceMotionManagerSensorType.h"

class OXDeviceMotionManager;

// Receives a device-motion manager's failures and recoveries (on its operation queue) and its
// requests for a compass calibration (on the main queue). Every method is optional: a delegate
// declares the ones it implements with addSelector().
class OXDeviceMotionManagerErrorDelegate : public virtual NSObject {
public:
    // deviceMotionManager:didFailWithError:forSensorType:
    virtual void deviceMotionManagerDidFailWithError(OXDeviceMotionManager* /*manager*/, const NSError& /*error*/,
                                                     OXDeviceMotionManagerSensorType /*sensorType*/) {}
    // deviceMotionManager:didRecoverFromError:forSensorType:
    virtual void deviceMotionManagerDidRecoverFromError(OXDeviceMotionManager* /*manager*/, const NSError& /*error*/,
                                                        OXDeviceMotionManagerSensorType /*sensorType*/) {}
    // deviceMotionManagerNeedsHeadingCalibration:
    virtual void deviceMotionManagerNeedsHeadingCalibration(OXDeviceMotionManager* /*manager*/) {}
};
