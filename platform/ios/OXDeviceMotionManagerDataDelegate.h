#pragma once

#include "platform/compat/corelocation/CLHeading.h"
#include "platform/compat/coremotion/CMDeviceMotion.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>

class OXDeviceMotionManager;

// Receives a device-motion manager's samples, on its operation queue (headings on the main
// queue). Every method is optional: a delegate declares the ones it implements with
// addSelector().
class OXDeviceMotionManagerDataDelegate : public virtual NSObject {
public:
    // deviceMotionManager:didUpdateDeviceMotion:
    virtual void deviceMotionManager(OXDeviceMotionManager* /*manager*/, std::shared_ptr<CMDeviceMotion> /*motion*/) {}
    // deviceMotionManager:didUpdateAccelerometerData:
    virtual void deviceMotionManager(OXDeviceMotionManager* /*manager*/,
                                     std::shared_ptr<CMAccelerometerData> /*accelerometerData*/) {}
    // deviceMotionManager:didUpdateHeading:
    virtual void deviceMotionManager(OXDeviceMotionManager* /*manager*/, std::shared_ptr<CLHeading> /*heading*/) {}
};
