/*
 * Forwards the flag to the service and calls the completion after that call returns; the
 * completion carries no outcome.
 */
#include "engine/commands/SetLowPowerModeCommand.h"

#include "engine/service/PaviskIr3dService.h"

#include <utility>

namespace keldra {

SetLowPowerModeCommand::SetLowPowerModeCommand(bool enabled, PvBaseCommandFactory::Completion completion,
                                               PaviskIr3dService* service)
    : enabled(enabled), completion(std::move(completion)), service(service) {}

void SetLowPowerModeCommand::execute() {
    service->setLowPowerMode(enabled);
    completion();
}

}  // namespace keldra
