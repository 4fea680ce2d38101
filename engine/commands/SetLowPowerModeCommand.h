#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class PaviskIr3dService;

// Switches the engine service's low-power mode, which resets tracking at once (a reset command
// run inside this one). The completion takes nothing.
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
