#pragma once

namespace ovrix::universal_sdk {

// The OpenGL ES pixel formats of a two-plane YUV 4:2:0 frame's textures (GL enum values): one
// channel for luma, two for the interleaved chroma pairs.
struct OpenGLESYuvNv21CameraFrameFormat {
    unsigned lumaInternalFormat;
    unsigned lumaFormat;
    unsigned chromaInternalFormat;
    unsigned chromaFormat;
};

}  // namespace ovrix::universal_sdk
