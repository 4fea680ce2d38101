#pragma once

#include <cstdint>

namespace keldra {

// The orientation of a plane against gravity, one bit per kind. The same bits serve as a filter
// of the kinds to report: a filter passes a plane whose kind shares a bit with it, and planes
// found without gravity (no kind) always pass.
enum PlaneType : std::int8_t {
    PlaneTypeNone = 0,            // no gravity known
    PlaneTypeHorizontalUp = 1,    // horizontal, normal against gravity (a floor, a table top)
    PlaneTypeHorizontalDown = 2,  // horizontal, normal along gravity (a ceiling)
    PlaneTypeVertical = 4,        // a wall
    PlaneTypeOther = 8,           // any other orientation
    PlaneTypeAll = 15,            // the filter that reports every kind
};

}  // namespace keldra
