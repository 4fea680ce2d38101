/*
 * Supplies the SDK's default tracking objects: createDefault returns a DefaultTrackingFactory,
 * whose methods make a TrackerManagerInternal over the SDK and resource manager, and a
 * ComputerVisionService over the service manager.
 */
#include "sdk/tracking/manager/DefaultTrackingFactory.h"

#include "sdk/tracking/cv_service/ComputerVisionService.h"
#include "sdk/tracking/manager/TrackerManagerInternal.h"

namespace ovrix::universal_sdk {

std::shared_ptr<TrackingFactory> TrackingFactory::createDefault() {
    return std::make_shared<DefaultTrackingFactory>();
}

std::unique_ptr<ovrix::sdk::TrackerManager> DefaultTrackingFactory::createTrackerManager(
    SDKInterface& sdk, ResourceManager& resourceManager, CalibrationManagerInternal& /*calibrationManager*/) {
    // The calibration manager is not passed on.
    return std::make_unique<TrackerManagerInternal>(sdk, resourceManager);
}

std::unique_ptr<Service> DefaultTrackingFactory::createComputerVisionService(ServiceManager& manager,
                                                                             SDKInterface& sdk) {
    return std::make_unique<ComputerVisionService>(manager, sdk);
}

}  // namespace ovrix::universal_sdk
