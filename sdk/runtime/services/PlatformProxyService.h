#pragma once

#include "sdk/runtime/services/Service.h"

namespace ovrix::universal_sdk {

// Stands for a service that the platform runs: initialises at once, resumes and pauses
// without work. The service manager registers no such service.
class PlatformProxyService : public Service {
public:
    PlatformProxyService(ServiceManager& manager, const ServiceIdentifier& identifier);

protected:
    void doInit() override { didInit(); }
    void doInitialized() override {}
    bool doResume() override { return true; }
    bool doPause() override { return true; }
    void doSuspend() override {}
};

}  // namespace ovrix::universal_sdk
