#pragma once

#include "platform/ios/camera/textures/frames/OpenGLESFrameShaderSourceObject.h"

namespace ovrix::universal_sdk {

// The program of three-plane YUV frames whose planes keep their row padding and chroma pixel
// stride: the textures hold the planes' bytes as they are, and the shader finds each pixel's
// samples from the frame width and the strides (uniforms the frame sets when it binds).
class OpenGLESYuv888FrameShaderSourceObject : public OpenGLESFrameShaderSourceObject {
public:
    OpenGLESYuv888FrameShaderSourceObject();
};

}  // namespace ovrix::universal_sdk
