#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class CollectionManager;
class PaviskIr3dService;

// Deactivates a dataset and stops its running and pending trackers; completes with the
// deactivation's status.
class DeactivateDatasetCommand : public PvBaseCommand {
public:
    DeactivateDatasetCommand(long datasetId, PvBaseCommandFactory::StatusCompletion completion,
                             PaviskIr3dService* service, CollectionManager* collectionManager);

    void execute() override;

private:
    long datasetId;
    PvBaseCommandFactory::StatusCompletion completion;
    PaviskIr3dService* service;
    CollectionManager* collectionManager;
};

}  // namespace keldra
