/*
 * Forwards a property change to the collection manager. Through a callback that the manager calls,
 * it runs a stop-extended-tracking command inline when a matched target loses extended tracking.
 */
#include "engine/commands/ChangeDatasetPropertiesForTargetCommand.h"

#include "engine/commands/StopExtendedTrackingCommand.h"
#include "engine/map/CollectionManager.h"

#include <utility>

namespace keldra {

ChangeDatasetPropertiesForTargetCommand::ChangeDatasetPropertiesForTargetCommand(
    long datasetId, const DatasetProperties& properties, PvBaseCommandFactory::StatusCompletion completion,
    PaviskIr3dService* service, CollectionManager* collectionManager, RecognizerService* recognizer)
    : datasetId(datasetId),
      properties(properties),
      completion(std::move(completion)),
      service(service),
      collectionManager(collectionManager),
      recognizer(recognizer) {}

void ChangeDatasetPropertiesForTargetCommand::execute() {
    const ReturnStatus status = collectionManager->changeDatasetPropertiesForDataset(
        datasetId, properties, [this](bool matched, bool extendedChanged) {
            if (matched && extendedChanged && !properties.extended) {
                // The nested command's completion discards its status, so only the property
                // change's status reaches the caller.
                StopExtendedTrackingCommand(
                    datasetId, [](ReturnStatus) {}, service, collectionManager, recognizer)
                    .execute();
            }
        });
    completion(status);
}

}  // namespace keldra
