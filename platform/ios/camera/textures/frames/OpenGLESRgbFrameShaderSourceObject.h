#pragma once

#include "platform/ios/camera/textures/frames/OpenGLESFrameShaderSourceObject.h"

namespace ovrix::universal_sdk {

// The program of RGB and RGBA frames: one texture, its alpha ignored.
class OpenGLESRgbFrameShaderSourceObject : public OpenGLESFrameShaderSourceObject {
public:
    std::string getVertexShaderSource() const override;
    std::string getFragmentShaderSource() const override;
    std::string getVertexPositionAttributeName() const override;
    std::string getTextureCoordinateAttributeName() const override;
    std::vector<std::string> getTextureUniformNames() const override;
};

}  // namespace ovrix::universal_sdk
