/*
 * Builds the OpenGL ES render loop: the public constructor makes a render target for the
 * parameters' OpenGL ES version and delegates to a private one, which gives that same target to
 * the base render loop and keeps it in this class's member.
 */
#include "platform/ios/rendering/InternalOpenGLESRenderer.h"

#include "platform/compat/quartzcore/CADisplayLink.h"
#include "platform/ios/rendering/OXEAGLView.h"
#include "platform/ios/rendering/OXOpenGLESRenderTarget.h"
#include "platform/ios/rendering/gles/OpenGLESRenderingParametersInternal.h"

#include <utility>

namespace ovrix::ios {

InternalOpenGLESRenderer::InternalOpenGLESRenderer(sdk::OvrixPlatformComponent& component,
                                                   apple::AppleSystemResourceManager& manager,
                                                   OpenGLESRenderingParametersInternal& parameters,
                                                   UpdateHandler updateHandler, DrawHandler drawHandler)
    : InternalOpenGLESRenderer(
          component, manager, std::move(updateHandler), std::move(drawHandler),
          std::make_shared<OXOpenGLESRenderTarget>(convertToEAGLRenderingAPI(parameters.getOpenGLESRenderingAPI()))) {}

InternalOpenGLESRenderer::InternalOpenGLESRenderer(sdk::OvrixPlatformComponent& component,
                                                   apple::AppleSystemResourceManager& manager,
                                                   UpdateHandler updateHandler, DrawHandler drawHandler,
                                                   std::shared_ptr<OXOpenGLESRenderTarget> renderTarget)
    : apple::InternalRenderer(component, manager, renderTarget),
      _updateHandler(std::move(updateHandler)),
      _drawHandler(std::move(drawHandler)),
      _renderTarget(std::move(renderTarget)) {}

// Stops only when started; until then the base's loop can still call renderFrame, which reads this
// class's handlers.
InternalOpenGLESRenderer::~InternalOpenGLESRenderer() {
    if (isStarted()) {
        stop();
    }
}

// Only OpenGLES3 selects ES 3; every other value falls back to ES 2.
EAGLRenderingAPI InternalOpenGLESRenderer::convertToEAGLRenderingAPI(sdk::OpenGLESRenderingAPI api) {
    return api == sdk::OpenGLESRenderingAPI::OpenGLES3 ? kEAGLRenderingAPIOpenGLES3 : kEAGLRenderingAPIOpenGLES2;
}

std::shared_ptr<OXEAGLView> InternalOpenGLESRenderer::getEAGLView() {
    if (!_eaglView) {
        // Made with a zero rectangle and linked to the OXRenderer, once; later calls return this
        // same view.
        _eaglView = std::make_shared<OXEAGLView>(CGRect{});
        _eaglView->setRenderer(getRenderer());
    }
    return _eaglView;
}

void InternalOpenGLESRenderer::renderFrame(const CADisplayLink& displayLink) {
    updateCore();
    if (_updateHandler) {
        _updateHandler();
    }
    drawCore();
    if (_drawHandler) {
        // The timestamp and duration come straight from the display link that fired this frame.
        _drawHandler(displayLink.timestamp(), displayLink.duration());
    }
}

}  // namespace ovrix::ios
