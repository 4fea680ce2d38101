#pragma once

#include <cstdint>

namespace keldra {

// Pixel layout of a layer; it fixes the number of interleaved channels. Values other than the
// named ones are kept as given and mean one channel.
enum class FrameColorSpace : std::int32_t {
    Unspecified = 0,  // a Layer stores it as Grey
    RGB = 1,          // red first
    RGBA = 2,         // red first, alpha last
    Grey = 3,
};

// 3 for RGB, 4 for RGBA, 1 for every other value (negative ones included).
inline int channelsOf(FrameColorSpace colorSpace) {
    switch (colorSpace) {
    case FrameColorSpace::RGB:
        return 3;
    case FrameColorSpace::RGBA:
        return 4;
    default:
        return 1;
    }
}

}  // namespace keldra
