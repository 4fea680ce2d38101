#pragma once

// What an app that runs its own OpenGL ES render loop tells its external OpenGL ES rendering
// system: the view's size, the context in which the camera image is uploaded and drawn, the
// context in which it is drawn into the app's texture, and that texture's name.

#include "common/core/Size.h"

#include <cstdint>
#include <memory>

class EAGLContext;

namespace ovrix::sdk {

class ExternalOpenGLESRenderingDataSource {
public:
    virtual ~ExternalOpenGLESRenderingDataSource() = default;
    virtual Size<int> getEAGLRenderingViewSize() = 0;
    virtual std::shared_ptr<EAGLContext> getEAGLContextForCameraRendering() = 0;
    virtual std::shared_ptr<EAGLContext> getEAGLContextForCameraToTextureRendering() = 0;
    virtual uint32_t getCameraFrameRenderingTargetTextureId() = 0;
};

}  // namespace ovrix::sdk
