#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class ReconstructionInterface;

// Sets the kinds of plane reported.
class SetPlaneFilterCommand : public PvBaseCommand {
public:
    SetPlaneFilterCommand(PlaneType filter, PvBaseCommandFactory::Completion completion,
                          ReconstructionInterface* reconstruction);

    void execute() override;

private:
    PlaneType filter;
    PvBaseCommandFactory::Completion completion;
    ReconstructionInterface* reconstruction;
};

}  // namespace keldra
