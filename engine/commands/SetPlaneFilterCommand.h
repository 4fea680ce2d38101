#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class ReconstructionInterface;

// Sets the kinds of plane reported (PlaneType bits). The completion takes nothing.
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
