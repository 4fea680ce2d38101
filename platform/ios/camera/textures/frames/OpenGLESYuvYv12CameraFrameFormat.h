#pragma once

namespace ovrix::universal_sdk {

// The OpenGL ES pixel formats of a YV12 frame's three one-channel textures (GL enum values).
struct OpenGLESYuvYv12CameraFrameFormat {
    unsigned yInternalFormat;
    unsigned yFormat;
    unsigned uInternalFormat;
    unsigned uFormat;
    unsigned vInternalFormat;
    unsigned vFormat;
};

}  // namespace ovrix::universal_sdk
