#pragma once

#include "platform/ios/camera/textures/frames/OpenGLESFrameShaderSourceObject.h"

namespace ovrix::universal_sdk {

// The program of YV12 frames: Y, U (Cb) and V (Cr) each in a texture of its own, on units 0, 1, 2.
class OpenGLESYuvYv12FrameShaderSourceObject : public OpenGLESFrameShaderSourceObject {
public:
    std::string getVertexShaderSource() const override;
    std::string getFragmentShaderSource() const override;
    std::string getVertexPositionAttributeName() const override;
    std::string getTextureCoordinateAttributeName() const override;
    std::vector<std::string> getTextureUniformNames() const override;
};

}  // namespace ovrix::universal_sdk
