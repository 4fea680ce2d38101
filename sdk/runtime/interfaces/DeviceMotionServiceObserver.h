#pragma once

#include "sdk/runtime/interfaces/DeviceOrientationEvent.h"
#include "sdk/runtime/interfaces/DeviceRotationEvent.h"
#include "sdk/runtime/interfaces/ServiceObserver.h"

namespace ovrix::universal_sdk {

// Receives the DeviceMotion service's events; every notice does nothing unless overridden.
class DeviceMotionServiceObserver : public ServiceObserver {
public:
    virtual void deviceRotationEventAvailable(const ovrix::sdk::DeviceRotationEvent& /*event*/) {}
    virtual void deviceOrientationEventAvailable(const ovrix::sdk::DeviceOrientationEvent& /*event*/) {}
};

}  // namespace ovrix::universal_sdk
