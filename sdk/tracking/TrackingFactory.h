#pragma once

#include <memory>

namespace ovrix::sdk {
class TrackerManager;
}

namespace ovrix::universal_sdk {

class CalibrationManagerInternal;
class ResourceManager;
class SDKInterface;
class Service;
class ServiceManager;

// What the SDK object makes of the tracking layer: its tracker manager and the ComputerVision
// service. The tracking layer implements it; an SDK object built without one runs camera,
// plug-ins and services but has no trackers.
class TrackingFactory {
public:
    // The SDK's own: its tracker manager and ComputerVision service.
    static std::shared_ptr<TrackingFactory> createDefault();

    virtual ~TrackingFactory() = default;

    // Built last among the SDK object's members and destroyed first; keeps the three.
    virtual std::unique_ptr<ovrix::sdk::TrackerManager> createTrackerManager(SDKInterface& sdk,
                                                                            ResourceManager& resourceManager,
                                                                            CalibrationManagerInternal& calibrationManager) = 0;
    // Called by the service factory once the platform tracking module's parameters are tied
    // to the tracking bridge's; null when no service can be made.
    virtual std::unique_ptr<Service> createComputerVisionService(ServiceManager& manager, SDKInterface& sdk) = 0;
};

}  // namespace ovrix::universal_sdk
