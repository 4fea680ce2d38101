/*
 * nextDrawable() builds a 2D texture from the layer's device and pixel format, sized by
 * drawableSize(). That size is the explicit one once set, and otherwise the bounds times the
 * contents scale. Each drawable holds its layer weakly and adds one to the layer's present count
 * the first time it is presented. The Metal fields have their own mutex, apart from the base
 * layer's.
 */
#include "platform/compat/quartzcore/CAMetalLayer.h"

#include <cmath>
#include <utility>

CAMetalDrawable::CAMetalDrawable(std::shared_ptr<MTLTexture> texture, std::weak_ptr<CAMetalLayer> layer)
    : _texture(std::move(texture)), _layer(std::move(layer)) {}

void CAMetalDrawable::present() {
    // call_once makes a second present() a no-op. A drawable whose layer is gone presents without
    // counting anything.
    std::call_once(_presented, [this] {
        if (std::shared_ptr<CAMetalLayer> layer = _layer.lock()) {
            std::lock_guard<std::mutex> lock(layer->_metalMutex);
            ++layer->_presentCount;
        }
    });
}

std::shared_ptr<MTLDevice> CAMetalLayer::device() const {
    std::lock_guard<std::mutex> lock(_metalMutex);
    return _device;
}

void CAMetalLayer::setDevice(std::shared_ptr<MTLDevice> device) {
    std::lock_guard<std::mutex> lock(_metalMutex);
    _device = std::move(device);
}

MTLPixelFormat CAMetalLayer::pixelFormat() const {
    std::lock_guard<std::mutex> lock(_metalMutex);
    return _pixelFormat;
}

void CAMetalLayer::setPixelFormat(MTLPixelFormat format) {
    std::lock_guard<std::mutex> lock(_metalMutex);
    _pixelFormat = format;
}

CGSize CAMetalLayer::drawableSize() const {
    {
        std::lock_guard<std::mutex> lock(_metalMutex);
        if (_drawableSizeSet) {
            return _drawableSize;
        }
    }
    // The Metal lock is released before bounds() and contentsScale() take the base layer's mutex,
    // so the two locks are never held together. For example, 100.25 x 50 points at scale 2 round
    // to 201 x 100 pixels.
    const CGRect bounds = this->bounds();
    const CGFloat scale = contentsScale();
    return CGSizeMake(std::round(bounds.size.width * scale), std::round(bounds.size.height * scale));
}

void CAMetalLayer::setDrawableSize(CGSize size) {
    std::lock_guard<std::mutex> lock(_metalMutex);
    _drawableSize = size;
    _drawableSizeSet = true;
}

std::shared_ptr<CAMetalDrawable> CAMetalLayer::nextDrawable() {
    const CGSize size = drawableSize();
    std::shared_ptr<MTLDevice> device = this->device();
    // The negated test also refuses NaN. A 0.4-point-wide layer at scale 1 rounds to 0 and gets no
    // drawable.
    if (!device || !(size.width >= 1 && size.height >= 1)) {
        return nullptr;
    }
    auto texture = device->newTextureWithDescriptor(MTLTextureDescriptor::texture2DDescriptorWithPixelFormat(
        pixelFormat(), static_cast<unsigned long>(size.width), static_cast<unsigned long>(size.height), false));
    if (!texture) {
        return nullptr;
    }
    return std::make_shared<CAMetalDrawable>(std::move(texture),
                                             std::static_pointer_cast<CAMetalLayer>(weak_from_this().lock()));
}

unsigned long CAMetalLayer::presentCount() const {
    std::lock_guard<std::mutex> lock(_metalMutex);
    return _presentCount;
}
