/*
 * Reports the reconstruction's plane detection mode. It answers Off when no reconstruction was
 * given, so the completion still receives a mode without one.
 */
#include "engine/commands/GetPlaneDetectionModeCommand.h"

#include "engine/planes/ReconstructionInterface.h"

#include <utility>

namespace keldra {

GetPlaneDetectionModeCommand::GetPlaneDetectionModeCommand(
    PvBaseCommandFactory::PlaneDetectionModeCompletion completion, ReconstructionInterface* reconstruction)
    : completion(std::move(completion)), reconstruction(reconstruction) {}

void GetPlaneDetectionModeCommand::execute() {
    completion(reconstruction != nullptr ? reconstruction->getPlaneDetectionMode() : PlaneDetection::Off);
}

}  // namespace keldra
