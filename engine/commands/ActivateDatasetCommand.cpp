/*
 * Carries out dataset activation for the command factory. It checks the manager's active set,
 * stops the id's trackers, then passes the manager's activation status to the stored completion.
 */
#include "engine/commands/ActivateDatasetCommand.h"

#include "engine/map/CollectionManager.h"
#include "engine/service/PaviskIr3dService.h"

#include <utility>

namespace keldra {

ActivateDatasetCommand::ActivateDatasetCommand(long datasetId, PvBaseCommandFactory::StatusCompletion completion,
                                               PaviskIr3dService* service, CollectionManager* collectionManager)
    : datasetId(datasetId), completion(std::move(completion)), service(service), collectionManager(collectionManager) {}

void ActivateDatasetCommand::execute() {
    if (collectionManager->getActiveDatasets().count(datasetId) != 0) {
        completion(ReturnStatus::failure("Already active dataset for id"));
        return;
    }
    // Trackers of the id are stopped before the manager activates it. The completion then gets the
    // activation's own status, success or failure.
    service->stopTrackersForId(datasetId);
    completion(collectionManager->activateDataset(datasetId));
}

}  // namespace keldra
