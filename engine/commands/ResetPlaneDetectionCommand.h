#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class ReconstructionInterface;

// Forgets the detected planes. The completion takes nothing.
class ResetPlaneDetectionCommand : public PvBaseCommand {
public:
    ResetPlaneDetectionCommand(PvBaseCommandFactory::Completion completion, ReconstructionInterface* reconstruction);

    void execute() override;

private:
    PvBaseCommandFactory::Completion completion;
    ReconstructionInterface* reconstruction;
};

}  // namespace keldra
