#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class ReconstructionInterface;

// The kinds of plane reported.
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
