#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class PaviskIr3dService;

// Switches the engine service's low-power mode, which resets tracking at once.
class SetLowPowerModeCommand : public PvBaseCommand {
public:
    SetLowPowerModeCommand(bool enabled, PvBaseCommandFactory::Completion completion, PaviskIr3dService* service);

    void execute() override;

private:
    bool enabled;
    PvBaseCommandFactory::Completion completion;
    PaviskIr3dService* service;
};

}  // namespace keldra
