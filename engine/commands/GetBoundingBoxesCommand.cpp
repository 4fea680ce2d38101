#include "engine/commands/GetBoundingBoxesCommand.h"

#include <utility>

namespace keldra {

GetBoundingBoxesCommand::GetBoundingBoxesCommand(PvBaseCommandFactory::BoundingBoxesCompletion completion,
                                                 PaviskIr3dService* service)
    : completion(std::move(completion)), service(service) {}

void GetBoundingBoxesCommand::execute() {
    // Not carried out yet: completes with an empty or failed answer.
    (void)service;
    completion({});
}

}  // namespace keldra
