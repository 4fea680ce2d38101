#include "engine/commands/GetPlaneDetectionModeCommand.h"

#include <utility>

namespace keldra {

GetPlaneDetectionModeCommand::GetPlaneDetectionModeCommand(
    PvBaseCommandFactory::PlaneDetectionModeCompletion completion, ReconstructionInterface* reconstruction)
    : completion(std::move(completion)), reconstruction(reconstruction) {}

void GetPlaneDetectionModeCommand::execute() {
    // Not carried out yet: completes with an empty or failed answer.
    (void)reconstruction;
    completion(PlaneDetection::Off);
}

}  // namespace keldra
