/*
 * Forwards every call to the internal system through a weak reference locked per call: once that
 * system is gone, the setter and context notices are dropped and the handler getters return
 * handlers that do nothing. The constructor gives the base the same shared pointer.
 */
#include "platform/ios/rendering/ExternalOpenGLESRenderingSystem.h"

#include "platform/ios/rendering/ExternalOpenGLESRenderingSystemInternal.h"

namespace ovrix::sdk {

ExternalOpenGLESRenderingSystem::ExternalOpenGLESRenderingSystem(
    const std::shared_ptr<ios::ExternalOpenGLESRenderingSystemInternal>& system)
    : OpenGLESRenderingSystem(system), _system(system) {}

std::function<void()> ExternalOpenGLESRenderingSystem::getExternalUpdateHandler() {
    if (const auto system = _system.lock()) {
        return system->getExternalUpdateHandler();
    }
    return [] {};
}

std::function<void()> ExternalOpenGLESRenderingSystem::getExternalDrawHandler() {
    if (const auto system = _system.lock()) {
        return system->getExternalDrawHandler();
    }
    return [] {};
}

void ExternalOpenGLESRenderingSystem::setRenderDestination(ExternalOpenGLESRenderDestination destination) {
    if (const auto system = _system.lock()) {
        // Only stored; the internal render reads it on each frame, so it applies from the next
        // draw.
        system->setRenderDestination(destination);
    }
}

void ExternalOpenGLESRenderingSystem::currentContextDies() {
    if (const auto system = _system.lock()) {
        system->currentContextDies();
    }
}

void ExternalOpenGLESRenderingSystem::newContextAvailable() {
    if (const auto system = _system.lock()) {
        system->newContextAvailable();
    }
}

}  // namespace ovrix::sdk
