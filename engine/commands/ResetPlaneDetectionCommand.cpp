#include "engine/commands/ResetPlaneDetectionCommand.h"

#include <utility>

namespace keldra {

ResetPlaneDetectionCommand::ResetPlaneDetectionCommand(PvBaseCommandFactory::Completion completion,
                                                       ReconstructionInterface* reconstruction)
    : completion(std::move(completion)), reconstruction(reconstruction) {}

void ResetPlaneDetectionCommand::execute() {
    // Not carried out yet: completes with an empty or failed answer.
    (void)reconstruction;
    completion();
}

}  // namespace keldra
