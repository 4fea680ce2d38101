#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class CollectionManager;
class PaviskIr3dService;
class RecognizerService;

// Ends extended tracking of a dataset: its extended trackers are reset and removed (the others keep
// their order) and its active map returns to its saved state. Recognition passes are stopped around
// the removal, so that none hands over a tracker of the dataset meanwhile, and resume afterwards in
// any case. Completes with the status of the map's reset.
class StopExtendedTrackingCommand : public PvBaseCommand {
public:
    StopExtendedTrackingCommand(long datasetId, PvBaseCommandFactory::StatusCompletion completion,
                                PaviskIr3dService* service, CollectionManager* collectionManager,
                                RecognizerService* recognizer);

    void execute() override;

private:
    long datasetId;
    PvBaseCommandFactory::StatusCompletion completion;
    PaviskIr3dService* service;
    CollectionManager* collectionManager;
    RecognizerService* recognizer;
};

}  // namespace keldra
