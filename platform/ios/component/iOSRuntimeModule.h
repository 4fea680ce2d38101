#pragma once

// The render loop's way into the SDK core on iOS: the base's forwarding of update, draw, surface
// size and camera-to-surface angle to the runtime bridge, nothing of its own.

#include "sdk/runtime/platform/PlatformRuntimeModule.h"

namespace ovrix::ios {

class iOSRuntimeModule : public ovrix::sdk::PlatformRuntimeModule {
public:
    explicit iOSRuntimeModule(ovrix::sdk::OvrixPlatformComponent& component) : PlatformRuntimeModule(component) {}

    void connect() override { doConnect(); }
    void disconnect() override { doDisconnect(); }
    void setRuntimeInterface(ovrix::universal_sdk::PlatformRuntimeInterface* runtimeInterface) override {
        PlatformRuntimeModule::setRuntimeInterface(runtimeInterface);
    }
};

}  // namespace ovrix::ios
