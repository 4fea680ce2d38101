#pragma once

namespace ovrix::universal_sdk {

// The OpenGL ES pixel formats of a three-plane YUV frame's textures, which hold the planes' bytes
// with their padding (GL enum values).
struct OpenGLESYuv888CameraFrameFormat {
    unsigned yInternalFormat;
    unsigned yFormat;
    unsigned uInternalFormat;
    unsigned uFormat;
    unsigned vInternalFormat;
    unsigned vFormat;
};

}  // namespace ovrix::universal_sdk
