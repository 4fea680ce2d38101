/*
 * Tears a dataset down in three steps: deactivate, stop its trackers, destroy. Only the destroy
 * status reaches the completion.
 */
#include "engine/commands/DestroyDatasetCommand.h"

#include "engine/map/CollectionManager.h"
#include "engine/service/PaviskIr3dService.h"

#include <utility>

namespace keldra {

DestroyDatasetCommand::DestroyDatasetCommand(long datasetId, PvBaseCommandFactory::StatusCompletion completion,
                                             PaviskIr3dService* service, CollectionManager* collectionManager)
    : datasetId(datasetId), completion(std::move(completion)), service(service), collectionManager(collectionManager) {}

void DestroyDatasetCommand::execute() {
    // Whether it was active does not matter here.
    (void)collectionManager->deactivateDataset(datasetId);
    // Trackers are stopped after deactivation and before destruction, so no tracker of the id
    // remains when the manager drops the dataset.
    service->stopTrackersForId(datasetId);
    completion(collectionManager->destroyDataset(datasetId));
}

}  // namespace keldra
