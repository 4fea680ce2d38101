#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class CollectionManager;
class PaviskIr3dService;

// Activates a registered dataset for recognition and tracking, after stopping whatever trackers of
// it are still running or pending. An active dataset is left alone: "Already active dataset for
// id", nothing stopped.
class ActivateDatasetCommand : public PvBaseCommand {
public:
    ActivateDatasetCommand(long datasetId, PvBaseCommandFactory::StatusCompletion completion,
                           PaviskIr3dService* service, CollectionManager* collectionManager);

    void execute() override;

private:
    long datasetId;
    PvBaseCommandFactory::StatusCompletion completion;
    PaviskIr3dService* service;
    CollectionManager* collectionManager;
};

}  // namespace keldra
