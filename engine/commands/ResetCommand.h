#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class CollectionManager;
class PaviskIr3dService;

// Resets all tracking: every tracker and the initialiser are reset and dropped, instant maps
// destroyed and the service's per-frame state reset.
class ResetCommand : public PvBaseCommand {
public:
    ResetCommand(PvBaseCommandFactory::Completion completion, PaviskIr3dService* service,
                 CollectionManager* collectionManager);

    void execute() override;

private:
    PvBaseCommandFactory::Completion completion;
    PaviskIr3dService* service;
    CollectionManager* collectionManager;
};

}  // namespace keldra
