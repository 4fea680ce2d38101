#pragma once

// Pixel buffers' formats: four-character codes, values as on the device.

#include <cstdint>

using OSType = uint32_t;

enum : OSType {
    // Two planes, luma then interleaved chroma, 4:2:0; video range ('420v') and full range ('420f').
    kCVPixelFormatType_420YpCbCr8BiPlanarVideoRange = 0x34323076,
    kCVPixelFormatType_420YpCbCr8BiPlanarFullRange = 0x34323066,
    // One plane of blue, green, red and alpha bytes ('BGRA').
    kCVPixelFormatType_32BGRA = 0x42475241,
};
