/*
 * Draws frames for the platform's own Metal view: each display-link tick updates the core, runs
 * the app's optional update handler, then draws the core and the app's optional draw handler with
 * the render target's encoder placed in the shared rendering context. The shorter constructor
 * makes a new render target and delegates; the longer one hands the same target to the base and
 * keeps it for the encoder.
 */
#include "platform/ios/rendering/InternalMetalRenderer.h"

#include "platform/compat/metal/MTLRenderCommandEncoder.h"
#include "platform/ios/camera/textures/frames/MetalRenderingContext.h"
#include "platform/ios/rendering/OXMetalRenderTarget.h"
#include "platform/ios/rendering/OXMetalView.h"

#include <utility>

namespace ovrix::apple {

InternalMetalRenderer::InternalMetalRenderer(sdk::OvrixPlatformComponent& component,
                                             AppleSystemResourceManager& manager, sdk::MetalRenderingContext& context,
                                             UpdateHandler updateHandler, DrawHandler drawHandler)
    : InternalMetalRenderer(component, manager, context, std::move(updateHandler), std::move(drawHandler),
                            std::make_shared<OXMetalRenderTarget>()) {}

InternalMetalRenderer::InternalMetalRenderer(sdk::OvrixPlatformComponent& component,
                                             AppleSystemResourceManager& manager, sdk::MetalRenderingContext& context,
                                             UpdateHandler updateHandler, DrawHandler drawHandler,
                                             std::shared_ptr<OXMetalRenderTarget> renderTarget)
    : InternalRenderer(component, manager, renderTarget),
      _context(context),
      _updateHandler(std::move(updateHandler)),
      _drawHandler(std::move(drawHandler)),
      _renderTarget(std::move(renderTarget)) {}

InternalMetalRenderer::~InternalMetalRenderer() {
    // Stopping only when still started means a renderer that never started, or has already
    // stopped, is not stopped again.
    if (isStarted()) {
        stop();
    }
}

std::shared_ptr<OXMetalView> InternalMetalRenderer::getMetalView() {
    if (!_metalView) {
        // The view is made on first request with an empty frame and linked to the renderer; later
        // calls return the same view.
        _metalView = std::make_shared<OXMetalView>(CGRect{});
        _metalView->setRenderer(getRenderer());
    }
    return _metalView;
}

void InternalMetalRenderer::renderFrame(const CADisplayLink&) {
    updateCore();
    if (_updateHandler) {
        _updateHandler();
    }
    std::shared_ptr<MTLRenderCommandEncoder> encoder = _renderTarget->renderCommandEncoder();
    _context.setRenderCommandEncoder(encoder);
    drawCore();
    if (_drawHandler) {
        // The app's handler gets the same encoder after the core has drawn, so its commands are
        // recorded after the core's.
        _drawHandler(std::move(encoder));
    }
    // Cleared after both draws, so the context holds the encoder only during this frame.
    _context.setRenderCommandEncoder(nullptr);
}

}  // namespace ovrix::apple
