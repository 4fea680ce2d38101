#pragma once

#include <cstdint>

namespace ovrix::sdk {

// The capture size an app asks the camera for.
enum class CameraResolution : int32_t {
    SD640x480 = 0,
    HD1280x720 = 1,
    FullHD1920x1080 = 2,
    // No fixed size: the camera module picks one for the device.
    Auto = 3,
};

}  // namespace ovrix::sdk
