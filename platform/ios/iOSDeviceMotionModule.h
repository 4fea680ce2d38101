#pragma once

// The iOS platform's device-motion module: the SDK core's rotation and orientation streams from
// the device's motion sensors, through its internal module, whose samples it hands to the
// connected device-motion bridge.

#include "sdk/runtime/platform/PlatformDeviceMotionModule.h"

#include <functional>
#include <memory>

namespace ovrix::ios {

class iOSDeviceMotionModuleInternal;

class iOSDeviceMotionModule : public ovrix::sdk::PlatformDeviceMotionModule {
public:
    iOSDeviceMotionModule();
    ~iOSDeviceMotionModule() override;

    void connect() override;
    void disconnect() override;
    void setDeviceMotionInterface(ovrix::universal_sdk::UniversalDeviceMotionInterface* deviceMotionInterface) override;
    void doSetupRotationEventUpdates() override;
    void doStartRotationEventUpdates(std::function<void(bool)> completion) override;
    void doStopRotationEventUpdates(std::function<void(bool)> completion) override;
    void doTeardownRotationEventUpdates() override;
    void doSetupOrientationEventUpdates() override;
    void doStartOrientationEventUpdates(std::function<void(bool)> completion) override;
    void doStopOrientationEventUpdates(std::function<void(bool)> completion) override;
    void doTeardownOrientationEventUpdates() override;

    iOSDeviceMotionModuleInternal& internal() { return *_internal; }

private:
    const std::unique_ptr<iOSDeviceMotionModuleInternal> _internal;
};

}  // namespace ovrix::ios
