/*
 * Passes a device orientation array to the service, moving ownership out of the command so it
 * holds nothing after execute.
 */
#include "engine/commands/UpdateOrientationCommand.h"

#include "engine/service/PaviskIr3dService.h"

#include <utility>

namespace keldra {

UpdateOrientationCommand::UpdateOrientationCommand(std::unique_ptr<float[]> orientation,
                                                   PvBaseCommandFactory::Completion completion,
                                                   PaviskIr3dService* service)
    : orientation(std::move(orientation)), completion(std::move(completion)), service(service) {}

void UpdateOrientationCommand::execute() {
    // An empty pointer skips the service call; the completion runs in either case.
    if (orientation) {
        service->updateOrientation(std::move(orientation));
    }
    completion();
}

}  // namespace keldra
