#pragma once

#include "platform/compat/metal/MTLPixelFormat.h"

// What a new texture is to be: a value the caller fills and hands to the device.
struct MTLTextureDescriptor {
    MTLPixelFormat pixelFormat = MTLPixelFormatRGBA8Unorm;
    unsigned long width = 1;
    unsigned long height = 1;
    bool mipmapped = false;

    // A 2D texture of the format and size; with `mipmapped` a full chain of levels (this
    // stand-in keeps level 0 only).
    static MTLTextureDescriptor texture2DDescriptorWithPixelFormat(MTLPixelFormat pixelFormat, unsigned long width,
                                                                   unsigned long height, bool mipmapped) {
        return MTLTextureDescriptor{pixelFormat, width, height, mipmapped};
    }
};
