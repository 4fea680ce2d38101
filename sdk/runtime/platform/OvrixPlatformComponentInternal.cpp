/*
 * Forwards the component's four tick operations to the runtime bridge. Each call loads the atomic
 * pointer once, so a bridge stored on another thread is seen; while no bridge is stored, every
 * call returns without effect.
 */
#include "sdk/runtime/platform/OvrixPlatformComponentInternal.h"

#include "sdk/runtime/bridges/PlatformRuntimeInterface.h"

namespace ovrix::universal_sdk {

void OvrixPlatformComponentInternal::update() {
    if (PlatformRuntimeInterface* bridge = getPlatformRuntimeInterface()) {
        bridge->update();
    }
}

void OvrixPlatformComponentInternal::draw() {
    if (PlatformRuntimeInterface* bridge = getPlatformRuntimeInterface()) {
        bridge->draw();
    }
}

void OvrixPlatformComponentInternal::surfaceChanged(ovrix::sdk::Size<int> size) {
    if (PlatformRuntimeInterface* bridge = getPlatformRuntimeInterface()) {
        bridge->surfaceChanged(size);
    }
}

void OvrixPlatformComponentInternal::cameraToSurfaceAngleChanged(float angle) {
    if (PlatformRuntimeInterface* bridge = getPlatformRuntimeInterface()) {
        bridge->cameraToSurfaceAngleChanged(angle);
    }
}

}  // namespace ovrix::universal_sdk
