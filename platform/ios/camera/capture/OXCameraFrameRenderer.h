#pragma once

// What the video camera systems' texture-copy renderers answer to: the renderer that copies each
// camera image into the camera-frame storage, set up for the capture size of a run. The video
// camera keeps its system's renderer alive; the camera-frame textures implement it.

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>

// The storage the renderer fills; the camera-frame textures define it.
class OXCameraFrameStorage;

class OXCameraFrameRenderer : public virtual NSObject {
public:
    // setupRenderingForSize:
    virtual bool setupRenderingForSize(CGSize size) = 0;
    virtual void startCameraFrameRendering() = 0;
    virtual void stopCameraFrameRendering() = 0;
    virtual void takeDownRendering() = 0;
    virtual bool hasCameraFrame() = 0;
    virtual bool isCameraFrameRenderingSetup() = 0;
    virtual std::shared_ptr<OXCameraFrameStorage> cameraFrameStorage() = 0;
};
