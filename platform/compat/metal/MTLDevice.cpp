#include "platform/compat/metal/MTLDevice.h"

#include <atomic>

namespace {

std::atomic<bool> systemDefaultDeviceAvailable{true};

class SystemCommandQueue final : public MTLCommandQueue {};

class SystemDevice final : public MTLDevice {
public:
    std::shared_ptr<MTLCommandQueue> newCommandQueue() override { return std::make_shared<SystemCommandQueue>(); }
};

}  // namespace

std::shared_ptr<MTLDevice> MTLCreateSystemDefaultDevice() {
    static const std::shared_ptr<MTLDevice> device = std::make_shared<SystemDevice>();
    return systemDefaultDeviceAvailable ? device : nullptr;
}

namespace ovrix::compat {

void setSystemDefaultMetalDeviceAvailable(bool available) {
    systemDefaultDeviceAvailable = available;
}

}  // namespace ovrix::compat
