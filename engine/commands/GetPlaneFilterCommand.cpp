/*
 * Reports the reconstruction's plane filter. It answers PlaneTypeAll when no reconstruction was
 * given, so the completion still receives a filter without one.
 */
#include "engine/commands/GetPlaneFilterCommand.h"

#include "engine/planes/ReconstructionInterface.h"

#include <utility>

namespace keldra {

GetPlaneFilterCommand::GetPlaneFilterCommand(PvBaseCommandFactory::PlaneFilterCompletion completion,
                                             ReconstructionInterface* reconstruction)
    : completion(std::move(completion)), reconstruction(reconstruction) {}

void GetPlaneFilterCommand::execute() {
    completion(reconstruction != nullptr ? reconstruction->getPlaneFilter() : PlaneTypeAll);
}

}  // namespace keldra
