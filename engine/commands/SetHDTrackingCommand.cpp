/*
 * Passes the flag to the service's setHDTracking, then calls the completion, which reports no
 * outcome.
 */
#include "engine/commands/SetHDTrackingCommand.h"

#include "engine/service/PaviskIr3dService.h"

#include <utility>

namespace keldra {

SetHDTrackingCommand::SetHDTrackingCommand(bool enabled, PvBaseCommandFactory::Completion completion,
                                           PaviskIr3dService* service)
    : enabled(enabled), completion(std::move(completion)), service(service) {}

void SetHDTrackingCommand::execute() {
    // The service is dereferenced without a check.
    service->setHDTracking(enabled);
    completion();
}

}  // namespace keldra
