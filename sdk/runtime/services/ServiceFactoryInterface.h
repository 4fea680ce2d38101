#pragma once

#include <memory>

namespace ovrix::universal_sdk {

class Service;
class ServiceManager;

// What the service factory needs of the SDK object for the services built over its bridges
// and managers: the Camera service (over the plug-in manager and the camera bridge), the
// ComputerVision service (over the SDK object itself, after the platform tracking module's
// tracking parameters have been tied to the tracking bridge's) and the DeviceMotion service
// (over the plug-in manager and the device-motion bridge). Each answers a new service for
// `manager`, or null when it cannot make one.
class ServiceFactoryInterface {
public:
    virtual ~ServiceFactoryInterface() = default;

    virtual std::unique_ptr<Service> createCameraService(ServiceManager& manager) = 0;
    virtual std::unique_ptr<Service> createComputerVisionService(ServiceManager& manager) = 0;
    virtual std::unique_ptr<Service> createDeviceMotionService(ServiceManager& manager) = 0;
};

}  // namespace ovrix::universal_sdk
