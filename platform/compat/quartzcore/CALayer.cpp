/*
 * Holds a layer's geometry, scale, opacity and delegate behind one mutex, and drives layout with
 * two flags: _needsLayout asks for a layout, and _layoutQueued says a main-queue pass is pending.
 * setNeedsLayout() posts at most one pass until that pass starts. The pass, or a direct
 * layoutIfNeeded(), clears _needsLayout and hands the work to the delegate with the mutex
 * released. The mutex is not recursive, so holding it would block a delegate that reads the layer.
 */
#include "platform/compat/quartzcore/CALayer.h"

#include "platform/compat/dispatch/queue.h"

#include <utility>

CGRect CALayer::frame() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _frame;
}

void CALayer::setFrame(CGRect frame) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Only a change of size marks layout, and setFrame queues no pass. Moving (0, 0, 100, 50) to
    // (10, 10, 100, 50) leaves the flag alone; (0, 0, 200, 50) sets it for the next
    // layoutIfNeeded().
    if (!CGSizeEqualToSize(frame.size, _frame.size)) {
        _needsLayout = true;
    }
    _frame = frame;
}

CGRect CALayer::bounds() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return CGRect{CGPointZero, _frame.size};
}

CGFloat CALayer::contentsScale() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _contentsScale;
}

void CALayer::setContentsScale(CGFloat scale) {
    std::lock_guard<std::mutex> lock(_mutex);
    _contentsScale = scale;
}

bool CALayer::isOpaque() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _opaque;
}

void CALayer::setOpaque(bool opaque) {
    std::lock_guard<std::mutex> lock(_mutex);
    _opaque = opaque;
}

void CALayer::setNeedsLayout() {
    // Counted outside the lock and before the early return, so coalesced requests still count:
    // three calls before a drain give 3 here but one pass.
    ++_needsLayoutCount;
    {
        std::lock_guard<std::mutex> lock(_mutex);
        _needsLayout = true;
        if (_layoutQueued) {
            return;
        }
        _layoutQueued = true;
    }
    // The main run loop's layout pass; a layer gone by then is not laid out.
    std::weak_ptr<CALayer> weakLayer = weak_from_this();
    if (weakLayer.expired()) {
        std::lock_guard<std::mutex> lock(_mutex);
        _layoutQueued = false;
        return;
    }
    dispatch_async(dispatch_get_main_queue(), [weakLayer = std::move(weakLayer)] {
        if (const std::shared_ptr<CALayer> layer = weakLayer.lock()) {
            {
                std::lock_guard<std::mutex> lock(layer->_mutex);
                // Cleared before laying out, so a setNeedsLayout() made during the layout posts a
                // new pass instead of being swallowed.
                layer->_layoutQueued = false;
            }
            layer->layoutIfNeeded();
        }
    });
}

bool CALayer::needsLayout() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _needsLayout;
}

void CALayer::layoutIfNeeded() {
    {
        std::lock_guard<std::mutex> lock(_mutex);
        if (!_needsLayout) {
            return;
        }
        _needsLayout = false;
    }
    layoutSublayers();
}

void CALayer::layoutSublayers() {
    if (CALayerDelegate* owner = delegate()) {
        owner->layoutSublayersOfLayer(this);
    }
}

CALayerDelegate* CALayer::delegate() const {
    std::lock_guard<std::mutex> lock(_mutex);
    return _delegate;
}

void CALayer::setDelegate(CALayerDelegate* delegate) {
    std::lock_guard<std::mutex> lock(_mutex);
    _delegate = delegate;
}
