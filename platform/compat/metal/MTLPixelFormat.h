#pragma once

// The pixel format of a drawable or texture; values as on the device.

enum MTLPixelFormat : unsigned long {
    MTLPixelFormatInvalid = 0,
    MTLPixelFormatBGRA8Unorm = 80,
};
