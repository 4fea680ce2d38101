/*
 * Fills an empty State from the reconstruction and copies its planes into a vector for the
 * completion. The completion is given success whether or not any planes exist.
 */
#include "engine/commands/GetPlanesCommand.h"

#include "engine/image_tracking/Plane.h"
#include "engine/image_tracking/State.h"
#include "engine/planes/ReconstructionInterface.h"

#include <utility>
#include <vector>

namespace keldra {

GetPlanesCommand::GetPlanesCommand(PvBaseCommandFactory::PlanesCompletion completion,
                                   ReconstructionInterface* reconstruction)
    : completion(std::move(completion)), reconstruction(reconstruction) {}

void GetPlanesCommand::execute() {
    State state;
    if (reconstruction != nullptr) {
        reconstruction->updateState(state);
    }
    // The range copy works from any container that has begin and end.
    const std::vector<Plane> planes(state.planes.begin(), state.planes.end());
    completion(ReturnStatus::ok(), planes);
}

}  // namespace keldra
