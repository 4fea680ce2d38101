#include "engine/commands/SetPlaneDetectionModeCommand.h"

#include <utility>

namespace keldra {

SetPlaneDetectionModeCommand::SetPlaneDetectionModeCommand(PlaneDetection::Mode mode,
                                                           PvBaseCommandFactory::StatusCompletion completion,
                                                           ReconstructionInterface* reconstruction)
    : mode(mode), completion(std::move(completion)), reconstruction(reconstruction) {}

void SetPlaneDetectionModeCommand::execute() {
    // Not carried out yet: completes with an empty or failed answer.
    (void)mode;
    (void)reconstruction;
    completion(ReturnStatus{});
}

}  // namespace keldra
