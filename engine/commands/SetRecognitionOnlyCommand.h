#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class PaviskIr3dService;

// Sets the service's recognition-only flag: recognised targets are reported, no tracker is made
// for them. The completion takes nothing.
class SetRecognitionOnlyCommand : public PvBaseCommand {
public:
    SetRecognitionOnlyCommand(bool enabled, PvBaseCommandFactory::Completion completion, PaviskIr3dService* service);

    void execute() override;

private:
    bool enabled;
    PvBaseCommandFactory::Completion completion;
    PaviskIr3dService* service;
};

}  // namespace keldra
