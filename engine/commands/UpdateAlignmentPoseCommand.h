#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class PaviskIr3dService;

// Sets the service's alignment pose from a 4 x 4 matrix (column-major): the rotation's rows made
// orthonormal in order (Gram-Schmidt), the translation from the last column, the bottom row
// ignored. Rows that make no rotation (zero, collinear, not numbers, mirrored) leave the previous
// pose in force. The completion takes nothing.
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
