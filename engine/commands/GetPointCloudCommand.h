#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class CollectionManager;
class PaviskIr3dService;

// The 3-D points of a dataset's tracking or of its map initialisation.
class GetPointCloudCommand : public PvBaseCommand {
public:
    GetPointCloudCommand(long datasetId, PvBaseCommandFactory::PointCloudCompletion completion,
                         PaviskIr3dService* service, CollectionManager* collectionManager);

    void execute() override;

private:
    long datasetId;
    PvBaseCommandFactory::PointCloudCompletion completion;
    PaviskIr3dService* service;
    CollectionManager* collectionManager;
};

}  // namespace keldra
