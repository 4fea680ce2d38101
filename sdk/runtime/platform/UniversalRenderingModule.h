#pragma once

#include "sdk/runtime/platform/PlatformRenderingModule.h"

namespace ovrix::sdk {

// The generic component's rendering module: the host draws for itself, so the render handlers
// are the base's, which succeed and do nothing.
class UniversalRenderingModule : public PlatformRenderingModule {
public:
    using PlatformRenderingModule::PlatformRenderingModule;
    using PlatformRenderingModule::connect;
    using PlatformRenderingModule::disconnect;

    void connect(universal_sdk::PlatformRuntimeInterface* runtimeInterface) override { doConnect(runtimeInterface); }
    void disconnect(universal_sdk::PlatformRuntimeInterface* runtimeInterface) override {
        doDisconnect(runtimeInterface);
    }
};

}  // namespace ovrix::sdk
