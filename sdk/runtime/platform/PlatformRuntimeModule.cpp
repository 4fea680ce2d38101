/*
 * Forwards the host's tick and surface calls, and connect and disconnect, to the runtime bridge
 * held in an atomic pointer; each call is a no-op while the pointer is null. update and draw open
 * a deferred-release scope around the bridge call; the surface and angle calls do not.
 */
#include "sdk/runtime/platform/PlatformRuntimeModule.h"

#include "sdk/runtime/bridges/PlatformRuntimeInterface.h"
#include "sdk/runtime/support/DeferredRelease.h"

namespace ovrix::sdk {

PlatformRuntimeModule::PlatformRuntimeModule(OvrixPlatformComponent& component) : _component(component) {}

void PlatformRuntimeModule::setRuntimeInterface(universal_sdk::PlatformRuntimeInterface* runtimeInterface) {
    _runtimeInterface.store(runtimeInterface);
}

void PlatformRuntimeModule::update() {
    // What the app releases from inside the tick (a tracker, the SDK object) goes once the tick
    // has returned here: this module outlives the SDK object.
    const universal_sdk::DeferredRelease::Scope scope;
    if (universal_sdk::PlatformRuntimeInterface* bridge = getRuntimeInterface()) {
        bridge->update();
    }
}

void PlatformRuntimeModule::draw() {
    // Same scope as update, so releases made while drawing wait until draw returns.
    const universal_sdk::DeferredRelease::Scope scope;
    if (universal_sdk::PlatformRuntimeInterface* bridge = getRuntimeInterface()) {
        bridge->draw();
    }
}

void PlatformRuntimeModule::surfaceChanged(Size<int> size) {
    if (universal_sdk::PlatformRuntimeInterface* bridge = getRuntimeInterface()) {
        bridge->surfaceChanged(size);
    }
}

void PlatformRuntimeModule::cameraToSurfaceAngleChanged(float angle) {
    if (universal_sdk::PlatformRuntimeInterface* bridge = getRuntimeInterface()) {
        bridge->cameraToSurfaceAngleChanged(angle);
    }
}

// Calls only the bridge's connect; unlike the camera and motion modules, no handlers are installed
// here.
void PlatformRuntimeModule::doConnect() {
    if (universal_sdk::PlatformRuntimeInterface* bridge = getRuntimeInterface()) {
        bridge->connect();
    }
}

void PlatformRuntimeModule::doDisconnect() {
    if (universal_sdk::PlatformRuntimeInterface* bridge = getRuntimeInterface()) {
        bridge->disconnect();
    }
}

}  // namespace ovrix::sdk
