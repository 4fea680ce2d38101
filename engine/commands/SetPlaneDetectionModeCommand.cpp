/*
 * Forwards a plane detection mode to the plane reconstruction and passes the status it returns to
 * the completion.
 */
#include "engine/commands/SetPlaneDetectionModeCommand.h"

#include "engine/planes/ReconstructionInterface.h"

#include <utility>

namespace keldra {

SetPlaneDetectionModeCommand::SetPlaneDetectionModeCommand(PlaneDetection::Mode mode,
                                                           PvBaseCommandFactory::StatusCompletion completion,
                                                           ReconstructionInterface* reconstruction)
    : mode(mode), completion(std::move(completion)), reconstruction(reconstruction) {}

void SetPlaneDetectionModeCommand::execute() {
    // The completion runs exactly once on either branch; a null reconstruction gets a
    // default-constructed ReturnStatus instead of a call.
    completion(reconstruction != nullptr ? reconstruction->setPlaneDetectionMode(mode) : ReturnStatus{});
}

}  // namespace keldra
