#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class CollectionManager;
class PaviskIr3dService;

// Starts a new SLAM map under the id: the previous instant dataset is deactivated and destroyed
// (even when it has the same id), a collection of one empty map is stored and activated under the
// id, which becomes the service's instant dataset, and the initialiser of the track mode, named
// after the active map, replaces the one in progress. Track modes 2 and 7 start an instant
// initialiser, 5 and 6 external-pose ones, 10 a two-view one, 14 a generic one; any other mode
// changes nothing (one error line). The completion takes nothing.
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
