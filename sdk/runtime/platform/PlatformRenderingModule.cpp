/*
 * Implements the rendering module's connection to the runtime bridge, which is passed into each
 * call rather than stored. The bridge-less doConnect and doDisconnect throw, so a derived module
 * that calls them fails at once. The overloads map the bridge's six render handlers onto the
 * virtual lifecycle methods.
 */
#include "sdk/runtime/platform/PlatformRenderingModule.h"

#include "sdk/runtime/bridges/PlatformRuntimeInterface.h"

#include <stdexcept>

namespace ovrix::sdk {

using universal_sdk::PlatformRuntimeInterface;

PlatformRenderingModule::PlatformRenderingModule(OvrixPlatformComponent& component) : _component(component) {}

void PlatformRenderingModule::doConnect() {
    throw std::logic_error(
        "Subclasses are supposed to call the overloaded version "
        "::doConnect(universal_sdk::PlatformRuntimeInterface*).");
}

void PlatformRenderingModule::doDisconnect() {
    throw std::logic_error(
        "Subclasses are supposed to call the overloaded version "
        "::doDisconnect(universal_sdk::PlatformRuntimeInterface*).");
}

// Returns 0 unless overridden, alongside getActiveRenderingAPI's None.
RenderingAPIs PlatformRenderingModule::getSupportedRenderingAPIs() {
    return 0;
}

RenderingAPI PlatformRenderingModule::getActiveRenderingAPI() const {
    return RenderingAPI::None;
}

void PlatformRenderingModule::doConnect(PlatformRuntimeInterface* runtimeInterface) {
    if (runtimeInterface == nullptr) {
        return;
    }
    // Only the start handler returns a value: doStart's CallStatus goes back to the bridge, so an
    // override can report a failed start. All six lambdas capture this, so they stay valid only
    // while the module lives.
    runtimeInterface->setRenderStartHandler([this] { return doStart(); });
    runtimeInterface->setRenderResumeHandler([this] { doResume(); });
    runtimeInterface->setRenderSuspendHandler([this] { doSuspend(); });
    runtimeInterface->setRenderStopHandler([this] { doStop(); });
    runtimeInterface->setRenderUpdateHandler([this] { doUpdate(); });
    runtimeInterface->setRenderRenderHandler([this] { doBeginRender(); });
}

void PlatformRenderingModule::doDisconnect(PlatformRuntimeInterface* runtimeInterface) {
    if (runtimeInterface == nullptr) {
        return;
    }
    runtimeInterface->setRenderStartHandler(nullptr);
    runtimeInterface->setRenderResumeHandler(nullptr);
    runtimeInterface->setRenderSuspendHandler(nullptr);
    runtimeInterface->setRenderStopHandler(nullptr);
    runtimeInterface->setRenderUpdateHandler(nullptr);
    runtimeInterface->setRenderRenderHandler(nullptr);
}

// Reports success unless overridden, so the start handler succeeds for a platform that has no
// start work.
CallStatus PlatformRenderingModule::doStart() {
    return CallStatus::Success();
}

}  // namespace ovrix::sdk
