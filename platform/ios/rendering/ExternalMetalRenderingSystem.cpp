/*
 * Each getter locks the weak reference once: a handler fetched while the system lives is the
 * internal system's own, which checks the system again on every call.
 */
#include "platform/ios/rendering/ExternalMetalRenderingSystem.h"

#include "platform/ios/rendering/ExternalMetalRenderingSystemInternal.h"

namespace ovrix::sdk {

std::function<void()> ExternalMetalRenderingSystem::getExternalUpdateHandler() {
    if (const auto system = _system.lock()) {
        return system->getExternalUpdateHandler();
    }
    return [] {};
}

std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> ExternalMetalRenderingSystem::getExternalDrawHandler() {
    if (const auto system = _system.lock()) {
        return system->getExternalDrawHandler();
    }
    return [](std::shared_ptr<MTLRenderCommandEncoder>) {};
}

}  // namespace ovrix::sdk
