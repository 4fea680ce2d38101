/*
 * Maps the four buildable identifiers to their creators with equality checks in order. The three
 * SDK-built services are taken out of their unique pointers with release(), so the manager becomes
 * the owner of the raw pointer.
 */
#include "sdk/runtime/services/UniversalSDKServiceManagerWorker.h"

#include "sdk/runtime/services/SchedulingService.h"

namespace ovrix::universal_sdk {

UniversalSDKServiceManagerWorker::UniversalSDKServiceManagerWorker(ServiceFactoryInterface& sdk) : _sdk(sdk) {}

Service* UniversalSDKServiceManagerWorker::instantiateService(const ServiceIdentifier& identifier,
                                                              ServiceManager& manager) const {
    if (identifier == ServiceIdentifier::Camera) {
        return _sdk.createCameraService(manager).release();
    }
    if (identifier == ServiceIdentifier::ComputerVision) {
        return _sdk.createComputerVisionService(manager).release();
    }
    if (identifier == ServiceIdentifier::DeviceMotion) {
        return _sdk.createDeviceMotionService(manager).release();
    }
    if (identifier == ServiceIdentifier::Scheduling) {
        // The scheduling service is built here from the manager alone and needs nothing from the
        // SDK object.
        return new SchedulingService(manager);
    }
    return nullptr;
}

}  // namespace ovrix::universal_sdk
