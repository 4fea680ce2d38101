#pragma once

// Views: a rectangle of the screen backed by a layer, laid out on request. A view class that
// needs a layer of its own kind (the device's +layerClass) passes one to the constructor. UIKit
// objects are used on the main thread.

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/compat/quartzcore/CALayer.h"

#include <memory>

class UIView : public virtual NSObject, public CALayerDelegate {
public:
    // A plain CALayer when `layer` is null. The view is the layer's delegate.
    explicit UIView(CGRect frame = CGRectZero, std::shared_ptr<CALayer> layer = nullptr);
    ~UIView() override;

    const std::shared_ptr<CALayer>& layer() const { return _layer; }

    CGRect frame() const { return _layer->frame(); }
    void setFrame(CGRect frame) { _layer->setFrame(frame); }
    CGRect bounds() const { return _layer->bounds(); }
    // The layer's contents scale (1 for a new view).
    CGFloat contentScaleFactor() const { return _layer->contentsScale(); }
    void setContentScaleFactor(CGFloat scale) { _layer->setContentsScale(scale); }

    // Asks the layer for a layout; layoutIfNeeded() then runs layoutSubviews().
    void setNeedsLayout() { _layer->setNeedsLayout(); }
    void layoutIfNeeded() { _layer->layoutIfNeeded(); }
    virtual void layoutSubviews() {}

    void layoutSublayersOfLayer(CALayer* layer) override;

private:
    std::shared_ptr<CALayer> _layer;
};
