#pragma once

// What an app that runs its own Metal render loop tells its external Metal rendering system:
// the view's size, the device and command queue it draws with and its drawable's pixel format.

#include "common/core/Size.h"
#include "platform/compat/metal/MTLCommandQueue.h"
#include "platform/compat/metal/MTLDevice.h"
#include "platform/compat/metal/MTLPixelFormat.h"

#include <memory>

namespace ovrix::sdk {

class ExternalMetalRenderingDataSource {
public:
    virtual ~ExternalMetalRenderingDataSource() = default;
    virtual Size<int> getMetalRenderingViewSize() = 0;
    // May be nil: the system then draws with the platform's own device.
    virtual std::shared_ptr<MTLDevice> getMetalDevice() = 0;
    virtual std::shared_ptr<MTLCommandQueue> getMetalCommandQueue() = 0;
    virtual MTLPixelFormat getMetalPixelFormat() = 0;
};

}  // namespace ovrix::sdk
