#pragma once

#include <cstdint>

namespace ovrix::ios {

// Numbered as the platform numbers its torch modes.
enum class TorchMode : int32_t {
    Off = 0,
    On = 1,
    Auto = 2,
};

}  // namespace ovrix::ios
