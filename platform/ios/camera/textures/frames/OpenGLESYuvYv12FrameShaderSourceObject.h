#pragma once

#include "platform/ios/camera/textures/frames/OpenGLESFrameShaderSourceObject.h"

namespace ovrix::universal_sdk {

// The program of YV12 frames: Y, U (Cb) and V (Cr) each in a texture of its own, on units 0, 1, 2.
class OpenGLESYuvYv12FrameShaderSourceObject : public OpenGLESFrameShaderSourceObject {
public:
    OpenGLESYuvYv12FrameShaderSourceObject();
};

}  // namespace ovrix::universal_sdk
