#include "engine/commands/GetPlanesCommand.h"

#include "engine/image_tracking/Plane.h"

#include <utility>
#include <vector>

namespace keldra {

GetPlanesCommand::GetPlanesCommand(PvBaseCommandFactory::PlanesCompletion completion,
                                   ReconstructionInterface* reconstruction)
    : completion(std::move(completion)), reconstruction(reconstruction) {}

void GetPlanesCommand::execute() {
    // Not carried out yet: completes with an empty or failed answer.
    (void)reconstruction;
    const std::vector<Plane> planes;
    completion(ReturnStatus{}, planes);
}

}  // namespace keldra
