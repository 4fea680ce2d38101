#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class CollectionManager;
class PaviskIr3dService;

// Starts a new SLAM map under the id with the initialiser of the track mode, replacing the
// service's previous instant dataset.
class StartMapCommand : public PvBaseCommand {
public:
    StartMapCommand(long datasetId, TrackMode mode, PvBaseCommandFactory::Completion completion,
                    PaviskIr3dService* service, CollectionManager* collectionManager);

    void execute() override;

private:
    long datasetId;
    TrackMode mode;
    PvBaseCommandFactory::Completion completion;
    PaviskIr3dService* service;
    CollectionManager* collectionManager;
};

}  // namespace keldra
