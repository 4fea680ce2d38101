/*
 * Looks the dataset up when the command runs and hands it, with the path, to the resource loader's
 * map-collection writer, passing the outcome to the completion.
 */
#include "engine/commands/SaveDatasetCommand.h"

#include "engine/loader/PaviskIrResourceLoader.h"
#include "engine/map/CollectionManager.h"

#include <memory>
#include <utility>

namespace keldra {

SaveDatasetCommand::SaveDatasetCommand(long datasetId, std::string path,
                                       PvBaseCommandFactory::StatusCompletion completion,
                                       CollectionManager* collectionManager)
    : datasetId(datasetId),
      path(std::move(path)),
      completion(std::move(completion)),
      collectionManager(collectionManager) {}

void SaveDatasetCommand::execute() {
    std::shared_ptr<DatasetBase> dataset = collectionManager->getDatasetForId(datasetId);
    std::string reason;
    const bool written = PaviskIrResourceLoader::saveMapCollection(dataset, path, &reason);
    // The loader's reason becomes the message only on failure; a success completes with an empty
    // message.
    completion({written, written ? std::string() : reason});
}

}  // namespace keldra
