#include "engine/commands/StartMapCommand.h"

#include <utility>

namespace keldra {

StartMapCommand::StartMapCommand(long datasetId, TrackMode mode, PvBaseCommandFactory::Completion completion,
                                 PaviskIr3dService* service, CollectionManager* collectionManager)
    : datasetId(datasetId),
      mode(mode),
      completion(std::move(completion)),
      service(service),
      collectionManager(collectionManager) {}

void StartMapCommand::execute() {
    // Not carried out yet: completes with an empty or failed answer.
    (void)datasetId;
    (void)mode;
    (void)service;
    (void)collectionManager;
    completion();
}

}  // namespace keldra
