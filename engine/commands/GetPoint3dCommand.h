#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class CollectionManager;
class PaviskIr3dService;
class ReconstructionInterface;

// The scene point, and where known the surface normal, under a point of the camera frame.
class GetPoint3dCommand : public PvBaseCommand {
public:
    GetPoint3dCommand(long datasetId, float x, float y, PvBaseCommandFactory::Point3dCompletion completion,
                      PaviskIr3dService* service, CollectionManager* collectionManager,
                      ReconstructionInterface* reconstruction);

    void execute() override;

private:
    long datasetId;
    float x;
    float y;
    PvBaseCommandFactory::Point3dCompletion completion;
    PaviskIr3dService* service;
    CollectionManager* collectionManager;
    ReconstructionInterface* reconstruction;
};

}  // namespace keldra
