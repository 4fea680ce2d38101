/*
 * Forwards the app's calls to the internal Metal rendering system through a weak reference, so
 * each call does nothing, or returns nil, once that system has been destroyed.
 */
#include "platform/ios/rendering/InternalMetalRenderingSystem.h"

#include "platform/ios/rendering/InternalMetalRenderingSystemInternal.h"
#include "platform/ios/rendering/OXMetalView.h"

#include <utility>

namespace ovrix::sdk {

void InternalMetalRenderingSystem::setPreferredFramesPerSecond(unsigned framesPerSecond) {
    if (const auto system = _system.lock()) {
        system->setPreferredFramesPerSecond(framesPerSecond);
    }
}

// Locked into a local so the system stays alive while it hands out the view.
std::shared_ptr<OXMetalView> InternalMetalRenderingSystem::getMetalView() {
    const auto system = _system.lock();
    return system ? system->getMetalView() : nullptr;
}

void InternalMetalRenderingSystem::captureImage(std::function<void(UIImage*)> handler) {
    if (const auto system = _system.lock()) {
        system->captureImage(std::move(handler));
    }
}

}  // namespace ovrix::sdk
