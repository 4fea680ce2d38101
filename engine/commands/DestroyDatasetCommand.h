#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class CollectionManager;
class PaviskIr3dService;

// Deactivates a dataset, stops its trackers and drops it; completes with the destruction's status.
// Its track mode stays recorded.
class DestroyDatasetCommand : public PvBaseCommand {
public:
    DestroyDatasetCommand(long datasetId, PvBaseCommandFactory::StatusCompletion completion, PaviskIr3dService* service,
                          CollectionManager* collectionManager);

    void execute() override;

private:
    long datasetId;
    PvBaseCommandFactory::StatusCompletion completion;
    PaviskIr3dService* service;
    CollectionManager* collectionManager;
};

}  // namespace keldra
