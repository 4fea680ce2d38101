#pragma once

#include "sdk/runtime/platform/PlatformRuntimeModule.h"

namespace ovrix::sdk {

// The generic component's runtime module: the base's forwarding, nothing of its own.
class UniversalRuntimeModule : public PlatformRuntimeModule {
public:
    using PlatformRuntimeModule::PlatformRuntimeModule;

    void connect() override { doConnect(); }
    void disconnect() override { doDisconnect(); }
    void setRuntimeInterface(universal_sdk::PlatformRuntimeInterface* runtimeInterface) override {
        PlatformRuntimeModule::setRuntimeInterface(runtimeInterface);
    }
};

}  // namespace ovrix::sdk
