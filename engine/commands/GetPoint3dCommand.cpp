#include "engine/commands/GetPoint3dCommand.h"

#include <utility>

namespace keldra {

GetPoint3dCommand::GetPoint3dCommand(long datasetId, float x, float y,
                                     PvBaseCommandFactory::Point3dCompletion completion, PaviskIr3dService* service,
                                     CollectionManager* collectionManager, ReconstructionInterface* reconstruction)
    : datasetId(datasetId),
      x(x),
      y(y),
      completion(std::move(completion)),
      service(service),
      collectionManager(collectionManager),
      reconstruction(reconstruction) {}

void GetPoint3dCommand::execute() {
    // Not carried out yet: completes with an empty or failed answer.
    (void)datasetId;
    (void)x;
    (void)y;
    (void)service;
    (void)collectionManager;
    (void)reconstruction;
    completion(std::nullopt, std::nullopt);
}

}  // namespace keldra
