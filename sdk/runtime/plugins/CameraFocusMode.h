#pragma once

#include <cstdint>

namespace ovrix::sdk {

// How a camera keeps its focus.
enum class CameraFocusMode : int32_t {
    Locked = 0,
    // Focuses once, then keeps that focus.
    AutoFocus = 1,
    ContinuousAutoFocus = 2,
};

}  // namespace ovrix::sdk
