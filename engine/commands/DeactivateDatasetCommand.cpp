/*
 * Deactivates a dataset through the collection manager, stops its trackers, and reports the
 * deactivation status.
 */
#include "engine/commands/DeactivateDatasetCommand.h"

#include "engine/map/CollectionManager.h"
#include "engine/service/PaviskIr3dService.h"

#include <utility>

namespace keldra {

DeactivateDatasetCommand::DeactivateDatasetCommand(long datasetId, PvBaseCommandFactory::StatusCompletion completion,
                                                   PaviskIr3dService* service, CollectionManager* collectionManager)
    : datasetId(datasetId), completion(std::move(completion)), service(service), collectionManager(collectionManager) {}

void DeactivateDatasetCommand::execute() {
    const ReturnStatus status = collectionManager->deactivateDataset(datasetId);
    // Trackers are stopped even when deactivation failed, because the status is only held, not
    // checked, until the completion.
    service->stopTrackersForId(datasetId);
    completion(status);
}

}  // namespace keldra
