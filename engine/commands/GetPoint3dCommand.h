#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class CollectionManager;
class PaviskIr3dService;
class ReconstructionInterface;

// The scene point, and where known the surface normal, under a point of the camera frame. With
// depth and pose for the frame, the depth map's hit (a missing normal given as (0, 0, 0));
// otherwise the hit against the dataset's point cloud, without a normal. No hit, or no plane
// reconstruction, gives neither.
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
