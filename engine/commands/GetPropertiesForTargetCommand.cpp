/*
 * Passes the dataset id and target name to the collection manager and forwards its answer
 * unchanged to the completion. The command adds no checks of its own; unknown ids and names are
 * left to the manager.
 */
#include "engine/commands/GetPropertiesForTargetCommand.h"

#include "engine/map/CollectionManager.h"

#include <utility>

namespace keldra {

GetPropertiesForTargetCommand::GetPropertiesForTargetCommand(
    long datasetId, std::string targetName, PvBaseCommandFactory::TargetPropertiesCompletion completion,
    CollectionManager* collectionManager)
    : datasetId(datasetId),
      targetName(std::move(targetName)),
      completion(std::move(completion)),
      collectionManager(collectionManager) {}

void GetPropertiesForTargetCommand::execute() {
    completion(collectionManager->getPropertiesForTarget(datasetId, targetName));
}

}  // namespace keldra
