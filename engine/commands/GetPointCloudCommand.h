#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class CollectionManager;
class PaviskIr3dService;
struct MeasuredPointCloud;

// The 3-D points of a dataset's tracking: those of the map of the last of the dataset's trackers
// that has one (trackers of other datasets are not asked); without trackers of the dataset, the
// points of its collection's active map while a generic initialiser (init kind 5) builds it;
// otherwise none. Map points are copied under their owners' locks.
class GetPointCloudCommand : public PvBaseCommand {
public:
    GetPointCloudCommand(long datasetId, PvBaseCommandFactory::PointCloudCompletion completion,
                         PaviskIr3dService* service, CollectionManager* collectionManager);

    void execute() override;

    // The same points, with what their map knows of how well each is measured, for the
    // commands that must judge them (a hit test).
    static void measuredPointCloud(long datasetId, PaviskIr3dService& service, CollectionManager& collectionManager,
                                   MeasuredPointCloud& cloud);

private:
    long datasetId;
    PvBaseCommandFactory::PointCloudCompletion completion;
    PaviskIr3dService* service;
    CollectionManager* collectionManager;
};

}  // namespace keldra
