/*
 * Presents another owner's luma and chroma textures as a two-plane YUV frame for drawing. Each
 * constructor delegates to the three-argument one, with texture names defaulting to 0 and the size
 * to 0 x 0. The proxy never creates or deletes textures and refuses updates. Binding leaves its
 * updated mark alone.
 */
#include "platform/ios/camera/textures/frames/OpenGLESYuvNv21RenderableCameraFrameProxy.h"

#include "platform/ios/camera/textures/frames/OpenGLESYuvNv21FrameShaderSourceObject.h"

#include <stdexcept>

namespace ovrix::universal_sdk {

OpenGLESYuvNv21RenderableCameraFrameProxy::OpenGLESYuvNv21RenderableCameraFrameProxy(ovrix::sdk::Size<int> frameSize)
    : OpenGLESYuvNv21RenderableCameraFrameProxy(frameSize, 0, 0) {}

OpenGLESYuvNv21RenderableCameraFrameProxy::OpenGLESYuvNv21RenderableCameraFrameProxy(unsigned lumaTexture,
                                                                                     unsigned chromaTexture)
    : OpenGLESYuvNv21RenderableCameraFrameProxy(ovrix::sdk::Size<int>{0, 0}, lumaTexture, chromaTexture) {}

OpenGLESYuvNv21RenderableCameraFrameProxy::OpenGLESYuvNv21RenderableCameraFrameProxy(ovrix::sdk::Size<int> frameSize,
                                                                                     unsigned lumaTexture,
                                                                                     unsigned chromaTexture)
    : OpenGLESRenderableCameraFrame(frameSize), _lumaTexture(lumaTexture), _chromaTexture(chromaTexture) {}

// This static instance is separate from the two-plane frame's, built on the first call and shared
// by every proxy.
const OpenGLESFrameShaderSourceObject* OpenGLESYuvNv21RenderableCameraFrameProxy::getFrameShaderSourceObject() const {
    static const OpenGLESYuvNv21FrameShaderSourceObject source;
    return &source;
}

void OpenGLESYuvNv21RenderableCameraFrameProxy::updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>&) {
    throw std::logic_error("This method should not be called for YUVCameraFrameProxies.");
}

// Unlike OpenGLESYuvNv21RenderableCameraFrame::bind, the updated mark is not cleared, so the proxy
// can be drawn again without a refill.
void OpenGLESYuvNv21RenderableCameraFrameProxy::bind(unsigned) {
    bindTexture(0, _lumaTexture);
    bindTexture(1, _chromaTexture);
}

}  // namespace ovrix::universal_sdk
