#pragma once

#include "platform/ios/camera/textures/frames/OpenGLESFrameShaderSourceObject.h"

namespace ovrix::universal_sdk {

// The program of RGB and RGBA frames: one texture, its alpha ignored.
class OpenGLESRgbFrameShaderSourceObject : public OpenGLESFrameShaderSourceObject {
public:
    OpenGLESRgbFrameShaderSourceObject();
};

}  // namespace ovrix::universal_sdk
