#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class PaviskIr3dService;

// Sets the service's HD-tracking flag. The completion takes nothing.
class SetHDTrackingCommand : public PvBaseCommand {
public:
    SetHDTrackingCommand(bool enabled, PvBaseCommandFactory::Completion completion, PaviskIr3dService* service);

    void execute() override;

private:
    bool enabled;
    PvBaseCommandFactory::Completion completion;
    PaviskIr3dService* service;
};

}  // namespace keldra
