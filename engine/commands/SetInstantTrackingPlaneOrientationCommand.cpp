/*
 * Hands the angle in degrees to the service unchanged, with no range check or conversion here,
 * then calls the completion.
 */
#include "engine/commands/SetInstantTrackingPlaneOrientationCommand.h"

#include "engine/service/PaviskIr3dService.h"

#include <utility>

namespace keldra {

SetInstantTrackingPlaneOrientationCommand::SetInstantTrackingPlaneOrientationCommand(
    double degrees, PvBaseCommandFactory::Completion completion, PaviskIr3dService* service)
    : degrees(degrees), completion(std::move(completion)), service(service) {}

void SetInstantTrackingPlaneOrientationCommand::execute() {
    // Any range rule for the angle belongs to the service.
    service->setInstantTrackingPlaneOrientation(degrees);
    completion();
}

}  // namespace keldra
