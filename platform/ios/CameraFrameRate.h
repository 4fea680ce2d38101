#pragma once

#include <cstdint>

namespace ovrix::sdk {

// The frame rate an app asks the camera for.
enum class CameraFrameRate : int32_t {
    Fps30 = 0,
    Fps60 = 1,
    // Any other rate: the camera module picks one for the device.
    Auto = 2,
};

}  // namespace ovrix::sdk
