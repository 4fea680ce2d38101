#pragma once

#include "sdk/tracking/TrackingFactory.h"

namespace ovrix::universal_sdk {

// The SDK's own tracking layer: the tracker manager and the ComputerVision service.
class DefaultTrackingFactory : public TrackingFactory {
public:
    std::unique_ptr<ovrix::sdk::TrackerManager> createTrackerManager(SDKInterface& sdk, ResourceManager& resourceManager,
                                                                    CalibrationManagerInternal& calibrationManager) override;
    std::unique_ptr<Service> createComputerVisionService(ServiceManager& manager, SDKInterface& sdk) override;
};

}  // namespace ovrix::universal_sdk
