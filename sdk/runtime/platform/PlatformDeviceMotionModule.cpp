/*
 * Implements the device-motion module by forwarding to the bridge held in an atomic pointer.
 * doConnect points the bridge's eight stream handlers at the module's virtual do-operations, and
 * the notify calls pass samples straight to the bridge. Each entry loads the pointer once and
 * returns without effect while it is null.
 */
#include "sdk/runtime/platform/PlatformDeviceMotionModule.h"

#include "sdk/runtime/bridges/UniversalDeviceMotionInterface.h"

#include <utility>

namespace ovrix::sdk {

using universal_sdk::UniversalDeviceMotionInterface;
using Completion = std::function<void(bool)>;

void PlatformDeviceMotionModule::setDeviceMotionInterface(UniversalDeviceMotionInterface* deviceMotionInterface) {
    _deviceMotionInterface.store(deviceMotionInterface);
}

void PlatformDeviceMotionModule::doConnect() {
    UniversalDeviceMotionInterface* bridge = getDeviceMotionInterface();
    if (bridge == nullptr) {
        return;
    }
    // The handlers capture this and dispatch virtually, so the platform's overrides run. The start
    // and stop completions are moved into the override, which then owns them.
    bridge->setRotationEventUpdatesSetupHandler([this] { doSetupRotationEventUpdates(); });
    bridge->setRotationEventUpdatesStartHandler(
        [this](Completion completion) { doStartRotationEventUpdates(std::move(completion)); });
    bridge->setRotationEventUpdatesStopHandler(
        [this](Completion completion) { doStopRotationEventUpdates(std::move(completion)); });
    bridge->setRotationEventUpdatesTeardownHandler([this] { doTeardownRotationEventUpdates(); });
    bridge->setOrientationEventUpdatesSetupHandler([this] { doSetupOrientationEventUpdates(); });
    bridge->setOrientationEventUpdatesStartHandler(
        [this](Completion completion) { doStartOrientationEventUpdates(std::move(completion)); });
    bridge->setOrientationEventUpdatesStopHandler(
        [this](Completion completion) { doStopOrientationEventUpdates(std::move(completion)); });
    bridge->setOrientationEventUpdatesTeardownHandler([this] { doTeardownOrientationEventUpdates(); });
}

// Acts on whichever bridge is stored now, not necessarily the one doConnect wired, and does
// nothing if none is stored.
void PlatformDeviceMotionModule::doDisconnect() {
    UniversalDeviceMotionInterface* bridge = getDeviceMotionInterface();
    if (bridge == nullptr) {
        return;
    }
    bridge->setRotationEventUpdatesSetupHandler(nullptr);
    bridge->setRotationEventUpdatesStartHandler(nullptr);
    bridge->setRotationEventUpdatesStopHandler(nullptr);
    bridge->setOrientationEventUpdatesSetupHandler(nullptr);
    bridge->setOrientationEventUpdatesStartHandler(nullptr);
    bridge->setOrientationEventUpdatesStopHandler(nullptr);
}

// Nothing is queued here; the call returns once the bridge's notify returns.
void PlatformDeviceMotionModule::notifyNewRotationEvent(const DeviceRotationEvent& event) const {
    if (UniversalDeviceMotionInterface* bridge = getDeviceMotionInterface()) {
        bridge->notifyNewRotationEvent(event);
    }
}

void PlatformDeviceMotionModule::notifyNewOrientationEvent(const DeviceOrientationEvent& event) const {
    if (UniversalDeviceMotionInterface* bridge = getDeviceMotionInterface()) {
        bridge->notifyNewOrientationEvent(event);
    }
}

}  // namespace ovrix::sdk
