/*
 * Resets the reconstruction when one exists, then calls the completion, so a null reconstruction
 * still completes.
 */
#include "engine/commands/ResetPlaneDetectionCommand.h"

#include "engine/planes/ReconstructionInterface.h"

#include <utility>

namespace keldra {

ResetPlaneDetectionCommand::ResetPlaneDetectionCommand(PvBaseCommandFactory::Completion completion,
                                                       ReconstructionInterface* reconstruction)
    : completion(std::move(completion)), reconstruction(reconstruction) {}

void ResetPlaneDetectionCommand::execute() {
    if (reconstruction != nullptr) {
        reconstruction->reset();
    }
    // Called on both paths, after any reset.
    completion();
}

}  // namespace keldra
