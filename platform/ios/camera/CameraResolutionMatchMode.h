#pragma once

#include <cstdint>

namespace ovrix::sdk {

// How a camera search picks the capture format for the requested resolution and frame rate.
enum class CameraResolutionMatchMode : int32_t {
    // The format of exactly the requested size and rate.
    Exact = 0,
    // The format that scores best against the request and the screen's shape.
    ClosestMatch = 1,
};

}  // namespace ovrix::sdk
