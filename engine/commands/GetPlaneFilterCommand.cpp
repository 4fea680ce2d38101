#include "engine/commands/GetPlaneFilterCommand.h"

#include <utility>

namespace keldra {

GetPlaneFilterCommand::GetPlaneFilterCommand(PvBaseCommandFactory::PlaneFilterCompletion completion,
                                             ReconstructionInterface* reconstruction)
    : completion(std::move(completion)), reconstruction(reconstruction) {}

void GetPlaneFilterCommand::execute() {
    // Not carried out yet: completes with an empty or failed answer.
    (void)reconstruction;
    completion(PlaneTypeAll);
}

}  // namespace keldra
