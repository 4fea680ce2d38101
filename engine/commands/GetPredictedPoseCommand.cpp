#include "engine/commands/GetPredictedPoseCommand.h"

#include <utility>

namespace keldra {

GetPredictedPoseCommand::GetPredictedPoseCommand(long long timestamp, std::string targetName,
                                                 PvBaseCommandFactory::PoseCompletion completion,
                                                 PaviskIr3dService* service)
    : timestamp(timestamp), targetName(std::move(targetName)), completion(std::move(completion)), service(service) {}

void GetPredictedPoseCommand::execute() {
    // Not carried out yet: completes with an empty or failed answer.
    (void)timestamp;
    (void)targetName;
    (void)service;
    completion(ReturnStatus{}, ovrix::sdk::Matrix4());
}

}  // namespace keldra
