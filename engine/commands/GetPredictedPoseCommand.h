#pragma once

#include "engine/service/PvBaseCommandFactory.h"

#include <string>

namespace keldra {

class PaviskIr3dService;

// The latest pose of the first tracker with the given name (an empty name matches an empty
// one); "Could not find tracker for given targetName" and the identity without one. The timestamp
// does not change the pose.
class GetPredictedPoseCommand : public PvBaseCommand {
public:
    GetPredictedPoseCommand(long long timestamp, std::string targetName,
                            PvBaseCommandFactory::PoseCompletion completion, PaviskIr3dService* service);

    void execute() override;

private:
    [[maybe_unused]] long long timestamp;
    std::string targetName;
    PvBaseCommandFactory::PoseCompletion completion;
    PaviskIr3dService* service;
};

}  // namespace keldra
