#include "engine/commands/SetPlaneFilterCommand.h"

#include <utility>

namespace keldra {

SetPlaneFilterCommand::SetPlaneFilterCommand(PlaneType filter, PvBaseCommandFactory::Completion completion,
                                             ReconstructionInterface* reconstruction)
    : filter(filter), completion(std::move(completion)), reconstruction(reconstruction) {}

void SetPlaneFilterCommand::execute() {
    // Not carried out yet: completes with an empty or failed answer.
    (void)filter;
    (void)reconstruction;
    completion();
}

}  // namespace keldra
