#pragma once

#include "sdk/runtime/interfaces/DeviceOrientationEvent.h"
#include "sdk/runtime/interfaces/DeviceRotationEvent.h"
#include "sdk/runtime/plugins/PluginModule.h"

#include <functional>
#include <memory>

namespace ovrix::sdk {

// A source of device-motion events. The DeviceMotion service installs the handlers; the
// derived module hands each event on through the notify calls. Handlers may be replaced on
// one thread while the module notifies on another; without a handler a notify call does
// nothing.
class DeviceMotionInputPluginModule : public PluginModule {
public:
    DeviceMotionInputPluginModule();
    ~DeviceMotionInputPluginModule() override;

    // Each replaces the handler installed before; an empty one removes it.
    void registerNotifyNewDeviceRotationEventHandler(std::function<void(DeviceRotationEvent)> handler);
    void registerNotifyNewDeviceOrientationEventHandler(std::function<void(DeviceOrientationEvent)> handler);

protected:
    // The handler receives its own copy of the event (copies share the sample).
    void notifyNewDeviceRotationEvent(DeviceRotationEvent event) const;
    void notifyNewDeviceOrientationEvent(DeviceOrientationEvent event) const;

private:
    struct Handlers;
    const std::unique_ptr<Handlers> _handlers;
};

}  // namespace ovrix::sdk
