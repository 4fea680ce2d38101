#include "engine/commands/SetInstantTrackingPlaneOrientationCommand.h"

#include <utility>

namespace keldra {

SetInstantTrackingPlaneOrientationCommand::SetInstantTrackingPlaneOrientationCommand(
    double degrees, PvBaseCommandFactory::Completion completion, PaviskIr3dService* service)
    : degrees(degrees), completion(std::move(completion)), service(service) {}

void SetInstantTrackingPlaneOrientationCommand::execute() {
    // Not carried out yet: completes with an empty or failed answer.
    (void)degrees;
    (void)service;
    completion();
}

}  // namespace keldra
