#pragma once

// The Metal render target: a device and a command queue, drawing into the drawables of a
// CAMetalLayer. Between begin and end, renderCommandEncoder is the frame's encoder over the
// drawable's texture; present presents the drawable and commits the frame's command buffer.
// Every member runs under the target's @synchronized lock.

#include "platform/ios/rendering/OXRenderTarget.h"

#include <functional>
#include <memory>

class CAMetalDrawable;
class CAMetalLayer;
class MTLCommandBuffer;
class MTLCommandQueue;
class MTLDevice;
class MTLRenderCommandEncoder;

class OXMetalRenderTarget : public OXRenderTarget {
public:
    OXMetalRenderTarget() = default;

    // The system default device when there is none.
    void setupBasis() override;
    void setLayer(std::shared_ptr<CALayer> layer) override;
    // YES for a CAMetalLayer of positive drawable size, with a device.
    bool setup(std::shared_ptr<CALayer> layer) override;
    // Takes the layer's next drawable, a command buffer and a render encoder over it.
    void begin() override;
    void end() override;
    // Presents the drawable, commits, and answers a pending capture with the frame.
    void present() override;
    void clear() override;
    void enableBasis() override {}
    void disableBasis() override {}
    // NO drops the device and its queue.
    void pauseRendering(bool pause) override;
    void captureImage(std::function<void(std::shared_ptr<UIImage>)> handler) override;
    bool isUsable() override;
    void setIsUsable(bool usable) override;

    // Made from the system default device on first request.
    std::shared_ptr<MTLDevice> device();
    // Made on the device on first request; nil without a device.
    std::shared_ptr<MTLCommandQueue> commandQueue();
    // The frame's encoder, from begin until end.
    std::shared_ptr<MTLRenderCommandEncoder> renderCommandEncoder() const;
    // The current drawable's pixels as an image at the main screen's scale; nil without one.
    std::shared_ptr<UIImage> captureImageFromTexture();

private:
    bool _isUsable = false;
    std::shared_ptr<MTLDevice> _mtlDevice;
    std::shared_ptr<MTLCommandQueue> _mtlCommandQueue;
    std::shared_ptr<MTLRenderCommandEncoder> _mtlRenderCommandEncoder;
    std::shared_ptr<MTLCommandBuffer> _mtlCommandBuffer;
    std::function<void(std::shared_ptr<UIImage>)> _imageCaptureCompletionHandler;
    std::shared_ptr<CAMetalLayer> _metalLayer;
    std::shared_ptr<CAMetalDrawable> _drawable;
};
