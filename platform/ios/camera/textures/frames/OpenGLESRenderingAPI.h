#pragma once

#include <cstdint>

namespace ovrix::sdk {

// The OpenGL ES version an OpenGL ES rendering system draws with.
enum class OpenGLESRenderingAPI : int32_t {
    OpenGLES2 = 0,
    OpenGLES3 = 1,
};

}  // namespace ovrix::sdk
