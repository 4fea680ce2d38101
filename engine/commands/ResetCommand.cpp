#include "engine/commands/ResetCommand.h"

#include <utility>

namespace keldra {

ResetCommand::ResetCommand(PvBaseCommandFactory::Completion completion, PaviskIr3dService* service,
                           CollectionManager* collectionManager)
    : completion(std::move(completion)), service(service), collectionManager(collectionManager) {}

void ResetCommand::execute() {
    // Not carried out yet: completes with an empty or failed answer.
    (void)service;
    (void)collectionManager;
    completion();
}

}  // namespace keldra
