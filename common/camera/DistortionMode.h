#pragma once

#include <cstdint>

namespace ovrix::sdk {

// Lens distortion model of a camera's intrinsics; the engine's camera model uses the same
// numbering and treats any other value as None.
enum class DistortionMode : int32_t {
    None = 0,
    Equidistant = 1,
    RadialTangential = 2,
    Atan = 3,
};

}  // namespace ovrix::sdk
