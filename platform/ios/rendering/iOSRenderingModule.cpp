/*
 * Adapts the platform rendering module interface to the Apple rendering module. Each lifecycle and
 * render call is passed to the internal module, and the rendering parameters come from it at
 * construction.
 */
#include "platform/ios/rendering/iOSRenderingModule.h"

namespace ovrix::ios {

// _renderingParameters is built from the internal module's parameters here; getActiveRenderingAPI
// reads through it.
iOSRenderingModule::iOSRenderingModule(sdk::OvrixPlatformComponent& component,
                                       apple::AppleRenderingModuleInternal& internal)
    : sdk::PlatformRenderingModule(component),
      _internal(internal),
      _renderingParameters(internal.getInternalRenderingParameters()) {}

void iOSRenderingModule::connect(universal_sdk::PlatformRuntimeInterface* runtimeInterface) {
    sdk::PlatformRenderingModule::doConnect(runtimeInterface);
    _internal.connect();
}

void iOSRenderingModule::disconnect(universal_sdk::PlatformRuntimeInterface* runtimeInterface) {
    sdk::PlatformRenderingModule::doDisconnect(runtimeInterface);
    _internal.disconnect();
}

sdk::CallStatus iOSRenderingModule::doStart() { return _internal.start(); }

void iOSRenderingModule::doResume() { _internal.resume(); }

void iOSRenderingModule::doBeginRender() { _internal.render(); }

void iOSRenderingModule::doSuspend() { _internal.suspend(); }

void iOSRenderingModule::doStop() { _internal.stop(); }

}  // namespace ovrix::ios
