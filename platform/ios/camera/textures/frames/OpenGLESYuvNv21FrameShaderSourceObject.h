#pragma once

#include "platform/ios/camera/textures/frames/OpenGLESFrameShaderSourceObject.h"

namespace ovrix::universal_sdk {

// The program of two-plane YUV 4:2:0 frames: full-size luma on unit 0, the interleaved Cb/Cr
// pairs at half size on unit 1 (Cb in red, Cr in green).
class OpenGLESYuvNv21FrameShaderSourceObject : public OpenGLESFrameShaderSourceObject {
public:
    OpenGLESYuvNv21FrameShaderSourceObject();
};

}  // namespace ovrix::universal_sdk
