/*
 * Backs a view with a CAMetalLayer and passes that layer to a weakly held renderer, once when the
 * renderer is set and again after every layout, so the render target can rebuild at the new size.
 */
#include "platform/ios/rendering/OXMetalView.h"

#include "platform/compat/foundation/message.h"
#include "platform/compat/quartzcore/CAMetalLayer.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/ios/rendering/OXRenderer.h"

OXMetalView::OXMetalView(CGRect frame) : UIView(frame, std::make_shared<CAMetalLayer>()) {
    if (std::shared_ptr<UIScreen> screen = UIScreen::mainScreen()) {
        // With no main screen, the view keeps its default content scale.
        setContentScaleFactor(screen->scale());
    }
}

std::shared_ptr<CAMetalLayer> OXMetalView::metalLayer() const {
    // The static cast holds because the constructor gives the view a CAMetalLayer.
    return std::static_pointer_cast<CAMetalLayer>(layer());
}

void OXMetalView::setRenderer(const std::shared_ptr<OXRenderer>& renderer) {
    if (!renderer) {
        return;
    }
    _renderer = renderer;
    renderer->setLayer(layer());
}

void OXMetalView::layoutSubviews() {
    UIView::layoutSubviews();
    ovrix::compat::message(_renderer, [this](OXRenderer& r) { r.setLayer(layer()); });
}
