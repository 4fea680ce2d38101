#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class ReconstructionInterface;

// The planes detected so far.
class GetPlanesCommand : public PvBaseCommand {
public:
    GetPlanesCommand(PvBaseCommandFactory::PlanesCompletion completion, ReconstructionInterface* reconstruction);

    void execute() override;

private:
    PvBaseCommandFactory::PlanesCompletion completion;
    ReconstructionInterface* reconstruction;
};

}  // namespace keldra
