#pragma once

#include <cstdint>

namespace keldra {

// The shape of an image target, as its model gives it.
enum class TargetType : std::int32_t {
    Planar = 0,
    Cylinder = 1,
};

}  // namespace keldra
