#pragma once

#include <cstdint>

namespace ovrix::ios {

// Numbered as the platform numbers its exposure modes.
enum class ExposureMode : int32_t {
    Locked = 0,
    AutoExpose = 1,
    ContinuousAutoExposure = 2,
};

}  // namespace ovrix::ios
