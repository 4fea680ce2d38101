#pragma once

#include "platform/ios/rendering/gles/ExternalOpenGLESRenderDestination.h"
#include "platform/ios/rendering/gles/OpenGLESRenderingParametersInternal.h"

namespace ovrix::ios {

// The OpenGL ES settings of an external OpenGL ES rendering system, which draws inside the app's
// render loop: beside those of every OpenGL ES system, where the camera image goes.
class ExternalOpenGLESRenderingParametersInternal : public OpenGLESRenderingParametersInternal {
public:
    using OpenGLESRenderingParametersInternal::OpenGLESRenderingParametersInternal;

    // CurrentFramebuffer until set.
    ovrix::sdk::ExternalOpenGLESRenderDestination getRenderDestination() const { return _renderDestination; }
    void setRenderDestination(ovrix::sdk::ExternalOpenGLESRenderDestination destination) {
        _renderDestination = destination;
    }

    // The app's texture for the camera image (an OpenGL ES texture name; 0 until set). The
    // rendering system takes the name from its data source at every frame instead.
    unsigned getCameraFrameRenderingTargetTextureId() const { return _cameraFrameRenderingTargetTextureId; }
    void setCameraFrameRenderingTargetTextureId(unsigned textureId) { _cameraFrameRenderingTargetTextureId = textureId; }

private:
    ovrix::sdk::ExternalOpenGLESRenderDestination _renderDestination =
        ovrix::sdk::ExternalOpenGLESRenderDestination::CurrentFramebuffer;
    unsigned _cameraFrameRenderingTargetTextureId = 0;
};

}  // namespace ovrix::ios
