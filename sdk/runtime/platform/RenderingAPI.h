#pragma once

#include <cstdint>

namespace ovrix::sdk {

// The graphics API a platform draws with.
enum class RenderingAPI : int32_t {
    OpenGLES2 = 0,
    OpenGLES3 = 1,
    Metal = 2,
    // What a rendering module answers that has not chosen one.
    None = 4,
};

// A set of rendering APIs: bit (1 << value) for each API in the set.
using RenderingAPIs = uint32_t;

}  // namespace ovrix::sdk
