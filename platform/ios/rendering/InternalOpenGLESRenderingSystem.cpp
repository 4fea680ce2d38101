/*
 * Forwards the app's OpenGL ES rendering calls to the internal system through a weak reference,
 * the system also being passed to the base facade; each call does nothing, or returns nil, once
 * the system is gone.
 */
#include "platform/ios/rendering/InternalOpenGLESRenderingSystem.h"

#include "platform/compat/eagl/EAGL.h"
#include "platform/ios/rendering/InternalOpenGLESRenderingSystemInternal.h"
#include "platform/ios/rendering/OXEAGLView.h"

#include <utility>

namespace ovrix::sdk {

InternalOpenGLESRenderingSystem::InternalOpenGLESRenderingSystem(
    const std::shared_ptr<ios::InternalOpenGLESRenderingSystemInternal>& system)
    : OpenGLESRenderingSystem(system), _system(system) {}

void InternalOpenGLESRenderingSystem::setPreferredFramesPerSecond(unsigned framesPerSecond) {
    if (const auto system = _system.lock()) {
        system->setPreferredFramesPerSecond(framesPerSecond);
    }
}

std::shared_ptr<OXEAGLView> InternalOpenGLESRenderingSystem::getEAGLView() {
    const auto system = _system.lock();
    return system ? system->getEAGLView() : nullptr;
}

// Nil both when the system is gone and before it has connected, since it answers nil without a
// renderer.
std::shared_ptr<EAGLContext> InternalOpenGLESRenderingSystem::getCurrentContext() {
    const auto system = _system.lock();
    return system ? system->getCurrentContext() : nullptr;
}

void InternalOpenGLESRenderingSystem::captureImage(std::function<void(UIImage*)> handler) {
    if (const auto system = _system.lock()) {
        system->captureImage(std::move(handler));
    }
}

}  // namespace ovrix::sdk
