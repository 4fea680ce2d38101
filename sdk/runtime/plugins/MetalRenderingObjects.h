#pragma once

#include "platform/compat/metal/Metal.h"

#include <memory>

namespace ovrix::sdk {

// The Metal objects of one render call: the device, the render command encoder of the current
// pass, both kept alive while this holder lives, and the drawable's pixel format. Built by the
// platform's Metal rendering system.
class MetalRenderingObjects {
public:
    MetalRenderingObjects(std::shared_ptr<MTLDevice> device, std::shared_ptr<MTLRenderCommandEncoder> commandEncoder,
                          MTLPixelFormat pixelFormat)
        : _device(std::move(device)), _commandEncoder(std::move(commandEncoder)), _pixelFormat(pixelFormat) {}

    const std::shared_ptr<MTLDevice>& getDevice() const { return _device; }
    const std::shared_ptr<MTLRenderCommandEncoder>& getCommandEncoder() const { return _commandEncoder; }
    MTLPixelFormat getPixelFormat() const { return _pixelFormat; }

private:
    std::shared_ptr<MTLDevice> _device;
    std::shared_ptr<MTLRenderCommandEncoder> _commandEncoder;
    MTLPixelFormat _pixelFormat;
};

}  // namespace ovrix::sdk
