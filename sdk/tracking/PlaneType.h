#pragma once

#include <cstdint>

namespace ovrix::sdk {

// The orientation of a reported plane.
enum class PlaneType : std::int32_t {
    HorizontalUpward = 0,
    HorizontalDownward = 1,
    Vertical = 2,
    Arbitrary = 3,
};

}  // namespace ovrix::sdk
