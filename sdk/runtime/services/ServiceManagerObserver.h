#pragma once

#include "sdk/runtime/services/ServiceIdentifier.h"

namespace ovrix::universal_sdk {

class Service;

// Hears of services as they come and go, and may refuse a service's termination.
class ServiceManagerObserver {
public:
    virtual ~ServiceManagerObserver() = default;

    // A service finished its initialisation, or was registered before this observer joined.
    virtual void serviceIsInitialized(const ServiceIdentifier& /*identifier*/, Service& /*service*/) {}
    // Asked before a service is unregistered; any false keeps the service.
    virtual bool proceedServiceTermination(const ServiceIdentifier& /*identifier*/) { return true; }
    // The service is about to be destroyed.
    virtual void serviceIsUninitialized(const ServiceIdentifier& /*identifier*/, Service& /*service*/) {}

    bool operator==(const ServiceManagerObserver& other) const { return this == &other; }
};

}  // namespace ovrix::universal_sdk
