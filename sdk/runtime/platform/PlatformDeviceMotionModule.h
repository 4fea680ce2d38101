#pragma once

#include "sdk/runtime/interfaces/DeviceOrientationEvent.h"
#include "sdk/runtime/interfaces/DeviceRotationEvent.h"
#include "sdk/runtime/platform/PlatformModule.h"

#include <atomic>
#include <functional>

namespace ovrix::universal_sdk {
class UniversalDeviceMotionInterface;
}

namespace ovrix::sdk {

// The platform's motion sensors, as rotation and orientation streams. Connected, the module
// installs its eight do-operations as the device-motion bridge's handlers, so the SDK core
// sets up, starts, stops and tears down each stream through the platform's overrides; the
// platform hands in every sample through the notify calls. Disconnecting removes the setup,
// start and stop handlers of both streams; the teardowns stay, so the core can still release
// the sensors.
//
// Samples pushed before the SDK object handed over the bridge are dropped.
//
// Threads: samples on the platform's motion thread; stream operations on the thread of the
// DeviceMotion service's lifecycle calls.
class PlatformDeviceMotionModule : public PlatformModule {
public:
    PlatformDeviceMotionModule() = default;

    // Called by the SDK object before connecting; a derived module calls this base's body,
    // which stores the bridge.
    virtual void setDeviceMotionInterface(universal_sdk::UniversalDeviceMotionInterface* deviceMotionInterface) = 0;
    // The streams, for the platform to override. The base does nothing, and its starts and
    // stops never complete.
    virtual void doSetupRotationEventUpdates() {}
    virtual void doStartRotationEventUpdates(std::function<void(bool)> /*completion*/) {}
    virtual void doStopRotationEventUpdates(std::function<void(bool)> /*completion*/) {}
    virtual void doTeardownRotationEventUpdates() {}
    virtual void doSetupOrientationEventUpdates() {}
    virtual void doStartOrientationEventUpdates(std::function<void(bool)> /*completion*/) {}
    virtual void doStopOrientationEventUpdates(std::function<void(bool)> /*completion*/) {}
    virtual void doTeardownOrientationEventUpdates() {}

    void doConnect() override;
    void doDisconnect() override;

    // The platform's entries for samples.
    void notifyNewRotationEvent(const DeviceRotationEvent& event) const;
    void notifyNewOrientationEvent(const DeviceOrientationEvent& event) const;

protected:
    universal_sdk::UniversalDeviceMotionInterface* getDeviceMotionInterface() const {
        return _deviceMotionInterface.load();
    }

private:
    std::atomic<universal_sdk::UniversalDeviceMotionInterface*> _deviceMotionInterface{nullptr};
};

}  // namespace ovrix::sdk
