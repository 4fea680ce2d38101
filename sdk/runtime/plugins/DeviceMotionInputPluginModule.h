#pragma once

#include "sdk/runtime/interfaces/DeviceOrientationEvent.h"
#include "sdk/runtime/interfaces/DeviceRotationEvent.h"
#include "sdk/runtime/plugins/PluginModule.h"
#include "sdk/runtime/support/SharedHandler.h"

#include <functional>

namespace ovrix::sdk {

// A source of device-motion events. The DeviceMotion service installs the handlers; the
// derived module hands each event on through the notify calls. Handlers may be replaced on
// one thread while the module notifies on another; without a handler a notify call does
// nothing.
class DeviceMotionInputPluginModule : public PluginModule {
public:
    // Each replaces the handler installed before; an empty one removes it.
    void registerNotifyNewDeviceRotationEventHandler(std::function<void(DeviceRotationEvent)> handler) {
        _rotationHandler.set(std::move(handler));
    }
    void registerNotifyNewDeviceOrientationEventHandler(std::function<void(DeviceOrientationEvent)> handler) {
        _orientationHandler.set(std::move(handler));
    }

protected:
    // The handler receives its own copy of the event (copies share the sample).
    void notifyNewDeviceRotationEvent(DeviceRotationEvent event) const { _rotationHandler.call(std::move(event)); }
    void notifyNewDeviceOrientationEvent(DeviceOrientationEvent event) const {
        _orientationHandler.call(std::move(event));
    }

private:
    universal_sdk::SharedHandler<DeviceRotationEvent> _rotationHandler;
    universal_sdk::SharedHandler<DeviceOrientationEvent> _orientationHandler;
};

}  // namespace ovrix::sdk
