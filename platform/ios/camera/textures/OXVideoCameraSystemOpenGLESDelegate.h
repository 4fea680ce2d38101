#pragma once

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/ios/rendering/gles/OXOpenGLESExtensionManager.h"

#include <memory>

class OXVideoCameraSystem;

// What the OpenGL ES video camera system asks of the rendering system: the camera context (shares
// its textures with the rendering context), the extension list and the view size.
class OXVideoCameraSystemOpenGLESDelegate : public virtual NSObject {
public:
    virtual std::shared_ptr<EAGLContext> eaglContextForVideoCameraSystem(OXVideoCameraSystem* system) = 0;
    virtual std::shared_ptr<OXOpenGLESExtensionManager> openGLESExtensionManagerForVideoCameraSystem(
        OXVideoCameraSystem* system) = 0;
    virtual CGSize openGLESViewSizeForVideoCameraSystem(OXVideoCameraSystem* system) = 0;
};
