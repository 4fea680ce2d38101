#include "engine/commands/UpdateAlignmentPoseCommand.h"

#include <utility>

namespace keldra {

UpdateAlignmentPoseCommand::UpdateAlignmentPoseCommand(ovrix::sdk::Matrix4 pose,
                                                       PvBaseCommandFactory::Completion completion,
                                                       PaviskIr3dService* service)
    : pose(std::move(pose)), completion(std::move(completion)), service(service) {}

void UpdateAlignmentPoseCommand::execute() {
    // Not carried out yet: completes with an empty or failed answer.
    (void)service;
    completion();
}

}  // namespace keldra
