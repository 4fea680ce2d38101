#pragma once

// Encoded target pictures for the on-device dataset tests: squares of seeded grey levels, whose
// corners the ORB and Vendel detectors find at every scale.

#include "tests/engine/support/ImageTestSupport.h"

#include <cstdint>
#include <string>
#include <vector>

namespace keldra::test {

// The grey level of the 16-pixel square holding (x, y) in picture `seed`.
inline unsigned char squareGrey(int x, int y, std::uint32_t seed) {
    std::uint32_t h = static_cast<std::uint32_t>(x / 16) * 73856093u ^ static_cast<std::uint32_t>(y / 16) * 19349663u ^
                      seed * 83492791u;
    h ^= h >> 13;
    h *= 0x5bd1e995u;
    h ^= h >> 15;
    return static_cast<unsigned char>(h);
}

// A picture of width x height in `format` (FIF_JPEG or FIF_PNG); 32 bits per pixel add an alpha
// channel whose left half is transparent.
inline std::vector<unsigned char> squaresPicture(int width, int height, std::uint32_t seed,
                                                 FREE_IMAGE_FORMAT format = FIF_JPEG, int bitsPerPixel = 24) {
    return encodePicture(width, height, bitsPerPixel, format, [seed, width](int x, int y) {
        const unsigned char g = squareGrey(x, y, seed);
        const unsigned char alpha = x < width / 2 ? 0 : 255;
        return std::vector<unsigned char>{g, static_cast<unsigned char>(255 - g), g, alpha};
    });
}

inline std::string asString(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace keldra::test
