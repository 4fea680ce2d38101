#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class CollectionManager;
class PaviskIr3dService;

// Limits how many targets of a dataset are tracked at once. Completes with whether the limit was
// stored and no message: refused for an id without a dataset or a track mode, for instant, two-view
// and generic maps, and for a maximum below 1.
class SetMaxNumberOfTargetsCommand : public PvBaseCommand {
public:
    SetMaxNumberOfTargetsCommand(long datasetId, int maximum, PvBaseCommandFactory::StatusCompletion completion,
                                 PaviskIr3dService* service, CollectionManager* collectionManager);

    void execute() override;

private:
    long datasetId;
    int maximum;
    PvBaseCommandFactory::StatusCompletion completion;
    PaviskIr3dService* service;
    CollectionManager* collectionManager;
};

}  // namespace keldra
