#include "engine/commands/GetPointCloudCommand.h"

#include "engine/serialization/PointXYZ.h"

#include <utility>
#include <vector>

namespace keldra {

GetPointCloudCommand::GetPointCloudCommand(long datasetId, PvBaseCommandFactory::PointCloudCompletion completion,
                                           PaviskIr3dService* service, CollectionManager* collectionManager)
    : datasetId(datasetId), completion(std::move(completion)), service(service), collectionManager(collectionManager) {}

void GetPointCloudCommand::execute() {
    // Not carried out yet: completes with an empty or failed answer.
    (void)datasetId;
    (void)service;
    (void)collectionManager;
    std::vector<PointXYZ> points;
    completion(points);
}

}  // namespace keldra
