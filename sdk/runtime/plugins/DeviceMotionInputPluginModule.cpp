/*
 * Keeps one replaceable handler per device-motion event kind and passes each event that a derived
 * module reports to it. Registration and notification meet only in the Handlers holder, which is
 * created at construction and defined only in this file.
 */
#include "sdk/runtime/plugins/DeviceMotionInputPluginModule.h"

#include "sdk/runtime/support/SharedHandler.h"

#include <utility>

namespace ovrix::sdk {

struct DeviceMotionInputPluginModule::Handlers {
    universal_sdk::SharedHandler<DeviceRotationEvent> rotation;
    universal_sdk::SharedHandler<DeviceOrientationEvent> orientation;
};

DeviceMotionInputPluginModule::DeviceMotionInputPluginModule() : _handlers(std::make_unique<Handlers>()) {}

// The destructor is defined here, where Handlers is complete, because destroying a unique_ptr
// needs the full type.
DeviceMotionInputPluginModule::~DeviceMotionInputPluginModule() = default;

void DeviceMotionInputPluginModule::registerNotifyNewDeviceRotationEventHandler(
    std::function<void(DeviceRotationEvent)> handler) {
    _handlers->rotation.set(std::move(handler));
}

void DeviceMotionInputPluginModule::registerNotifyNewDeviceOrientationEventHandler(
    std::function<void(DeviceOrientationEvent)> handler) {
    _handlers->orientation.set(std::move(handler));
}

void DeviceMotionInputPluginModule::notifyNewDeviceRotationEvent(DeviceRotationEvent event) const {
    // Moving the by-value event into the handler saves one more copy of it.
    _handlers->rotation.call(std::move(event));
}

void DeviceMotionInputPluginModule::notifyNewDeviceOrientationEvent(DeviceOrientationEvent event) const {
    _handlers->orientation.call(std::move(event));
}

}  // namespace ovrix::sdk
