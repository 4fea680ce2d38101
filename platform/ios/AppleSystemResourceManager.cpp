/*
 * Holds the Apple resources shared by one platform component. The Metal device and pixel format
 * sit behind the mutex. The queue registry and the command queue are fixed at construction and
 * read without it.
 */
#include "platform/ios/AppleSystemResourceManager.h"

#include <utility>

namespace ovrix::apple {

AppleSystemResourceManager::AppleSystemResourceManager()
    : _queueManager(std::make_shared<OXACSGCDQueueManager>()),
      _metalDevice(MTLCreateSystemDefaultDevice()),
      _metalCommandQueue(_metalDevice ? _metalDevice->newCommandQueue() : nullptr) {}

void AppleSystemResourceManager::setMetalDevice(std::shared_ptr<MTLDevice> device) {
    std::lock_guard<std::mutex> lock(_mutex);
    // After the swap the old device sits in the parameter, which is released after the lock_guard
    // has unlocked.
    _metalDevice.swap(device);
}

std::shared_ptr<MTLDevice> AppleSystemResourceManager::getMetalDevice() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _metalDevice;
}

void AppleSystemResourceManager::setMetalPixelFormat(MTLPixelFormat pixelFormat) {
    std::lock_guard<std::mutex> lock(_mutex);
    _metalPixelFormat = pixelFormat;
}

MTLPixelFormat AppleSystemResourceManager::getMetalPixelFormat() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _metalPixelFormat;
}

}  // namespace ovrix::apple
