#pragma once

#include "sdk/runtime/interfaces/DeviceRotationEvent.h"
#include "sdk/runtime/platform/PlatformDeviceMotionModule.h"

namespace ovrix::sdk {

class OvrixPlatformComponent;

// The generic component's device motion: whatever rotation samples the host pushes in (and,
// through the base's entry, orientation samples). The streams have nothing to drive.
class UniversalDeviceMotionModule : public PlatformDeviceMotionModule {
public:
    explicit UniversalDeviceMotionModule(OvrixPlatformComponent& component) : _component(component) {}

    void connect() override { doConnect(); }
    void disconnect() override { doDisconnect(); }
    void setDeviceMotionInterface(universal_sdk::UniversalDeviceMotionInterface* deviceMotionInterface) override {
        PlatformDeviceMotionModule::setDeviceMotionInterface(deviceMotionInterface);
    }

    // To the DeviceMotion service and on to the plug-ins, on the calling thread. Dropped before
    // the SDK object has handed over the device-motion bridge.
    void notifyNewDeviceRotationEvent(const DeviceRotationEvent& event) const { notifyNewRotationEvent(event); }

protected:
    OvrixPlatformComponent& getComponent() { return _component; }

private:
    OvrixPlatformComponent& _component;
};

}  // namespace ovrix::sdk
