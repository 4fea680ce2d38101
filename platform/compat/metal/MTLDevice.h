#pragma once

// A GPU as Metal presents it. The platform layer asks the system for its default device and
// makes command queues from it; an app may hand over a device of its own (any class deriving
// from MTLDevice). Holding one by shared pointer stands for retaining it.
//
// Here the system default device is a stand-in on the CPU that the process has unless a test
// switches it off (ovrix::compat::setSystemDefaultMetalDeviceAvailable), as on hardware without
// Metal.

#include "platform/compat/metal/MTLCommandQueue.h"

#include <memory>

class MTLDevice {
public:
    virtual ~MTLDevice() = default;

    // A new command queue of this device.
    virtual std::shared_ptr<MTLCommandQueue> newCommandQueue() = 0;

protected:
    MTLDevice() = default;
};

// The system's default device (the same object on every call), or null where there is none.
std::shared_ptr<MTLDevice> MTLCreateSystemDefaultDevice();

namespace ovrix::compat {

// Whether MTLCreateSystemDefaultDevice finds a device (it does at start). A test that switches it
// off switches it on again.
void setSystemDefaultMetalDeviceAvailable(bool available);

}  // namespace ovrix::compat
