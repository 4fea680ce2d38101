#include "sdk/runtime/sdk_object/GeoLocationManagerInternal.h"

#include "sdk/runtime/services/DeviceMotionService.h"
#include "sdk/runtime/services/ServiceIdentifier.h"
#include "sdk/runtime/services/ServiceManager.h"

namespace ovrix::universal_sdk {

GeoLocationManagerInternal::GeoLocationManagerInternal(ServiceManager& serviceManager)
    : _serviceManager(serviceManager) {
    _serviceManager.addObserver(*this);
}

GeoLocationManagerInternal::~GeoLocationManagerInternal() {
    _serviceManager.removeObserver(*this);
}

void GeoLocationManagerInternal::startIMUUpdates() {
    if (!_serviceManager.isServiceRegistered(ServiceIdentifier::DeviceMotion)) {
        _serviceManager.registerService(ServiceIdentifier::DeviceMotion);
    }
    _serviceManager.performOnService<DeviceMotionService>(ServiceIdentifier::DeviceMotion,
                                                          [this](DeviceMotionService& service) {
                                                              service.setupOrientationEventUpdates(true);
                                                              _imuUpdatesStarted = true;
                                                          });
}

void GeoLocationManagerInternal::stopIMUUpdates() {
    if (!_imuUpdatesStarted.exchange(false)) {
        return;
    }
    bool otherUsers = false;
    _serviceManager.performOnService<DeviceMotionService>(ServiceIdentifier::DeviceMotion,
                                                          [&otherUsers](DeviceMotionService& service) {
                                                              service.teardownOrientationEventUpdates();
                                                              otherUsers = service.getRotationEventUpdatesInitialized();
                                                          });
    if (!otherUsers && _serviceManager.isServiceRegistered(ServiceIdentifier::DeviceMotion)) {
        _serviceManager.unregisterService(ServiceIdentifier::DeviceMotion);
    }
}

bool GeoLocationManagerInternal::proceedServiceTermination(const ServiceIdentifier& identifier) {
    return !(identifier == ServiceIdentifier::DeviceMotion && _imuUpdatesStarted);
}

void GeoLocationManagerInternal::serviceIsUninitialized(const ServiceIdentifier& identifier, Service& /*service*/) {
    if (identifier == ServiceIdentifier::DeviceMotion) {
        _imuUpdatesStarted = false;
    }
}

}  // namespace ovrix::universal_sdk
