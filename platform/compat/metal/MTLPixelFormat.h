#pragma once

// The pixel format of a drawable or texture; values as on the device.

enum MTLPixelFormat : unsigned long {
    MTLPixelFormatInvalid = 0,
    MTLPixelFormatR8Unorm = 10,
    MTLPixelFormatRG8Unorm = 30,
    MTLPixelFormatRGBA8Unorm = 70,
    MTLPixelFormatBGRA8Unorm = 80,
};

// Bytes of one pixel of `format` in this stand-in's textures; 0 for a format it does not hold.
unsigned long MTLPixelFormatBytesPerPixel(MTLPixelFormat format);
