/*
 * Registers all three data-delegate selectors, so the device-motion manager calls each overload.
 * Only the motion overload does work, passing the sample to the handler given at construction.
 * Accelerometer data and headings are accepted and dropped.
 */
#include "platform/ios/OXDeviceMotionManagerDelegateConnector.h"

#include <utility>

OXDeviceMotionManagerDelegateConnector::OXDeviceMotionManagerDelegateConnector(Handler deviceMotionUpdateHandler)
    : _deviceMotionUpdateHandler(std::move(deviceMotionUpdateHandler)) {
    addSelector("deviceMotionManager:didUpdateDeviceMotion:");
    addSelector("deviceMotionManager:didUpdateAccelerometerData:");
    addSelector("deviceMotionManager:didUpdateHeading:");
}

void OXDeviceMotionManagerDelegateConnector::deviceMotionManager(OXDeviceMotionManager* /*manager*/,
                                                                 std::shared_ptr<CMDeviceMotion> motion) {
    // The emptiness check matters because calling an empty std::function throws bad_function_call.
    if (_deviceMotionUpdateHandler) {
        _deviceMotionUpdateHandler(motion);
    }
}

void OXDeviceMotionManagerDelegateConnector::deviceMotionManager(OXDeviceMotionManager* /*manager*/,
                                                                 std::shared_ptr<CMAccelerometerData> /*data*/) {}

void OXDeviceMotionManagerDelegateConnector::deviceMotionManager(OXDeviceMotionManager* /*manager*/,
                                                                 std::shared_ptr<CLHeading> /*heading*/) {}
