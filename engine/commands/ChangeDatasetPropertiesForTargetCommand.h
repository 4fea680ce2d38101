#pragma once

#include "engine/map/DatasetProperties.h"
#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class CollectionManager;
class PaviskIr3dService;
class RecognizerService;

// Applies per-target properties to the targets of a dataset whose names the request's pattern
// matches. When that switches extended tracking off for some target, extended tracking of the
// dataset stops at once (its result not reported). Completes with the dataset manager's status.
class ChangeDatasetPropertiesForTargetCommand : public PvBaseCommand {
public:
    ChangeDatasetPropertiesForTargetCommand(long datasetId, const DatasetProperties& properties,
                                            PvBaseCommandFactory::StatusCompletion completion,
                                            PaviskIr3dService* service, CollectionManager* collectionManager,
                                            RecognizerService* recognizer);

    void execute() override;

private:
    long datasetId;
    DatasetProperties properties;
    PvBaseCommandFactory::StatusCompletion completion;
    PaviskIr3dService* service;
    CollectionManager* collectionManager;
    RecognizerService* recognizer;
};

}  // namespace keldra
