#pragma once

#include <cstdint>

namespace ovrix::sdk {

// A set of plane kinds to detect; the bits are the engine's plane-kind bits, passed through as
// they are.
enum class PlaneFilter : std::uint8_t {
    HorizontalUpward = 1,
    HorizontalDownward = 2,
    Horizontal = 3,
    Vertical = 4,
    Arbitrary = 8,
    Any = 15,
};

constexpr PlaneFilter operator|(PlaneFilter a, PlaneFilter b) {
    return static_cast<PlaneFilter>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}

constexpr PlaneFilter operator&(PlaneFilter a, PlaneFilter b) {
    return static_cast<PlaneFilter>(static_cast<std::uint8_t>(a) & static_cast<std::uint8_t>(b));
}

constexpr PlaneFilter& operator|=(PlaneFilter& a, PlaneFilter b) {
    a = a | b;
    return a;
}

constexpr PlaneFilter& operator&=(PlaneFilter& a, PlaneFilter b) {
    a = a & b;
    return a;
}

}  // namespace ovrix::sdk
