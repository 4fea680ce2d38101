/*
 * Forwards the Metal system's device and queue requests to the resource manager, answering null
 * for both without one.
 */
#include "platform/ios/camera/textures/OXVideoCameraSystemMetalConnector.h"

std::shared_ptr<MTLDevice> OXVideoCameraSystemMetalConnector::metalDeviceForVideoCameraSystem(OXVideoCameraSystem*) {
    return _resourceManager ? _resourceManager->getMetalDevice() : nullptr;
}

std::shared_ptr<MTLCommandQueue> OXVideoCameraSystemMetalConnector::commandQueueForVideoCameraSystem(
    OXVideoCameraSystem*) {
    return _resourceManager ? _resourceManager->getMetalCommandQueue() : nullptr;
}
