/*
 * Bridges the app's render loop to the core: update and draw each forward to the component's
 * platform runtime module and do nothing when the component has none, and the handed-out handlers
 * call these methods on this renderer.
 */
#include "platform/ios/rendering/ExternalMetalRenderer.h"

#include "platform/ios/camera/textures/frames/MetalRenderingContext.h"
#include "sdk/runtime/platform/OvrixPlatformComponent.h"
#include "sdk/runtime/platform/PlatformRuntimeModule.h"

#include <utility>

namespace ovrix::apple {

void ExternalMetalRenderer::update() {
    if (sdk::PlatformRuntimeModule* runtime = _component.getPlatformRuntimeModule()) {
        runtime->update();
    }
}

void ExternalMetalRenderer::draw(std::shared_ptr<MTLRenderCommandEncoder> encoder) {
    // The encoder is placed in the context before the runtime draws, so drawing done through the
    // context can reach it, and it is cleared afterwards even when there is no runtime module.
    _context.setRenderCommandEncoder(std::move(encoder));
    if (sdk::PlatformRuntimeModule* runtime = _component.getPlatformRuntimeModule()) {
        runtime->draw();
    }
    _context.setRenderCommandEncoder(nullptr);
}

std::function<void()> ExternalMetalRenderer::getExternalUpdateHandler() {
    return [this] { update(); };
}

std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> ExternalMetalRenderer::getExternalDrawHandler() {
    return [this](std::shared_ptr<MTLRenderCommandEncoder> encoder) { draw(std::move(encoder)); };
}

}  // namespace ovrix::apple
