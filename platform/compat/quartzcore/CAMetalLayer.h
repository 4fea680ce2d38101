#pragma once

// A layer that shows Metal drawables: each nextDrawable() gives a texture of the layer's drawable
// size (bounds times contents scale unless set) from the layer's device; presenting a drawable
// counts on the layer. Nil without a device or without pixels.

#include "platform/compat/metal/MTLDevice.h"
#include "platform/compat/metal/MTLPixelFormat.h"
#include "platform/compat/quartzcore/CALayer.h"

#include <memory>
#include <mutex>

class CAMetalLayer;

class CAMetalDrawable {
public:
    CAMetalDrawable(std::shared_ptr<MTLTexture> texture, std::weak_ptr<CAMetalLayer> layer);
    const std::shared_ptr<MTLTexture>& texture() const { return _texture; }
    std::shared_ptr<CAMetalLayer> layer() const { return _layer.lock(); }
    // Shows the drawable on its layer; a drawable presents once.
    void present();

private:
    const std::shared_ptr<MTLTexture> _texture;
    const std::weak_ptr<CAMetalLayer> _layer;
    std::once_flag _presented;
};

class CAMetalLayer : public CALayer {
public:
    std::shared_ptr<MTLDevice> device() const;
    void setDevice(std::shared_ptr<MTLDevice> device);
    MTLPixelFormat pixelFormat() const;
    void setPixelFormat(MTLPixelFormat format);
    // Bounds times contents scale until set.
    CGSize drawableSize() const;
    void setDrawableSize(CGSize size);

    std::shared_ptr<CAMetalDrawable> nextDrawable();
    unsigned long presentCount() const;

private:
    friend class CAMetalDrawable;

    mutable std::mutex _metalMutex;
    std::shared_ptr<MTLDevice> _device;
    MTLPixelFormat _pixelFormat = MTLPixelFormatBGRA8Unorm;
    bool _drawableSizeSet = false;
    CGSize _drawableSize = CGSizeZero;
    unsigned long _presentCount = 0;
};
