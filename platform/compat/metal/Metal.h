#pragma once

// The Metal types a rendering plug-in module receives for one render call, shaped like the
// protocol objects the platform layer hands over on the device. Our code only passes them on
// and never calls into them, so here they are empty protocol classes that a platform layer
// derives from; holding one by shared pointer stands for retaining it.

class MTLDevice {
public:
    virtual ~MTLDevice() = default;

protected:
    MTLDevice() = default;
};

class MTLRenderCommandEncoder {
public:
    virtual ~MTLRenderCommandEncoder() = default;

protected:
    MTLRenderCommandEncoder() = default;
};

// The pixel format of a drawable; values as on the device.
enum MTLPixelFormat : unsigned long {
    MTLPixelFormatInvalid = 0,
    MTLPixelFormatBGRA8Unorm = 80,
};
