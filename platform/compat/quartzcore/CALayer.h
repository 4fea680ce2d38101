#pragma once

// Layers: the geometry, scale and opacity of what a view shows. A layer that needs layout asks
// its delegate (the view that owns it, not retained) to lay out when layoutIfNeeded() comes.
// As on the device, setNeedsLayout() also has the layer laid out at the next turn of the main
// run loop: here when the host drains the main queue (ovrix::compat::drainMainQueue), once for
// all the requests made until then. The stand-in counts the setNeedsLayout messages a layer
// received, for tests of the code that asks for layouts. Properties may be read and set from
// any thread. Layers are made with std::make_shared (a layer without an owning shared pointer
// is laid out only by layoutIfNeeded()).

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/foundation/NSObject.h"

#include <atomic>
#include <memory>
#include <mutex>

class CALayer;

class CALayerDelegate : public virtual NSObject {
public:
    virtual void layoutSublayersOfLayer(CALayer* layer) = 0;
};

class CALayer : public virtual NSObject, public std::enable_shared_from_this<CALayer> {
public:
    CALayer() = default;

    CGRect frame() const;
    // Sets the position and the bounds' size; a new size marks the layer as needing layout.
    void setFrame(CGRect frame);
    // Origin (0, 0), the frame's size.
    CGRect bounds() const;
    CGFloat contentsScale() const;
    void setContentsScale(CGFloat scale);
    bool isOpaque() const;
    void setOpaque(bool opaque);

    // Marks the layer as needing layout and, unless one is already queued, queues a layout pass
    // on the main queue.
    void setNeedsLayout();
    bool needsLayout() const;
    // Lays out (layoutSublayers) when the layer needs it.
    void layoutIfNeeded();
    // Asks the delegate to lay out.
    virtual void layoutSublayers();

    CALayerDelegate* delegate() const;
    void setDelegate(CALayerDelegate* delegate);

    // How many setNeedsLayout messages the layer received.
    unsigned long needsLayoutCount() const { return _needsLayoutCount; }

private:
    mutable std::mutex _mutex;
    CGRect _frame = CGRectZero;
    CGFloat _contentsScale = 1;
    bool _opaque = false;
    bool _needsLayout = false;
    // A layout pass is queued on the main queue and has not run yet.
    bool _layoutQueued = false;
    CALayerDelegate* _delegate = nullptr;
    std::atomic<unsigned long> _needsLayoutCount{0};
};
