#pragma once

#include "sdk/runtime/sdk_object/GeoLocationManager.h"
#include "sdk/runtime/services/ServiceManagerObserver.h"

#include <atomic>

namespace ovrix::universal_sdk {

class ServiceManager;

// Runs the DeviceMotion service's orientation stream for the app. The service has other
// users (instant tracking runs its rotation stream), and its registration is not counted, so
// the manager keeps it for them and they keep it for the manager: stopping the orientation
// updates unregisters the service only when no rotation stream runs, and while the
// orientation updates run the manager refuses the service's termination.
//
// Threads: the app's thread; the service manager asks on the thread that unregisters.
class GeoLocationManagerInternal : public ovrix::sdk::GeoLocationManager, public ServiceManagerObserver {
public:
    // Observes `serviceManager`, which outlives the manager.
    explicit GeoLocationManagerInternal(ServiceManager& serviceManager);
    ~GeoLocationManagerInternal() override;
    GeoLocationManagerInternal(const GeoLocationManagerInternal&) = delete;
    GeoLocationManagerInternal& operator=(const GeoLocationManagerInternal&) = delete;

    // Registers the DeviceMotion service when needed and sets up and starts its orientation
    // updates (a second start changes nothing).
    void startIMUUpdates() override;
    // After a start: tears the orientation updates down and unregisters the service unless
    // its rotation updates are set up for another user. Without a start: nothing.
    void stopIMUUpdates() override;

    bool proceedServiceTermination(const ServiceIdentifier& identifier) override;
    void serviceIsUninitialized(const ServiceIdentifier& identifier, Service& service) override;

private:
    ServiceManager& _serviceManager;
    std::atomic<bool> _imuUpdatesStarted{false};
};

}  // namespace ovrix::universal_sdk
