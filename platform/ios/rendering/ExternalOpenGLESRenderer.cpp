/*
 * Forwards the app's update and draw to the component's platform runtime module, doing nothing
 * when it has none; unlike the Metal renderer it sets no encoder, as drawing goes to the app's
 * current context.
 */
#include "platform/ios/rendering/ExternalOpenGLESRenderer.h"

#include "sdk/runtime/platform/OvrixPlatformComponent.h"
#include "sdk/runtime/platform/PlatformRuntimeModule.h"

namespace ovrix::ios {

void ExternalOpenGLESRenderer::update() {
    if (sdk::PlatformRuntimeModule* runtime = _component.getPlatformRuntimeModule()) {
        runtime->update();
    }
}

void ExternalOpenGLESRenderer::draw() {
    if (sdk::PlatformRuntimeModule* runtime = _component.getPlatformRuntimeModule()) {
        runtime->draw();
    }
}

std::function<void()> ExternalOpenGLESRenderer::getExternalUpdateHandler() {
    return [this] { update(); };
}

std::function<void()> ExternalOpenGLESRenderer::getExternalDrawHandler() {
    return [this] { draw(); };
}

}  // namespace ovrix::ios
