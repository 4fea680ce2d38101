#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class ReconstructionInterface;

// The kinds of plane reported; every kind without plane reconstruction.
class GetPlaneFilterCommand : public PvBaseCommand {
public:
    GetPlaneFilterCommand(PvBaseCommandFactory::PlaneFilterCompletion completion,
                          ReconstructionInterface* reconstruction);

    void execute() override;

private:
    PvBaseCommandFactory::PlaneFilterCompletion completion;
    ReconstructionInterface* reconstruction;
};

}  // namespace keldra
