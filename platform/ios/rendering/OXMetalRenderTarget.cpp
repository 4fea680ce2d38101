/*
 * Drives one Metal device, a command queue made on first request and a CAMetalLayer through the
 * frame cycle the driver calls. setLayer checks the layer, releases the previous surface and keeps
 * the new layer only if setup accepts it. Each frame, begin takes a drawable, a command buffer and
 * an encoder, end closes the encoder, and present shows the drawable, commits the buffer and
 * answers a pending capture. Every member takes the target's recursive mutex, so members such as
 * setLayer can call clear, setup and commandQueue while already holding it.
 */
#include "platform/ios/rendering/OXMetalRenderTarget.h"

#include "platform/compat/metal/MTLCommandBuffer.h"
#include "platform/compat/metal/MTLCommandQueue.h"
#include "platform/compat/metal/MTLDevice.h"
#include "platform/compat/metal/MTLRenderCommandEncoder.h"
#include "platform/compat/metal/MTLTexture.h"
#include "platform/compat/quartzcore/CAMetalLayer.h"
#include "platform/compat/uikit/UIImage.h"
#include "platform/compat/uikit/UIScreen.h"

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

}  // namespace

// A device kept from before, even one already made through device(), is reused.
void OXMetalRenderTarget::setupBasis() {
    Lock lock(synchronizedMutex());
    if (!_mtlDevice) {
        _mtlDevice = MTLCreateSystemDefaultDevice();
    }
}

void OXMetalRenderTarget::setLayer(std::shared_ptr<CALayer> layer) {
    Lock lock(synchronizedMutex());
    // A null layer, or one with zero width or height (as before its first layout), leaves the
    // target unusable but does not release the current surface.
    const bool hasPixels = layer && layer->bounds().size.width > 0 && layer->bounds().size.height > 0;
    if (_mtlDevice && hasPixels) {
        // Releases the previous drawable, buffer and layer first, so a failed setup leaves nothing
        // from the old surface behind.
        clear();
        _isUsable = setup(std::move(layer));
        // Makes the queue on the device now if there is none; the result is not checked here,
        // because begin asks for it again.
        commandQueue();
    } else {
        _isUsable = false;
    }
}

bool OXMetalRenderTarget::setup(std::shared_ptr<CALayer> layer) {
    Lock lock(synchronizedMutex());
    auto metalLayer = std::dynamic_pointer_cast<CAMetalLayer>(layer);
    if (!metalLayer || !_mtlDevice) {
        return false;
    }
    // The layer receives the device even if the size check below fails; the target keeps the layer
    // only when that check passes.
    metalLayer->setDevice(_mtlDevice);
    const CGSize size = metalLayer->drawableSize();
    // Written as a negation so that a NaN size fails too; a size such as 0.5 x 800 also fails.
    if (!(size.width >= 1 && size.height >= 1)) {
        return false;
    }
    _metalLayer = std::move(metalLayer);
    return true;
}

void OXMetalRenderTarget::begin() {
    Lock lock(synchronizedMutex());
    // After pauseRendering(NO) has dropped the device there is no queue, so frames are skipped and
    // renderCommandEncoder stays nil.
    if (!_isUsable || !_metalLayer || !commandQueue()) {
        return;
    }
    _drawable = _metalLayer->nextDrawable();
    // With no drawable, no buffer or encoder is made, and the following present does nothing.
    if (!_drawable) {
        return;
    }
    _mtlCommandBuffer = _mtlCommandQueue->commandBuffer();
    MTLRenderPassDescriptor pass;
    // Only colour attachment 0 is set, and it draws straight into the drawable's texture.
    pass.colorAttachments[0].texture = _drawable->texture();
    _mtlRenderCommandEncoder = _mtlCommandBuffer->renderCommandEncoderWithDescriptor(pass);
}

void OXMetalRenderTarget::end() {
    Lock lock(synchronizedMutex());
    // Called after a skipped begin, this does nothing; the reset makes renderCommandEncoder return
    // nil until the next begin.
    if (_mtlRenderCommandEncoder) {
        _mtlRenderCommandEncoder->endEncoding();
        _mtlRenderCommandEncoder.reset();
    }
}

void OXMetalRenderTarget::present() {
    Lock lock(synchronizedMutex());
    if (!_drawable) {
        return;
    }
    _drawable->present();
    if (_mtlCommandBuffer) {
        _mtlCommandBuffer->commit();
    }
    std::function<void(std::shared_ptr<UIImage>)> handler;
    std::shared_ptr<UIImage> image;
    if (_imageCaptureCompletionHandler) {
        // Read before the drawable is released, since captureImageFromTexture needs it. The
        // handler is taken out of the field so it fires once, and a handler set during its own
        // call waits for the next frame.
        image = captureImageFromTexture();
        handler = std::move(_imageCaptureCompletionHandler);
        _imageCaptureCompletionHandler = nullptr;
    }
    // A present without a new begin then does nothing, and the next begin takes a fresh drawable.
    _drawable.reset();
    _mtlCommandBuffer.reset();
    // Runs still holding the recursive lock, so the handler can call back into the target on this
    // thread.
    if (handler) {
        handler(std::move(image));
    }
}

void OXMetalRenderTarget::clear() {
    Lock lock(synchronizedMutex());
    // The device and queue survive; only pauseRendering(NO) releases them.
    _mtlRenderCommandEncoder.reset();
    _mtlCommandBuffer.reset();
    _drawable.reset();
    _metalLayer.reset();
    _isUsable = false;
}

void OXMetalRenderTarget::pauseRendering(bool pause) {
    // YES keeps everything. After NO, the next setupBasis or device() makes a new device, and
    // commandQueue then makes a new queue on it.
    if (pause) {
        return;
    }
    Lock lock(synchronizedMutex());
    _mtlCommandQueue.reset();
    _mtlDevice.reset();
}

void OXMetalRenderTarget::captureImage(std::function<void(std::shared_ptr<UIImage>)> handler) {
    Lock lock(synchronizedMutex());
    // Replaces any pending handler, and the replaced one is never called.
    _imageCaptureCompletionHandler = std::move(handler);
}

bool OXMetalRenderTarget::isUsable() {
    Lock lock(synchronizedMutex());
    return _isUsable;
}

void OXMetalRenderTarget::setIsUsable(bool usable) {
    Lock lock(synchronizedMutex());
    _isUsable = usable;
}

std::shared_ptr<MTLDevice> OXMetalRenderTarget::device() {
    Lock lock(synchronizedMutex());
    if (!_mtlDevice) {
        _mtlDevice = MTLCreateSystemDefaultDevice();
    }
    return _mtlDevice;
}

std::shared_ptr<MTLCommandQueue> OXMetalRenderTarget::commandQueue() {
    Lock lock(synchronizedMutex());
    // Without a device this returns nil and does not make one.
    if (!_mtlCommandQueue && _mtlDevice) {
        _mtlCommandQueue = _mtlDevice->newCommandQueue();
    }
    return _mtlCommandQueue;
}

std::shared_ptr<MTLRenderCommandEncoder> OXMetalRenderTarget::renderCommandEncoder() const {
    Lock lock(synchronizedMutex());
    return _mtlRenderCommandEncoder;
}

std::shared_ptr<UIImage> OXMetalRenderTarget::captureImageFromTexture() {
    Lock lock(synchronizedMutex());
    if (!_drawable || !_drawable->texture()) {
        return nullptr;
    }
    const MTLTexture& texture = *_drawable->texture();
    // Only four-channel 8-bit formats are read; any other format gives nil.
    if (texture.pixelFormat() != MTLPixelFormatBGRA8Unorm && texture.pixelFormat() != MTLPixelFormatRGBA8Unorm) {
        return nullptr;
    }
    const unsigned long width = texture.width();
    const unsigned long height = texture.height();
    // Rows are packed at width * 4 bytes; a 1170 x 2532 texture needs 11,849,760 bytes.
    std::vector<uint8_t> pixels(width * height * 4);
    texture.getBytes(pixels.data(), width * 4, MTLRegionMake2D(0, 0, width, height), 0);
    // Swaps bytes 0 and 2 of each pixel, turning B,G,R,A into R,G,B,A.
    if (texture.pixelFormat() == MTLPixelFormatBGRA8Unorm) {
        for (std::size_t i = 0; i < pixels.size(); i += 4) {
            std::swap(pixels[i], pixels[i + 2]);
        }
    }
    std::shared_ptr<UIScreen> screen = UIScreen::mainScreen();
    // Falls back to 1 with no screen or a non-positive scale. The image keeps its pixel size, so
    // its size in points is the pixel size divided by this scale.
    const CGFloat scale = screen && screen->scale() > 0 ? screen->scale() : 1;
    return std::make_shared<UIImage>(static_cast<int>(width), static_cast<int>(height), std::move(pixels), scale);
}
