#pragma once

#include "engine/service/PvBaseCommandFactory.h"

#include <string>

namespace keldra {

class PaviskIr3dService;

// The pose of the tracker with the given name.
class GetPredictedPoseCommand : public PvBaseCommand {
public:
    GetPredictedPoseCommand(long long timestamp, std::string targetName,
                            PvBaseCommandFactory::PoseCompletion completion, PaviskIr3dService* service);

    void execute() override;

private:
    long long timestamp;
    std::string targetName;
    PvBaseCommandFactory::PoseCompletion completion;
    PaviskIr3dService* service;
};

}  // namespace keldra
