#pragma once

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/compat/metal/MTLCommandQueue.h"
#include "platform/compat/metal/MTLDevice.h"

#include <memory>

class OXVideoCameraSystem;

// What the Metal video camera system asks of the rendering system: the device, the command queue
// the camera images are copied on, and the view size.
class OXVideoCameraSystemMetalDelegate : public virtual NSObject {
public:
    virtual std::shared_ptr<MTLDevice> metalDeviceForVideoCameraSystem(OXVideoCameraSystem* system) = 0;
    virtual std::shared_ptr<MTLCommandQueue> commandQueueForVideoCameraSystem(OXVideoCameraSystem* system) = 0;
    virtual CGSize metalViewSizeForVideoCameraSystem(OXVideoCameraSystem* system) = 0;
};
