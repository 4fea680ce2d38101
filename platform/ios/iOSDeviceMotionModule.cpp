/*
 * Adapts the core's device-motion module to the internal module. Each set-up, start, stop and
 * teardown call is forwarded unchanged. Samples come back through two notifiers installed at
 * construction, which hand them to the base's rotation and orientation notification. Both notifier
 * lambdas capture this object, so the destructor clears them before the members are destroyed.
 */
#include "platform/ios/iOSDeviceMotionModule.h"

#include "platform/ios/iOSDeviceMotionModuleInternal.h"

#include <utility>

namespace ovrix::ios {

iOSDeviceMotionModule::iOSDeviceMotionModule() : _internal(std::make_unique<iOSDeviceMotionModuleInternal>()) {
    // Every rotation event the internal module sends reaches the base's notification through this
    // lambda; orientation events take the next one.
    _internal->setRotationEventNotifier(
        [this](ovrix::sdk::DeviceRotationEvent& event) { notifyNewRotationEvent(event); });
    _internal->setOrientationEventNotifier(
        [this](ovrix::sdk::DeviceOrientationEvent& event) { notifyNewOrientationEvent(event); });
}

// No sample reaches this module once it is going: clearing a notifier waits for a delivery in
// progress; the internal module then tears its streams down.
iOSDeviceMotionModule::~iOSDeviceMotionModule() {
    _internal->setRotationEventNotifier({});
    _internal->setOrientationEventNotifier({});
}

void iOSDeviceMotionModule::connect() {
    doConnect();
}

void iOSDeviceMotionModule::disconnect() {
    doDisconnect();
}

void iOSDeviceMotionModule::setDeviceMotionInterface(
    ovrix::universal_sdk::UniversalDeviceMotionInterface* deviceMotionInterface) {
    PlatformDeviceMotionModule::setDeviceMotionInterface(deviceMotionInterface);
}

void iOSDeviceMotionModule::doSetupRotationEventUpdates() {
    // Each forwarder leaves the stream lifecycle and its completions to the internal module.
    _internal->doSetupRotationEventUpdates();
}

void iOSDeviceMotionModule::doStartRotationEventUpdates(std::function<void(bool)> completion) {
    // The completion is moved through, and the internal module calls it before returning.
    _internal->doStartRotationEventUpdates(std::move(completion));
}

void iOSDeviceMotionModule::doStopRotationEventUpdates(std::function<void(bool)> completion) {
    _internal->doStopRotationEventUpdates(std::move(completion));
}

void iOSDeviceMotionModule::doTeardownRotationEventUpdates() {
    _internal->doTeardownRotationEventUpdates();
}

void iOSDeviceMotionModule::doSetupOrientationEventUpdates() {
    _internal->doSetupOrientationEventUpdates();
}

void iOSDeviceMotionModule::doStartOrientationEventUpdates(std::function<void(bool)> completion) {
    _internal->doStartOrientationEventUpdates(std::move(completion));
}

void iOSDeviceMotionModule::doStopOrientationEventUpdates(std::function<void(bool)> completion) {
    _internal->doStopOrientationEventUpdates(std::move(completion));
}

void iOSDeviceMotionModule::doTeardownOrientationEventUpdates() {
    _internal->doTeardownOrientationEventUpdates();
}

}  // namespace ovrix::ios
