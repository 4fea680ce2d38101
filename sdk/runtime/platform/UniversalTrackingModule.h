#pragma once

#include "sdk/runtime/platform/PlatformTrackingModule.h"

namespace ovrix::sdk {

// The generic component's tracking module: no platform-assisted tracking.
class UniversalTrackingModule : public PlatformTrackingModule {
public:
    void connect() override { doConnect(); }
    void disconnect() override { doDisconnect(); }
    void setTrackingInterface(universal_sdk::PlatformTrackingInterface* trackingInterface) override {
        PlatformTrackingModule::setTrackingInterface(trackingInterface);
    }
};

}  // namespace ovrix::sdk
