#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class PaviskIr3dService;

// Sets the service's alignment pose from a 4 x 4 matrix (column-major).
class UpdateAlignmentPoseCommand : public PvBaseCommand {
public:
    UpdateAlignmentPoseCommand(ovrix::sdk::Matrix4 pose, PvBaseCommandFactory::Completion completion,
                               PaviskIr3dService* service);

    void execute() override;

private:
    ovrix::sdk::Matrix4 pose;
    PvBaseCommandFactory::Completion completion;
    PaviskIr3dService* service;
};

}  // namespace keldra
