#pragma once

#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/ios/rendering/gles/OXOpenGLESExtensionManager.h"

#include <memory>

class OXCameraFrameRendererOpenGLES;

// What the OpenGL ES texture-copy renderer asks of its owner: the camera context it copies in and
// the extension list that says whether one-component textures are there (nil: they are not).
class OXCameraFrameRendererOpenGLESDelegate : public virtual NSObject {
public:
    virtual std::shared_ptr<EAGLContext> eaglContextForCameraFrameRenderer(OXCameraFrameRendererOpenGLES* renderer) = 0;
    virtual std::shared_ptr<OXOpenGLESExtensionManager> openGLESExtensionManagerForCameraFrameRenderer(
        OXCameraFrameRendererOpenGLES* renderer) = 0;
};
