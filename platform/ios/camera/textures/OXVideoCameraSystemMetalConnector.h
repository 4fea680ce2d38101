#pragma once

#include "platform/ios/AppleSystemResourceManager.h"
#include "platform/ios/camera/textures/OXVideoCameraSystemMetalDelegate.h"

// Answers the Metal video camera system with the Metal device and command queue of the platform
// component's resources, which outlive it (held unowned).
class OXVideoCameraSystemMetalConnector : public OXVideoCameraSystemMetalDelegate {
public:
    explicit OXVideoCameraSystemMetalConnector(ovrix::apple::AppleSystemResourceManager* resourceManager)
        : _resourceManager(resourceManager) {}

    std::shared_ptr<MTLDevice> metalDeviceForVideoCameraSystem(OXVideoCameraSystem* system) override;
    std::shared_ptr<MTLCommandQueue> commandQueueForVideoCameraSystem(OXVideoCameraSystem* system) override;
    // A zero size.
    CGSize metalViewSizeForVideoCameraSystem(OXVideoCameraSystem*) override { return CGSize{}; }

private:
    ovrix::apple::AppleSystemResourceManager* const _resourceManager;
};
