#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class ReconstructionInterface;

// The plane detection mode in force; off without plane reconstruction.
class GetPlaneDetectionModeCommand : public PvBaseCommand {
public:
    GetPlaneDetectionModeCommand(PvBaseCommandFactory::PlaneDetectionModeCompletion completion,
                                 ReconstructionInterface* reconstruction);

    void execute() override;

private:
    PvBaseCommandFactory::PlaneDetectionModeCompletion completion;
    ReconstructionInterface* reconstruction;
};

}  // namespace keldra
