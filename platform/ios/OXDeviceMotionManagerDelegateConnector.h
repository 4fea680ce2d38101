#pragma once

// Hands a device-motion manager's motion samples to a block (on the manager's operation queue);
// accelerometer samples and headings are not wanted.

#include "platform/ios/OXDeviceMotionManagerDataDelegate.h"

#include <functional>
#include <memory>

class OXDeviceMotionManagerDelegateConnector : public OXDeviceMotionManagerDataDelegate {
public:
    using Handler = std::function<void(const std::shared_ptr<CMDeviceMotion>&)>;

    explicit OXDeviceMotionManagerDelegateConnector(Handler deviceMotionUpdateHandler);

    const Handler& deviceMotionUpdateHandler() const { return _deviceMotionUpdateHandler; }

    void deviceMotionManager(OXDeviceMotionManager* manager, std::shared_ptr<CMDeviceMotion> motion) override;
    void deviceMotionManager(OXDeviceMotionManager* manager, std::shared_ptr<CMAccelerometerData> data) override;
    void deviceMotionManager(OXDeviceMotionManager* manager, std::shared_ptr<CLHeading> heading) override;

private:
    const Handler _deviceMotionUpdateHandler;
};
