#include "platform/compat/uikit/UIView.h"

#include <utility>

UIView::UIView(CGRect frame, std::shared_ptr<CALayer> layer)
    : _layer(layer ? std::move(layer) : std::make_shared<CALayer>()) {
    _layer->setFrame(frame);
    _layer->setDelegate(this);
}

UIView::~UIView() {
    // The layer may outlive the view (a renderer holds it); it must not call a view that is gone.
    if (_layer->delegate() == this) {
        _layer->setDelegate(nullptr);
    }
}

void UIView::layoutSublayersOfLayer(CALayer* layer) {
    if (layer == _layer.get()) {
        layoutSubviews();
    }
}
