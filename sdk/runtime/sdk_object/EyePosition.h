#pragma once

#include <cstdint>

namespace ovrix::universal_sdk {

// The eye a stereo rendering pass draws for.
enum class EyePosition : int32_t {
    Left = 0,
    Right = 1,
};

}  // namespace ovrix::universal_sdk
