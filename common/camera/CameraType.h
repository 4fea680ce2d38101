#pragma once

#include <cstdint>

namespace ovrix::sdk {

// Kind of camera that produced a frame; carried through unchanged. The camera service
// orders the frames of one delivery by it.
enum class CameraType : int32_t {
    Default = 0,
    // The type of a frame that does not say otherwise.
    WideAngle = 1,
    Telephoto = 2,
    UltraWide = 3,
};

}  // namespace ovrix::sdk
