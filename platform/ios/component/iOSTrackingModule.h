#pragma once

// Platform-assisted tracking on iOS: ARKit world tracking where the device has it, through the
// ARKit plug-in the core asks for when it makes a platform-assisted tracker.

#include "sdk/runtime/platform/PlatformTrackingModule.h"

#include <functional>
#include <memory>

namespace ovrix::ios {

class iOSTrackingModule : public ovrix::sdk::PlatformTrackingModule {
public:
    void connect() override { doConnect(); }
    void disconnect() override { doDisconnect(); }
    void setTrackingInterface(ovrix::universal_sdk::PlatformTrackingInterface* trackingInterface) override {
        PlatformTrackingModule::setTrackingInterface(trackingInterface);
    }

    // Answers at once, on the calling thread: Supported with ARKit world tracking, otherwise
    // NotSupported. An empty handler raises std::bad_function_call.
    void isPlatformAssistedTrackingAvailable(
        std::function<void(ovrix::sdk::TesselAvailability)> handler) const override;
    ovrix::sdk::TesselAvailability getCurrentPlatformAssistedTrackingAvailableStatus() const override;
    // A new ARKit plug-in, for instant tracking when `forInstantTracking`, else an AR bridge.
    std::shared_ptr<ovrix::sdk::Plugin> createPlatformAssistedTrackingPlugin(bool forInstantTracking) override;
};

}  // namespace ovrix::ios
