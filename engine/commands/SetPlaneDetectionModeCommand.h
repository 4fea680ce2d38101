#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class ReconstructionInterface;

// Sets the plane detection mode; completes with the reconstruction's status (mode 5 is refused
// and the mode in force kept). Without plane reconstruction: failure, no message.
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
