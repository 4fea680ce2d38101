#include "engine/commands/UpdateOrientationCommand.h"

#include <utility>

namespace keldra {

UpdateOrientationCommand::UpdateOrientationCommand(std::unique_ptr<float[]> orientation,
                                                   PvBaseCommandFactory::Completion completion,
                                                   PaviskIr3dService* service)
    : orientation(std::move(orientation)), completion(std::move(completion)), service(service) {}

void UpdateOrientationCommand::execute() {
    // Not carried out yet: completes with an empty or failed answer.
    (void)service;
    completion();
}

}  // namespace keldra
