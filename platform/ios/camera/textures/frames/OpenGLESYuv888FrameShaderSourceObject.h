#pragma once

#include "platform/ios/camera/textures/frames/OpenGLESFrameShaderSourceObject.h"

namespace ovrix::universal_sdk {

// The program of three-plane YUV frames whose planes keep their row padding and chroma pixel
// stride: the textures hold the planes' bytes as they are, and the shader finds each pixel's
// samples from the frame width and the strides (uniforms the frame sets when it binds).
class OpenGLESYuv888FrameShaderSourceObject : public OpenGLESFrameShaderSourceObject {
public:
    std::string getVertexShaderSource() const override;
    std::string getFragmentShaderSource() const override;
    std::string getVertexPositionAttributeName() const override;
    std::string getTextureCoordinateAttributeName() const override;
    std::vector<std::string> getTextureUniformNames() const override;
};

}  // namespace ovrix::universal_sdk
