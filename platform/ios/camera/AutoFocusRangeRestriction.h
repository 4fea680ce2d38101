#pragma once

#include <cstdint>

namespace ovrix::ios {

// The distances automatic focus searches; numbered as the platform numbers them.
enum class AutoFocusRangeRestriction : int32_t {
    None = 0,
    Near = 1,
    Far = 2,
};

}  // namespace ovrix::ios
