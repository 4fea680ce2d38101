#pragma once

#include <cstdint>

namespace ovrix::sdk {

// Pixel layout of a camera frame's colour planes. Value 1 is not used.
enum class ColorSpace : int32_t {
    // Two planes: full-resolution luma, then interleaved chroma at half resolution.
    YuvNv21 = 0,
    // Three planes: luma and two half-resolution chroma planes with their own pixel stride.
    Yuv420 = 2,
    // Three planes: luma, then the two chroma planes.
    YuvYv12 = 3,
    // One 8-bit plane.
    Grayscale = 4,
    // One plane, 3 bytes per pixel, red first.
    Rgb = 5,
    // One plane, 4 bytes per pixel, red first.
    Rgba = 6,
    // The colour space of a default-constructed frame.
    Undefined = 7,
};

}  // namespace ovrix::sdk
