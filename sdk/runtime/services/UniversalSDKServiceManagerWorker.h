#pragma once

#include "sdk/runtime/services/ServiceFactoryInterface.h"
#include "sdk/runtime/services/ServiceManagerWorker.h"

namespace ovrix::universal_sdk {

// The fixed service factory: Camera, ComputerVision and DeviceMotion come from the SDK
// object, Scheduling is made here; every other identifier (HtmlRenderer, Location, UNKNOWN,
// any other text) has no service.
class UniversalSDKServiceManagerWorker : public ServiceManagerWorker {
public:
    explicit UniversalSDKServiceManagerWorker(ServiceFactoryInterface& sdk);

    Service* instantiateService(const ServiceIdentifier& identifier, ServiceManager& manager) const override;

private:
    ServiceFactoryInterface& _sdk;
};

}  // namespace ovrix::universal_sdk
