/*
 * Answers the core's tracking questions from whether the device supports ARKit world tracking.
 * When a platform-assisted tracker is needed, it makes an ARKit plug-in.
 */
#include "platform/ios/component/iOSTrackingModule.h"

#include "platform/compat/arkit/ARConfiguration.h"
#include "platform/ios/arkit/ARKitPlugin.h"

namespace ovrix::ios {

void iOSTrackingModule::isPlatformAssistedTrackingAvailable(
    std::function<void(ovrix::sdk::TesselAvailability)> handler) const {
    // The handler runs before this returns, on the caller's thread, with the same answer as the
    // current-status query.
    handler(getCurrentPlatformAssistedTrackingAvailableStatus());
}

ovrix::sdk::TesselAvailability iOSTrackingModule::getCurrentPlatformAssistedTrackingAvailableStatus() const {
    return ARWorldTrackingConfiguration::isSupported() ? ovrix::sdk::TesselAvailability::Supported
                                                       : ovrix::sdk::TesselAvailability::NotSupported;
}

std::shared_ptr<ovrix::sdk::Plugin> iOSTrackingModule::createPlatformAssistedTrackingPlugin(bool forInstantTracking) {
    return std::make_shared<ARKitPlugin>(forInstantTracking);
}

}  // namespace ovrix::ios
