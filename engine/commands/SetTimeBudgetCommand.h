#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class PaviskIr3dService;

// Sets the trackers' time budget per processing step, in milliseconds (-1: no limit). Completes
// with success.
class SetTimeBudgetCommand : public PvBaseCommand {
public:
    SetTimeBudgetCommand(float milliseconds, PvBaseCommandFactory::StatusCompletion completion,
                         PaviskIr3dService* service);

    void execute() override;

private:
    float milliseconds;
    PvBaseCommandFactory::StatusCompletion completion;
    PaviskIr3dService* service;
};

}  // namespace keldra
