#include "engine/service/TrackerCreator.h"

namespace keldra {

TrackerCreator::TrackerCreator(ServiceStatus& status, std::shared_ptr<CollectionManager>& collectionManager,
                               std::shared_ptr<ReconstructionInterface>& reconstructionService)
    : serviceStatus(&status), collectionManager(&collectionManager), reconstructionService(&reconstructionService) {}

}  // namespace keldra
