#pragma once

// The Apple resources that several objects of one platform component share: the registry of
// named dispatch queues, the Metal device, the command queue made from the system's default
// device and the pixel format of the app's drawable. Built first by the platform component and
// destroyed last. Any thread.

#include "platform/compat/metal/MTLCommandQueue.h"
#include "platform/compat/metal/MTLDevice.h"
#include "platform/compat/metal/MTLPixelFormat.h"
#include "platform/ios/OXACSGCDQueueManager.h"

#include <memory>
#include <mutex>

namespace ovrix::apple {

class AppleSystemResourceManager {
public:
    // Takes the system's default Metal device and, when there is one, a command queue of it.
    AppleSystemResourceManager();
    AppleSystemResourceManager(const AppleSystemResourceManager&) = delete;
    AppleSystemResourceManager& operator=(const AppleSystemResourceManager&) = delete;

    const std::shared_ptr<OXACSGCDQueueManager>& getGCDQueueManager() const { return _queueManager; }

    // The app's device replaces the default one; the command queue stays the default device's.
    void setMetalDevice(std::shared_ptr<MTLDevice> device);
    std::shared_ptr<MTLDevice> getMetalDevice() const;
    // Nil where the system has no Metal device.
    std::shared_ptr<MTLCommandQueue> getMetalCommandQueue() const { return _metalCommandQueue; }

    void setMetalPixelFormat(MTLPixelFormat pixelFormat);
    // MTLPixelFormatBGRA8Unorm until set: the format of the internal Metal view's drawable.
    MTLPixelFormat getMetalPixelFormat() const;

private:
    const std::shared_ptr<OXACSGCDQueueManager> _queueManager;
    mutable std::mutex _mutex;
    std::shared_ptr<MTLDevice> _metalDevice;
    const std::shared_ptr<MTLCommandQueue> _metalCommandQueue;
    MTLPixelFormat _metalPixelFormat = MTLPixelFormatBGRA8Unorm;
};

}  // namespace ovrix::apple
