#pragma once

#include "sdk/runtime/services/ServiceFactoryInterface.h"

#include <memory>

namespace ovrix::common_code {
class NetworkManager;
}

namespace ovrix::sdk {
class OvrixPlatformComponent;
class TrackerManager;
class VersionNumber;
}  // namespace ovrix::sdk

namespace ovrix::universal_sdk {

class PlatformTrackingInterface;
class PluginManagerInternal;
class ServiceManager;
class UniversalCameraInterface;
class UniversalDeviceMotionInterface;

// What the parts of the SDK core reach through the SDK object: its managers, its bridges, the
// services it makes (it is the service factory) and its version.
class SDKInterface : public ServiceFactoryInterface {
public:
    // The tracker manager; null when the SDK object was built without a tracking layer.
    virtual ovrix::sdk::TrackerManager* getTrackerManager() const = 0;
    virtual PluginManagerInternal& getInternalPluginManager() = 0;
    virtual common_code::NetworkManager& getNetworkManager() = 0;
    virtual const ServiceManager& getServiceManager() const = 0;
    virtual ServiceManager& getServiceManager() = 0;
    virtual ovrix::sdk::OvrixPlatformComponent* getPlatformComponent() const = 0;
    // Shared, so a bridge may outlive the SDK object.
    virtual std::shared_ptr<UniversalCameraInterface> getCameraInterface() = 0;
    virtual std::shared_ptr<PlatformTrackingInterface> getTrackingInterface() = 0;
    virtual std::shared_ptr<UniversalDeviceMotionInterface> getDeviceMotionInterface() = 0;
    virtual const ovrix::sdk::VersionNumber& getVersion() = 0;
    // The SDK object's own mutex, for a caller that must keep the SDK still; nothing of the
    // SDK core takes it. A second lock() without unlock() raises std::system_error (resource
    // deadlock) instead of blocking; unlock() answers whether it released the mutex.
    virtual void lock() = 0;
    virtual bool unlock() = 0;
};

}  // namespace ovrix::universal_sdk
