#pragma once

#include <cstdint>

namespace ovrix::ios {

// Numbered as the platform numbers its focus modes.
enum class FocusMode : int32_t {
    Locked = 0,
    AutoFocus = 1,
    ContinuousAutoFocus = 2,
};

}  // namespace ovrix::ios
