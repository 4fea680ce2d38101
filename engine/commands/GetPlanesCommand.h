#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class ReconstructionInterface;

// The planes detected so far, as they would reach a frame's state; completes with success and
// them (none without plane reconstruction).
class GetPlanesCommand : public PvBaseCommand {
public:
    GetPlanesCommand(PvBaseCommandFactory::PlanesCompletion completion, ReconstructionInterface* reconstruction);

    void execute() override;

private:
    PvBaseCommandFactory::PlanesCompletion completion;
    ReconstructionInterface* reconstruction;
};

}  // namespace keldra
