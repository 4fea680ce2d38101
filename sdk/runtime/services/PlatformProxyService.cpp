/*
 * Builds a service whose lifecycle steps do no work, passing its identifier to Service.
 */
#include "sdk/runtime/services/PlatformProxyService.h"

namespace ovrix::universal_sdk {

PlatformProxyService::PlatformProxyService(ServiceManager& manager, const ServiceIdentifier& identifier)
    : Service(manager, identifier, true, false) {}

}  // namespace ovrix::universal_sdk
