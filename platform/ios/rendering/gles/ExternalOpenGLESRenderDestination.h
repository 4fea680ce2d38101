#pragma once

#include <cstdint>

namespace ovrix::sdk {

// Where an external OpenGL ES rendering system draws the camera image.
enum class ExternalOpenGLESRenderDestination : int32_t {
    // Into whatever framebuffer is bound in the app's context when the draw handler runs.
    CurrentFramebuffer = 0,
    // Into a texture of the app, through a framebuffer of the rendering system's own.
    Texture = 1,
};

}  // namespace ovrix::sdk
