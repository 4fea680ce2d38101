#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class ReconstructionInterface;

// Sets the plane detection mode; completes with the reconstruction's status.
class SetPlaneDetectionModeCommand : public PvBaseCommand {
public:
    SetPlaneDetectionModeCommand(PlaneDetection::Mode mode, PvBaseCommandFactory::StatusCompletion completion,
                                 ReconstructionInterface* reconstruction);

    void execute() override;

private:
    PlaneDetection::Mode mode;
    PvBaseCommandFactory::StatusCompletion completion;
    ReconstructionInterface* reconstruction;
};

}  // namespace keldra
