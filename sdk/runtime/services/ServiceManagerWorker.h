#pragma once

#include "sdk/runtime/services/ServiceIdentifier.h"

namespace ovrix::universal_sdk {

class Service;
class ServiceManager;

// The factory through which the service manager makes services on registration.
class ServiceManagerWorker {
public:
    virtual ~ServiceManagerWorker() = default;

    // A new service for the identifier (the caller takes ownership), or null when there is no
    // such service.
    virtual Service* instantiateService(const ServiceIdentifier& identifier, ServiceManager& manager) const = 0;
};

}  // namespace ovrix::universal_sdk
