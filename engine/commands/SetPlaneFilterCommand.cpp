/*
 * Hands a PlaneType filter to the plane reconstruction, when there is one, and then signals
 * completion.
 */
#include "engine/commands/SetPlaneFilterCommand.h"

#include "engine/planes/ReconstructionInterface.h"

#include <utility>

namespace keldra {

SetPlaneFilterCommand::SetPlaneFilterCommand(PlaneType filter, PvBaseCommandFactory::Completion completion,
                                             ReconstructionInterface* reconstruction)
    : filter(filter), completion(std::move(completion)), reconstruction(reconstruction) {}

void SetPlaneFilterCommand::execute() {
    if (reconstruction != nullptr) {
        reconstruction->setPlaneFilter(filter);
    }
    // This runs on both paths, so the completion fires whether or not the filter was applied.
    completion();
}

}  // namespace keldra
