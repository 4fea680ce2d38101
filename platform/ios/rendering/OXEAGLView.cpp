/*
 * Builds the view over a new CAEAGLLayer, sets that layer up once at construction and passes it to
 * a weakly held renderer when one is set and after each layout.
 */
#include "platform/ios/rendering/OXEAGLView.h"

#include "platform/compat/eagl/EAGLDrawable.h"
#include "platform/compat/foundation/NSNumber.h"
#include "platform/compat/foundation/message.h"
#include "platform/compat/quartzcore/CAEAGLLayer.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/ios/rendering/OXRenderer.h"

#include <string>

OXEAGLView::OXEAGLView(CGRect frame) : UIView(frame, std::make_shared<CAEAGLLayer>()) {
    std::shared_ptr<CAEAGLLayer> eagl = eaglLayer();
    eagl->setOpaque(true);
    eagl->setDrawableProperties(NSDictionary{
        {kEAGLDrawablePropertyRetainedBacking, NSNumber(false)},
        {kEAGLDrawablePropertyColorFormat, std::string(kEAGLColorFormatRGBA8)},
    });
    // Without a main screen the content scale stays at its default.
    if (std::shared_ptr<UIScreen> screen = UIScreen::mainScreen()) {
        setContentScaleFactor(screen->scale());
    }
}

std::shared_ptr<CAEAGLLayer> OXEAGLView::eaglLayer() const {
    return std::static_pointer_cast<CAEAGLLayer>(layer());
}

void OXEAGLView::setRenderer(const std::shared_ptr<OXRenderer>& renderer) {
    if (!renderer) {
        return;
    }
    _renderer = renderer;
    renderer->setLayer(layer());
}

void OXEAGLView::layoutSubviews() {
    UIView::layoutSubviews();
    // Runs after the base layout, handing the renderer the same layer again.
    ovrix::compat::message(_renderer, [this](OXRenderer& r) { r.setLayer(layer()); });
}
