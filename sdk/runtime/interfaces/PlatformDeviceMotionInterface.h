#pragma once

#include "sdk/runtime/interfaces/DeviceOrientationEvent.h"
#include "sdk/runtime/interfaces/DeviceRotationEvent.h"
#include "sdk/runtime/interfaces/PlatformInterfaceLifecycle.h"
#include "sdk/runtime/support/SharedHandler.h"

#include <functional>

namespace ovrix::universal_sdk {

// The core's view of the platform's device motion. It serves several sensor types, each
// with its own lifecycle operations; the single-sensor lifecycle raises std::runtime_error.
// The DeviceMotion service installs the handlers through which the implementation hands on
// every event; they may be replaced while events arrive on another thread.
class PlatformDeviceMotionInterface : public PlatformInterfaceLifecycle {
public:
    void setup() override;
    void start(std::function<void(bool)> completion) override;
    void update() override;
    void beginRender() override;
    void endRender() override;
    void stop(std::function<void(bool)> completion) override;
    void teardown() override;

    virtual void setupRotationEventUpdates() = 0;
    virtual void startRotationEventUpdates(std::function<void(bool)> completion) = 0;
    virtual void stopRotationEventUpdates(std::function<void(bool)> completion) = 0;
    virtual void teardownRotationEventUpdates() = 0;
    virtual void setupOrientationEventUpdates() = 0;
    virtual void startOrientationEventUpdates(std::function<void(bool)> completion) = 0;
    virtual void stopOrientationEventUpdates(std::function<void(bool)> completion) = 0;
    virtual void teardownOrientationEventUpdates() = 0;

    void setNotifyNewRotationEventHandler(std::function<void(ovrix::sdk::DeviceRotationEvent)> handler) {
        _rotationHandler.set(std::move(handler));
    }
    void setNotifyNewOrientationEventHandler(std::function<void(ovrix::sdk::DeviceOrientationEvent)> handler) {
        _orientationHandler.set(std::move(handler));
    }

protected:
    // For the implementation: hand on one event. False when no handler is installed.
    bool notifyNewRotationEvent(const ovrix::sdk::DeviceRotationEvent& event) const {
        return _rotationHandler.call(event);
    }
    bool notifyNewOrientationEvent(const ovrix::sdk::DeviceOrientationEvent& event) const {
        return _orientationHandler.call(event);
    }

private:
    SharedHandler<ovrix::sdk::DeviceRotationEvent> _rotationHandler;
    SharedHandler<ovrix::sdk::DeviceOrientationEvent> _orientationHandler;
};

}  // namespace ovrix::universal_sdk
