#pragma once

#include "platform/compat/metal/MTLCommandQueue.h"
#include "platform/compat/metal/MTLDevice.h"
#include "platform/compat/metal/MTLPixelFormat.h"
#include "platform/compat/metal/MTLRenderCommandEncoder.h"
#include "platform/ios/camera/textures/frames/RenderingContext.h"

#include <memory>
#include <utility>

namespace ovrix::sdk {

// The Metal objects of the frame being drawn: the device and command queue the rendering system
// draws with, the current frame's render command encoder (none before the first frame; replaced
// at every frame) and the drawable's pixel format. Owned by the Metal rendering system; the
// camera-frame renderer and the renderers refer to it on the rendering thread.
class MetalRenderingContext : public RenderingContext {
public:
    MetalRenderingContext(std::shared_ptr<MTLDevice> device, std::shared_ptr<MTLCommandQueue> commandQueue,
                          MTLPixelFormat pixelFormat)
        : _device(std::move(device)), _commandQueue(std::move(commandQueue)), _pixelFormat(pixelFormat) {}

    const std::shared_ptr<MTLDevice>& getDevice() const { return _device; }
    const std::shared_ptr<MTLCommandQueue>& getCommandQueue() const { return _commandQueue; }
    const std::shared_ptr<MTLRenderCommandEncoder>& getRenderCommandEncoder() const { return _renderCommandEncoder; }
    void setRenderCommandEncoder(std::shared_ptr<MTLRenderCommandEncoder> encoder) {
        _renderCommandEncoder = std::move(encoder);
    }
    MTLPixelFormat getPixelFormat() const { return _pixelFormat; }

private:
    std::shared_ptr<MTLDevice> _device;
    std::shared_ptr<MTLCommandQueue> _commandQueue;
    std::shared_ptr<MTLRenderCommandEncoder> _renderCommandEncoder;
    MTLPixelFormat _pixelFormat;
};

}  // namespace ovrix::sdk
