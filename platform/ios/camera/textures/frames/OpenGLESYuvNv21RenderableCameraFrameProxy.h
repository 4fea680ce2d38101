#pragma once

#include "platform/ios/camera/textures/frames/OpenGLESRenderableCameraFrame.h"

namespace ovrix::universal_sdk {

// A two-plane YUV 4:2:0 frame over the luma and chroma textures of another owner (the camera-frame
// storage), which fills them and outlives the proxy. The proxy owns and deletes nothing; its
// creator gives it the texture names and marks it updated.
class OpenGLESYuvNv21RenderableCameraFrameProxy : public OpenGLESRenderableCameraFrame {
public:
    // No textures yet (names 0).
    explicit OpenGLESYuvNv21RenderableCameraFrameProxy(ovrix::sdk::Size<int> frameSize);
    // Size 0 x 0.
    OpenGLESYuvNv21RenderableCameraFrameProxy(unsigned lumaTexture, unsigned chromaTexture);
    OpenGLESYuvNv21RenderableCameraFrameProxy(ovrix::sdk::Size<int> frameSize, unsigned lumaTexture,
                                              unsigned chromaTexture);

    // The proxy's own program description, equal in content to the two-plane frame's.
    const OpenGLESFrameShaderSourceObject* getFrameShaderSourceObject() const override;
    // Refused: the textures' owner fills them. Throws std::logic_error.
    void updateFrameData(const std::vector<ovrix::sdk::CameraFramePlane>& planes) override;
    using OpenGLESRenderableCameraFrame::bind;
    // Binds luma to unit 0 and chroma to unit 1; the frame stays ready.
    void bind(unsigned program) override;

private:
    const unsigned _lumaTexture;
    const unsigned _chromaTexture;
};

}  // namespace ovrix::universal_sdk
