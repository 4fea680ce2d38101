#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class CollectionManager;
class PaviskIr3dService;

// Resets all tracking: every tracker and the initialiser in progress are reset, then dropped;
// the instant maps (track mode 2) are destroyed, their track modes kept; the service forgets its
// per-frame state. An image dataset in mode 2 (its extended tracking had started) is kept, active,
// with its extended map, and returns to mode 15. The completion takes nothing.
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
